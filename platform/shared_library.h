// A shared library opened by name through the system's loader (dlopen, or
// LoadLibraryA on Windows) and its functions found by name.
//
// Two uses: a host loading a plug-in it is given (harmel), and a library or
// command opening a system library only when a call needs it (FFTW for the
// transforms, libpng for pictures), so that the runs that never need it do
// not pay for loading and relocating it at start-up.
//
// The handle is never closed: functions resolved from it stay valid for the
// life of the process, as plans and tables made by them may.
//
// A caller's table of functions names each one once, in a list macro, so a
// field can never be left unresolved:
//   #define ALSA_FUNCTIONS(X) X(snd_pcm_open) X(snd_pcm_close)
//   struct Alsa { ALSA_FUNCTIONS(PLATFORM_LIBRARY_FUNCTION) };
//   #define RESOLVE(name) &&lib.resolve(table.name, #name)
//   const bool ok = true ALSA_FUNCTIONS(RESOLVE);   // stops at the first missing
#pragma once

#include <string>

#ifdef _WIN32
#include "platform/win32/windows_api.h"
#else
#include <dlfcn.h>
#endif

// A field of a function table: a pointer of the declared function's type.
#define PLATFORM_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;

namespace platform {

class SharedLibrary {
public:
    // Opens `name` (a file name the loader searches for, or a path); every
    // symbol is bound now, so a library that cannot serve fails here and not
    // in the middle of a call.
    explicit SharedLibrary(const std::string& name) {
#ifdef _WIN32
        handle_ = reinterpret_cast<void*>(::LoadLibraryA(name.c_str()));
        if (!handle_) error_ = name + ": cannot be loaded (error " + std::to_string(::GetLastError()) + ")";
#else
        handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = ::dlerror();
            error_ = why ? why : name + ": cannot be loaded";
        }
#endif
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // Why the library or the last function could not be had, in the loader's words.
    const std::string& error() const { return error_; }

    // Sets `fn` to the library's function `symbol`; false, `fn` null and
    // error() naming the symbol when the library or the symbol is missing.
    template <typename F>
    bool resolve(F& fn, const char* symbol) {
        fn = nullptr;
        if (!handle_) return false;
#ifdef _WIN32
        fn = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), symbol)));
#else
        fn = reinterpret_cast<F>(::dlsym(handle_, symbol));
#endif
        if (!fn) error_ = std::string("no function ") + symbol;
        return fn != nullptr;
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform

// String-table modules: the stand-in for string resources loaded with
// LoadStringA.
//
// A module handle is either the address of a StringModule or, on Windows, a
// module handle of the system (HMODULE: a DLL or program whose string
// resources LoadStringA reads). A library compiles its own table in (on
// Windows: links its .rc string table) and hands out its module's handle; a
// host may build its own StringModule (its own texts, or a view of another
// module with the ids shifted, e.g. a library's English texts kept at
// id + 10000) and pass that handle instead. Loading never allocates and never
// fails loudly: a null handle or a missing id gives an empty string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace platform {

struct StringEntry {
    unsigned id;
    const char* text;  // bytes in the module's code page, NUL-terminated
};

// Any module handle, for a view of it (see StringModule).
struct ModuleHandle {
    const void* handle;
};

class StringModule {
public:
    // A module over a compiled-in table (sorted by id or not; it is indexed).
    StringModule(const StringEntry* entries, std::size_t count);
    // A view of another module: string id is looked up as id + idOffset
    // there. The base is another StringModule or any module handle (above).
    StringModule(const StringModule* base, int idOffset);
    StringModule(ModuleHandle base, int idOffset);
    StringModule(const StringModule&) = delete;
    StringModule& operator=(const StringModule&) = delete;

    // Adds or replaces one string of this module (host-installed texts take
    // precedence over the table and the view).
    void install(unsigned id, std::string text);

    // LoadString on this module (see below).
    int load(unsigned id, char* buffer, int bufferSize) const;

    // True when handle is the address of a StringModule (on Windows the
    // other handles are the system's module handles).
    static bool isStringModule(const void* handle);

private:
    static constexpr std::uint64_t kMagic = 0x656C75646F4D7453ull;  // "StModule"
    std::uint64_t magic_ = kMagic;                                  // first member: what isStringModule looks at
    std::map<unsigned, std::string> installed_;
    std::map<unsigned, const char*> table_;
    const void* base_ = nullptr;
    int offset_ = 0;
};

// LoadStringA's contract: copies string `id` of `module` into buffer, at most
// bufferSize - 1 bytes, always NUL-terminated (when bufferSize > 0), and
// returns the number of bytes copied; 0 for a missing string or null handle.
// On Windows a system module handle is passed to LoadStringA itself, so the
// texts arrive in the system's ANSI code page.
int LoadString(const void* module, unsigned id, char* buffer, int bufferSize);

#ifdef _WIN32
// The system module handle (HMODULE) of the DLL or program that this code is
// linked into: the module whose resources it loads.
void* ownModuleHandle();
#endif

}  // namespace platform

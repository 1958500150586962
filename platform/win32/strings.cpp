// String resources on Windows: LoadStringA on a system module handle, and the
// handle of the module this code is linked into.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

int loadSystemString(const void* module, unsigned id, char* buffer, int bufferSize) {
    // The caller has checked the buffer and the handle and emptied the buffer.
    const int n = ::LoadStringA(static_cast<HINSTANCE>(const_cast<void*>(module)), id, buffer, bufferSize);
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return n;
}

void* ownModuleHandle() {
    // The module that holds this very function: the DLL when the platform
    // layer is linked into one, else the program.
    HMODULE module = nullptr;
    static const char anchor = 0;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            &anchor, &module))
        return nullptr;
    return module;
}

}  // namespace platform

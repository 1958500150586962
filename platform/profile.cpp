// The per-user profile key (see profile.h).
#include "platform/profile.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#endif

namespace platform {

bool registerProfileKey(const char* subKey) {
#ifdef _WIN32
    if (subKey == nullptr) return false;
    const std::string path = std::string("Software\\") + subKey;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
#else
    // No registry here, and nothing is stored under the key anyway.
    (void)subKey;
    return true;
#endif
}

}  // namespace platform

// The per-user profile key of an application ("Software\<maker>\<product>"
// under the current user's settings).
#pragma once

namespace platform {

// Makes sure the key HKEY_CURRENT_USER\Software\<subKey> exists, creating it
// (and its parents) when missing; writes no values. True when the key exists
// afterwards. On systems without a registry there is no such store and
// nothing is done (true).
bool registerProfileKey(const char* subKey);

}  // namespace platform

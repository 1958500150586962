// Whole-file reads on top of the file layer, the same on every system.
#include <new>

#include "platform/files.h"

namespace platform {

// Reads up to limit bytes in chunks of 4096 until end of file. On a read error or allocation
// failure, out is emptied and false is returned, so a caller never sees part of a file.
bool readFileBytes(const char* path, std::size_t limit, std::vector<unsigned char>& out) {
    out.clear();
    FileHandle h =
        CreateFileA(path, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting, kFileAttributeNormal);
    if (h == kInvalidHandle) return false;
    bool ok = true;
    try {
        unsigned char buf[4096];
        while (out.size() < limit) {
            // The last chunk is cut to what the limit allows: a limit of 5000 reads 4096 bytes,
            // then 904.
            const std::size_t want = limit - out.size() < sizeof buf ? limit - out.size() : sizeof buf;
            ulong32 got = 0;
            if (!ReadFile(h, buf, static_cast<ulong32>(want), &got)) {
                ok = false;
                break;
            }
            if (got == 0) break;
            out.insert(out.end(), buf, buf + got);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    CloseHandle(h);
    if (!ok) out.clear();
    return ok;
}

}  // namespace platform

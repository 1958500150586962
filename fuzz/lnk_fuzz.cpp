// libFuzzer target: arbitrary bytes as a Windows shell shortcut (.lnk). The
// parser must either return a target path that fits the 260-character buffer
// of the original call or "", never read outside the bytes it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy, so a read one byte past the end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    const std::string target = platform::parseShortcut(bytes.data(), bytes.size(), "/tmp/links");
    if (target.size() >= 260) std::abort();
    if (target.find('\0') != std::string::npos) std::abort();

    // The same bytes through the file reader.
    static std::string path = [] {
        char p[64];
        std::snprintf(p, sizeof p, "/tmp/lnk_fuzz_%d.lnk", static_cast<int>(getpid()));
        return std::string(p);
    }();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        const std::string fromFile = platform::resolveShortcut(path.c_str());
        if (fromFile.size() >= 260) std::abort();
    }
    return 0;
}

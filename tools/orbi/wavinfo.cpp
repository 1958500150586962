/*
 * Reads a WAVE file's header far enough to learn its format. It checks the RIFF and WAVE tags,
 * then walks the chunks, skipping each by its size, until both a "fmt " and a "data" chunk have
 * been seen. readWavInfo fills WavInfo from them and makes no judgement of the format itself. It
 * fails with a message in *why when the file cannot be opened or either chunk is missing.
 */
#include "wavinfo.h"

#include <cstdio>
#include <cstring>

namespace orbi_cli {

namespace {
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

bool readWavInfo(const std::string& path, WavInfo* info, std::string* why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char h[12];
    bool ok = std::fread(h, 1, 12, f) == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
    bool haveFmt = false, haveData = false;
    // Walk the chunks; a bounded number of them, each skipped by its size.
    for (int i = 0; ok && i < 4096 && !(haveFmt && haveData); ++i) {
        unsigned char c[8];
        if (std::fread(c, 1, 8, f) != 8) break;
        std::uint32_t size = le32(c + 4);
        // RIFF chunks are padded to an even length, so an odd size skips one more byte: a chunk of
        // size 5 at offset 20 leaves the next header at 20 + 5 + 1 = 26.
        long next = std::ftell(f) + static_cast<long>(size) + (size & 1);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            unsigned char b[16];
            // A "fmt " chunk shorter than 16 bytes ends the walk with haveFmt still false, so the
            // file is refused below.
            if (size < 16 || std::fread(b, 1, 16, f) != 16) break;
            info->formatTag = le16(b);
            info->channels = le16(b + 2);
            info->rate = le32(b + 4);
            info->bits = le16(b + 14);
            haveFmt = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            // Only the declared size is kept; the samples themselves are never read here.
            info->dataBytes = size;
            haveData = true;
        }
        if (std::fseek(f, next, SEEK_SET) != 0) break;
    }
    std::fclose(f);
    if (!ok || !haveFmt || !haveData) {
        *why = path + " is not a RIFF/WAVE file with a format and a data chunk";
        return false;
    }
    return true;
}

}  // namespace orbi_cli

// Shell Link (.lnk) reader.
//
// Layout used (all numbers little-endian):
//   ShellLinkHeader   76 bytes: HeaderSize (0x4C), LinkCLSID
//                     {00021401-0000-0000-C000-000000000046}, LinkFlags at 20,
//                     then attributes, times, sizes we do not need.
//   LinkTargetIDList  present when LinkFlags & 0x1: a 16-bit size and that
//                     many bytes, skipped.
//   LinkInfo          present when LinkFlags & 0x2 (and not 0x100,
//                     ForceNoLinkInfo): LinkInfoSize, LinkInfoHeaderSize,
//                     LinkInfoFlags, VolumeIDOffset, LocalBasePathOffset,
//                     CommonNetworkRelativeLinkOffset, CommonPathSuffixOffset;
//                     offsets count from the start of LinkInfo, strings are
//                     NUL-terminated in the system code page.
//   StringData        NAME_STRING (flag 0x4), RELATIVE_PATH (0x8), ...; each a
//                     16-bit character count and the characters, UTF-16LE when
//                     LinkFlags & 0x80 (IsUnicode), else one byte each.
//
// Every offset and count is checked against the bytes actually present;
// anything that does not fit gives "".
#include "platform/shortcut.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/files.h"

namespace platform {

namespace {

constexpr std::size_t kHeaderSize = 0x4C;
constexpr std::size_t kMaxPath = 260;           // the target must fit a 260-character buffer
constexpr std::size_t kMaxLinkFile = 1u << 20;  // links are small; read at most 1 MiB
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;

// A NUL-terminated string at data[start..limit); false when unterminated.
bool readCString(const unsigned char* data, std::size_t start, std::size_t limit, std::string* out) {
    if (start >= limit) return false;
    for (std::size_t i = start; i < limit; ++i) {
        if (data[i] == 0) {
            out->assign(reinterpret_cast<const char*>(data + start), i - start);
            return true;
        }
    }
    return false;
}

// UTF-16LE to UTF-8 (the code page of paths here). Unpaired surrogates and
// NUL characters make the string invalid.
bool utf16ToUtf8(const unsigned char* p, std::size_t units, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = platform::le16(p + 2 * i);
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units) return false;
            std::uint32_t d = platform::le16(p + 2 * (i + 1));
            if (d < 0xDC00 || d > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// A path in Windows form that names a drive or a network share cannot
// exist on this system.
bool isForeignAbsolute(const std::string& p) {
    if (p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') return true;
    if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
        // "\\server\share" (or "//server"): a UNC path.
        return p[0] == '\\' || p[1] == '\\';
    }
    return false;
}

std::string finish(std::string target) {
    if (target.empty() || target.size() >= kMaxPath) return "";
    if (target.find('\0') != std::string::npos) return "";
    if (isForeignAbsolute(target)) return "";
    return target;
}

}  // namespace

bool isShortcutPath(const char* path) {
    if (path == nullptr) return false;
    const std::size_t n = std::strlen(path);
    if (n < 4) return false;
    char tail[4];
    for (int i = 0; i < 4; ++i) {
        char c = path[n - 4 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        tail[i] = c;
    }
    return std::memcmp(tail, ".lnk", 4) == 0;
}

std::string parseShortcut(const unsigned char* data, std::size_t size, const std::string& lnkFolder) {
    if (data == nullptr || size < kHeaderSize) return "";
    if (platform::le32(data) != kHeaderSize) return "";
    if (std::memcmp(data + 4, kLinkClsid, sizeof kLinkClsid) != 0) return "";
    const std::uint32_t flags = platform::le32(data + 20);
    std::size_t pos = kHeaderSize;

    if (flags & kHasLinkTargetIdList) {
        if (size - pos < 2) return "";
        const std::size_t idListSize = platform::le16(data + pos);
        pos += 2;
        if (size - pos < idListSize) return "";
        pos += idListSize;
    }

    if (flags & kHasLinkInfo) {
        if (size - pos < 4) return "";
        const std::size_t infoStart = pos;
        const std::uint32_t infoSize = platform::le32(data + pos);
        if (infoSize < 0x1C || size - pos < infoSize) return "";
        const unsigned char* info = data + infoStart;
        const std::uint32_t infoHeaderSize = platform::le32(info + 4);
        if (infoHeaderSize < 0x1C || infoHeaderSize > infoSize) return "";
        const std::uint32_t infoFlags = platform::le32(info + 8);
        pos += infoSize;
        if (!(flags & kForceNoLinkInfo) && (infoFlags & kVolumeIdAndLocalBasePath)) {
            const std::uint32_t baseOff = platform::le32(info + 16);
            const std::uint32_t suffixOff = platform::le32(info + 24);
            std::string base, suffix;
            if (!readCString(info, baseOff, infoSize, &base)) return "";
            // The suffix is optional in practice (0 offset or an empty string).
            if (suffixOff != 0 && !readCString(info, suffixOff, infoSize, &suffix)) return "";
            if (!base.empty()) {
                std::string target = base;
                if (!suffix.empty()) {
                    if (target.back() != '\\' && target.back() != '/') target.push_back('\\');
                    target += suffix;
                }
                return finish(target);
            }
        }
    }

    // StringData: skip NAME_STRING, then take RELATIVE_PATH.
    if (!(flags & kHasRelativePath)) return "";
    const std::size_t unit = (flags & kIsUnicode) ? 2 : 1;
    if (flags & kHasName) {
        if (size - pos < 2) return "";
        const std::size_t count = platform::le16(data + pos);
        pos += 2;
        if ((size - pos) / unit < count) return "";
        pos += count * unit;
    }
    if (size - pos < 2) return "";
    const std::size_t count = platform::le16(data + pos);
    pos += 2;
    if (count == 0 || (size - pos) / unit < count) return "";
    std::string rel;
    if (unit == 2) {
        if (!utf16ToUtf8(data + pos, count, &rel)) return "";
    } else {
        rel.assign(reinterpret_cast<const char*>(data + pos), count);
        if (rel.find('\0') != std::string::npos) return "";
    }
    if (isForeignAbsolute(rel)) return "";
    for (char& c : rel)
        if (c == '\\') c = '/';
    if (!rel.empty() && rel[0] == '/') return finish(rel);
    std::string folder = lnkFolder.empty() ? std::string(".") : lnkFolder;
    if (folder.back() != '/' && folder.back() != '\\') folder.push_back('/');
    return finish(folder + rel);
}

#if !defined(_WIN32)
// Windows resolves through the system's shell link object instead
// (win32/shortcut.cpp).
std::string resolveShortcut(const char* lnkPath) {
    if (lnkPath == nullptr || lnkPath[0] == '\0') return "";
    std::vector<unsigned char> bytes;
    if (!readFileBytes(lnkPath, kMaxLinkFile, bytes)) return "";
    std::string path(lnkPath);
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    return parseShortcut(bytes.data(), bytes.size(), folder);
}
#endif

}  // namespace platform

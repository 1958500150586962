// Builds Shell Link (.lnk) bytes field by field for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shortcut_builder {

struct Link {
    bool idList = false;                          // add a LinkTargetIDList (its content is opaque)
    std::string localBasePath;                    // LinkInfo with VolumeIDAndLocalBasePath when not empty
    std::string commonPathSuffix;                 // LinkInfo's common path suffix
    std::string name;                             // NAME_STRING when not empty
    std::string relativePath;                     // RELATIVE_PATH when not empty
    bool unicode = false;                         // StringData in UTF-16LE (ASCII input only)
    std::vector<std::uint16_t> rawRelativeUnits;  // overrides relativePath with these UTF-16 units
};

inline void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Offsets of interest in the result (0 when absent).
struct Layout {
    std::size_t idListAt = 0, linkInfoAt = 0, stringDataAt = 0;
};

inline std::vector<std::uint8_t> build(const Link& l, Layout* layout = nullptr) {
    std::vector<std::uint8_t> b;
    const bool hasRel = !l.relativePath.empty() || !l.rawRelativeUnits.empty();
    std::uint32_t flags = 0;
    if (l.idList) flags |= 0x1;
    if (!l.localBasePath.empty()) flags |= 0x2;
    if (!l.name.empty()) flags |= 0x4;
    if (hasRel) flags |= 0x8;
    if (l.unicode) flags |= 0x80;
    // ShellLinkHeader
    put32(b, 0x4C);
    const std::uint8_t clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    b.insert(b.end(), clsid, clsid + 16);
    put32(b, flags);
    put32(b, 0x20);                               // FileAttributes: archive
    for (int i = 0; i < 24; ++i) b.push_back(0);  // three FILETIMEs
    put32(b, 1234);                               // FileSize
    put32(b, 0);                                  // IconIndex
    put32(b, 1);                                  // ShowCommand: normal
    put16(b, 0);                                  // HotKey
    put16(b, 0);                                  // Reserved1
    put32(b, 0);                                  // Reserved2
    put32(b, 0);                                  // Reserved3
    Layout lay;
    if (l.idList) {
        lay.idListAt = b.size();
        // One opaque item and the terminating zero size.
        std::vector<std::uint8_t> items;
        put16(items, 6);
        items.push_back(0x1F);
        items.push_back(0x50);
        items.push_back(0xAA);
        items.push_back(0xBB);
        put16(items, 0);
        put16(b, static_cast<std::uint32_t>(items.size()));
        b.insert(b.end(), items.begin(), items.end());
    }
    if (!l.localBasePath.empty()) {
        lay.linkInfoAt = b.size();
        const std::size_t start = b.size();
        put32(b, 0);     // LinkInfoSize, set below
        put32(b, 0x1C);  // LinkInfoHeaderSize
        put32(b, 0x1);   // VolumeIDAndLocalBasePath
        put32(b, 0x1C);  // VolumeIDOffset
        put32(b, 0);     // LocalBasePathOffset, set below
        put32(b, 0);     // CommonNetworkRelativeLinkOffset
        put32(b, 0);     // CommonPathSuffixOffset, set below
        // VolumeID: size, drive type (fixed), serial, label offset, label ""
        put32(b, 0x11);
        put32(b, 3);
        put32(b, 0x12345678);
        put32(b, 0x10);
        b.push_back(0);
        set32(b, start + 16, static_cast<std::uint32_t>(b.size() - start));
        b.insert(b.end(), l.localBasePath.begin(), l.localBasePath.end());
        b.push_back(0);
        set32(b, start + 24, static_cast<std::uint32_t>(b.size() - start));
        b.insert(b.end(), l.commonPathSuffix.begin(), l.commonPathSuffix.end());
        b.push_back(0);
        set32(b, start, static_cast<std::uint32_t>(b.size() - start));
    }
    lay.stringDataAt = b.size();
    auto putString = [&](const std::string& s) {
        put16(b, static_cast<std::uint32_t>(s.size()));
        for (char c : s) {
            b.push_back(static_cast<std::uint8_t>(c));
            if (l.unicode) b.push_back(0);
        }
    };
    if (!l.name.empty()) putString(l.name);
    if (!l.rawRelativeUnits.empty()) {
        put16(b, static_cast<std::uint32_t>(l.rawRelativeUnits.size()));
        for (std::uint16_t u : l.rawRelativeUnits) put16(b, u);
    } else if (hasRel) {
        putString(l.relativePath);
    }
    if (layout) *layout = lay;
    return b;
}

}  // namespace shortcut_builder

// CD-TEXT packs: building them from texts (for discs loaded from cue sheets),
// reading texts back from them (for cue sheets written from discs) and the
// six-bit lead-in form.
#include <algorithm>
#include <cstring>

#include "emulator/protocol_terms.h"
#include "emulator/virtual_drive.h"

namespace emulator {

namespace {

// Bitwise CRC-16, high bit first, starting at zero over the bytes before the CRC field, with the
// result complemented.
std::uint16_t packCrc(const std::uint8_t* p) {
    std::uint16_t crc = 0;
    for (int i = 0; i < cdtext::kCrc; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ cdtext::kCrcPolynomial : crc << 1);
    }
    return static_cast<std::uint16_t>(~crc);
}

// Writes the CRC big-endian after the covered bytes, so it must run after every other byte of the
// pack is set.
void sealPack(CdTextPack& p) { putBe16(p.data() + cdtext::kCrc, packCrc(p.data())); }

// Maps a pack type to the entry's string; any type other than the five named ones, including the
// message type, maps to message.
const std::string& field(const CdTextEntry& e, int type) {
    switch (type) {
    case cdtext::kTitle: return e.title;
    case cdtext::kPerformer: return e.performer;
    case cdtext::kSongwriter: return e.songwriter;
    case cdtext::kComposer: return e.composer;
    case cdtext::kArranger: return e.arranger;
    default: return e.message;
    }
}
// Non-const overload reusing the lookup; the cast is sound because e itself is not const.
std::string& field(CdTextEntry& e, int type) {
    return const_cast<std::string&>(field(static_cast<const CdTextEntry&>(e), type));
}

}  // namespace

// Index 0 of entries is the disc, index i track firstTrack + i − 1; an empty list, or one with all
// strings empty, yields no packs, not even size information.
std::vector<CdTextPack> buildCdTextPacks(const std::vector<CdTextEntry>& entries, int firstTrack) {
    std::vector<CdTextPack> packs;
    if (entries.empty()) return packs;
    int counts[16] = {};
    int seq = 0;
    for (int type = cdtext::kTitle; type <= cdtext::kMessage; ++type) {
        bool any = false;
        for (const auto& e : entries) any = any || !field(e, type).empty();
        if (!any) continue;
        // The strings of all entries, each ended by a zero; each byte remembers
        // which entry it belongs to and its position in that string.
        std::vector<std::uint8_t> text;
        std::vector<int> owner, position;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Strings are cut to 160 bytes; each is followed by its terminating zero.
            std::string s = field(entries[i], type).substr(0, 160);
            for (std::size_t k = 0; k <= s.size(); ++k) {
                text.push_back(k < s.size() ? static_cast<std::uint8_t>(s[k]) : 0);
                owner.push_back(static_cast<int>(i));
                position.push_back(static_cast<int>(k));
            }
        }
        // The text is split into kTextLength-byte packs; sequence numbers run on across types and
        // stop at 255, dropping the remaining text.
        for (std::size_t off = 0; off < text.size() && seq < 255; off += cdtext::kTextLength) {
            CdTextPack p{};
            p[cdtext::kType] = static_cast<std::uint8_t>(type);
            // A pack belongs to the owner of its first byte, so a pack starting in the disc string
            // gets track 0.
            p[cdtext::kTrack] = static_cast<std::uint8_t>(owner[off] == 0 ? 0 : firstTrack + owner[off] - 1);
            p[cdtext::kSequence] = static_cast<std::uint8_t>(seq++);
            // Position is how far into its string the pack starts, capped at kMaxPosition.
            p[cdtext::kPosition] = static_cast<std::uint8_t>(std::min<int>(position[off], cdtext::kMaxPosition));
            for (std::size_t k = 0; k < std::size_t(cdtext::kTextLength); ++k)
                p[cdtext::kText + k] = off + k < text.size() ? text[off + k] : 0;
            sealPack(p);
            packs.push_back(p);
            // Counts are indexed by type minus kTypeBit and end up in the size information.
            ++counts[type - cdtext::kTypeBit];
        }
    }
    if (packs.empty()) return packs;
    // Size information: three packs.
    counts[cdtext::kSizeInfo - cdtext::kTypeBit] = 3;
    std::uint8_t info[cdtext::kInfoSize] = {};
    info[cdtext::kInfoCharset] = cdtext::kCharsetIso8859_1;
    info[cdtext::kInfoFirstTrack] = static_cast<std::uint8_t>(firstTrack);
    // entries includes the disc entry, so 3 entries from track 1 give last track 2; the max keeps
    // a lone disc entry at firstTrack.
    info[cdtext::kInfoLastTrack] =
        static_cast<std::uint8_t>(std::max(firstTrack, firstTrack + static_cast<int>(entries.size()) - 2));
    for (int i = 0; i < 16; ++i) info[cdtext::kInfoPackCounts + i] = static_cast<std::uint8_t>(counts[i]);
    // The three size packs take seq, seq + 1 and seq + 2, so this is the sequence number of the
    // final pack.
    info[cdtext::kInfoLastSequence] = static_cast<std::uint8_t>(seq + 2);  // of block 0
    info[cdtext::kInfoLanguage] = cdtext::kLanguageEnglish;
    for (int i = 0; i < 3; ++i) {
        CdTextPack p{};
        p[cdtext::kType] = cdtext::kSizeInfo;
        p[cdtext::kTrack] = static_cast<std::uint8_t>(i);
        p[cdtext::kSequence] = static_cast<std::uint8_t>(seq++);
        // The size information is spread over the three packs, kTextLength bytes each, with the
        // track byte numbering them 0 to 2.
        std::memcpy(p.data() + cdtext::kText, info + cdtext::kTextLength * i, cdtext::kTextLength);
        sealPack(p);
        packs.push_back(p);
    }
    return packs;
}

// Returns count + 1 entries, index 0 for the disc; only block 0, single-byte packs are read, each
// string assigned in turn as its terminating zero is reached.
std::vector<CdTextEntry> parseCdTextPacks(const std::vector<CdTextPack>& packs, int firstTrack, int lastTrack) {
    int count = std::max(0, lastTrack - firstTrack + 1);
    std::vector<CdTextEntry> out(static_cast<std::size_t>(count) + 1);
    for (int type = cdtext::kTitle; type <= cdtext::kMessage; ++type) {
        int current = -1;
        std::string text;
        std::string previous;
        for (const auto& p : packs) {
            const std::uint8_t position = p[cdtext::kPosition];
            if (p[cdtext::kType] != type || (position & cdtext::kBlockMask) != 0 || (position & cdtext::kDoubleByte))
                continue;  // block 0, single-byte
            // The first matching pack's track number, without its top bit, is where numbering
            // starts.
            if (current < 0) current = p[cdtext::kTrack] & 0x7F;
            // Text runs on from one pack into the next until a zero ends it.
            for (int k = cdtext::kText; k < cdtext::kText + cdtext::kTextLength; ++k) {
                if (p[k] != 0) {
                    text += static_cast<char>(p[k]);
                    continue;
                }
                if (text == "\t") text = previous;  // "same as the previous track"
                // Index 0 is the disc; tracks outside firstTrack to lastTrack are dropped by the
                // range check.
                int index = current == 0 ? 0 : current - firstTrack + 1;
                if (index >= 0 && index <= count) field(out[static_cast<std::size_t>(index)], type) = text;
                previous = text;
                text.clear();
                // After the disc string comes firstTrack; after any track, the next one.
                current = current == 0 ? firstTrack : current + 1;
            }
        }
    }
    return out;
}

// Splits each three bytes of the pack's first 18 into four six-bit values, high bits first; e.g.
// FF 00 00 gives 3F 30 00 00.
std::array<std::uint8_t, 24> cdTextSlot(const CdTextPack& pack) {
    std::array<std::uint8_t, 24> slot{};
    for (int g = 0; g < 6; ++g) {
        std::uint32_t v = (std::uint32_t(pack[g * 3]) << 16) | (std::uint32_t(pack[g * 3 + 1]) << 8) | pack[g * 3 + 2];
        for (int k = 0; k < 4; ++k) slot[g * 4 + k] = static_cast<std::uint8_t>((v >> (18 - 6 * k)) & 0x3F);
    }
    return slot;
}

// Decodes UTF-8 into one byte per code point; text that fails these checks is returned unchanged
// as true, and a code point above 0xFF returns false, reported through the optional pointers,
// without writing latin.
bool cueTextToLatin1(const std::string& text, std::string* latin, std::uint32_t* codePoint, std::string* character) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = b;
        std::size_t more = 0;
        if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0) {
                cp = b & 0x1F, more = 1;
            } else if ((b & 0xF0) == 0xE0) {
                cp = b & 0x0F, more = 2;
            } else if ((b & 0xF8) == 0xF0) {
                cp = b & 0x07, more = 3;
            } else {
                *latin = text;  // not UTF-8
                return true;
            }
        }
        // A lead byte whose continuation bytes run past the end is treated as not UTF-8.
        if (i + more >= text.size() && more != 0) {
            *latin = text;
            return true;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                *latin = text;
                return true;
            }
            // e.g. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, a single Latin-1 byte.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (more == 1 && cp < 0x80) {  // overlong: not UTF-8
            *latin = text;
            return true;
        }
        // The first character beyond Latin-1 stops the scan; its bytes are returned as they appear
        // in the text.
        if (cp > 0xFF) {
            if (codePoint) *codePoint = cp;
            if (character) *character = text.substr(i, more + 1);
            return false;
        }
        decoded += static_cast<char>(cp);
        i += more + 1;
    }
    *latin = decoded;
    return true;
}

}  // namespace emulator

// The disc model of the virtual drive: tracks, sessions, the layout rules of
// a recordable CD and the raw sectors each block reads as.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "emulator/protocol_terms.h"
#include "emulator/virtual_drive.h"

namespace emulator {

// Block 0 is 00:02:00 and -150 is 00:00:00. Below -150 the sum wraps by 450,000, so -151 gives
// 99:59:74.
void lbaToMsf(std::int32_t lba, std::uint8_t* m, std::uint8_t* s, std::uint8_t* f) {
    std::int32_t a = lba + 150;
    if (a < 0) a += 450000;  // addresses before -150 wrap into the lead-in time
    *m = static_cast<std::uint8_t>(a / 4500);
    *s = static_cast<std::uint8_t>((a / 75) % 60);
    *f = static_cast<std::uint8_t>(a % 75);
}

// ---------------------------------------------------------------------------
// Error detection and correction of mode 1 sectors
// ---------------------------------------------------------------------------
namespace {

// edc is the byte table of a reflected CRC with polynomial 0xD8018001. forward[i] is i times 2 in
// GF(2^8) with modulus 0x11D. backward maps i xor 2i, which is 3i in that field, back to i, so it
// divides by 3.
struct EccTables {
    std::uint32_t edc[256];
    std::uint8_t forward[256];
    std::uint8_t backward[256];
    EccTables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t v = i;
            for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0u);
            edc[i] = v;
            std::uint32_t doubled = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            forward[i] = static_cast<std::uint8_t>(doubled);
            backward[i ^ doubled] = static_cast<std::uint8_t>(i);
        }
    }
};

const EccTables& tables() {
    // A function-local static, so the tables are built once on first use, and C++ makes that
    // initialization thread-safe.
    static const EccTables t;
    return t;
}

// Table-driven and least significant bit first, starting from 0.
std::uint32_t edcOf(const std::uint8_t* p, std::size_t n) {
    const auto& t = tables();
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v >> 8) ^ t.edc[(v ^ p[i]) & 0xFF];
    return v;
}

// One Reed-Solomon product-code pass over the sector from its header on
// (P: 86 columns of 24; Q: 52 diagonals of 43).
void eccPass(const std::uint8_t* src, int majorCount, int minorCount, int majorMult, int minorInc, std::uint8_t* dest) {
    const auto& t = tables();
    const int size = majorCount * minorCount;
    for (int major = 0; major < majorCount; ++major) {
        int index = (major >> 1) * majorMult + (major & 1);
        std::uint8_t a = 0, b = 0;
        for (int minor = 0; minor < minorCount; ++minor) {
            std::uint8_t v = src[index];
            index += minorInc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.forward[a];
        }
        a = t.backward[t.forward[a] ^ b];
        dest[major] = a;
        dest[major + majorCount] = static_cast<std::uint8_t>(a ^ b);
    }
}

const std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

}  // namespace

// The header holds the BCD address of lba and a mode byte, 1 for mode 1 and 2 for anything else.
// Mode 1 copies up to 2048 user bytes, stores the EDC of bytes 0-2063 little-endian at 2064 and
// leaves 2068-2075 zero. It then writes P at 2076-2247 and Q at 2248-2351; Q reads through 2247,
// so P must come first. Other modes copy up to 2336 bytes with no EDC or parity, and a null user
// gives a zero payload.
void buildDataSector(std::int32_t lba, int mode, const std::uint8_t* user, int userBytes, std::uint8_t* raw) {
    std::memset(raw, 0, kRawSector);
    std::memcpy(raw, kSync, 12);
    std::uint8_t m, s, f;
    lbaToMsf(lba, &m, &s, &f);
    raw[12] = bcd(m);
    raw[13] = bcd(s);
    raw[14] = bcd(f);
    raw[15] = static_cast<std::uint8_t>(mode == 1 ? 1 : 2);
    if (mode == 1) {
        if (user) std::memcpy(raw + 16, user, std::min(userBytes, 2048));
        std::uint32_t e = edcOf(raw, 2064);
        for (int i = 0; i < 4; ++i) raw[2064 + i] = static_cast<std::uint8_t>(e >> (8 * i));
        eccPass(raw + 12, 86, 24, 2, 86, raw + 2076);
        eccPass(raw + 12, 52, 43, 86, 88, raw + 2248);
    } else if (user) {
        std::memcpy(raw + 16, user, std::min(userBytes, 2336));
    }
}

// Deterministic: the same seed and lba always give the same bytes, so repeated reads of a block
// agree. Each byte is bits 23-30 of a linear congruential step.
void patternPayload(std::uint32_t seed, std::int32_t lba, std::uint8_t* out, int bytes) {
    std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>(lba) * 40503u;
    for (int i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<std::uint8_t>(x >> 23);
    }
}

// ---------------------------------------------------------------------------
// Sector sources
// ---------------------------------------------------------------------------
namespace {

// An audio block is the bytes themselves, zero-padded to 2352; data modes get a full sector from
// buildDataSector.
void wrapUserData(std::int32_t lba, int mode, const std::uint8_t* user, int bytes, std::uint8_t* raw) {
    if (mode == 0) {
        std::memset(raw, 0, kRawSector);
        std::memcpy(raw, user, std::min(bytes, kRawSector));
    } else {
        buildDataSector(lba, mode, user, bytes, raw);
    }
}

// Serves the index-th 2352-byte block of an in-memory buffer. lba and mode are ignored, and a read
// past the end returns false.
class MemorySource : public SectorSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> raw) : raw_(std::move(raw)) {}
    bool read(std::uint32_t index, std::int32_t, int, std::uint8_t* raw) const override {
        std::uint64_t at = std::uint64_t(index) * kRawSector;
        if (at + kRawSector > raw_.size()) return false;
        std::memcpy(raw, raw_.data() + at, kRawSector);
        return true;
    }

private:
    std::vector<std::uint8_t> raw_;
};

// Never fails; addTrack uses one seeded with the track number for any track given no source.
class PatternSource : public SectorSource {
public:
    explicit PatternSource(std::uint32_t seed) : seed_(seed) {}
    bool read(std::uint32_t, std::int32_t lba, int mode, std::uint8_t* raw) const override {
        std::uint8_t user[kRawSector];
        int bytes = mode == 0 ? kRawSector : (mode == 1 ? 2048 : 2336);
        patternPayload(seed_, lba, user, bytes);
        wrapUserData(lba, mode, user, bytes, raw);
        return true;
    }

private:
    std::uint32_t seed_;
};

// Reads block index from offset + index * sectorSize; e.g. offset 2,116,800 with index 3 and
// 2352-byte blocks reads from 2,123,856. The stream is opened on the first read and kept open, and
// the mutex serialises the seek and read on it.
class FileSource : public SectorSource {
public:
    FileSource(std::string path, std::uint64_t offset, int sectorSize)
        : path_(std::move(path)), offset_(offset), size_(sectorSize) {}
    bool read(std::uint32_t index, std::int32_t lba, int mode, std::uint8_t* raw) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_.is_open()) {
            file_.open(path_, std::ios::binary);
            if (!file_) return false;
        }
        // Clears eof or fail left by an earlier short read, which would otherwise make this seek
        // and read fail.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset_ + std::uint64_t(index) * size_));
        std::uint8_t buf[kRawSector];
        file_.read(reinterpret_cast<char*>(buf), size_);
        // A block cut short by the end of the file fails, and readRaw reports it as an unrecovered
        // read.
        if (file_.gcount() != size_) return false;
        if (size_ == kRawSector) {
            std::memcpy(raw, buf, kRawSector);
        } else {
            // An audio track stored with 2048 or 2336 bytes a block takes its mode from the size:
            // 1 for 2048, 2 otherwise.
            wrapUserData(lba, mode == 0 ? (size_ == 2048 ? 1 : 2) : mode, buf, size_, raw);
        }
        return true;
    }

private:
    std::string path_;
    std::uint64_t offset_;
    int size_;
    mutable std::ifstream file_;
    mutable std::mutex mutex_;
};

}  // namespace

std::shared_ptr<SectorSource> memorySource(std::vector<std::uint8_t> raw) {
    return std::make_shared<MemorySource>(std::move(raw));
}
std::shared_ptr<SectorSource> patternSource(std::uint32_t seed) { return std::make_shared<PatternSource>(seed); }
std::shared_ptr<SectorSource> fileSource(const std::string& path, std::uint64_t byteOffset, int sectorSize) {
    return std::make_shared<FileSource>(path, byteOffset, sectorSize);
}

// ---------------------------------------------------------------------------
// Disc layout
// ---------------------------------------------------------------------------
DiscState Disc::state() const {
    if (tracks_.empty()) return DiscState::Blank;
    return finalized_ ? DiscState::Closed : DiscState::Appendable;
}

std::int32_t Disc::leadOut() const { return tracks_.empty() ? 0 : tracks_.back().end(); }

// A blank disc starts at -150, so a 150-block pre-gap puts the first track at 0. A finalized disc
// has no room left, so the result is the capacity, and an open session continues right after the
// last track. E.g. a first session closed at 10,000 gives 10,000 + 6750 + 4500 = 21,250.
std::int32_t Disc::nextAreaStart() const {
    if (tracks_.empty()) return -150;
    if (finalized_) return capacity_;
    const Session& s = sessions_.back();
    if (!s.complete) return leadOut();
    // Lead-out of the closed session (6750 blocks after the first session,
    // 2250 after later ones) and the lead-in of the next (4500 blocks).
    return s.leadOut + (sessions_.size() == 1 ? 6750 : 2250) + 4500;
}

std::int32_t Disc::usedBlocks() const {
    if (tracks_.empty()) return 0;
    if (finalized_) return capacity_;
    return std::max<std::int32_t>(0, nextAreaStart());
}

Track& Disc::addTrack(const TrackSpec& spec) {
    // A session opens when there is none yet or when the last one is complete.
    bool newSession = sessions_.empty() || sessions_.back().complete;
    std::int32_t area = nextAreaStart();
    Track t;
    t.number = lastTrackNumber() + 1;
    t.mode = (spec.mode == 1 || spec.mode == 2) ? spec.mode : 0;
    // The first track of a session always gets at least 150 blocks of pre-gap.
    t.pregap = std::max<std::int32_t>(spec.pregap, newSession ? 150 : 0);
    t.start = area + t.pregap;
    t.runOut = std::max<std::int32_t>(0, spec.runOut);
    t.length = std::max<std::int32_t>(0, spec.length) + t.runOut;
    // Control bits are 0x04 for data, 0x02 for copy permitted and 0x01 for pre-emphasis, which is
    // set only on audio.
    t.control = static_cast<std::uint8_t>((t.mode ? 0x04 : 0) | (spec.copyPermitted ? 0x02 : 0) |
                                          (!t.mode && spec.preEmphasis ? 0x01 : 0));
    t.isrc = spec.isrc.substr(0, 12);
    t.source = spec.source ? spec.source : patternSource(static_cast<std::uint32_t>(t.number));
    t.sourceFirst = spec.sourceFirst;
    if (newSession) {
        Session s;
        s.number = static_cast<int>(sessions_.size()) + 1;
        s.firstTrack = t.number;
        sessions_.push_back(s);
    }
    t.session = sessions_.back().number;
    sessions_.back().lastTrack = t.number;
    // The lead-out follows each added track, so it is current even before closeSession.
    sessions_.back().leadOut = t.end();
    tracks_.push_back(t);
    return tracks_.back();
}

// Marks the last session complete only once, so a later call keeps its lead-out. Finalizing needs
// at least one track, so a blank disc never becomes Closed.
void Disc::closeSession(bool finalize) {
    if (!sessions_.empty() && !sessions_.back().complete) {
        sessions_.back().complete = true;
        sessions_.back().leadOut = leadOut();
    }
    if (finalize && !tracks_.empty()) finalized_ = true;
}

const Track* Disc::track(int number) const {
    // A linear scan in track order; the first match wins.
    for (const auto& t : tracks_)
        if (t.number == number) return &t;
    return nullptr;
}

const Track* Disc::trackAt(std::int32_t lba) const {
    for (const auto& t : tracks_)
        if (lba >= t.start && lba < t.end()) return &t;
    return nullptr;
}

const Track* Disc::trackOrPregapAt(std::int32_t lba) const {
    for (const auto& t : tracks_)
        if (lba >= t.start - t.pregap && lba < t.end()) return &t;
    return nullptr;
}

bool Disc::readRaw(std::int32_t lba, std::uint8_t* raw, Sense* sense) const {
    const Track* t = trackOrPregapAt(lba);
    if (!t) {
        if (sense) *sense = {0x05, 0x21, 0x00};  // outside the recorded area
        return false;
    }
    if (lba < t->start) {  // pre-gap: silence or empty sectors of the track's mode
        if (t->mode == 0)
            std::memset(raw, 0, kRawSector);
        else
            buildDataSector(lba, t->mode, nullptr, 0, raw);
        return true;
    }
    std::uint32_t index = static_cast<std::uint32_t>(lba - t->start);
    // Blocks at or past recorded(), such as the run-out, fail here without touching the source;
    // the source index is shifted by sourceFirst.
    if (static_cast<std::int32_t>(index) >= t->recorded() ||
        !t->source->read(static_cast<std::uint32_t>(t->sourceFirst + index), lba, t->mode, raw)) {
        if (sense) *sense = kUnrecoveredRead;  // run-out or unreadable
        return false;
    }
    return true;
}

}  // namespace emulator

// Command execution of the virtual drive: the dispatcher, fault injection,
// sense data and every standard command (identity, readiness, mode pages,
// capacity, block reads, TOC, sub-channel, play, eject, diagnostics).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "emulator/virtual_drive.h"
#include "emulator/writer_state.h"

namespace emulator {

namespace {

constexpr std::size_t kLoggedDataLimit = 4096;  // data-out bytes kept per logged command

const Sense kNoMedium{0x02, 0x3A, 0x00};
const Sense kBecomingReady{0x02, 0x04, 0x01};
const Sense kInvalidOpcode{0x05, 0x20, 0x00};
const Sense kInvalidCdbField{0x05, 0x24, 0x00};
const Sense kInvalidListField{0x05, 0x26, 0x00};
const Sense kListLength{0x05, 0x1A, 0x00};
const Sense kOutOfRange{0x05, 0x21, 0x00};
const Sense kIllegalMode{0x05, 0x64, 0x00};
const Sense kRemovalPrevented{0x05, 0x53, 0x02};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

bool dataIn(const ScsiCommand& c) {
    return (c.direction == DRV_DIR_IN || c.direction == DRV_DIR_IN_BLOCKS) && c.data != nullptr;
}
bool dataOut(const ScsiCommand& c) {
    return (c.direction == DRV_DIR_OUT || c.direction == DRV_DIR_OUT_BLOCKS) && c.data != nullptr;
}

// CDB length each opcode needs.
int cdbLengthFor(std::uint8_t op) {
    if (op < 0x20) return 6;
    if (op < 0x60) return 10;
    if (op >= 0xA0 && op < 0xC0) return 12;
    if (op == 0xD8 || op == 0xD9) return 12;
    return 10;
}

bool knownOpcode(std::uint8_t op) {
    static const std::uint8_t known[] = {0x00, 0x03, 0x08, 0x12, 0x15, 0x1A, 0x1B, 0x1D, 0x1E, 0x25, 0x28, 0x42,
                                         0x43, 0xA5, 0xD8, 0xE0, 0xE1, 0xE2, 0xF0, 0xF1, 0xF5, 0xF6, 0xF8, 0xF9};
    return std::find(std::begin(known), std::end(known), op) != std::end(known);
}

bool validBlockLength(std::uint32_t l) { return l == 2048 || l == 2336 || l == 2340 || l == 2352; }

std::uint8_t dataTypeOf(const Track& t) {
    std::uint8_t v = t.mode == 1 ? 0x10 : t.mode == 2 ? 0x12 : ((t.control & 0x01) ? 0x02 : 0x00);
    return static_cast<std::uint8_t>(v | ((t.control & 0x02) ? 0x80 : 0x40));
}

void putAddress(std::uint8_t* p, std::int32_t lba, bool msf) {
    if (msf) {
        std::uint8_t m, s, f;
        lbaToMsf(lba, &m, &s, &f);
        p[0] = 0;
        p[1] = m;
        p[2] = s;
        p[3] = f;
    } else {
        put32(p, static_cast<std::uint32_t>(lba));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and configuration
// ---------------------------------------------------------------------------
VirtualDrive::VirtualDrive(char modelDigit) : model_(modelDigit), writer_(std::make_unique<WriterState>()) {
    page20_ = {0x20, 0x06, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    page31_ = {0x31, 0x02, 0xFF, 0x00};
    for (std::size_t i = 0; i < vendorBlock_.size(); ++i) vendorBlock_[i] = static_cast<std::uint8_t>(0xA0 + i);
}

VirtualDrive::~VirtualDrive() = default;

std::array<std::uint8_t, 36> VirtualDrive::identity() const {
    std::array<std::uint8_t, 36> id{};
    id[DRV_IDENTITY_DEVICE_TYPE] = deviceType_;
    const char* product = model_ == '0' ? "CD-R   CDU920S  " : model_ == '4' ? "CD-R   CDU924S  " : "CD-R   CDU948S  ";
    std::memcpy(id.data() + 6, "SONY    ", 8);
    std::memcpy(id.data() + 14, product, 16);
    std::memcpy(id.data() + 30, "1.0a", 4);
    id[DRV_IDENTITY_MODEL_DIGIT] = static_cast<std::uint8_t>(model_);
    return id;
}

void VirtualDrive::insert(Disc disc) {
    disc_ = std::make_unique<Disc>(std::move(disc));
    imageFiles_.clear();
    trayOpen_ = false;
    *writer_ = WriterState{};
    playing_ = false;
    audioStatus_ = 0x15;
}

void VirtualDrive::removeDisc() {
    disc_.reset();
    *writer_ = WriterState{};
    playing_ = false;
}

Disc& VirtualDrive::disc() {
    if (!disc_) disc_ = std::make_unique<Disc>();
    return *disc_;
}

void VirtualDrive::injectFault(Fault fault) {
    faults_.push_back(std::move(fault));
    faultSeen_.resize(faults_.size(), 0);
}

std::vector<std::vector<std::uint8_t>> VirtualDrive::cdbs() const {
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(log_.size());
    for (const auto& r : log_) out.push_back(r.cdb);
    return out;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
int VirtualDrive::execute(const std::vector<std::uint8_t>& cdb, int direction, std::uint8_t* data, std::uint32_t length,
                          std::uint8_t* sense) {
    ScsiCommand c;
    c.cdb = cdb.data();
    c.cdbLength = static_cast<int>(cdb.size());
    c.direction = direction;
    c.data = data;
    c.length = length;
    c.sense = sense;
    return execute(c);
}

int VirtualDrive::execute(const ScsiCommand& c) {
    last_ = LastStatus{};
    if (c.cdb == nullptr || c.cdbLength <= 0) return adapterFail(17);
    int cdbLength = std::min(c.cdbLength, 16);

    if (logging_) {
        CdbRecord rec;
        rec.cdb.assign(c.cdb, c.cdb + cdbLength);
        rec.direction = c.direction;
        rec.byteLength = c.direction == DRV_DIR_NONE ? 0 : c.length;
        if (dataOut(c)) rec.dataOut.assign(c.data, c.data + std::min<std::size_t>(c.length, kLoggedDataLimit));
        log_.push_back(std::move(rec));
    }

    // Injected faults: every fault counts the commands it matches.
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        Fault& f = faults_[i];
        if (f.opcode >= 0 && f.opcode != c.cdb[0]) continue;
        if (f.match && !f.match(c.cdb)) continue;
        int seen = ++faultSeen_[i];
        if (seen < f.nth || (f.times >= 0 && seen >= f.nth + f.times)) continue;
        if (f.result == kCheckCondition) return fail(c, f.sense);
        last_.result = f.result;
        if (f.result == kAdapterError) last_.adapterStatus = f.adapterStatus;
        if (f.result == kRefused) last_.detail = 7;
        return f.result;
    }

    if (!knownOpcode(c.cdb[0])) return fail(c, kInvalidOpcode);
    if (cdbLength < cdbLengthFor(c.cdb[0])) return fail(c, kInvalidCdbField);
    ScsiCommand cmd = c;
    cmd.cdbLength = cdbLength;
    return run(cmd);
}

int VirtualDrive::fail(const ScsiCommand& c, Sense s) {
    lastSense_ = s;
    if (c.sense) {
        std::memset(c.sense, 0, senseLength_);
        c.sense[0] = 0x70;
        c.sense[2] = s.key;
        c.sense[7] = static_cast<std::uint8_t>(senseLength_ - 8);
        c.sense[12] = s.asc;
        c.sense[13] = s.ascq;
    }
    last_.result = kCheckCondition;
    last_.targetStatus = 2;
    last_.senseValid = true;
    last_.sense = s;
    return kCheckCondition;
}

int VirtualDrive::adapterFail(int status) {
    last_.result = kAdapterError;
    last_.adapterStatus = status;
    return kAdapterError;
}

bool VirtualDrive::needMedium(const ScsiCommand& c, int* result) {
    if (!disc_ || trayOpen_) {
        *result = fail(c, kNoMedium);
        return false;
    }
    if (notReady_ > 0) {
        --notReady_;
        *result = fail(c, kBecomingReady);
        return false;
    }
    return true;
}

int VirtualDrive::reply(const ScsiCommand& c, const std::vector<std::uint8_t>& bytes, std::uint32_t allocation) {
    if (dataIn(c)) {
        std::size_t n = std::min<std::size_t>({bytes.size(), allocation, c.length});
        if (n) std::memcpy(c.data, bytes.data(), n);
    }
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::run(const ScsiCommand& c) {
    const std::uint8_t* cdb = c.cdb;
    switch (cdb[0]) {
    case 0x00: return testUnitReady(c);
    case 0x03: return requestSense(c);
    case 0x12: return inquiry(c);
    case 0x15: return modeSelect(c);
    case 0x1A: return modeSense(c);
    case 0x1B: return startStop(c);
    case 0x1D: return sendDiagnostic(c);
    case 0x1E: return preventAllow(c);
    case 0x25: return readCapacity(c);
    case 0x08: {
        std::uint32_t n = cdb[4] ? cdb[4] : 256;
        return read(c, ((cdb[1] & 0x1F) << 16) | (cdb[2] << 8) | cdb[3], n, false);
    }
    case 0x28: return read(c, static_cast<std::int32_t>(be32(cdb + 2)), be16(cdb + 7), false);
    case 0xD8: return read(c, static_cast<std::int32_t>(be32(cdb + 2)), be32(cdb + 6), true);
    case 0x42: return readSubChannel(c);
    case 0x43: return readToc(c);
    case 0xA5: return playAudio(c);
    case 0xF9: return vendorParameterRead(c);
    case 0xF8: return vendorParameterWrite(c);
    case 0xF5: return writeStart(c);
    case 0xF0: return trackClose(c, false);
    case 0xF6: return trackClose(c, true);
    case 0xF1: return sessionClose(c);
    case 0xE1: return writeData(c);
    case 0xE0: return cueSheet(c);
    case 0xE2: return recover(c);
    default: break;
    }
    return fail(c, kInvalidOpcode);
}

// ---------------------------------------------------------------------------
// Identity, readiness, sense
// ---------------------------------------------------------------------------
int VirtualDrive::testUnitReady(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::inquiry(const ScsiCommand& c) {
    std::vector<std::uint8_t> d(36, 0);
    d[0] = deviceType_;
    d[1] = 0x80;
    d[2] = 0x02;
    d[3] = 0x02;
    d[4] = 31;
    auto id = identity();
    std::memcpy(d.data() + 8, id.data() + 6, 8);
    std::memcpy(d.data() + 16, id.data() + 14, 16);
    std::memcpy(d.data() + 32, id.data() + 30, 4);
    return reply(c, d, c.cdb[4]);
}

int VirtualDrive::requestSense(const ScsiCommand& c) {
    std::vector<std::uint8_t> d(18, 0);
    d[0] = 0x70;
    d[2] = lastSense_.key;
    d[7] = 10;
    d[12] = lastSense_.asc;
    d[13] = lastSense_.ascq;
    return reply(c, d, c.cdb[4]);
}

// ---------------------------------------------------------------------------
// Mode pages
// ---------------------------------------------------------------------------
void VirtualDrive::fillPage22(std::uint8_t* p) const {
    const Disc& d = *disc_;
    const WriterState& w = *writer_;
    bool open = (w.trackOpen && !w.test) || (w.dao && !w.daoTest);
    p[0] = 0x22;
    p[1] = 30;
    p[2] = open ? 1 : 0;
    p[3] = d.discType;
    p[4] = static_cast<std::uint8_t>(d.firstTrackNumber() ? d.firstTrackNumber() : (open ? w.number : 0));
    p[5] = static_cast<std::uint8_t>(w.trackOpen && !w.test ? w.number : d.lastTrackNumber());
    p[6] = static_cast<std::uint8_t>(d.sessionCount());
    put32(p + 8, d.discId);
    if (d.reportCapacity) {
        std::uint8_t m, s, f;
        lbaToMsf(d.capacity(), &m, &s, &f);
        p[13] = m;
        p[14] = s;
        p[15] = f;
    } else {
        p[13] = p[14] = p[15] = 0xFF;
    }
    std::uint8_t status = d.state() == DiscState::Blank ? 0x00 : d.state() == DiscState::Closed ? 0x80 : 0x40;
    p[16] = static_cast<std::uint8_t>(status | (d.statusFlags & 0x03));
    p[18] = trackSelector_;
    p[19] = page22Byte19_;
    p[25] = d.leadInStart[0];
    p[26] = d.leadInStart[1];
    p[27] = d.leadInStart[2];
}

void VirtualDrive::fillPage23(std::uint8_t* p) const {
    const Disc& d = *disc_;
    const WriterState& w = *writer_;
    p[0] = 0x23;
    p[1] = 34;
    std::int32_t used = d.usedBlocks();
    const Track* t = d.track(trackSelector_);
    bool openTrack = w.trackOpen && !w.test;
    std::int32_t nextStart = d.state() == DiscState::Closed ? d.capacity() : d.nextAreaStart() + 150;
    if (t && !(openTrack && t->number == w.number)) {
        p[2] = static_cast<std::uint8_t>(t->number);
        p[4] = dataTypeOf(*t);
        p[6] = static_cast<std::uint8_t>(t->session);
        put32(p + 8, static_cast<std::uint32_t>(t->start));
        put32(p + 12, static_cast<std::uint32_t>(nextStart));
        put32(p + 16, static_cast<std::uint32_t>(t->length));
    } else {
        // The track being written, or the next one to be written.
        int sessions = d.sessionCount();
        bool sameSession = sessions > 0 && !d.sessions().back().complete;
        p[2] = static_cast<std::uint8_t>(openTrack ? w.number : d.lastTrackNumber() + 1);
        p[4] = pendingDataType_;
        p[5] = pendingPacket_;
        p[6] = static_cast<std::uint8_t>(sameSession ? sessions : sessions + 1);
        std::int32_t start = openTrack ? w.start : nextStart;
        std::int32_t nwa = openTrack ? w.start + w.written : nextStart;
        put32(p + 8, static_cast<std::uint32_t>(start));
        put32(p + 12, static_cast<std::uint32_t>(nwa));
        put32(p + 16, static_cast<std::uint32_t>(openTrack ? w.written : 0));
        if (openTrack) used = nwa;
    }
    used = std::max<std::int32_t>(0, used);
    p[25] = static_cast<std::uint8_t>(std::min<std::int32_t>(255, used / 4500));
    p[26] = static_cast<std::uint8_t>((used / 75) % 60);
    p[27] = static_cast<std::uint8_t>(used % 75);
}

std::vector<std::uint8_t> VirtualDrive::page(int code) const {
    std::vector<std::uint8_t> p;
    switch (code) {
    case 0x01: p = {0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}; break;
    case 0x20: p.assign(page20_.begin(), page20_.end()); break;
    case 0x22:
        p.assign(32, 0);
        fillPage22(p.data());
        break;
    case 0x23:
        p.assign(36, 0);
        fillPage23(p.data());
        break;
    case 0x31: p.assign(page31_.begin(), page31_.end()); break;
    default: break;
    }
    return p;
}

int VirtualDrive::modeSense(const ScsiCommand& c) {
    int code = c.cdb[2] & 0x3F;
    bool dbd = (c.cdb[1] & 0x08) != 0;
    if (code != 0x01 && code != 0x20 && code != 0x22 && code != 0x23 && code != 0x31) return fail(c, kInvalidCdbField);
    int r;
    if ((code == 0x22 || code == 0x23) && !needMedium(c, &r)) return r;
    std::vector<std::uint8_t> pg = page(code);
    std::vector<std::uint8_t> list(4 + (dbd ? 0 : 8), 0);
    list[3] = dbd ? 0 : 8;
    if (!dbd) {
        list[9] = static_cast<std::uint8_t>(blockLength_ >> 16);
        list[10] = static_cast<std::uint8_t>(blockLength_ >> 8);
        list[11] = static_cast<std::uint8_t>(blockLength_);
    }
    list.insert(list.end(), pg.begin(), pg.end());
    list[0] = static_cast<std::uint8_t>(list.size() - 1);
    return reply(c, list, c.cdb[4]);
}

int VirtualDrive::modeSelect(const ScsiCommand& c) {
    std::uint32_t n = c.cdb[4];
    if (n == 0) return kGood;
    if (!dataOut(c) || n > c.length) return adapterFail(18);
    const std::uint8_t* d = c.data;
    if (n < 4) return fail(c, kListLength);
    std::uint32_t bd = d[3];
    if (bd != 0 && bd != 8) return fail(c, kInvalidListField);
    if (4 + bd > n) return fail(c, kListLength);
    std::uint32_t newLength = 0;
    if (bd == 8) {
        newLength = (std::uint32_t(d[9]) << 16) | (std::uint32_t(d[10]) << 8) | d[11];
        if (newLength != 0 && !validBlockLength(newLength)) return fail(c, kInvalidListField);
    }
    // Validate every page before changing anything.
    struct Pg {
        int code;
        const std::uint8_t* p;
        std::uint32_t len;
    };
    std::vector<Pg> pages;
    for (std::uint32_t off = 4 + bd; off + 2 <= n;) {
        int code = d[off] & 0x3F;
        std::uint32_t len = d[off + 1];
        if (off + 2 + len > n) return fail(c, kListLength);
        if (code != 0x01 && code != 0x20 && code != 0x22 && code != 0x23 && code != 0x31)
            return fail(c, kInvalidListField);
        if (code == 0x23 && len >= 4 && d[off + 5] != 0) return fail(c, kInvalidListField);  // no packets
        pages.push_back({code, d + off, len + 2});
        off += 2 + len;
    }
    int r;
    for (const auto& pg : pages)
        if ((pg.code == 0x22 || pg.code == 0x23) && !needMedium(c, &r)) return r;
    if (newLength) blockLength_ = static_cast<std::uint16_t>(newLength);
    for (const auto& pg : pages) {
        auto at = [&](std::uint32_t i) -> int { return i < pg.len ? pg.p[i] : -1; };
        switch (pg.code) {
        case 0x20:
            for (std::uint32_t i = 2; i < page20_.size() && i < pg.len; ++i) page20_[i] = pg.p[i];
            break;
        case 0x22: {
            bool writing = writer_->trackOpen || writer_->dao;
            if (at(3) >= 0 && disc_->state() == DiscState::Blank && !writing)
                disc_->discType = static_cast<std::uint8_t>(at(3));
            if (at(18) >= 0) trackSelector_ = static_cast<std::uint8_t>(at(18));
            if (at(19) >= 0) page22Byte19_ = static_cast<std::uint8_t>(at(19));
            break;
        }
        case 0x23:
            if (at(4) >= 0) pendingDataType_ = static_cast<std::uint8_t>(at(4));
            if (at(5) >= 0) pendingPacket_ = static_cast<std::uint8_t>(at(5));
            break;
        case 0x31:
            if (at(2) >= 0) page31_[2] = static_cast<std::uint8_t>(at(2));
            if (at(3) >= 0) page31_[3] = static_cast<std::uint8_t>(at(3));
            break;
        default: break;
        }
    }
    lastSense_ = {};
    return kGood;
}

// ---------------------------------------------------------------------------
// Capacity and block reads
// ---------------------------------------------------------------------------
int VirtualDrive::readCapacity(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    const Disc& d = *disc_;
    std::uint32_t last = d.readCapacityLba ? *d.readCapacityLba
                                           : (d.tracks().empty() ? 0u : static_cast<std::uint32_t>(d.leadOut() - 1));
    std::vector<std::uint8_t> out(8);
    put32(out.data(), last);
    put32(out.data() + 4, blockLength_);
    return reply(c, out, 8);
}

int VirtualDrive::read(const ScsiCommand& c, std::int64_t lba, std::uint32_t count, bool raw2352) {
    int r;
    if (!needMedium(c, &r)) return r;
    if (count == 0) return kGood;
    std::uint32_t blen = raw2352 ? kRawSector : blockLength_;
    std::uint64_t bytes = std::uint64_t(count) * blen;
    if (!dataIn(c) || bytes > c.length) return adapterFail(18);  // the buffer cannot take the data
    std::uint8_t raw[kRawSector];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t a = static_cast<std::int32_t>(lba + i);
        Sense s;
        if (!disc_->readRaw(a, raw, &s)) return fail(c, s);
        const Track* t = disc_->trackOrPregapAt(a);
        std::uint8_t* out = c.data + std::size_t(i) * blen;
        if (blen == kRawSector) {
            std::memcpy(out, raw, kRawSector);
            continue;
        }
        if (!t || t->mode == 0) return fail(c, kIllegalMode);
        int offset = blen == 2340 ? 12 : blen == 2336 ? 16 : (t->mode == 1 ? 16 : 24);
        std::memcpy(out, raw + offset, blen);
    }
    lastSense_ = {};
    return kGood;
}

// ---------------------------------------------------------------------------
// Table of contents and sub-channel
// ---------------------------------------------------------------------------
int VirtualDrive::readToc(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    const Disc& d = *disc_;
    bool msf = (c.cdb[1] & 0x02) != 0;
    int format = c.cdb[2] & 0x0F;
    if (format == 0) format = c.cdb[9] >> 6;
    int number = c.cdb[6];
    std::uint32_t alloc = be16(c.cdb + 7);
    std::vector<std::uint8_t> out(4, 0);

    if (format == 5) {  // CD-TEXT of the lead-in
        for (const auto& pk : d.cdText) out.insert(out.end(), pk.begin(), pk.end());
        put16(out.data(), static_cast<std::uint32_t>(out.size() - 2));
        return reply(c, out, alloc);
    }
    if (d.tracks().empty() || format > 3) return fail(c, kInvalidCdbField);

    auto descriptor = [&](const Track& t) {
        std::uint8_t e[8] = {0, static_cast<std::uint8_t>(0x10 | t.control), static_cast<std::uint8_t>(t.number), 0};
        putAddress(e + 4, t.start, msf);
        out.insert(out.end(), e, e + 8);
    };

    if (format == 0) {
        if (number > d.lastTrackNumber() && number != 0xAA) return fail(c, kInvalidCdbField);
        if (number != 0xAA)
            for (const auto& t : d.tracks())
                if (t.number >= number) descriptor(t);
        std::uint8_t e[8] = {0, static_cast<std::uint8_t>(0x10 | d.tracks().back().control), 0xAA, 0};
        putAddress(e + 4, d.leadOut(), msf);
        out.insert(out.end(), e, e + 8);
        out[2] = static_cast<std::uint8_t>(d.firstTrackNumber());
        out[3] = static_cast<std::uint8_t>(d.lastTrackNumber());
    } else if (format == 1 || format == 3) {
        // Session information (first track of the last session) or the
        // first track of the session named in CDB[6].
        int s = format == 1 ? d.sessionCount() : number;
        if (s < 1 || s > d.sessionCount()) return fail(c, kInvalidCdbField);
        descriptor(*d.track(d.sessions()[s - 1].firstTrack));
        out[2] = 1;
        out[3] = static_cast<std::uint8_t>(d.sessionCount());
    } else {  // full TOC
        int from = std::max(1, number);
        if (from > d.sessionCount()) return fail(c, kInvalidCdbField);
        for (const auto& s : d.sessions()) {
            if (s.number < from) continue;
            const Track* first = d.track(s.firstTrack);
            const Track* last = d.track(s.lastTrack);
            auto entry = [&](std::uint8_t ctl, std::uint8_t point, std::uint8_t pm, std::uint8_t ps, std::uint8_t pf) {
                std::uint8_t e[11] = {static_cast<std::uint8_t>(s.number),
                                      static_cast<std::uint8_t>(0x10 | ctl),
                                      0,
                                      point,
                                      0,
                                      0,
                                      0,
                                      0,
                                      pm,
                                      ps,
                                      pf};
                out.insert(out.end(), e, e + 11);
            };
            std::uint8_t m, sec, f;
            entry(first->control, 0xA0, bcd(first->number), d.discType, 0);
            entry(last->control, 0xA1, bcd(last->number), 0, 0);
            lbaToMsf(last->end(), &m, &sec, &f);
            entry(last->control, 0xA2, bcd(m), bcd(sec), bcd(f));
            for (const auto& t : d.tracks()) {
                if (t.session != s.number) continue;
                lbaToMsf(t.start, &m, &sec, &f);
                entry(t.control, bcd(t.number), bcd(m), bcd(sec), bcd(f));
            }
        }
        out[2] = 1;
        out[3] = static_cast<std::uint8_t>(d.sessionCount());
    }
    put16(out.data(), static_cast<std::uint32_t>(out.size() - 2));
    return reply(c, out, alloc);
}

int VirtualDrive::readSubChannel(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    const Disc& d = *disc_;
    bool msf = (c.cdb[1] & 0x02) != 0;
    bool subq = (c.cdb[2] & 0x40) != 0;
    int format = c.cdb[3];
    int trackNo = c.cdb[6];
    std::uint32_t alloc = be16(c.cdb + 7);
    if (subq && (format < 1 || format > 3)) return fail(c, kInvalidCdbField);

    std::vector<std::uint8_t> out(4, 0);
    out[1] = playing_ ? 0x11 : audioStatus_;
    if (!playing_ && audioStatus_ == 0x13) audioStatus_ = 0x15;  // "completed" is reported once
    if (subq) {
        if (format == 1) {
            std::int32_t pos = playPos_;
            if (playing_) {
                playPos_ += playStep_;
                if (playPos_ >= playEnd_) {
                    playing_ = false;
                    audioStatus_ = 0x13;
                    playPos_ = playEnd_ - 1;
                }
            }
            out.resize(16, 0);
            out[4] = 1;
            const Track* t = d.trackOrPregapAt(pos);
            if (t) {
                out[5] = static_cast<std::uint8_t>(0x10 | t->control);
                out[6] = static_cast<std::uint8_t>(t->number);
                out[7] = pos < t->start ? 0 : 1;
                putAddress(out.data() + 8, pos, msf);
                std::int32_t rel = pos - t->start;
                if (msf) {
                    std::int32_t a = rel < 0 ? -rel : rel;
                    out[13] = static_cast<std::uint8_t>(a / 4500);
                    out[14] = static_cast<std::uint8_t>((a / 75) % 60);
                    out[15] = static_cast<std::uint8_t>(a % 75);
                } else {
                    put32(out.data() + 12, static_cast<std::uint32_t>(rel));
                }
            }
        } else if (format == 2) {
            out.resize(24, 0);
            out[4] = 2;
            if (d.mcn.size() == 13) {
                out[8] = 0x80;
                std::memcpy(out.data() + 9, d.mcn.data(), 13);
            }
        } else {
            const Track* t = d.track(trackNo);
            if (!t) return fail(c, kInvalidCdbField);
            out.resize(24, 0);
            out[4] = 3;
            out[5] = static_cast<std::uint8_t>(0x10 | t->control);
            out[6] = static_cast<std::uint8_t>(t->number);
            if (t->isrc.size() == 12) {
                out[8] = 0x80;
                std::memcpy(out.data() + 9, t->isrc.data(), 12);
            }
        }
    }
    put16(out.data() + 2, static_cast<std::uint32_t>(out.size() - 4));
    return reply(c, out, alloc);
}

int VirtualDrive::playAudio(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    std::int64_t lba = static_cast<std::int32_t>(be32(c.cdb + 2));
    std::int64_t len = be32(c.cdb + 6);
    if (len == 0) return kGood;
    if (lba < -150 || lba + len > disc_->leadOut()) return fail(c, kOutOfRange);
    const Track* t = disc_->trackOrPregapAt(static_cast<std::int32_t>(lba));
    if (!t) return fail(c, kOutOfRange);
    if (t->mode != 0) return fail(c, kIllegalMode);
    playing_ = true;
    playPos_ = static_cast<std::int32_t>(lba);
    playEnd_ = static_cast<std::int32_t>(lba + len);
    audioStatus_ = 0x11;
    lastSense_ = {};
    return kGood;
}

// ---------------------------------------------------------------------------
// Tray, lock, self test, vendor parameter block
// ---------------------------------------------------------------------------
int VirtualDrive::startStop(const ScsiCommand& c) {
    bool loej = (c.cdb[4] & 0x02) != 0;
    bool start = (c.cdb[4] & 0x01) != 0;
    playing_ = false;
    if (loej && !start) {
        if (preventRemoval_) return fail(c, kRemovalPrevented);
        trayOpen_ = true;
    } else if (loej && start) {
        trayOpen_ = false;
    } else if (start) {
        int r;
        if (!needMedium(c, &r)) return r;
    }
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::preventAllow(const ScsiCommand& c) {
    preventRemoval_ = (c.cdb[4] & 0x01) != 0;
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::sendDiagnostic(const ScsiCommand& c) {
    if ((c.cdb[1] & 0x04) && selfTestFailure_) return fail(c, *selfTestFailure_);
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::vendorParameterRead(const ScsiCommand& c) {
    std::vector<std::uint8_t> out(vendorBlock_.begin(), vendorBlock_.end());
    return reply(c, out, be16(c.cdb + 7));
}

int VirtualDrive::vendorParameterWrite(const ScsiCommand& c) {
    std::uint32_t n = be16(c.cdb + 7);
    if (n == 0) return kGood;
    if (!dataOut(c) || n > c.length) return adapterFail(18);
    std::memcpy(vendorBlock_.data(), c.data, std::min<std::size_t>(n, vendorBlock_.size()));
    lastSense_ = {};
    return kGood;
}

}  // namespace emulator

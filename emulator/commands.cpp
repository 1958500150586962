// Command execution of the virtual drive: the dispatcher, fault injection,
// sense data and every standard command (identity, readiness, mode pages,
// capacity, block reads, TOC, sub-channel, play, eject, diagnostics).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "emulator/protocol_terms.h"
#include "emulator/virtual_drive.h"
#include "emulator/writer_state.h"

namespace emulator {

namespace {

// The log record's byteLength still keeps the full transfer length; only the copy of the outgoing
// bytes is cut at this limit.
constexpr std::size_t kLoggedDataLimit = 4096;  // data-out bytes kept per logged command

// True only for an inbound direction that also has a buffer, so reply() and read() never write
// through a null pointer.
bool dataIn(const ScsiCommand& c) {
    return (c.direction == DRV_DIR_IN || c.direction == DRV_DIR_IN_BLOCKS) && c.data != nullptr;
}

// CDB length each opcode needs.
int cdbLengthFor(std::uint8_t op) {
    // Opcodes are grouped by range: below 0x20 the CDB needs 6 bytes, up to 0x5F it needs 10, and
    // 0xA0 to 0xBF it needs 12. For example, 0x28 falls in the second group and needs 10. The two
    // CD-DA read opcodes need 12 wherever they sit, and anything else defaults to 10.
    if (op < 0x20) return 6;
    if (op < 0x60) return 10;
    if (op >= 0xA0 && op < 0xC0) return 12;
    if (op == op::kReadCdda || op == op::kReadCddaMsf) return 12;
    return 10;
}

// Only opcodes in this table reach run(). Any other opcode is answered with kInvalidOpcode before
// its CDB length is checked.
bool knownOpcode(std::uint8_t op) {
    static const std::uint8_t known[] = {op::kTestUnitReady,    op::kRequestSense,    op::kRead6,
                                         op::kInquiry,          op::kModeSelect6,     op::kModeSense6,
                                         op::kStartStopUnit,    op::kSendDiagnostic,  op::kPreventAllowRemoval,
                                         op::kReadCapacity,     op::kRead10,          op::kReadSubChannel,
                                         op::kReadToc,          op::kPlayAudio12,     op::kReadCdda,
                                         op::kSendCueSheet,     op::kWriteData,       op::kRecover,
                                         op::kCloseTrack,       op::kCloseSession,    op::kWriteStart,
                                         op::kCloseTrackRepair, op::kWriteParameters, op::kReadParameters};
    return std::find(std::begin(known), std::end(known), op) != std::end(known);
}

// These are the four block lengths MODE SELECT accepts. They are also the lengths read() knows how
// to cut out of a raw 2352-byte sector.
bool validBlockLength(std::uint32_t l) { return l == 2048 || l == 2336 || l == 2340 || l == 2352; }

// Mode 1 and mode 2 tracks map straight to their data types. Every other mode is treated as audio,
// with pre-emphasis taken from the control bits. The copy-permitted or copy-prohibited bit is then
// ORed in from the same control field.
std::uint8_t dataTypeOf(const Track& t) {
    std::uint8_t v =
        t.mode == 1   ? track_page::kMode1
        : t.mode == 2 ? track_page::kMode2Form
                      : ((t.control & toc::kControlPreEmphasis) ? track_page::kAudioPreEmphasis : track_page::kAudio);
    return static_cast<std::uint8_t>(
        v | ((t.control & toc::kControlCopy) ? track_page::kCopyPermitted : track_page::kCopyProhibited));
}

// Fills 4 bytes. In MSF form these are a zero byte followed by minute, second and frame. Otherwise
// they hold a big-endian LBA, and negative pregap addresses go out as two's complement.
void putAddress(std::uint8_t* p, std::int32_t lba, bool msf) {
    if (msf) {
        std::uint8_t m, s, f;
        lbaToMsf(lba, &m, &s, &f);
        p[0] = 0;
        p[1] = m;
        p[2] = s;
        p[3] = f;
    } else {
        putBe32(p, static_cast<std::uint32_t>(lba));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and configuration
// ---------------------------------------------------------------------------
VirtualDrive::VirtualDrive(char modelDigit) : model_(modelDigit), writer_(std::make_unique<WriterState>()) {
    // Both pages start with code and length bytes, and the length counts only the bytes after
    // those two, as in every mode page built here.
    page20_ = {mode::kWritePage, write_page::kSize - 2, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    page31_ = {mode::kSpeedPage, speed_page::kSize - 2, speed_page::kFastest, 0x00};
    // Fills the vendor block with an ascending pattern (0xA0, 0xA1, ...), so a read before any
    // write returns predictable bytes.
    for (std::size_t i = 0; i < vendorBlock_.size(); ++i) vendorBlock_[i] = static_cast<std::uint8_t>(0xA0 + i);
}

VirtualDrive::~VirtualDrive() = default;

// The strings sit at their INQUIRY offsets minus kIdentityShift, so inquiry() can copy vendor,
// product and revision back with a single memcpy. Model '0' and '4' each pick their own product
// string, and any other digit gets the third one.
std::array<std::uint8_t, 36> VirtualDrive::identity() const {
    std::array<std::uint8_t, 36> id{};
    id[DRV_IDENTITY_DEVICE_TYPE] = deviceType_;
    const char* product = model_ == '0' ? "CD-R   CDU920S  " : model_ == '4' ? "CD-R   CDU924S  " : "CD-R   CDU948S  ";
    constexpr int kAt = inquiry::kIdentityShift;  // the strings sit as in INQUIRY, moved down
    std::memcpy(id.data() + inquiry::kVendor - kAt, "SONY    ", inquiry::kVendorLength);
    std::memcpy(id.data() + inquiry::kProduct - kAt, product, inquiry::kProductLength);
    std::memcpy(id.data() + inquiry::kRevision - kAt, "1.0a", inquiry::kRevisionLength);
    id[DRV_IDENTITY_MODEL_DIGIT] = static_cast<std::uint8_t>(model_);
    return id;
}

// Besides replacing the disc, this closes the tray and resets the writer and audio state, so
// nothing from the previous disc's write or play carries over. preventRemoval_ and notReady_ are
// left as they are.
void VirtualDrive::insert(Disc disc) {
    disc_ = std::make_unique<Disc>(std::move(disc));
    imageFiles_.clear();
    trayOpen_ = false;
    *writer_ = WriterState{};
    playing_ = false;
    audioStatus_ = sub::kNoStatus;
}

// The tray state and audio status are kept. With disc_ null, needMedium() then reports kNoMedium.
void VirtualDrive::removeDisc() {
    disc_.reset();
    *writer_ = WriterState{};
    playing_ = false;
}

// Creates an empty disc on demand so a caller can build one in place. From then on needMedium()
// treats the drive as loaded.
Disc& VirtualDrive::disc() {
    if (!disc_) disc_ = std::make_unique<Disc>();
    return *disc_;
}

void VirtualDrive::injectFault(Fault fault) {
    // faultSeen_ runs parallel to faults_ with one match counter per fault. The resize gives the
    // new fault a zero count and keeps existing counts.
    faults_.push_back(std::move(fault));
    faultSeen_.resize(faults_.size(), 0);
}

std::vector<std::vector<std::uint8_t>> VirtualDrive::cdbs() const {
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(log_.size());
    // Only the CDB bytes are returned, already clamped to at most 16 bytes by execute().
    for (const auto& r : log_) out.push_back(r.cdb);
    return out;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
int VirtualDrive::execute(const std::vector<std::uint8_t>& cdb, int direction, std::uint8_t* data, std::uint32_t length,
                          std::uint8_t* sense) {
    ScsiCommand c;
    // The command points into the caller's vector, so it is valid only for the length of this
    // call.
    c.cdb = cdb.data();
    c.cdbLength = static_cast<int>(cdb.size());
    c.direction = direction;
    c.data = data;
    c.length = length;
    c.sense = sense;
    return execute(c);
}

int VirtualDrive::execute(const ScsiCommand& c) {
    // Reset first, so the status read back afterwards describes only this command.
    last_ = LastStatus{};
    // A null or empty CDB fails before logging and fault matching, so it never shows up in the log
    // or moves a fault counter.
    if (c.cdb == nullptr || c.cdbLength <= 0) return adapterFail(17);
    int cdbLength = std::min(c.cdbLength, 16);

    // Logging comes before fault injection, so commands that a fault answers are still recorded.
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
        // A negative opcode matches every command, and the optional predicate narrows the match
        // further.
        if (f.opcode >= 0 && f.opcode != c.cdb[0]) continue;
        if (f.match && !f.match(c.cdb)) continue;
        // The counter rises on every matching command, including those that then pass through.
        // Example: nth 2, times 1 means seen 1 passes, seen 2 fires, and seen 3 passes because 3
        // >= 2 + 1. A negative times never stops firing.
        int seen = ++faultSeen_[i];
        if (seen < f.nth || (f.times >= 0 && seen >= f.nth + f.times)) continue;
        // The first fault that fires ends the loop, so faults later in the list do not count this
        // command. A check condition goes through fail() so the sense data is filled in; other
        // results set last_ directly and leave lastSense_ alone.
        if (f.result == kCheckCondition) return fail(c, f.sense);
        last_.result = f.result;
        if (f.result == kAdapterError) last_.adapterStatus = f.adapterStatus;
        if (f.result == kRefused) last_.detail = 7;
        return f.result;
    }

    // The opcode is checked before the length, so an unknown opcode with a short CDB reports an
    // invalid opcode, not an invalid field.
    if (!knownOpcode(c.cdb[0])) return fail(c, kInvalidOpcode);
    if (cdbLength < cdbLengthFor(c.cdb[0])) return fail(c, kInvalidCdbField);
    // run() gets a copy carrying the clamped length.
    ScsiCommand cmd = c;
    cmd.cdbLength = cdbLength;
    return run(cmd);
}

int VirtualDrive::fail(const ScsiCommand& c, Sense s) {
    // Stored so a later REQUEST SENSE can report it. reply() and successful commands clear it
    // again.
    lastSense_ = s;
    if (c.sense) {
        std::memset(c.sense, 0, senseLength_);
        c.sense[sense::kResponseCode] = sense::kCurrentErrors;
        c.sense[sense::kKey] = s.key;
        // The additional length counts the bytes that follow its own field within senseLength_, so
        // the buffer is described as full however long it is.
        c.sense[sense::kAdditionalLength] = static_cast<std::uint8_t>(senseLength_ - (sense::kAdditionalLength + 1));
        c.sense[sense::kAsc] = s.asc;
        c.sense[sense::kAscq] = s.ascq;
    }
    last_.result = kCheckCondition;
    last_.targetStatus = 2;
    last_.senseValid = true;
    last_.sense = s;
    return kCheckCondition;
}

// Leaves lastSense_ untouched, so a REQUEST SENSE after an adapter error still reports the earlier
// sense.
int VirtualDrive::adapterFail(int status) {
    last_.result = kAdapterError;
    last_.adapterStatus = status;
    return kAdapterError;
}

bool VirtualDrive::needMedium(const ScsiCommand& c, int* result) {
    // An open tray counts as no medium even when a disc is loaded.
    if (!disc_ || trayOpen_) {
        *result = fail(c, kNoMedium);
        return false;
    }
    // Each command that needs the medium uses up one not-ready count. With notReady_ at 3, the
    // next three such commands get kBecomingReady and the fourth goes ahead.
    if (notReady_ > 0) {
        --notReady_;
        *result = fail(c, kBecomingReady);
        return false;
    }
    return true;
}

int VirtualDrive::reply(const ScsiCommand& c, const std::vector<std::uint8_t>& bytes, std::uint32_t allocation) {
    if (dataIn(c)) {
        // Copies the smallest of the data size, the allocation length and the buffer length. For
        // example, 36 bytes of INQUIRY with an allocation of 5 copies 5 bytes, and an allocation
        // of 0 copies nothing but still returns kGood.
        std::size_t n = std::min<std::size_t>({bytes.size(), allocation, c.length});
        if (n) std::memcpy(c.data, bytes.data(), n);
    }
    // Clearing the sense here means a REQUEST SENSE reports its sense only once, because that
    // reply clears it too.
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::run(const ScsiCommand& c) {
    const std::uint8_t* cdb = c.cdb;
    switch (cdb[cdbf::kOpcode]) {
    case op::kTestUnitReady: return testUnitReady(c);
    case op::kRequestSense: return requestSense(c);
    case op::kInquiry: return inquiry(c);
    case op::kModeSelect6: return modeSelect(c);
    case op::kModeSense6: return modeSense(c);
    case op::kStartStopUnit: return startStop(c);
    case op::kSendDiagnostic: return sendDiagnostic(c);
    case op::kPreventAllowRemoval: return preventAllow(c);
    case op::kReadCapacity: return readCapacity(c);
    case op::kRead6: {
        // A READ(6) block count of 0 means 256 blocks. In the address, only the bits of the top
        // byte selected by kRead6AddressMask are kept above the low 16 bits.
        std::uint32_t n = cdb[cdbf::kLength6] ? cdb[cdbf::kLength6] : 256;
        return read(c, be24(cdb + cdbf::kRead6Address) & ((cdbf::kRead6AddressMask << 16) | 0xFFFF), n, false);
    }
    case op::kRead10:
        // The 32-bit address is cast to signed so pregap blocks before LBA 0 can be addressed.
        // Blocks come out at the current blockLength_.
        return read(c, static_cast<std::int32_t>(be32(cdb + cdbf::kAddress10)), be16(cdb + cdbf::kBlocks10), false);
    case op::kReadCdda:
        // The CD-DA read takes a 32-bit count and always returns raw 2352-byte sectors, whatever
        // blockLength_ is.
        return read(c, static_cast<std::int32_t>(be32(cdb + cdbf::kAddress10)), be32(cdb + cdbf::kBlocks12), true);
    case op::kReadSubChannel: return readSubChannel(c);
    case op::kReadToc: return readToc(c);
    case op::kPlayAudio12: return playAudio(c);
    case op::kReadParameters: return vendorParameterRead(c);
    case op::kWriteParameters: return vendorParameterWrite(c);
    case op::kWriteStart: return writeStart(c);
    case op::kCloseTrack: return trackClose(c, false);
    case op::kCloseTrackRepair: return trackClose(c, true);
    case op::kCloseSession: return sessionClose(c);
    case op::kWriteData: return writeData(c);
    case op::kSendCueSheet: return cueSheet(c);
    case op::kRecover: return recover(c);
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

// The removable bit is set, and the additional length counts the bytes after its own field. The
// strings come from identity(), so INQUIRY and the identity record always agree.
int VirtualDrive::inquiry(const ScsiCommand& c) {
    std::vector<std::uint8_t> d(inquiry::kSize, 0);
    d[inquiry::kDeviceType] = deviceType_;
    d[inquiry::kRemovable] = inquiry::kRemovableBit;
    d[inquiry::kVersion] = 0x02;
    d[inquiry::kResponseFormat] = 0x02;
    d[inquiry::kAdditionalLength] = inquiry::kSize - (inquiry::kAdditionalLength + 1);
    auto id = identity();
    constexpr int kStrings = inquiry::kVendorLength + inquiry::kProductLength + inquiry::kRevisionLength;
    std::memcpy(d.data() + inquiry::kVendor, id.data() + inquiry::kIdentityStrings, kStrings);
    return reply(c, d, c.cdb[cdbf::kLength6]);
}

int VirtualDrive::requestSense(const ScsiCommand& c) {
    // An 18-byte fixed-format record whose additional length of 10 covers the bytes after byte 7.
    // It reports the last failure unless a successful command has cleared it since.
    std::vector<std::uint8_t> d(18, 0);
    d[sense::kResponseCode] = sense::kCurrentErrors;
    d[sense::kKey] = lastSense_.key;
    d[sense::kAdditionalLength] = 10;
    d[sense::kAsc] = lastSense_.asc;
    d[sense::kAscq] = lastSense_.ascq;
    return reply(c, d, c.cdb[cdbf::kLength6]);
}

// ---------------------------------------------------------------------------
// Mode pages
// ---------------------------------------------------------------------------
void VirtualDrive::fillPage22(std::uint8_t* p) const {
    // disc_ must be non-null, which modeSense() and modeSelect() ensure through needMedium(). A
    // test write does not count as writing for this page.
    const Disc& d = *disc_;
    const WriterState& w = *writer_;
    bool open = (w.trackOpen && !w.test) || (w.dao && !w.daoTest);
    p[mode::kPageCodeByte] = mode::kDiscPage;
    p[mode::kPageLengthByte] = disc_page::kSize - 2;
    p[disc_page::kWriting] = open ? 1 : 0;
    p[disc_page::kDiscType] = d.discType;
    // If the disc has no tracks yet (first track number 0), the track being written is reported
    // instead, or 0 when nothing is being written.
    p[disc_page::kFirstTrack] =
        static_cast<std::uint8_t>(d.firstTrackNumber() ? d.firstTrackNumber() : (open ? w.number : 0));
    p[disc_page::kLastTrack] = static_cast<std::uint8_t>(w.trackOpen && !w.test ? w.number : d.lastTrackNumber());
    p[disc_page::kSessions] = static_cast<std::uint8_t>(d.sessionCount());
    putBe32(p + disc_page::kDiscId, d.discId);
    std::uint8_t* capacity = p + disc_page::kCapacity;
    // Capacity goes out as MSF, or as FF FF FF when the disc is set not to report it.
    if (d.reportCapacity) {
        lbaToMsf(d.capacity(), &capacity[0], &capacity[1], &capacity[2]);
    } else {
        capacity[0] = capacity[1] = capacity[2] = 0xFF;
    }
    const int status = d.state() == DiscState::Blank    ? disc_page::kBlank
                       : d.state() == DiscState::Closed ? disc_page::kClosed
                                                        : disc_page::kAppendable;
    // The disc state sits in the high bits, shifted by kStatusShift. Only the flag bits allowed by
    // the mask are ORed in below it.
    p[disc_page::kStatus] =
        static_cast<std::uint8_t>((status << disc_page::kStatusShift) | (d.statusFlags & disc_page::kStatusFlagsMask));
    p[disc_page::kTrackSelector] = trackSelector_;
    p[disc_page::kByte19] = page22Byte19_;
    std::memcpy(p + disc_page::kLeadInStart, d.leadInStart.data(), 3);
}

void VirtualDrive::fillPage23(std::uint8_t* p) const {
    // Like fillPage22, this needs a loaded disc. The track chosen by trackSelector_ is described
    // unless it is absent or is the track currently being written.
    const Disc& d = *disc_;
    const WriterState& w = *writer_;
    p[mode::kPageCodeByte] = mode::kTrackPage;
    p[mode::kPageLengthByte] = track_page::kSize - 2;
    std::int32_t used = d.usedBlocks();
    const Track* t = d.track(trackSelector_);
    bool openTrack = w.trackOpen && !w.test;
    // On a closed disc the next writable start is the capacity. Otherwise it is 150 blocks past
    // nextAreaStart().
    std::int32_t nextStart = d.state() == DiscState::Closed ? d.capacity() : d.nextAreaStart() + 150;
    if (t && !(openTrack && t->number == w.number)) {
        p[track_page::kTrackNumber] = static_cast<std::uint8_t>(t->number);
        p[track_page::kDataType] = dataTypeOf(*t);
        p[track_page::kSession] = static_cast<std::uint8_t>(t->session);
        putBe32(p + track_page::kStart, static_cast<std::uint32_t>(t->start));
        putBe32(p + track_page::kNextWritable, static_cast<std::uint32_t>(nextStart));
        putBe32(p + track_page::kLength, static_cast<std::uint32_t>(t->length));
    } else {
        // The track being written, or the next one to be written.
        int sessions = d.sessionCount();
        // If the last session is still incomplete, the next track joins it. Otherwise it opens
        // session count + 1.
        bool sameSession = sessions > 0 && !d.sessions().back().complete;
        p[track_page::kTrackNumber] = static_cast<std::uint8_t>(openTrack ? w.number : d.lastTrackNumber() + 1);
        p[track_page::kDataType] = pendingDataType_;
        p[track_page::kPacket] = pendingPacket_;
        p[track_page::kSession] = static_cast<std::uint8_t>(sameSession ? sessions : sessions + 1);
        std::int32_t start = openTrack ? w.start : nextStart;
        std::int32_t nwa = openTrack ? w.start + w.written : nextStart;
        putBe32(p + track_page::kStart, static_cast<std::uint32_t>(start));
        putBe32(p + track_page::kNextWritable, static_cast<std::uint32_t>(nwa));
        putBe32(p + track_page::kLength, static_cast<std::uint32_t>(openTrack ? w.written : 0));
        // While a track is being written, the used time runs up to the next writable address.
        if (openTrack) used = nwa;
    }
    used = std::max<std::int32_t>(0, used);
    // Used blocks go out as minutes, seconds and frames, with minutes capped at 255. Example: 4650
    // blocks gives 4650/4500 = 1 minute, (4650/75)%60 = 2 seconds and 4650%75 = 0 frames.
    p[track_page::kUsed] = static_cast<std::uint8_t>(std::min<std::int32_t>(255, used / 4500));
    p[track_page::kUsed + 1] = static_cast<std::uint8_t>((used / 75) % 60);
    p[track_page::kUsed + 2] = static_cast<std::uint8_t>(used % 75);
}

std::vector<std::uint8_t> VirtualDrive::page(int code) const {
    std::vector<std::uint8_t> p;
    switch (code) {
    // The error recovery page is fixed, so MODE SELECT cannot change it.
    case mode::kErrorRecoveryPage: p = {mode::kErrorRecoveryPage, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}; break;
    case mode::kWritePage: p.assign(page20_.begin(), page20_.end()); break;
    case mode::kDiscPage:
        p.assign(disc_page::kSize, 0);
        fillPage22(p.data());
        break;
    case mode::kTrackPage:
        p.assign(track_page::kSize, 0);
        fillPage23(p.data());
        break;
    case mode::kSpeedPage: p.assign(page31_.begin(), page31_.end()); break;
    // An unknown code yields an empty vector. modeSense() filters such codes out first with
    // knownPage().
    default: break;
    }
    return p;
}

namespace {
bool knownPage(int code) {
    return code == mode::kErrorRecoveryPage || code == mode::kWritePage || code == mode::kDiscPage ||
           code == mode::kTrackPage || code == mode::kSpeedPage;
}
// Only these two pages read disc_, so only they need the medium check. The others can be read and
// set with the tray open.
bool pageNeedsMedium(int code) { return code == mode::kDiscPage || code == mode::kTrackPage; }
}  // namespace

int VirtualDrive::modeSense(const ScsiCommand& c) {
    int code = c.cdb[cdbf::kPageCode] & mode::kPageCodeMask;
    bool dbd = (c.cdb[cdbf::kFlags] & cdbf::kDisableBlockDescriptor) != 0;
    // The page code is checked before the medium, so an unknown page reports an invalid field even
    // when no disc is loaded.
    if (!knownPage(code)) return fail(c, kInvalidCdbField);
    int r;
    if (pageNeedsMedium(code) && !needMedium(c, &r)) return r;
    std::vector<std::uint8_t> pg = page(code);
    // The header is followed by one block descriptor carrying blockLength_ unless DBD is set, and
    // then the page.
    std::vector<std::uint8_t> list(mode::kHeaderLength + (dbd ? 0 : mode::kDescriptorSize), 0);
    list[mode::kDescriptorLength] = dbd ? 0 : mode::kDescriptorSize;
    if (!dbd) putBe24(list.data() + mode::kBlockLength, blockLength_);
    list.insert(list.end(), pg.begin(), pg.end());
    // The mode data length counts every byte except itself.
    list[mode::kDataLength] = static_cast<std::uint8_t>(list.size() - 1);
    return reply(c, list, c.cdb[cdbf::kLength6]);
}

int VirtualDrive::modeSelect(const ScsiCommand& c) {
    std::uint32_t n = c.cdb[cdbf::kLength6];
    // A parameter list length of 0 is a successful no-op that needs no buffer.
    if (n == 0) return kGood;
    if (!dataOut(c) || n > c.length) return adapterFail(18);
    const std::uint8_t* d = c.data;
    if (n < mode::kHeaderLength) return fail(c, kListLength);
    std::uint32_t bd = d[mode::kDescriptorLength];
    if (bd != 0 && bd != mode::kDescriptorSize) return fail(c, kInvalidListField);
    if (mode::kHeaderLength + bd > n) return fail(c, kListLength);
    std::uint32_t newLength = 0;
    if (bd == mode::kDescriptorSize) {
        newLength = be24(d + mode::kBlockLength);
        // A descriptor block length of 0 keeps the current length. Any other value must be one of
        // the four accepted lengths.
        if (newLength != 0 && !validBlockLength(newLength)) return fail(c, kInvalidListField);
    }
    // Validate every page before changing anything.
    struct Pg {
        int code;
        const std::uint8_t* p;
        std::uint32_t len;
    };
    std::vector<Pg> pages;
    // Each page is a 2-byte header plus its stated length. The walk stops once fewer than 2 bytes
    // remain, so a trailing single byte is ignored.
    for (std::uint32_t off = mode::kHeaderLength + bd; off + 2 <= n;) {
        int code = d[off + mode::kPageCodeByte] & mode::kPageCodeMask;
        std::uint32_t len = d[off + mode::kPageLengthByte];
        if (off + 2 + len > n) return fail(c, kListLength);
        if (!knownPage(code)) return fail(c, kInvalidListField);
        // A track page that sets the packet byte is refused.
        if (code == mode::kTrackPage && len >= 4 && d[off + track_page::kPacket] != 0)
            return fail(c, kInvalidListField);  // no packets
        pages.push_back({code, d + off, len + 2});
        off += 2 + len;
    }
    int r;
    // The medium is checked after validation but before anything is changed, so a missing disc
    // also leaves the block length untouched.
    for (const auto& pg : pages)
        if (pageNeedsMedium(pg.code) && !needMedium(c, &r)) return r;
    if (newLength) blockLength_ = static_cast<std::uint16_t>(newLength);
    for (const auto& pg : pages) {
        // Bytes past the page's actual length read as -1, so a short page changes only the fields
        // it includes.
        auto at = [&](std::uint32_t i) -> int { return i < pg.len ? pg.p[i] : -1; };
        switch (pg.code) {
        case mode::kWritePage:
            // Bytes are copied from offset 2 onward, keeping this drive's own code and length
            // header.
            for (std::uint32_t i = 2; i < page20_.size() && i < pg.len; ++i) page20_[i] = pg.p[i];
            break;
        case mode::kDiscPage: {
            // The disc type can change only on a blank disc with no track or disc-at-once write
            // open. The track selector and byte 19 can always be set.
            bool writing = writer_->trackOpen || writer_->dao;
            if (at(disc_page::kDiscType) >= 0 && disc_->state() == DiscState::Blank && !writing)
                disc_->discType = static_cast<std::uint8_t>(at(disc_page::kDiscType));
            if (at(disc_page::kTrackSelector) >= 0)
                trackSelector_ = static_cast<std::uint8_t>(at(disc_page::kTrackSelector));
            if (at(disc_page::kByte19) >= 0) page22Byte19_ = static_cast<std::uint8_t>(at(disc_page::kByte19));
            break;
        }
        case mode::kTrackPage:
            if (at(track_page::kDataType) >= 0) pendingDataType_ = static_cast<std::uint8_t>(at(track_page::kDataType));
            if (at(track_page::kPacket) >= 0) pendingPacket_ = static_cast<std::uint8_t>(at(track_page::kPacket));
            break;
        case mode::kSpeedPage:
            // Of the speed page, only these two bytes are taken, and the rest keeps its defaults.
            for (int i : {speed_page::kCode, speed_page::kByte3})
                if (at(i) >= 0) page31_[i] = static_cast<std::uint8_t>(at(i));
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
    // A configured readCapacityLba overrides the computed value. Otherwise the result is the block
    // before the lead-out, or 0 for a disc with no tracks.
    std::uint32_t last = d.readCapacityLba ? *d.readCapacityLba
                                           : (d.tracks().empty() ? 0u : static_cast<std::uint32_t>(d.leadOut() - 1));
    std::vector<std::uint8_t> out(8);
    putBe32(out.data(), last);  // last block address
    // The current blockLength_ is reported, even though CD-DA reads always use 2352 bytes.
    putBe32(out.data() + 4, blockLength_);
    return reply(c, out, 8);
}

int VirtualDrive::read(const ScsiCommand& c, std::int64_t lba, std::uint32_t count, bool raw2352) {
    int r;
    if (!needMedium(c, &r)) return r;
    // A zero count succeeds after the medium check, without needing or touching a buffer.
    if (count == 0) return kGood;
    std::uint32_t blen = raw2352 ? kRawSector : blockLength_;
    std::uint64_t bytes = std::uint64_t(count) * blen;
    // The whole transfer must fit before any block is read. A failure partway through still leaves
    // the earlier blocks in the buffer.
    if (!dataIn(c) || bytes > c.length) return adapterFail(18);  // the buffer cannot take the data
    std::uint8_t raw[kRawSector];
    for (std::uint32_t i = 0; i < count; ++i) {
        // The sum is formed in 64 bits and then narrowed to the 32-bit address the disc takes.
        std::int32_t a = static_cast<std::int32_t>(lba + i);
        Sense s;
        if (!disc_->readRaw(a, raw, &s)) return fail(c, s);
        const Track* t = disc_->trackOrPregapAt(a);
        std::uint8_t* out = c.data + std::size_t(i) * blen;
        if (blen == kRawSector) {
            std::memcpy(out, raw, kRawSector);
            continue;
        }
        // Cooked lengths need a data track. Pregap blocks count as the following track.
        if (!t || t->mode == 0) return fail(c, kIllegalMode);
        // These offsets skip the standard sector prefix. 2340 drops the 12-byte sync, and 2336
        // drops sync and header. 2048 starts at 16 for mode 1 and at 24 for mode 2, which also
        // skips the subheader.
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
    bool msf = (c.cdb[cdbf::kMsf] & cdbf::kMsfBit) != 0;
    int format = c.cdb[cdbf::kTocFormat] & toc::kFormatMask;
    // A zero in the low format bits falls back to the format in the upper bits of the other CDB
    // byte.
    if (format == 0) format = c.cdb[cdbf::kTocFormatBits] >> toc::kFormatBitsShift;
    int number = c.cdb[cdbf::kTocNumber];
    std::uint32_t alloc = be16(c.cdb + cdbf::kAllocation10);
    std::vector<std::uint8_t> out(toc::kHeaderLength, 0);

    // CD-TEXT is answered before the empty-disc check, so it works even on a disc without tracks.
    if (format == toc::kCdText) {  // CD-TEXT of the lead-in
        for (const auto& pk : d.cdText) out.insert(out.end(), pk.begin(), pk.end());
        putBe16(out.data() + toc::kDataLength, static_cast<std::uint32_t>(out.size() - 2));
        return reply(c, out, alloc);
    }
    if (d.tracks().empty() || format > toc::kNumberSessionFirstTrack) return fail(c, kInvalidCdbField);

    auto descriptor = [&](std::uint8_t control, std::uint8_t number, std::int32_t address) {
        std::uint8_t e[toc::kDescriptorSize] = {};
        e[toc::kAdrControl] = static_cast<std::uint8_t>(toc::kAdrPosition | control);
        e[toc::kTrack] = number;
        putAddress(e + toc::kAddress, address, msf);
        out.insert(out.end(), e, e + toc::kDescriptorSize);
    };
    auto trackDescriptor = [&](const Track& t) { descriptor(t.control, static_cast<std::uint8_t>(t.number), t.start); };

    if (format == toc::kNumberTracks) {
        // Track number 0 lists every track. Asking for the lead-out number lists only the lead-out
        // entry.
        if (number > d.lastTrackNumber() && number != toc::kLeadOut) return fail(c, kInvalidCdbField);
        if (number != toc::kLeadOut)
            for (const auto& t : d.tracks())
                if (t.number >= number) trackDescriptor(t);
        // The lead-out descriptor borrows the last track's control bits.
        descriptor(d.tracks().back().control, toc::kLeadOut, d.leadOut());
        out[toc::kFirst] = static_cast<std::uint8_t>(d.firstTrackNumber());
        out[toc::kLast] = static_cast<std::uint8_t>(d.lastTrackNumber());
    } else if (format == toc::kNumberSessions || format == toc::kNumberSessionFirstTrack) {
        // Session information (first track of the last session) or the
        // first track of the session named in CDB[6].
        int s = format == toc::kNumberSessions ? d.sessionCount() : number;
        // The session-info format uses the last session, and the other format uses the session
        // named in the CDB. Either must exist.
        if (s < 1 || s > d.sessionCount()) return fail(c, kInvalidCdbField);
        trackDescriptor(*d.track(d.sessions()[s - 1].firstTrack));
        out[toc::kFirst] = 1;
        out[toc::kLast] = static_cast<std::uint8_t>(d.sessionCount());
    } else {  // full TOC
        // Sessions are listed from the requested number, with 0 treated as 1. Each session gets a
        // first-track entry carrying the disc type, a last-track entry, a lead-out entry at the
        // last track's end, and then one BCD MSF entry per track.
        int from = std::max(1, number);
        if (from > d.sessionCount()) return fail(c, kInvalidCdbField);
        for (const auto& s : d.sessions()) {
            if (s.number < from) continue;
            const Track* first = d.track(s.firstTrack);
            const Track* last = d.track(s.lastTrack);
            auto entry = [&](std::uint8_t ctl, std::uint8_t point, std::uint8_t pm, std::uint8_t ps, std::uint8_t pf) {
                std::uint8_t e[toc::kFullDescriptorSize] = {};
                e[toc::kFullSession] = static_cast<std::uint8_t>(s.number);
                e[toc::kFullAdrControl] = static_cast<std::uint8_t>(toc::kAdrPosition | ctl);
                e[toc::kFullPoint] = point;
                e[toc::kFullPMin] = pm;
                e[toc::kFullPSec] = ps;
                e[toc::kFullPFrame] = pf;
                out.insert(out.end(), e, e + toc::kFullDescriptorSize);
            };
            std::uint8_t m, sec, f;
            entry(first->control, toc::kPointFirstTrack, bcd(first->number), d.discType, 0);
            entry(last->control, toc::kPointLastTrack, bcd(last->number), 0, 0);
            lbaToMsf(last->end(), &m, &sec, &f);
            entry(last->control, toc::kPointLeadOut, bcd(m), bcd(sec), bcd(f));
            for (const auto& t : d.tracks()) {
                if (t.session != s.number) continue;
                lbaToMsf(t.start, &m, &sec, &f);
                entry(t.control, bcd(t.number), bcd(m), bcd(sec), bcd(f));
            }
        }
        out[toc::kFirst] = 1;
        out[toc::kLast] = static_cast<std::uint8_t>(d.sessionCount());
    }
    // The TOC data length excludes its own 2 bytes.
    putBe16(out.data() + toc::kDataLength, static_cast<std::uint32_t>(out.size() - 2));
    return reply(c, out, alloc);
}

int VirtualDrive::readSubChannel(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    const Disc& d = *disc_;
    bool msf = (c.cdb[cdbf::kMsf] & cdbf::kMsfBit) != 0;
    bool subq = (c.cdb[cdbf::kSubQ] & cdbf::kSubQBit) != 0;
    int format = c.cdb[cdbf::kSubFormat];
    int trackNo = c.cdb[cdbf::kSubTrack];
    std::uint32_t alloc = be16(c.cdb + cdbf::kAllocation10);
    // Format codes are checked only when sub-Q data is requested. Without it, only the header with
    // the audio status is returned.
    if (subq && (format < sub::kPosition || format > sub::kIsrc)) return fail(c, kInvalidCdbField);

    std::vector<std::uint8_t> out(sub::kHeaderLength, 0);
    out[sub::kAudioStatus] = playing_ ? sub::kPlaying : audioStatus_;
    // A completed play is reported once and then cleared to no status.
    if (!playing_ && audioStatus_ == sub::kCompleted) audioStatus_ = sub::kNoStatus;  // "completed" is reported once
    if (subq) {
        if (format == sub::kPosition) {
            // The position reported is the one before this poll, and each poll moves playback on
            // by playStep_. Example: position 100, step 75, end 200. Poll 1 reports 100, poll 2
            // reports 175 and stops play at 199, and poll 3 reports 199 with completed.
            std::int32_t pos = playPos_;
            if (playing_) {
                playPos_ += playStep_;
                if (playPos_ >= playEnd_) {
                    playing_ = false;
                    audioStatus_ = sub::kCompleted;
                    playPos_ = playEnd_ - 1;
                }
            }
            out.resize(sub::kPositionLength, 0);
            out[sub::kFormat] = sub::kPosition;
            const Track* t = d.trackOrPregapAt(pos);
            if (t) {
                out[sub::kAdrControl] = static_cast<std::uint8_t>(toc::kAdrPosition | t->control);
                out[sub::kTrack] = static_cast<std::uint8_t>(t->number);
                // Index 0 marks a pregap block before the track start.
                out[sub::kIndex] = pos < t->start ? 0 : 1;
                putAddress(out.data() + sub::kAbsolute, pos, msf);
                std::int32_t rel = pos - t->start;
                if (msf) {
                    // In MSF form the pregap's negative offset is written as its absolute value.
                    // The LBA form keeps the sign as two's complement.
                    std::int32_t a = rel < 0 ? -rel : rel;
                    out[sub::kRelative + 1] = static_cast<std::uint8_t>(a / 4500);
                    out[sub::kRelative + 2] = static_cast<std::uint8_t>((a / 75) % 60);
                    out[sub::kRelative + 3] = static_cast<std::uint8_t>(a % 75);
                } else {
                    putBe32(out.data() + sub::kRelative, static_cast<std::uint32_t>(rel));
                }
            }
        } else if (format == sub::kMcn) {
            out.resize(sub::kCodeLength, 0);
            out[sub::kFormat] = sub::kMcn;
            // The MCN is marked valid only when it has exactly the expected length, and the ISRC
            // below is handled the same way.
            if (d.mcn.size() == sub::kMcnLength) {
                out[sub::kValid] = sub::kValidBit;
                std::memcpy(out.data() + sub::kCode, d.mcn.data(), sub::kMcnLength);
            }
        } else {
            // ISRC uses the track number from the CDB and fails if that track does not exist.
            const Track* t = d.track(trackNo);
            if (!t) return fail(c, kInvalidCdbField);
            out.resize(sub::kCodeLength, 0);
            out[sub::kFormat] = sub::kIsrc;
            out[sub::kAdrControl] = static_cast<std::uint8_t>(toc::kAdrPosition | t->control);
            out[sub::kTrack] = static_cast<std::uint8_t>(t->number);
            if (t->isrc.size() == sub::kIsrcLength) {
                out[sub::kValid] = sub::kValidBit;
                std::memcpy(out.data() + sub::kCode, t->isrc.data(), sub::kIsrcLength);
            }
        }
    }
    // The data length counts only the bytes after the header.
    putBe16(out.data() + sub::kDataLength, static_cast<std::uint32_t>(out.size() - sub::kHeaderLength));
    return reply(c, out, alloc);
}

int VirtualDrive::playAudio(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    std::int64_t lba = static_cast<std::int32_t>(be32(c.cdb + cdbf::kAddress10));
    std::int64_t len = be32(c.cdb + cdbf::kBlocks12);
    // A zero length succeeds without starting play or changing any state.
    if (len == 0) return kGood;
    // The start may be as far as 150 blocks before LBA 0, and the end must not pass the lead-out.
    if (lba < -150 || lba + len > disc_->leadOut()) return fail(c, kOutOfRange);
    const Track* t = disc_->trackOrPregapAt(static_cast<std::int32_t>(lba));
    if (!t) return fail(c, kOutOfRange);
    // Only the starting block's track must be audio. The rest of the range is not checked.
    if (t->mode != 0) return fail(c, kIllegalMode);
    playing_ = true;
    playPos_ = static_cast<std::int32_t>(lba);
    playEnd_ = static_cast<std::int32_t>(lba + len);
    audioStatus_ = sub::kPlaying;
    lastSense_ = {};
    return kGood;
}

// ---------------------------------------------------------------------------
// Tray, lock, self test, vendor parameter block
// ---------------------------------------------------------------------------
int VirtualDrive::startStop(const ScsiCommand& c) {
    bool loej = (c.cdb[cdbf::kStartStop] & cdbf::kLoadEject) != 0;
    bool start = (c.cdb[cdbf::kStartStop] & cdbf::kStart) != 0;
    // Any start/stop command stops audio play first, including one that then fails.
    playing_ = false;
    // Eject is refused while removal is prevented, and load always closes the tray. Start without
    // load/eject needs the medium and uses up a not-ready count. A plain stop just succeeds.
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
    // Only the low bit of the prevent field is used.
    preventRemoval_ = (c.cdb[cdbf::kPrevent] & 0x01) != 0;
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::sendDiagnostic(const ScsiCommand& c) {
    // A failure is reported only when the self-test bit is set and a self-test failure has been
    // configured.
    if ((c.cdb[cdbf::kFlags] & cdbf::kSelfTestBit) && selfTestFailure_) return fail(c, *selfTestFailure_);
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::vendorParameterRead(const ScsiCommand& c) {
    std::vector<std::uint8_t> out(vendorBlock_.begin(), vendorBlock_.end());
    return reply(c, out, be16(c.cdb + cdbf::kAllocation10));
}

int VirtualDrive::vendorParameterWrite(const ScsiCommand& c) {
    // The length comes from the 16-bit allocation field. Bytes beyond the block size are ignored,
    // and a shorter write changes only the leading bytes.
    std::uint32_t n = be16(c.cdb + cdbf::kAllocation10);
    if (n == 0) return kGood;
    if (!dataOut(c) || n > c.length) return adapterFail(18);
    std::memcpy(vendorBlock_.data(), c.data, std::min<std::size_t>(n, vendorBlock_.size()));
    lastSense_ = {};
    return kGood;
}

}  // namespace emulator

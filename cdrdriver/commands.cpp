// Command templates, request preparation, command builders, address
// conversions, and the exports that set up or probe the drive.
#include "cdrdriver/internal.h"

namespace tarrow {

namespace op = protocol::op;
namespace cdbf = protocol::cdb;

// Builds one template row: opcode, CDB length, direction and unit, with the remaining fields zero.
#define TARROW_ROW(code, len, dir, unit) \
    { code, len, 0, 0, dir, unit, 0 }
// Row numbers start at 1, and prepareRequest reads kTemplates[row - 1]. Some opcodes appear in
// several rows with a different direction or unit, so the row chooses how the data phase is set
// up.
const DrvCdbTemplate kTemplates[kTemplateCount] = {
    TARROW_ROW(op::kTestUnitReady, 6, 0, 0),         // 1  TEST UNIT READY
    TARROW_ROW(op::kRezeroUnit, 6, 0, 0),            // 2  REZERO UNIT
    TARROW_ROW(op::kRequestSense, 6, 2, 1),          // 3  REQUEST SENSE
    TARROW_ROW(op::kRead6, 6, 2, 2),                 // 4  READ(6)
    TARROW_ROW(op::kRead6, 6, 6, 2),                 // 5  READ(6): data read
    TARROW_ROW(op::kWrite6, 6, 3, 2),                // 6  WRITE(6)
    TARROW_ROW(op::kWrite6, 6, 7, 2),                // 7  WRITE(6)
    TARROW_ROW(op::kSeek6, 6, 0, 0),                 // 8  SEEK(6)
    TARROW_ROW(op::kModeSelect6, 6, 3, 1),           // 9  MODE SELECT(6): block length select
    TARROW_ROW(op::kModeSense6, 6, 2, 1),            // 10 MODE SENSE(6): block descriptor sense
    TARROW_ROW(op::kStartStopUnit, 6, 0, 0),         // 11 START STOP UNIT
    TARROW_ROW(op::kPreventAllowRemoval, 6, 0, 0),   // 12 PREVENT ALLOW MEDIUM REMOVAL
    TARROW_ROW(op::kReadCapacity, 10, 2, 1),         // 13 READ CAPACITY
    TARROW_ROW(op::kRead10, 10, 2, 2),               // 14 READ(10): probe read
    TARROW_ROW(op::kRead10, 10, 6, 2),               // 15 READ(10): data read, long form
    TARROW_ROW(op::kWrite10, 10, 3, 2),              // 16 WRITE(10)
    TARROW_ROW(op::kWrite10, 10, 7, 2),              // 17 WRITE(10)
    TARROW_ROW(op::kSeek10, 10, 0, 0),               // 18 SEEK(10)
    TARROW_ROW(op::kReadSubChannel, 10, 2, 1),       // 19 READ SUB-CHANNEL
    TARROW_ROW(op::kReadToc, 10, 2, 1),              // 20 READ TOC
    TARROW_ROW(op::kPlayAudio10, 10, 0, 0),          // 21 PLAY AUDIO(10)
    TARROW_ROW(op::kPlayAudioMsf, 10, 0, 0),         // 22 PLAY AUDIO MSF
    TARROW_ROW(op::kPlayAudioTrackIndex, 10, 0, 0),  // 23 PLAY AUDIO TRACK/INDEX
    TARROW_ROW(op::kPauseResume, 10, 0, 0),          // 24 PAUSE/RESUME
    TARROW_ROW(op::kPlayAudio12, 12, 0, 0),          // 25 PLAY AUDIO(12)
    TARROW_ROW(op::kReadCdda, 12, 2, 2),             // 26 read CD-DA (vendor)
    TARROW_ROW(op::kReadCddaMsf, 12, 2, 2),          // 27 read CD-DA by MSF (vendor)
    TARROW_ROW(op::kModeSelect6, 6, 3, 1),           // 28 MODE SELECT(6): page select
    TARROW_ROW(op::kModeSelect10, 10, 3, 1),         // 29 MODE SELECT(10)
    TARROW_ROW(op::kModeSense6, 6, 2, 1),            // 30 MODE SENSE(6): page sense
    TARROW_ROW(op::kModeSense10, 10, 2, 1),          // 31 MODE SENSE(10)
    TARROW_ROW(op::kReadCdda, 12, 2, 2),             // 32 read CD-DA (vendor): audio read
    TARROW_ROW(op::kSendDiagnostic, 6, 0, 0),        // 33 SEND DIAGNOSTIC
    TARROW_ROW(op::kWriteStart, 10, 0, 0),           // 34 vendor: begin writing a track
    TARROW_ROW(op::kCloseTrack, 10, 0, 0),           // 35 vendor: close the track
    TARROW_ROW(op::kCloseSession, 10, 0, 0),         // 36 vendor: close the session
    TARROW_ROW(op::kWriteData, 10, 3, 1),            // 37 vendor: write data
    TARROW_ROW(op::kCloseTrackRepair, 10, 0, 0),     // 38 vendor: after a failed track close
    TARROW_ROW(op::kReadCdda, 12, 2, 2),             // 39 read CD-DA (vendor)
    TARROW_ROW(op::kSendCueSheet, 10, 3, 1),         // 40 vendor: send cue sheet
    TARROW_ROW(op::kRecover, 10, 0, 0),              // 41 vendor: recover
    TARROW_ROW(op::kWriteParameters, 10, 3, 1),      // 42 vendor: write parameter block
    TARROW_ROW(op::kReadParameters, 10, 2, 1),       // 43 vendor: read parameter block
    TARROW_ROW(op::kReadToc, 10, 2, 1),              // 44 READ TOC: CD-TEXT
};
#undef TARROW_ROW

// Clears the whole CDB, then copies the template's opcode, length, direction and unit. For block
// rows, n counts blocks and the byte length is n × the cached blockLength: 26 blocks of 2352 give
// 61152 bytes. For byte rows, n is the byte count. For rows with any other unit, data, blockCount
// and byteLength keep whatever the previous request left.
void prepareRequest(DrvContext& ctx, int row, void* data, ulong32 n) {
    const DrvCdbTemplate& t = kTemplates[row - 1];
    DrvRequest& r = ctx.request;
    std::memset(r.cdb, 0, sizeof r.cdb);
    r.cdb[0] = t.opcode;
    r.cdbLength = t.cdbLength;
    r.direction = t.direction;
    r.unit = t.unit;
    if (t.unit == DRV_UNIT_BLOCKS) {
        r.data = data;
        r.blockCount = n;
        r.byteLength = n * ulong32(r.blockLength);
    } else if (t.unit == DRV_UNIT_BYTES) {
        r.data = data;
        r.blockCount = 1;
        r.byteLength = n;
    }
}

// Without a transport the request is not sent and DRV_ERR_INVALID is returned; otherwise the
// transport's result is passed back unchanged.
int execute(DrvContext& ctx) {
    if (ctx.request.transport == nullptr) return DRV_ERR_INVALID;
    return ctx.request.transport(&ctx.request);
}

namespace {
unsigned char* cdb(DrvContext& ctx) { return ctx.request.cdb; }
}  // namespace

int cmdTestReady(DrvContext& ctx) {
    prepareRequest(ctx, kRowTestUnitReady, nullptr, 0);
    return execute(ctx);
}

// The length byte holds only the low 8 bits of n.
int cmdModeSense(DrvContext& ctx, int page, void* buffer, ulong32 n) {
    prepareRequest(ctx, kRowPageSense, buffer, n);
    cdb(ctx)[cdbf::kPageCode] = (unsigned char)page;
    cdb(ctx)[cdbf::kLength6] = (unsigned char)n;
    return execute(ctx);
}

int cmdModeSelect(DrvContext& ctx, int flags, void* buffer, ulong32 n) {
    prepareRequest(ctx, kRowPageSelect, buffer, n);
    cdb(ctx)[cdbf::kFlags] |= (unsigned char)flags;
    cdb(ctx)[cdbf::kLength6] = (unsigned char)n;
    return execute(ctx);
}

// Sends a mode parameter list with one block descriptor carrying the new block length as a 24-bit
// big-endian value.
int cmdBlockLengthSelect(DrvContext& ctx, ulong32 blockLength) {
    // Header and block descriptor only, no page.
    unsigned char list[mode::kListHeader] = {};
    list[mode::kDescriptorLength] = mode::kDescriptorSize;
    putBe24(list + mode::kBlockLength, blockLength);
    prepareRequest(ctx, kRowBlockLengthSelect, list, sizeof list);
    cdb(ctx)[cdbf::kLength6] = sizeof list;
    int r = execute(ctx);
    // The list lives on this stack frame only.
    ctx.request.data = nullptr;
    return r;
}

// The reply buffer must hold 20 bytes; the block length is read from its descriptor by
// getBlockLength.
int cmdBlockDescriptorSense(DrvContext& ctx, void* buffer20) {
    prepareRequest(ctx, kRowBlockDescriptorSense, buffer20, 20);
    cdb(ctx)[cdbf::kPageCode] = mode::kErrorRecoveryPage;
    cdb(ctx)[cdbf::kLength6] = 20;
    return execute(ctx);
}

int cmdCapacity(DrvContext& ctx, void* buffer8) {
    prepareRequest(ctx, kRowReadCapacity, buffer8, 8);
    return execute(ctx);
}

// The 6-byte READ is used for addresses up to 0xFFFF and fewer than 256 blocks; anything else
// takes the 10-byte form. Address 1000 with 26 blocks is short; address 70000 is long. In the
// short form address >> 16 is always 0, so the address lies entirely in the two following bytes.
int cmdDataRead(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer) {
    if (address <= 0xFFFF && blocks < 256) {
        prepareRequest(ctx, kRowRead6, buffer, blocks);
        cdb(ctx)[cdbf::kRead6Address] |= (unsigned char)((address >> 16) & cdbf::kRead6AddressMask);
        putBe16(cdb(ctx) + cdbf::kRead6Address + 1, address);
        cdb(ctx)[cdbf::kLength6] = (unsigned char)blocks;
    } else {
        prepareRequest(ctx, kRowRead10, buffer, blocks);
        putBe32(cdb(ctx) + cdbf::kAddress10, address);
        putBe16(cdb(ctx) + cdbf::kBlocks10, blocks);
    }
    return execute(ctx);
}

// Always uses the 10-byte form, through the probe row rather than the data-read row.
int cmdProbeRead(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer) {
    prepareRequest(ctx, kRowProbeRead, buffer, blocks);
    putBe32(cdb(ctx) + cdbf::kAddress10, address);
    putBe16(cdb(ctx) + cdbf::kBlocks10, blocks);
    return execute(ctx);
}

// msf is OR-ed into its byte; the other fields overwrite theirs. The allocation length is 16 bits.
int cmdSubChannel(DrvContext& ctx, void* buffer, ulong32 n, int format, int msf, int subq, int track) {
    prepareRequest(ctx, kRowSubChannel, buffer, n);
    cdb(ctx)[cdbf::kMsf] |= (unsigned char)msf;
    cdb(ctx)[cdbf::kSubQ] = (unsigned char)subq;
    cdb(ctx)[cdbf::kSubFormat] = (unsigned char)format;
    cdb(ctx)[cdbf::kSubTrack] = (unsigned char)track;
    putBe16(cdb(ctx) + cdbf::kAllocation10, n);
    return execute(ctx);
}

// A TOC request with a 16-bit allocation length; the format bits go into their own byte after the
// length is stored.
int cmdToc(DrvContext& ctx, void* buffer, int msf, int number, int formatBits, ulong32 n) {
    prepareRequest(ctx, kRowToc, buffer, n);
    cdb(ctx)[cdbf::kMsf] |= (unsigned char)msf;
    cdb(ctx)[cdbf::kTocNumber] = (unsigned char)number;
    putBe16(cdb(ctx) + cdbf::kAllocation10, n);
    cdb(ctx)[cdbf::kTocFormatBits] = (unsigned char)formatBits;
    return execute(ctx);
}

int cmdCdTextRead(DrvContext& ctx, void* buffer, ulong32 n) {
    prepareRequest(ctx, kRowCdText, buffer, n);
    cdb(ctx)[cdbf::kTocFormat] |= protocol::toc::kCdText;
    putBe16(cdb(ctx) + cdbf::kAllocation10, n);
    return execute(ctx);
}

// PLAY AUDIO(12) carries a 32-bit start address and a 32-bit block count, with no data phase.
int cmdPlay(DrvContext& ctx, ulong32 address, ulong32 blocks) {
    prepareRequest(ctx, kRowPlay12, nullptr, 0);
    putBe32(cdb(ctx) + cdbf::kAddress10, address);
    putBe32(cdb(ctx) + cdbf::kBlocks12, blocks);
    return execute(ctx);
}

int cmdEject(DrvContext& ctx, int value) {
    prepareRequest(ctx, kRowStartStop, nullptr, 0);
    cdb(ctx)[cdbf::kStartStop] = (unsigned char)value;
    return execute(ctx);
}

int cmdEjectButton(DrvContext& ctx, int on) {
    prepareRequest(ctx, kRowPreventAllow, nullptr, 0);
    cdb(ctx)[cdbf::kPrevent] = on ? 1 : 0;
    return execute(ctx);
}

int cmdSelfTest(DrvContext& ctx, int flags) {
    prepareRequest(ctx, kRowSelfTest, nullptr, 0);
    cdb(ctx)[cdbf::kFlags] |= (unsigned char)flags;
    return execute(ctx);
}

// Like cmdPlay's layout, but with a data buffer sized in blocks by the audio-read row.
int cmdAudioRead(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer) {
    prepareRequest(ctx, kRowAudioRead, buffer, blocks);
    putBe32(cdb(ctx) + cdbf::kAddress10, address);
    putBe32(cdb(ctx) + cdbf::kBlocks12, blocks);
    return execute(ctx);
}

int cmdWriteStart(DrvContext& ctx, int value) {
    prepareRequest(ctx, kRowWriteStart, nullptr, 0);
    cdb(ctx)[cdbf::kWriteStartValue] = (unsigned char)value;
    return execute(ctx);
}

int cmdTrackClose(DrvContext& ctx, int flag, int value) {
    prepareRequest(ctx, kRowTrackClose, nullptr, 0);
    cdb(ctx)[cdbf::kCloseFlag] = flag ? 1 : 0;
    cdb(ctx)[cdbf::kCloseValue] = (unsigned char)value;
    return execute(ctx);
}

int cmdTrackCloseRepair(DrvContext& ctx, int value) {
    prepareRequest(ctx, kRowTrackCloseRepair, nullptr, 0);
    cdb(ctx)[cdbf::kCloseValue] = (unsigned char)value;
    return execute(ctx);
}

int cmdSessionClose(DrvContext& ctx, int value) {
    prepareRequest(ctx, kRowSessionClose, nullptr, 0);
    cdb(ctx)[cdbf::kSessionNext] = (unsigned char)value;
    return execute(ctx);
}

// The transfer length is 24 bits, and its top byte is limited by kWriteLengthMask; bytes beyond
// that are not expressed in the CDB.
int cmdWrite(DrvContext& ctx, ulong32 bytes, const void* data) {
    prepareRequest(ctx, kRowWrite, const_cast<void*>(data), bytes);
    putBe24(cdb(ctx) + cdbf::kTransferLength, bytes & ((cdbf::kWriteLengthMask << 16) | 0xFFFF));
    return execute(ctx);
}

// Same layout as cmdWrite, with the top byte limited by kCueLengthMask instead.
int cmdCueSheet(DrvContext& ctx, ulong32 bytes, const void* data) {
    prepareRequest(ctx, kRowCueSheet, const_cast<void*>(data), bytes);
    putBe24(cdb(ctx) + cdbf::kTransferLength, bytes & ((cdbf::kCueLengthMask << 16) | 0xFFFF));
    return execute(ctx);
}

int cmdRecover(DrvContext& ctx) {
    prepareRequest(ctx, kRowRecover, nullptr, 0);
    return execute(ctx);
}

int cmdVendorPageWrite(DrvContext& ctx, void* buffer, ulong32 n) {
    prepareRequest(ctx, kRowVendorPageWrite, buffer, n);
    putBe16(cdb(ctx) + cdbf::kAllocation10, n);
    return execute(ctx);
}

int cmdVendorPageRead(DrvContext& ctx, void* buffer, ulong32 n) {
    prepareRequest(ctx, kRowVendorPageRead, buffer, n);
    putBe16(cdb(ctx) + cdbf::kAllocation10, n);
    return execute(ctx);
}

// ---- Addresses ----

int blocksToMsf(int32 address, bool withOffset, Msf& out) {
    // Returns 1 on failure and 0 on success. withOffset adds the 150-block lead-in. With 75 frames
    // a second and 4500 a minute, address 0 with the offset gives 00:02:00, and 4649 without it
    // gives 01:01:74.
    if (address < -150) return 1;
    int64_t a = int64_t(address) + (withOffset ? 150 : 0);
    // Without the offset, addresses from -150 to -1 pass the first check but are rejected here.
    if (a < 0) return 1;
    out.minutes = int(a / 4500);
    out.seconds = int((a / 75) % 60);
    out.frames = int(a % 75);
    return 0;
}

// 0x42 gives 42; a nibble above 9 gives -1.
int fromBcd(unsigned char b) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return -1;
    return (b >> 4) * 10 + (b & 0x0F);
}

// ---- Mode pages ----

void prepareListForSelect(unsigned char* list, bool clearDescriptor) {
    // The data length is zeroed before a sensed list is sent back with MODE SELECT. The density
    // byte is cleared only on request.
    list[mode::kDataLength] = 0;
    list[mode::kDataLength + 1] = 0;
    if (clearDescriptor) list[mode::kDensity] = 0;
    list[mode::kDescriptorLength] = mode::kDescriptorSize;
}

int readDiscPage(DrvContext& ctx, unsigned char* list44) {
    std::memset(list44, 0, kDiscPageLength);
    return cmdModeSense(ctx, mode::kDiscPage, list44, kDiscPageLength);
}

int readTrackPage(DrvContext& ctx, unsigned char* list48) {
    std::memset(list48, 0, kTrackPageLength);
    return cmdModeSense(ctx, mode::kTrackPage, list48, kTrackPageLength);
}

// Read-modify-write: the disc page is sensed, its track selector is changed, and the whole page is
// sent back.
int selectTrackForTrackPage(DrvContext& ctx, int track) {
    unsigned char list[kDiscPageLength];
    int r = readDiscPage(ctx, list);
    if (r != 0) return r;
    prepareListForSelect(list, true);
    pageByte(list, disc_page::kTrackSelector) = (unsigned char)track;
    return cmdModeSelect(ctx, 0, list, kDiscPageLength);
}

// Same read-modify-write for the speed page, also zeroing the medium type before the select.
int writeSpeedCode(DrvContext& ctx, int code) {
    unsigned char list[kSpeedPageLength] = {};
    int r = cmdModeSense(ctx, mode::kSpeedPage, list, kSpeedPageLength);
    if (r != 0) return r;
    list[mode::kDataLength] = list[mode::kDataLength + 1] = list[mode::kMediumType] = 0;
    pageByte(list, speed_page::kCode) = (unsigned char)code;
    return cmdModeSelect(ctx, 0, list, kSpeedPageLength);
}

char modelDigit(const DrvContext& ctx) { return (char)ctx.request.identity[DRV_IDENTITY_MODEL_DIGIT]; }

// ---- Operations ----

int ready(DrvContext& ctx) {
    int r = 0;
    // Up to three TEST UNIT READY attempts; the last result is returned.
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = cmdTestReady(ctx);
        if (r == 0) break;
    }
    return r;
}

int readData(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer) {
    // A failed read is retried once with the same arguments.
    int r = cmdDataRead(ctx, address, blocks, buffer);
    if (r != 0) r = cmdDataRead(ctx, address, blocks, buffer);
    return r;
}

// The method depends on the device type in the identity data. Types 0 and 7 use READ CAPACITY,
// bytes 4 to 7 of an 8-byte reply. Types 4 and 5 use the 24-bit length in the block descriptor.
// Any other type gives DRV_ERR_INVALID.
int getBlockLength(DrvContext& ctx, ushort16& blockLength) {
    const unsigned char type = ctx.request.identity[DRV_IDENTITY_DEVICE_TYPE];
    ulong32 length = 0;
    if (type == 0 || type == 7) {
        unsigned char reply[8] = {};
        int r = cmdCapacity(ctx, reply);
        if (r != 0) return r;
        length = be32(reply + 4);
    } else if (type == 4 || type == 5) {
        unsigned char reply[20] = {};
        int r = cmdBlockDescriptorSense(ctx, reply);
        if (r != 0) return r;
        length = be24(reply + mode::kBlockLength);
    } else {
        return DRV_ERR_INVALID;
    }
    // The length is cut to 16 bits and cached, because prepareRequest multiplies block counts by
    // the cached value.
    ctx.request.blockLength = (ushort16)length;
    blockLength = (ushort16)length;
    return 0;
}

int setBlockLength(DrvContext& ctx, ulong32 blockLength) {
    int r = cmdBlockLengthSelect(ctx, blockLength);
    // The cached length changes only when the drive accepted the select.
    if (r == 0) ctx.request.blockLength = (ushort16)blockLength;
    return r;
}

}  // namespace tarrow

using namespace tarrow;

extern "C" {

PLATFORM_EXPORT int DrvS2Init(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) {
        // Sets the writer state to idle whatever the drive answers.
        c.writerState = DRV_STATE_IDLE;
        (void)cmdTestReady(c);
        return 0;
    });
}

PLATFORM_EXPORT int DrvS2Ready(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return ready(c); });
}

// Always returns 1.
PLATFORM_EXPORT int WEP(int) { return 1; }

PLATFORM_EXPORT int DrvS2Read(DrvContext* ctx, ulong32 address, ulong32 blocks, void* buffer) {
    return guarded(ctx, [&](DrvContext& c) { return readData(c, address, blocks, buffer); });
}

PLATFORM_EXPORT int DrvS2GetIOBlockSize(DrvContext* ctx, ushort16* blockLength) {
    return guarded(ctx, [&](DrvContext& c) {
        // A null output pointer is rejected before the drive is queried.
        if (blockLength == nullptr) return int(DRV_ERR_INVALID);
        return getBlockLength(c, *blockLength);
    });
}

PLATFORM_EXPORT int DrvS2SetIOBlockSize(DrvContext* ctx, ulong32 blockLength) {
    return guarded(ctx, [&](DrvContext& c) { return setBlockLength(c, blockLength); });
}

}  // extern "C"

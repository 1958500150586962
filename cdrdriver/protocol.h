// The drive family's command protocol in named words: opcodes, CDB fields,
// mode pages and their fields, sense data, READ TOC and READ SUB-CHANNEL
// formats and replies, the disc-at-once cue sheet entry and the vendor
// parameter block. The driver builds and reads every exchange with these
// names and the virtual drive (emulator/) answers with the same ones, so both
// sides of a command are written in the same words. Header only: including it
// links nothing.
#pragma once

#include <cstdint>

namespace tarrow::protocol {

// ---- Big-endian fields ----
inline std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
inline std::uint32_t be24(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void putBe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
inline void putBe24(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 16);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v);
}
inline void putBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// ---- Opcodes ----
namespace op {
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRezeroUnit = 0x01;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kRead6 = 0x08;
constexpr std::uint8_t kWrite6 = 0x0A;
constexpr std::uint8_t kSeek6 = 0x0B;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kModeSelect6 = 0x15;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::uint8_t kSendDiagnostic = 0x1D;
constexpr std::uint8_t kPreventAllowRemoval = 0x1E;
constexpr std::uint8_t kReadCapacity = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kSeek10 = 0x2B;
constexpr std::uint8_t kReadSubChannel = 0x42;
constexpr std::uint8_t kReadToc = 0x43;
constexpr std::uint8_t kPlayAudio10 = 0x45;
constexpr std::uint8_t kPlayAudioMsf = 0x47;
constexpr std::uint8_t kPlayAudioTrackIndex = 0x48;
constexpr std::uint8_t kPauseResume = 0x4B;
constexpr std::uint8_t kModeSelect10 = 0x55;
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kPlayAudio12 = 0xA5;
constexpr std::uint8_t kReadCdda = 0xD8;     // vendor: raw 2352-byte audio blocks
constexpr std::uint8_t kReadCddaMsf = 0xD9;  // vendor: the same by MSF
constexpr std::uint8_t kSendCueSheet = 0xE0;
constexpr std::uint8_t kWriteData = 0xE1;
constexpr std::uint8_t kRecover = 0xE2;
constexpr std::uint8_t kCloseTrack = 0xF0;
constexpr std::uint8_t kCloseSession = 0xF1;
constexpr std::uint8_t kWriteStart = 0xF5;        // begin writing a track
constexpr std::uint8_t kCloseTrackRepair = 0xF6;  // after a failed track close
constexpr std::uint8_t kWriteParameters = 0xF8;   // vendor parameter block out
constexpr std::uint8_t kReadParameters = 0xF9;    // vendor parameter block in
}  // namespace op

// ---- CDB fields (byte offsets within the command block) ----
namespace cdb {
constexpr int kOpcode = 0;
constexpr int kFlags = 1;            // per-command flag bits (see below)
constexpr int kLength6 = 4;          // 6-byte commands: allocation / parameter / transfer length
constexpr int kAddress10 = 2;        // READ(10), READ CD-DA, PLAY AUDIO(12): block address, 4 bytes
constexpr int kBlocks10 = 7;         // READ(10): block count, 2 bytes
constexpr int kBlocks12 = 6;         // READ CD-DA, PLAY AUDIO(12): block count, 4 bytes
constexpr int kAllocation10 = 7;     // READ TOC, READ SUB-CHANNEL, parameter block: length, 2 bytes
constexpr int kRead6Address = 1;     // READ(6): 21-bit address, bytes 1 (low 5 bits) to 3
constexpr int kPageCode = 2;         // MODE SENSE(6): page code (bits 5-0)
constexpr int kMsf = 1;              // READ TOC / READ SUB-CHANNEL: bit kMsfBit
constexpr int kTocFormat = 2;        // READ TOC: format (bits 3-0), CD-TEXT = kTocCdText
constexpr int kTocNumber = 6;        // READ TOC: track or session number
constexpr int kTocFormatBits = 9;    // READ TOC: format in bits 7-6 (kToc... values)
constexpr int kSubQ = 2;             // READ SUB-CHANNEL: bit kSubQBit
constexpr int kSubFormat = 3;        // READ SUB-CHANNEL: data format
constexpr int kSubTrack = 6;         // READ SUB-CHANNEL: track number
constexpr int kTransferLength = 1;   // WRITE DATA, SEND CUE SHEET: byte count, bytes 1 to 3
constexpr int kWriteStartValue = 5;  // WRITE START
constexpr int kCloseFlag = 2;        // CLOSE TRACK: 1 = flag set
constexpr int kCloseValue = 5;       // CLOSE TRACK, CLOSE TRACK REPAIR
constexpr int kSessionNext = 8;      // CLOSE SESSION: non-zero leaves the disc open for another session
constexpr int kStartStop = 4;        // START STOP UNIT: kLoadEject, kStart
constexpr int kPrevent = 4;          // PREVENT ALLOW MEDIUM REMOVAL: bit 0

constexpr std::uint8_t kMsfBit = 0x02;
constexpr std::uint8_t kSubQBit = 0x40;
constexpr std::uint8_t kSelfTestBit = 0x04;             // SEND DIAGNOSTIC byte 1
constexpr std::uint8_t kDisableBlockDescriptor = 0x08;  // MODE SENSE(6) byte 1
constexpr std::uint8_t kLoadEject = 0x02;
constexpr std::uint8_t kStart = 0x01;
constexpr std::uint32_t kRead6AddressMask = 0x1F;  // high byte of the READ(6) address
constexpr std::uint32_t kWriteLengthMask = 0x1F;   // high byte of the WRITE DATA byte count
constexpr std::uint32_t kCueLengthMask = 0x0F;     // high byte of the SEND CUE SHEET byte count
}  // namespace cdb

// ---- Mode parameter lists (MODE SENSE/SELECT(6)) ----
// A list is a 4-byte header, an 8-byte block descriptor and the page.
namespace mode {
constexpr int kDataLength = 0;  // header: mode data length
constexpr int kMediumType = 2;
constexpr int kDescriptorLength = 3;  // header: block descriptor length (0 or 8)
constexpr int kHeaderLength = 4;
constexpr int kDescriptorSize = 8;
constexpr int kDensity = 4;                                   // list byte: density code of the descriptor
constexpr int kBlockLength = 9;                               // list bytes 9-11: block length, 3 bytes
constexpr int kListHeader = kHeaderLength + kDescriptorSize;  // where the page starts
// Page header.
constexpr int kPageCodeByte = 0;
constexpr int kPageLengthByte = 1;  // bytes after the first two
constexpr std::uint8_t kPageCodeMask = 0x3F;
// Page codes.
constexpr std::uint8_t kErrorRecoveryPage = 0x01;
constexpr std::uint8_t kWritePage = 0x20;
constexpr std::uint8_t kDiscPage = 0x22;
constexpr std::uint8_t kTrackPage = 0x23;
constexpr std::uint8_t kSpeedPage = 0x31;
}  // namespace mode

// Page 0x22, disc information (32 bytes).
namespace disc_page {
constexpr int kSize = 32;
constexpr int kWriting = 2;   // non-zero while a track is open; 0xC0 chooses the type of a blank disc
constexpr int kDiscType = 3;  // 0x00 CD-DA/CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA
constexpr int kFirstTrack = 4;
constexpr int kLastTrack = 5;
constexpr int kSessions = 6;
constexpr int kDiscId = 8;          // 4 bytes
constexpr int kCapacity = 13;       // M:S:F of the capacity + 150; FF FF FF: ask READ CAPACITY
constexpr int kStatus = 16;         // bits 7-6 disc status, bits 1-0 status flags
constexpr int kTrackSelector = 18;  // the track page 0x23 describes
constexpr int kByte19 = 19;         // cleared before every write set-up
constexpr int kLeadInStart = 25;    // M:S:F, 3 bytes
constexpr int kStatusShift = 6;
constexpr std::uint8_t kStatusFlagsMask = 0x03;
constexpr std::uint8_t kChooseDiscType = 0xC0;
constexpr int kBlank = 0, kAppendable = 1, kClosed = 2;  // disc status
constexpr std::uint8_t kTypeCdDa = 0x00, kTypeCdI = 0x10, kTypeCdRomXa = 0x20;
}  // namespace disc_page

// Page 0x23, track information (36 bytes) of the track page 0x22 selects.
namespace track_page {
constexpr int kSize = 36;
constexpr int kTrackNumber = 2;
constexpr int kDataType = 4;  // data type code (bits 5-0) and copy bits (7-6)
constexpr int kPacket = 5;    // 1, 2: packet writing
constexpr int kSession = 6;
constexpr int kStart = 8;          // 4 bytes
constexpr int kNextWritable = 12;  // 4 bytes
constexpr int kLength = 16;        // 4 bytes
constexpr int kUsed = 25;          // M:S:F of the used space, 3 bytes
constexpr std::uint8_t kTypeMask = 0x3F;
constexpr std::uint8_t kAudio = 0x00;
constexpr std::uint8_t kAudioPreEmphasis = 0x02;
constexpr std::uint8_t kMode1 = 0x10;
constexpr std::uint8_t kMode2 = 0x11;
constexpr std::uint8_t kMode2Form = 0x12;
constexpr std::uint8_t kCopyPermitted = 0x80;
constexpr std::uint8_t kCopyProhibited = 0x40;
}  // namespace track_page

// Page 0x20, write parameters (8 bytes).
namespace write_page {
constexpr int kSize = 8;
constexpr int kByte2 = 2;      // cleared for disc-at-once
constexpr int kTestWrite = 3;  // kTestWriteOn: nothing is recorded
constexpr int kByte5 = 5;      // cleared for disc-at-once
constexpr std::uint8_t kTestWriteOn = 0x02;
}  // namespace write_page

// Page 0x31, speed (4 bytes).
namespace speed_page {
constexpr int kSize = 4;
constexpr int kCode = 2;  // 0 single, 1 double, 3 quad, 0xFF fastest
constexpr int kByte3 = 3;
constexpr std::uint8_t kFastest = 0xFF;
}  // namespace speed_page

// ---- Sense data (fixed format) ----
namespace sense {
constexpr int kResponseCode = 0;
constexpr int kKey = 2;  // bits 3-0
constexpr int kAdditionalLength = 7;
constexpr int kAsc = 12;
constexpr int kAscq = 13;
constexpr int kMinimumLength = 14;
constexpr std::uint8_t kCurrentErrors = 0x70;
constexpr std::uint8_t kKeyMask = 0x0F;
// Sense keys.
constexpr std::uint8_t kNoSense = 0x0;
constexpr std::uint8_t kRecoveredError = 0x1;
constexpr std::uint8_t kNotReady = 0x2;
constexpr std::uint8_t kMediumError = 0x3;
constexpr std::uint8_t kHardwareError = 0x4;
constexpr std::uint8_t kIllegalRequest = 0x5;
constexpr std::uint8_t kUnitAttention = 0x6;
constexpr std::uint8_t kAbortedCommand = 0xB;
// Additional sense codes.
constexpr std::uint8_t kAscNotReady = 0x04;  // ASCQ 01: becoming ready
constexpr std::uint8_t kAscTrackFollowing = 0x09;
constexpr std::uint8_t kAscReadError = 0x11;
constexpr std::uint8_t kAscParameterListLength = 0x1A;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscOutOfRange = 0x21;
constexpr std::uint8_t kAscInvalidCdbField = 0x24;
constexpr std::uint8_t kAscInvalidListField = 0x26;
constexpr std::uint8_t kAscSequenceError = 0x2C;
constexpr std::uint8_t kAscNoMedium = 0x3A;
constexpr std::uint8_t kAscRemovalPrevented = 0x53;  // ASCQ 02
constexpr std::uint8_t kAscIllegalMode = 0x64;
constexpr std::uint8_t kAscDriveBusy = 0x80;  // unit attention: still taking the previous data
constexpr std::uint8_t kAscVendorC5 = 0xC5;   // unit attention: media changed (vendor)
constexpr std::uint8_t kAscVendorCB = 0xCB;
}  // namespace sense

// ---- READ TOC ----
namespace toc {
// Formats in CDB byte 9, bits 7-6.
constexpr std::uint8_t kTracks = 0x00;
constexpr std::uint8_t kSessions = 0x40;
constexpr std::uint8_t kFull = 0x80;
constexpr std::uint8_t kSessionFirstTrack = 0xC0;
constexpr int kFormatBitsShift = 6;
// Format in CDB byte 2 (also byte 9 shifted down): the same four as numbers.
constexpr std::uint8_t kFormatMask = 0x0F;
constexpr int kNumberTracks = 0, kNumberSessions = 1, kNumberFull = 2, kNumberSessionFirstTrack = 3;
constexpr std::uint8_t kCdText = 5;
// Reply header.
constexpr int kDataLength = 0;  // 2 bytes, the bytes after these two
constexpr int kFirst = 2;       // first track (format 0) or session
constexpr int kLast = 3;        // last track (format 0) or session
constexpr int kHeaderLength = 4;
// Track descriptor (8 bytes) after the header.
constexpr int kDescriptorSize = 8;
constexpr int kAdrControl = 1;  // ADR in bits 7-4, control in 3-0
constexpr int kTrack = 2;
constexpr int kAddress = 4;  // 4 bytes: block address, or 0 M S F
constexpr std::uint8_t kLeadOut = 0xAA;
// Full TOC descriptor (11 bytes).
constexpr int kFullDescriptorSize = 11;
constexpr int kFullSession = 0;
constexpr int kFullAdrControl = 1;
constexpr int kFullPoint = 3;
constexpr int kFullPMin = 8, kFullPSec = 9, kFullPFrame = 10;
constexpr std::uint8_t kPointFirstTrack = 0xA0;
constexpr std::uint8_t kPointLastTrack = 0xA1;
constexpr std::uint8_t kPointLeadOut = 0xA2;
// Control bits (low nibble of ADR/control).
constexpr std::uint8_t kControlData = 0x04;
constexpr std::uint8_t kControlCopy = 0x02;
constexpr std::uint8_t kControlPreEmphasis = 0x01;
constexpr std::uint8_t kAdrPosition = 0x10;  // ADR 1 in the high nibble
}  // namespace toc

// ---- READ SUB-CHANNEL ----
namespace subchannel {
constexpr std::uint8_t kPosition = 1;
constexpr std::uint8_t kMcn = 2;
constexpr std::uint8_t kIsrc = 3;
// Reply header.
constexpr int kAudioStatus = 1;
constexpr int kDataLength = 2;  // 2 bytes
constexpr int kHeaderLength = 4;
constexpr std::uint8_t kPlaying = 0x11;
constexpr std::uint8_t kCompleted = 0x13;
constexpr std::uint8_t kNoStatus = 0x15;
// Data after the header.
constexpr int kFormat = 4;
constexpr int kAdrControl = 5;
constexpr int kTrack = 6;
constexpr int kIndex = 7;      // position: index (0 in a pregap)
constexpr int kAbsolute = 8;   // position: 4 bytes
constexpr int kRelative = 12;  // position: 4 bytes (M S F in 13-15)
constexpr int kValid = 8;      // MCN, ISRC: bit kValidBit
constexpr int kCode = 9;       // MCN: 13 characters, ISRC: 12
constexpr std::uint8_t kValidBit = 0x80;
constexpr int kPositionLength = 16;
constexpr int kCodeLength = 24;
constexpr int kMcnLength = 13;
constexpr int kIsrcLength = 12;
}  // namespace subchannel

// ---- Disc-at-once cue sheet: 8-byte entries ----
namespace cue {
constexpr int kEntrySize = 8;
constexpr int kControlAdr = 0;  // control in bits 7-4, ADR in bits 3-0
constexpr int kTrack = 1;       // BCD; 0 lead-in, 0xAA lead-out
constexpr int kIndex = 2;       // BCD
constexpr int kDataForm = 3;
constexpr int kScms = 4;
constexpr int kMinutes = 5, kSeconds = 6, kFrames = 7;  // BCD, with the 150-block offset
constexpr std::uint8_t kAdrMask = 0x0F;
constexpr int kControlShift = 4;
constexpr std::uint8_t kAdrPosition = 0x01;
constexpr std::uint8_t kAdrMcn = 0x02;
constexpr std::uint8_t kAdrIsrc = 0x03;
// Control bits (high nibble of byte 0).
constexpr std::uint8_t kControlData = 0x40;
constexpr std::uint8_t kControlCopy = 0x20;
constexpr std::uint8_t kControlPreEmphasis = 0x10;
constexpr std::uint8_t kLeadIn = 0x00;
constexpr std::uint8_t kLeadOut = 0xAA;
// Data forms.
constexpr std::uint8_t kFormNone = 0x00;
constexpr std::uint8_t kFormAudio = 0x01;
constexpr std::uint8_t kFormMode1 = 0x10;
constexpr std::uint8_t kFormMode1Raw = 0x11;
constexpr std::uint8_t kFormMode2 = 0x20;
constexpr std::uint8_t kFormMode2Raw = 0x21;
constexpr std::uint8_t kFormLeadInText = 0xC0;  // lead-in entry: CD-TEXT follows in the lead-in
constexpr std::uint8_t kLeadInTextBit = 0x40;
// MCN entry: 13 digits packed two to a byte in bytes 1-7 (the last in the high nibble).
constexpr int kMcnDigits = 1;
// ISRC entries, two per track: the first carries the five letters and
// digits of country and owner as ASCII in bytes 3-7; the second the seven
// digits of year and serial packed in bytes 4-7.
constexpr int kIsrcText = 3;
constexpr int kIsrcDigits = 4;
}  // namespace cue

// ---- INQUIRY data (standard, 36 bytes) ----
namespace inquiry {
constexpr int kSize = 36;
constexpr int kDeviceType = 0;  // bits 4-0: peripheral device type
constexpr int kRemovable = 1;   // bit 7
constexpr int kVersion = 2;
constexpr int kResponseFormat = 3;
constexpr int kAdditionalLength = 4;
constexpr int kVendor = 8, kVendorLength = 8;
constexpr int kProduct = 16, kProductLength = 16;
constexpr int kRevision = 32, kRevisionLength = 4;
constexpr std::uint8_t kDeviceTypeMask = 0x1F;
constexpr std::uint8_t kRemovableBit = 0x80;
// The request block's identity bytes (tarrow.h: the device type at
// DRV_IDENTITY_DEVICE_TYPE) hold the three strings from kIdentityStrings on,
// in INQUIRY's order, so the model digit falls on DRV_IDENTITY_MODEL_DIGIT.
constexpr int kIdentityStrings = 6;
constexpr int kIdentityShift = kVendor - kIdentityStrings;  // INQUIRY offset - identity offset
}  // namespace inquiry

// ---- Vendor parameter block (READ/WRITE PARAMETERS) ----
namespace vendor_block {
constexpr int kSize = 52;
constexpr int kClearedHead = 16;  // disc-at-once: the first 16 bytes are cleared
constexpr int kMode = 1;          // disc-at-once: kDiscAtOnce
constexpr std::uint8_t kDiscAtOnce = 0x32;
}  // namespace vendor_block

// ---- CD-TEXT packs (the lead-in's R-W subcode; READ TOC format 5) ----
namespace cdtext {
constexpr int kType = 0;
constexpr int kTrack = 1;  // track of the first character (0: the disc); bit 7 extension
constexpr int kSequence = 2;
constexpr int kPosition = 3;  // bits 3-0 character position, 6-4 block, 7 double-byte
constexpr int kText = 4;      // 12 bytes
constexpr int kTextLength = 12;
constexpr int kCrc = 16;  // 2 bytes, CRC-16 (x^16 + x^12 + x^5 + 1) of bytes 0-15, inverted
constexpr std::uint16_t kCrcPolynomial = 0x1021;
constexpr std::uint8_t kBlockMask = 0x70;
constexpr std::uint8_t kDoubleByte = 0x80;
constexpr std::uint8_t kMaxPosition = 15;
// Pack types.
constexpr std::uint8_t kTitle = 0x80, kPerformer = 0x81, kSongwriter = 0x82, kComposer = 0x83, kArranger = 0x84,
                       kMessage = 0x85;
constexpr std::uint8_t kSizeInfo = 0x8F;  // three packs: character set, tracks, pack counts, languages
constexpr std::uint8_t kTypeBit = 0x80;   // the first byte of every pack type
// Size information (36 bytes over the three packs).
constexpr int kInfoCharset = 0, kInfoFirstTrack = 1, kInfoLastTrack = 2, kInfoPackCounts = 4, kInfoLastSequence = 20,
              kInfoLanguage = 28, kInfoSize = 36;
constexpr std::uint8_t kCharsetIso8859_1 = 0x00;
constexpr std::uint8_t kLanguageEnglish = 0x09;
}  // namespace cdtext
constexpr int kCdTextPackSize = 18;  // a pack as READ TOC format 5 returns it
constexpr int kLeadInSlotSize = 24;  // a pack as the host writes it into the lead-in subcode
constexpr int kSubcodeFrameSize = 96;
constexpr int kRawSectorSize = 2352;

}  // namespace tarrow::protocol

// Tarrow: driver for one family of SCSI CD-R drives (CDU920S, CDU924S, CDU948S).
//
// The driver never touches a bus. The host allocates a DrvContext, fills the
// drive identity, the transport function, the work buffer, the track table and
// the write options, and passes the record first to every export. Each export
// builds SCSI commands in the request block inside the record and runs them,
// one at a time, through the host's transport function.
//
// Records shared with the host keep the documented field order. On 32-bit
// targets their offsets are exactly the documented ones (pinned below); on
// 64-bit targets pointer fields take their natural size and everything else
// keeps its order.
#pragma once

#include <cstddef>

#include "platform/abi.h"

extern "C" {

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------
enum {
    DRV_OK = 0,
    DRV_ERR_NO_MEMORY = 1003,  // no memory for a temporary buffer
    DRV_ERR_ADAPTER = 1101,    // transport: host adapter error
    DRV_ERR_CHECK = 1102,      // transport: CHECK CONDITION, sense data valid
    DRV_ERR_REJECTED = 1103,   // transport: command refused / message phase failed
    DRV_ERR_SEQUENCE = 1108,   // export called in a writer state that forbids it
    // Codes of this implementation (not produced by the transport):
    DRV_ERR_INVALID = 1120,   // bad argument: null pointer, track mode other
                              // than 0/1/2, work buffer too small, unknown
                              // peripheral device type
    DRV_ERR_TIMEOUT = 1121,   // the drive stayed busy after a write
    DRV_ERR_INTERNAL = 1122,  // unexpected internal failure caught at an export
};

// Writer states (DrvContext::writerState).
enum {
    DRV_STATE_IDLE = 1,
    DRV_STATE_SESSION = 3,
    DRV_STATE_TRACK = 4,
    DRV_STATE_DATA = 5,
    DRV_STATE_TRACK_END = 6,
    DRV_STATE_SESSION_END = 8,
};

// Data direction codes (DrvRequest::direction).
enum {
    DRV_DIR_NONE = 0,
    DRV_DIR_IN = 2,
    DRV_DIR_OUT = 3,
    DRV_DIR_IN_BLOCKS = 6,
    DRV_DIR_OUT_BLOCKS = 7,
};

// Transfer units (DrvRequest::unit).
enum {
    DRV_UNIT_NONE = 0,
    DRV_UNIT_BYTES = 1,
    DRV_UNIT_BLOCKS = 2,
};

typedef void* DrvModuleHandle;  // module that holds message texts (HMODULE on Windows)

struct DrvRequest;

// The host's transport: executes the command described by the request block
// and returns 0 or a nonzero error code (1101, 1102, 1103 or the host's own).
// C calling convention.
typedef int (*DrvTransportProc)(DrvRequest* request);

// ---------------------------------------------------------------------------
// Request block (168 bytes on 32-bit targets)
// ---------------------------------------------------------------------------
struct DrvRequest {
    unsigned char reserved00;
    unsigned char identity[36];  // 0x01: host-supplied drive identity; byte 0x05 of
                                 // the block = peripheral device type, byte 0x1B =
                                 // model digit ('0', '4', else treated as '8')
    unsigned char reserved25[7];
    unsigned char* sense;  // 0x2C: sense data of the last command
    unsigned char reserved30[2];
    ushort16 blockLength;   // 0x32: current block length in bytes
    int32 direction;        // 0x34: DRV_DIR_*
    int32 unit;             // 0x38: DRV_UNIT_*
    ushort16 cdbLength;     // 0x3C: 6, 10 or 12
    unsigned char cdb[12];  // 0x3E
    unsigned char reserved4A[2];
    void* data;          // 0x4C: data buffer
    ulong32 byteLength;  // 0x50: transfer length in bytes
    ulong32 blockCount;  // 0x54: transfer length in blocks (1 for byte transfers)
    unsigned char reserved58[76];
    DrvTransportProc transport;  // 0xA4
};

// Index of the peripheral device type and the model digit inside identity[].
enum { DRV_IDENTITY_DEVICE_TYPE = 0x05 - 0x01, DRV_IDENTITY_MODEL_DIGIT = 0x1B - 0x01 };

// ---------------------------------------------------------------------------
// Track table entry (48 bytes on every target)
// ---------------------------------------------------------------------------
struct DrvTrackEntry {
    ulong32 reserved00;
    ulong32 pregap1;     // 0x04: pre-gap, first part (blocks)
    ulong32 pregap2;     // 0x08: pre-gap, second part; the pre-gap is the sum
    ulong32 length1;     // 0x0C: length, first part (blocks)
    ulong32 length2;     // 0x10: length, second part; the length is the sum
    unsigned char mode;  // 0x14: 0 audio, 1 data mode 1, 2 data mode 2
    unsigned char reserved15;
    ushort16 hostBlockSize;  // 0x16: block size of the host's data (2352 = raw)
    unsigned char flags;     // 0x18: 0x10 pre-emphasis, 0x08 copy permitted
    unsigned char reserved19[7];
    char isrc[12];  // 0x20: ISRC, ASCII; zero first byte = none
    unsigned char reserved2C[4];
};

enum { DRV_TRACK_PREEMPHASIS = 0x10, DRV_TRACK_COPY = 0x08 };

// ---------------------------------------------------------------------------
// Context record (0x158 bytes on 32-bit targets)
// ---------------------------------------------------------------------------
struct DrvContext {
    ulong32 reserved000;
    DrvRequest request;  // 0x004
    int32 testWrite;     // 0x0AC: 1 = test write
    int32 speed;         // 0x0B0: write speed code (1, 2 or 8)
    unsigned char reserved0B4[72];
    int32 recoveryMethod;      // 0x0FC: 1 = finish the open track and session
    int32 discType;            // 0x100: disc type to write, 0 ... 6
    short16 trackCount;        // 0x104: entries in the track table
    short16 firstTrackNumber;  // 0x106: number of the first track to be written
    unsigned char reserved108[6];
    short16 multiSession;  // 0x10E: nonzero = leave the disc open
    char mcn[13];          // 0x110: media catalogue number; zero first byte = none
    unsigned char reserved11D[3];
    int32 cdTextLeadIn;                // 0x120: nonzero = DAO with CD-TEXT in the lead-in
    ulong32 cdTextPackCount;           // 0x124
    const unsigned char* cdTextPacks;  // 0x128: packs of 24 bytes
    DrvTrackEntry* tracks;             // 0x12C: track table
    int32 writerState;                 // 0x130: DRV_STATE_*
    unsigned char reserved134[4];
    int32 trackNumber;    // 0x138: number of the track being written
    ulong32 trackLength;  // 0x13C: length in blocks of the track being written
    short16 trackIndex;   // 0x140: index of that track in the table
    unsigned char reserved142[2];
    void* workBuffer;                // 0x144
    ulong32 workBufferSize;          // 0x148
    DrvModuleHandle mainTexts;       // 0x14C: module of the main error texts
    DrvModuleHandle adviceTexts;     // 0x150: module of the advice texts
    DrvModuleHandle transportTexts;  // 0x154: module of the transport error texts
};

// ---------------------------------------------------------------------------
// Information records
// ---------------------------------------------------------------------------
struct DrvDriveInfo3 {           // 56 bytes
    unsigned char identity[36];  // 0: copied from the request block
    ulong32 writeSpeeds;         // 36: write speed set (sum of 1, 2, 8, 32)
    ulong32 readSpeeds;          // 40: read speed set
    ulong32 constant35;          // 44: 35
    ulong32 capabilities;        // 48: capability flags
    ulong32 zero;                // 52: 0
};

struct DrvDriveInfo {  // 48 bytes
    unsigned char identity[36];
    ulong32 writeSpeeds;   // 36
    ulong32 constant35;    // 40
    ulong32 capabilities;  // 44
};

struct DrvMediaInfo {     // 24 bytes
    ulong32 state;        // 0: 0 no disc / not ready, 1 no free space, 2 free space
    ulong32 discId;       // 4
    char mcn[14];         // 8
    unsigned char flags;  // 22: in: bit 0 skip identification, bit 1 skip MCN
    unsigned char reserved23;
};

struct DrvMediaInfo2 {           // 52 bytes
    ulong32 ready;               // 0x00
    ulong32 noFreeSpace;         // 0x04
    ulong32 present;             // 0x08
    ulong32 multiSession;        // 0x0C
    ulong32 writable;            // 0x10
    ulong32 hasAudio;            // 0x14
    ulong32 zero;                // 0x18
    unsigned char discTypeCode;  // 0x1C
    unsigned char reserved1D[3];
    ulong32 discId;            // 0x20
    char mcn[14];              // 0x24
    unsigned char flags;       // 0x32: in: bit 0 skip identification, bit 1 skip MCN
    unsigned char returnZero;  // 0x33: 0 on return
};

struct DrvMediaInfo3 {           // 72 bytes
    ulong32 ready;               // 0x00
    ulong32 closed;              // 0x04
    ulong32 one08;               // 0x08
    ulong32 status2or3;          // 0x0C
    ulong32 writable;            // 0x10
    ulong32 one14;               // 0x14
    ulong32 zero;                // 0x18
    unsigned char discTypeCode;  // 0x1C
    unsigned char reserved1D[3];
    ulong32 discId;  // 0x20: valid with valid bit 0
    char mcn[14];    // 0x24: valid with valid bit 1
    unsigned char reserved32[2];
    ulong32 capacity;     // 0x34: valid with valid bit 2
    ulong32 freeBlocks;   // 0x38
    ushort16 sessions;    // 0x3C
    ushort16 tracks;      // 0x3E
    ulong32 status1or3;   // 0x40
    unsigned char valid;  // 0x44
    unsigned char flags;  // 0x45: in: bit 0 identification, bit 1 MCN, bit 2 areas
    unsigned char reserved46[2];
};

struct DrvSessionInfo {   // 18 bytes
    short16 session;      // 0
    char mcn[14];         // 2
    unsigned char flags;  // 16: in: bit 0 skip the MCN
    unsigned char reserved17;
};

struct DrvTrackInfo {       // 24 bytes
    ulong32 length;         // 0
    ulong32 start;          // 4
    unsigned char mode;     // 8: 1 mode 1, 2 mode 2; in: ISRC read only when 0
    unsigned char session;  // 9
    char isrc[13];          // 10
    unsigned char flags;    // 23: in: bit 0 skip session, bit 1 skip ISRC
};

struct DrvTrackInfo3 {     // 68 bytes
    ushort16 trackNumber;  // 0x00
    unsigned char reserved02[2];
    ulong32 length;         // 0x04
    ulong32 start;          // 0x08
    unsigned char session;  // 0x0C
    unsigned char reserved0D[3];
    unsigned char mode;  // 0x10: 15 audio, 1 mode 1, 2 mode 2
    unsigned char reserved11[12];
    unsigned char adr;          // 0x1D
    unsigned char control;      // 0x1E
    unsigned char lengthFlags;  // 0x1F: bit 3 = length filled
    unsigned char reserved20[8];
    char isrc[12];  // 0x28
    unsigned char reserved34;
    unsigned char flags;  // 0x35: in: bit 0 skip session, bit 1 skip ISRC
    unsigned char reserved36[14];
};

struct DrvErrorInfo {       // 24 bytes
    int32 code;             // 0x00: transport error code
    ushort16 targetStatus;  // 0x04
    ushort16 detail;        // 0x06: for 1103: 7 = rejected by the drive
    ulong32 adapterStatus;  // 0x08: for 1101
    ushort16 senseKey;      // 0x0C
    ushort16 asc;           // 0x0E
    ushort16 ascq;          // 0x10
    unsigned char reserved12[4];
    unsigned char senseValid;  // 0x16
    unsigned char reserved17;
};

// Output buffer sizes DrvS2GetErrMsgStr relies on.
enum { DRV_ERRMSG_TEXT_SIZE = 512, DRV_ERRMSG_ADVICE_SIZE = 256 };

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------
// Transport and context
PLATFORM_EXPORT int DrvS2Init(DrvContext* ctx);
PLATFORM_EXPORT int DrvS2Ready(DrvContext* ctx);
PLATFORM_EXPORT int WEP(int reserved);
PLATFORM_EXPORT int DrvS2Read(DrvContext* ctx, ulong32 address, ulong32 blocks, void* buffer);
PLATFORM_EXPORT int DrvS2GetIOBlockSize(DrvContext* ctx, ushort16* blockLength);
PLATFORM_EXPORT int DrvS2SetIOBlockSize(DrvContext* ctx, ulong32 blockLength);

// Drive, media, session and track information
PLATFORM_EXPORT int DrvS3GetDriveInfo3(DrvContext* ctx, DrvDriveInfo3* info);
PLATFORM_EXPORT int DrvS3GetDriveInfo(DrvContext* ctx, DrvDriveInfo* info);
PLATFORM_EXPORT int DrvS2GetAllArea(DrvContext* ctx, ulong32* blocks);
PLATFORM_EXPORT int DrvS2GetFreeArea(DrvContext* ctx, ulong32* blocks);
PLATFORM_EXPORT int DrvS2GetFreeAreaMultiSes(DrvContext* ctx, ulong32* blocks);
PLATFORM_EXPORT int DrvS2GetFirstTrackNo(DrvContext* ctx, short16* first, short16* last);
PLATFORM_EXPORT int DrvS2GetNumSession(DrvContext* ctx, short16* count);
PLATFORM_EXPORT int DrvS2GetNumTrack(DrvContext* ctx, short16* count);
PLATFORM_EXPORT int DrvS2GetMediaInfo(DrvContext* ctx, DrvMediaInfo* info);
PLATFORM_EXPORT int DrvS2GetMediaInfo2(DrvContext* ctx, DrvMediaInfo2* info);
PLATFORM_EXPORT int DrvS3GetMediaInfo3(DrvContext* ctx, DrvMediaInfo3* info);
PLATFORM_EXPORT int DrvS2GetSessionInfo(DrvContext* ctx, DrvSessionInfo* info);
PLATFORM_EXPORT int DrvS2GetTrackInfo(DrvContext* ctx, int track, DrvTrackInfo* info);
PLATFORM_EXPORT int DrvS2GetTrackInfo3(DrvContext* ctx, int track, DrvTrackInfo3* info);
PLATFORM_EXPORT int DrvS2GetRealTrackLength(DrvContext* ctx, int track, int mode, ulong32 start, ulong32 end,
                                            ulong32* length);
PLATFORM_EXPORT int DrvS2GetFirstWriteAddress(DrvContext* ctx, ulong32* address);
PLATFORM_EXPORT int DrvS2IsPacket(DrvContext* ctx, short16* packet);
PLATFORM_EXPORT int DrvS2IsRW(DrvContext* ctx, short16* rw);
PLATFORM_EXPORT int DrvS3GetCDText(DrvContext* ctx, void* buffer, ulong32* length);
// Pregap (index 0) of an audio track in blocks, from the Q sub-channel (an
// addition to the export list): 1120 for a track the disc does not hold.
PLATFORM_EXPORT int DrvS3GetPregap(DrvContext* ctx, int track, ulong32* blocks);

// Track-at-once writing
PLATFORM_EXPORT int DrvS2StartSession(DrvContext* ctx);
PLATFORM_EXPORT int DrvS2WriteNewTrack(DrvContext* ctx);
PLATFORM_EXPORT int DrvS2WriteContinue(DrvContext* ctx, ushort16 blocks, void* data);
PLATFORM_EXPORT int DrvS2EndTrack(DrvContext* ctx);
PLATFORM_EXPORT int DrvS2EndSession(DrvContext* ctx);
PLATFORM_EXPORT int DrvS2Verify(DrvContext* ctx, ulong32 address, ulong32 blocks);
PLATFORM_EXPORT int DrvS3SetSpeed(DrvContext* ctx, int speed);
PLATFORM_EXPORT int DrvS3Recover(DrvContext* ctx);

// Disc-at-once writing
PLATFORM_EXPORT int DrvS3StartSessionDO(DrvContext* ctx);
PLATFORM_EXPORT int DrvS3WriteNewTrackDO(DrvContext* ctx);
PLATFORM_EXPORT int DrvS3WriteContinueDO(DrvContext* ctx, ushort16 blocks, void* data);
PLATFORM_EXPORT int DrvS3EndTrackDO(DrvContext* ctx);
PLATFORM_EXPORT int DrvS3EndSessionDO(DrvContext* ctx);

// Reading, eject, diagnostics and error messages
PLATFORM_EXPORT int DrvS2ReadEx(DrvContext* ctx, int type, ulong32 address, ulong32 blocks, void* buffer,
                                ulong32 blockLength);
PLATFORM_EXPORT int DrvS2ReadCDDA(DrvContext* ctx, int type, ulong32 address, ushort16 blocks, void* buffer);
PLATFORM_EXPORT int DrvS2Eject(DrvContext* ctx);
PLATFORM_EXPORT int DrvS2CtlEjectButton(DrvContext* ctx, int prevent);
PLATFORM_EXPORT int DrvS2Diagnostic(DrvContext* ctx, unsigned char* result);
PLATFORM_EXPORT int DrvS2GetErrMsgStr(DrvContext* ctx, DrvErrorInfo* error, char* text, char* advice);

// The driver's own module handle: the module that holds its compiled-in
// Japanese and English message tables. A host may place it in the three
// module fields of the context.
PLATFORM_EXPORT DrvModuleHandle DrvGetModuleHandle(void);

}  // extern "C"

// ---------------------------------------------------------------------------
// Layout checks (32-bit targets)
// ---------------------------------------------------------------------------
#if defined(__cplusplus)
#define DRV_PIN(type, field, off) static_assert(!PLATFORM_PTR32 || offsetof(type, field) == (off), #type "::" #field)
#define DRV_SIZE(type, size) static_assert(!PLATFORM_PTR32 || sizeof(type) == (size), #type)

DRV_PIN(DrvRequest, identity, 0x01);
DRV_PIN(DrvRequest, sense, 0x2C);
DRV_PIN(DrvRequest, blockLength, 0x32);
DRV_PIN(DrvRequest, direction, 0x34);
DRV_PIN(DrvRequest, unit, 0x38);
DRV_PIN(DrvRequest, cdbLength, 0x3C);
DRV_PIN(DrvRequest, cdb, 0x3E);
DRV_PIN(DrvRequest, data, 0x4C);
DRV_PIN(DrvRequest, byteLength, 0x50);
DRV_PIN(DrvRequest, blockCount, 0x54);
DRV_PIN(DrvRequest, transport, 0xA4);
DRV_SIZE(DrvRequest, 168);

DRV_PIN(DrvContext, request, 0x004);
DRV_PIN(DrvContext, testWrite, 0x0AC);
DRV_PIN(DrvContext, speed, 0x0B0);
DRV_PIN(DrvContext, recoveryMethod, 0x0FC);
DRV_PIN(DrvContext, discType, 0x100);
DRV_PIN(DrvContext, trackCount, 0x104);
DRV_PIN(DrvContext, firstTrackNumber, 0x106);
DRV_PIN(DrvContext, multiSession, 0x10E);
DRV_PIN(DrvContext, mcn, 0x110);
DRV_PIN(DrvContext, cdTextLeadIn, 0x120);
DRV_PIN(DrvContext, cdTextPackCount, 0x124);
DRV_PIN(DrvContext, cdTextPacks, 0x128);
DRV_PIN(DrvContext, tracks, 0x12C);
DRV_PIN(DrvContext, writerState, 0x130);
DRV_PIN(DrvContext, trackNumber, 0x138);
DRV_PIN(DrvContext, trackLength, 0x13C);
DRV_PIN(DrvContext, trackIndex, 0x140);
DRV_PIN(DrvContext, workBuffer, 0x144);
DRV_PIN(DrvContext, workBufferSize, 0x148);
DRV_PIN(DrvContext, mainTexts, 0x14C);
DRV_PIN(DrvContext, adviceTexts, 0x150);
DRV_PIN(DrvContext, transportTexts, 0x154);
DRV_SIZE(DrvContext, 0x158);

static_assert(sizeof(DrvTrackEntry) == 48, "DrvTrackEntry");
static_assert(offsetof(DrvTrackEntry, pregap1) == 0x04 && offsetof(DrvTrackEntry, pregap2) == 0x08 &&
                  offsetof(DrvTrackEntry, length1) == 0x0C && offsetof(DrvTrackEntry, length2) == 0x10 &&
                  offsetof(DrvTrackEntry, mode) == 0x14 && offsetof(DrvTrackEntry, hostBlockSize) == 0x16 &&
                  offsetof(DrvTrackEntry, flags) == 0x18 && offsetof(DrvTrackEntry, isrc) == 0x20,
              "DrvTrackEntry layout");

static_assert(sizeof(DrvDriveInfo3) == 56 && offsetof(DrvDriveInfo3, writeSpeeds) == 36 &&
                  offsetof(DrvDriveInfo3, readSpeeds) == 40 && offsetof(DrvDriveInfo3, constant35) == 44 &&
                  offsetof(DrvDriveInfo3, capabilities) == 48 && offsetof(DrvDriveInfo3, zero) == 52,
              "DrvDriveInfo3 layout");
static_assert(sizeof(DrvDriveInfo) == 48 && offsetof(DrvDriveInfo, writeSpeeds) == 36 &&
                  offsetof(DrvDriveInfo, constant35) == 40 && offsetof(DrvDriveInfo, capabilities) == 44,
              "DrvDriveInfo layout");
static_assert(offsetof(DrvMediaInfo, discId) == 4 && offsetof(DrvMediaInfo, mcn) == 8 &&
                  offsetof(DrvMediaInfo, flags) == 22,
              "DrvMediaInfo layout");
static_assert(offsetof(DrvMediaInfo2, hasAudio) == 0x14 && offsetof(DrvMediaInfo2, zero) == 0x18 &&
                  offsetof(DrvMediaInfo2, discTypeCode) == 0x1C && offsetof(DrvMediaInfo2, discId) == 0x20 &&
                  offsetof(DrvMediaInfo2, mcn) == 0x24 && offsetof(DrvMediaInfo2, flags) == 0x32 &&
                  offsetof(DrvMediaInfo2, returnZero) == 0x33,
              "DrvMediaInfo2 layout");
static_assert(sizeof(DrvMediaInfo3) == 72 && offsetof(DrvMediaInfo3, discTypeCode) == 0x1C &&
                  offsetof(DrvMediaInfo3, discId) == 0x20 && offsetof(DrvMediaInfo3, mcn) == 0x24 &&
                  offsetof(DrvMediaInfo3, capacity) == 0x34 && offsetof(DrvMediaInfo3, freeBlocks) == 0x38 &&
                  offsetof(DrvMediaInfo3, sessions) == 0x3C && offsetof(DrvMediaInfo3, tracks) == 0x3E &&
                  offsetof(DrvMediaInfo3, status1or3) == 0x40 && offsetof(DrvMediaInfo3, valid) == 0x44 &&
                  offsetof(DrvMediaInfo3, flags) == 0x45,
              "DrvMediaInfo3 layout");
static_assert(offsetof(DrvSessionInfo, mcn) == 2 && offsetof(DrvSessionInfo, flags) == 16, "DrvSessionInfo layout");
static_assert(sizeof(DrvTrackInfo) == 24 && offsetof(DrvTrackInfo, start) == 4 && offsetof(DrvTrackInfo, mode) == 8 &&
                  offsetof(DrvTrackInfo, session) == 9 && offsetof(DrvTrackInfo, isrc) == 10 &&
                  offsetof(DrvTrackInfo, flags) == 23,
              "DrvTrackInfo layout");
static_assert(sizeof(DrvTrackInfo3) == 68 && offsetof(DrvTrackInfo3, length) == 0x04 &&
                  offsetof(DrvTrackInfo3, start) == 0x08 && offsetof(DrvTrackInfo3, session) == 0x0C &&
                  offsetof(DrvTrackInfo3, mode) == 0x10 && offsetof(DrvTrackInfo3, adr) == 0x1D &&
                  offsetof(DrvTrackInfo3, control) == 0x1E && offsetof(DrvTrackInfo3, lengthFlags) == 0x1F &&
                  offsetof(DrvTrackInfo3, isrc) == 0x28 && offsetof(DrvTrackInfo3, flags) == 0x35,
              "DrvTrackInfo3 layout");
static_assert(offsetof(DrvErrorInfo, targetStatus) == 0x04 && offsetof(DrvErrorInfo, detail) == 0x06 &&
                  offsetof(DrvErrorInfo, adapterStatus) == 0x08 && offsetof(DrvErrorInfo, senseKey) == 0x0C &&
                  offsetof(DrvErrorInfo, asc) == 0x0E && offsetof(DrvErrorInfo, ascq) == 0x10 &&
                  offsetof(DrvErrorInfo, senseValid) == 0x16,
              "DrvErrorInfo layout");
#undef DRV_PIN
#undef DRV_SIZE
#endif

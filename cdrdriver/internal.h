// Internal machinery of the driver: the command template table, the request
// preparation routine, one builder per command, address conversions, mode page
// helpers and the export guard. Not part of the public interface; the unit
// tests include it to reach the builders directly.
#pragma once

#include <cstring>
#include <new>
#include <vector>

#include "cdrdriver/protocol.h"
#include "cdrdriver/tarrow.h"

namespace tarrow {

// One row of the command template table (16 bytes, as the drive family's
// driver has always carried it).
struct DrvCdbTemplate {
    unsigned char opcode;
    unsigned char cdbLength;
    unsigned char zero2;
    unsigned char zero3;
    int32 direction;
    int32 unit;
    int32 zero12;
};
static_assert(sizeof(DrvCdbTemplate) == 16, "template rows are 16 bytes");

constexpr int kTemplateCount = 44;
extern const DrvCdbTemplate kTemplates[kTemplateCount];

// Rows (1-based) of the templates that operations use.
enum Row {
    kRowTestUnitReady = 1,
    kRowRead6 = 5,
    kRowBlockLengthSelect = 9,
    kRowBlockDescriptorSense = 10,
    kRowStartStop = 11,
    kRowPreventAllow = 12,
    kRowReadCapacity = 13,
    kRowProbeRead = 14,
    kRowRead10 = 15,
    kRowSubChannel = 19,
    kRowToc = 20,
    kRowPlay12 = 25,
    kRowPageSelect = 28,
    kRowPageSense = 30,
    kRowAudioRead = 32,
    kRowSelfTest = 33,
    kRowWriteStart = 34,
    kRowTrackClose = 35,
    kRowSessionClose = 36,
    kRowWrite = 37,
    kRowTrackCloseRepair = 38,
    kRowCueSheet = 40,
    kRowRecover = 41,
    kRowVendorPageWrite = 42,
    kRowVendorPageRead = 43,
    kRowCdText = 44,
};

// Fills the request block from template `row`: CDB cleared, opcode, CDB length,
// direction and unit copied; for data commands the buffer and the lengths
// (blocks: n x current block length; bytes: n). Commands without data keep the
// previous pointer and lengths.
void prepareRequest(DrvContext& ctx, int row, void* data, ulong32 n);
// Hands the prepared request to the host's transport.
int execute(DrvContext& ctx);

// ---- Command builders: each prepares the request and runs it once ----
int cmdTestReady(DrvContext& ctx);
int cmdModeSense(DrvContext& ctx, int page, void* buffer, ulong32 n);
int cmdModeSelect(DrvContext& ctx, int flags, void* buffer, ulong32 n);
int cmdBlockLengthSelect(DrvContext& ctx, ulong32 blockLength);
int cmdBlockDescriptorSense(DrvContext& ctx, void* buffer20);
int cmdCapacity(DrvContext& ctx, void* buffer8);
int cmdDataRead(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer);
int cmdProbeRead(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer);
int cmdSubChannel(DrvContext& ctx, void* buffer, ulong32 n, int format, int msf, int subq, int track);
int cmdToc(DrvContext& ctx, void* buffer, int msf, int number, int formatBits, ulong32 n);
int cmdCdTextRead(DrvContext& ctx, void* buffer, ulong32 n);
int cmdPlay(DrvContext& ctx, ulong32 address, ulong32 blocks);
int cmdEject(DrvContext& ctx, int value);
int cmdEjectButton(DrvContext& ctx, int on);
int cmdSelfTest(DrvContext& ctx, int flags);
int cmdAudioRead(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer);
int cmdWriteStart(DrvContext& ctx, int value);
int cmdTrackClose(DrvContext& ctx, int flag, int value);
int cmdTrackCloseRepair(DrvContext& ctx, int value);
int cmdSessionClose(DrvContext& ctx, int value);
int cmdWrite(DrvContext& ctx, ulong32 bytes, const void* data);
int cmdCueSheet(DrvContext& ctx, ulong32 bytes, const void* data);
int cmdRecover(DrvContext& ctx);
int cmdVendorPageWrite(DrvContext& ctx, void* buffer, ulong32 n);
int cmdVendorPageRead(DrvContext& ctx, void* buffer, ulong32 n);

// ---- Addresses ----
struct Msf {
    int minutes;
    int seconds;
    int frames;
};
// Block address to minutes/seconds/frames (with the 150-block offset unless
// withOffset is false). Returns 1 for an address before 00:00:00, else 0.
int blocksToMsf(int32 address, bool withOffset, Msf& out);
inline ulong32 msfToBlocks(int m, int s, int f) { return ulong32((m * 60 + s) * 75 + f); }
inline unsigned char toBcd(int v) { return (unsigned char)(((v / 10) << 4) | (v % 10)); }
// 0..99 from a binary-coded decimal byte, or -1 when a nibble is not a digit.
int fromBcd(unsigned char b);
// Sub-channel packing: low four bits of each ASCII digit, high nibble first.
inline unsigned char packDigits(char hi, char lo) { return (unsigned char)(((hi & 0x0F) << 4) | (lo & 0x0F)); }

// Big-endian fields of the protocol.
using protocol::be16;
using protocol::be24;
using protocol::be32;
using protocol::putBe16;
using protocol::putBe24;
using protocol::putBe32;

// The host's track table entry `index` (0-based), or null when there is none.
inline const DrvTrackEntry* entryAt(const DrvContext& ctx, int index) {
    if (ctx.tracks == nullptr || index < 0 || index >= ctx.trackCount) return nullptr;
    return &ctx.tracks[index];
}

// ---- Mode pages ----
namespace mode = protocol::mode;
namespace disc_page = protocol::disc_page;
namespace track_page = protocol::track_page;
namespace write_page = protocol::write_page;
namespace speed_page = protocol::speed_page;
constexpr int kListHeader = mode::kListHeader;  // header + block descriptor before the page
constexpr ulong32 kDiscPageLength = kListHeader + disc_page::kSize;
constexpr ulong32 kTrackPageLength = kListHeader + track_page::kSize;
constexpr ulong32 kWritePageLength = kListHeader + write_page::kSize;
constexpr ulong32 kSpeedPageLength = kListHeader + speed_page::kSize;
inline unsigned char& pageByte(unsigned char* list, int n) { return list[kListHeader + n]; }
// Header of a list about to be written back: bytes 0, 1 (and 4 when
// clearDescriptor) zero, block descriptor length 8.
void prepareListForSelect(unsigned char* list, bool clearDescriptor);
// Disc status of a page 0x22 list: disc_page::kBlank, kAppendable or kClosed.
inline int discStatus(const unsigned char* discList) {
    return discList[kListHeader + disc_page::kStatus] >> disc_page::kStatusShift;
}
// Reads page 0x22 into a cleared 44-byte list.
int readDiscPage(DrvContext& ctx, unsigned char* list44);
// Selects `track` for page 0x23 through page 0x22 byte 18 (read, change, write back).
int selectTrackForTrackPage(DrvContext& ctx, int track);
// Reads page 0x23 into a cleared 48-byte list.
int readTrackPage(DrvContext& ctx, unsigned char* list48);
// Writes page 0x31 with the given speed code.
int writeSpeedCode(DrvContext& ctx, int code);

// ---- Shared operations (the exports' bodies) ----
int ready(DrvContext& ctx);
int readData(DrvContext& ctx, ulong32 address, ulong32 blocks, void* buffer);  // with one retry
int getBlockLength(DrvContext& ctx, ushort16& blockLength);
int setBlockLength(DrvContext& ctx, ulong32 blockLength);
int allArea(DrvContext& ctx, ulong32& blocks);
int freeArea(DrvContext& ctx, ulong32& blocks);
int firstTrackNo(DrvContext& ctx, short16& first, short16& last);
int numSession(DrvContext& ctx, short16& count);
int numTrack(DrvContext& ctx, short16& count);
int trackInfo3(DrvContext& ctx, int track, DrvTrackInfo3& info);
char modelDigit(const DrvContext& ctx);

// ---- Writing helpers shared by track-at-once and disc-at-once ----
int speedCode(char model, int speed, bool sessionStartRow);
int setSpeed(DrvContext& ctx, int speed);
// Builds the disc-at-once cue sheet for the context's track table. Pure: reads
// only the context record. Returns DRV_OK or DRV_ERR_INVALID (bad table).
int buildCueSheet(const DrvContext& ctx, bool cdTextLeadIn, std::vector<unsigned char>& sheet);

// Upper bounds of the loops driven by drive replies.
constexpr int kPositionPollBudget = 501;  // position polls in one real-length measurement
constexpr int kBusyWaitLimit = 3000;      // TEST UNIT READY tries after a busy write
constexpr int kMaxSessions = 99;
constexpr int kPregapProbes = 32;  // positions asked while searching a track's index 0

// Runs an export body, catching everything.
template <class F>
int guarded(DrvContext* ctx, F&& body) {
    if (ctx == nullptr) return DRV_ERR_INVALID;
    try {
        return body(*ctx);
    } catch (const std::bad_alloc&) {
        return DRV_ERR_NO_MEMORY;
    } catch (...) {
        return DRV_ERR_INTERNAL;
    }
}

}  // namespace tarrow

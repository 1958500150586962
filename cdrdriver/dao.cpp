// Disc-at-once writing: the cue sheet, the session set-up with an optional
// CD-TEXT lead-in, and the streaming exports.
#include <chrono>
#include <thread>

#include "cdrdriver/internal.h"
#include "platform/fault_injection.h"

namespace tarrow {

namespace {

namespace cue = protocol::cue;

bool isCdu948(char model) { return model != '0' && model != '4'; }

// Appends one 8-byte entry carrying a start time in BCD. Returns false when
// the time does not fit a cue sheet (before 00:00:00 or past 99:59:74).
bool timedEntry(std::vector<unsigned char>& s, int ctlAdr, int track, int index, int form, int64_t address) {
    // The bounds are 00:00:00 and 99:59:74 counted from block -150: 99*4500 + 59*75 + 74 = 449999
    // frames, less 150, gives 449849. The check runs on the 64-bit value before the int32 cast, so
    // a large running total is rejected rather than wrapped.
    if (address < -150 || address > 449849) return false;
    Msf msf{};
    // A failed conversion also rejects the entry; nothing has been appended yet, so the sheet
    // keeps only the entries added before this one.
    if (blocksToMsf(int32(address), true, msf) != 0) return false;
    // Zero-initialised, so every byte of the entry that is not set below stays 0.
    unsigned char e[cue::kEntrySize] = {};
    e[cue::kControlAdr] = (unsigned char)ctlAdr;
    e[cue::kTrack] = (unsigned char)track;
    e[cue::kIndex] = (unsigned char)index;
    e[cue::kDataForm] = (unsigned char)form;
    // Each time field is sent as BCD: for example 02:03:04 is sent as 0x02, 0x03, 0x04.
    e[cue::kMinutes] = toBcd(msf.minutes);
    e[cue::kSeconds] = toBcd(msf.seconds);
    e[cue::kFrames] = toBcd(msf.frames);
    s.insert(s.end(), e, e + cue::kEntrySize);
    return true;
}

// Mode 1 and 2 tracks get the data control value, and pre-emphasis is considered only for the
// others. The copy bit is added in both cases: an audio track with both flags gets
// kControlPreEmphasis + kControlCopy.
int trackControl(const DrvTrackEntry& t) {
    int control = 0;
    if (t.mode == 1 || t.mode == 2) {
        control = cue::kControlData;
    } else if (t.flags & DRV_TRACK_PREEMPHASIS) {
        control = cue::kControlPreEmphasis;
    }
    if (t.flags & DRV_TRACK_COPY) control += cue::kControlCopy;
    return control;
}

// The raw form is chosen only when the host sends whole raw sectors (kRawSectorSize bytes); any
// other block size gets the plain mode 1 or mode 2 form. A mode other than 0, 1 or 2 gets
// kFormNone.
int dataForm(const DrvTrackEntry& t) {
    switch (t.mode) {
    case 0: return cue::kFormAudio;
    case 1: return t.hostBlockSize == protocol::kRawSectorSize ? cue::kFormMode1Raw : cue::kFormMode1;
    case 2: return t.hostBlockSize == protocol::kRawSectorSize ? cue::kFormMode2Raw : cue::kFormMode2;
    default: return cue::kFormNone;
    }
}

}  // namespace

// The sheet is laid out in this order: a lead-in entry, then for each track an optional index 0
// entry and an index 1 entry, then the lead-out, then MCN and ISRC entries when the model calls
// for them. On an error the entries appended so far stay in `sheet`.
int buildCueSheet(const DrvContext& ctx, bool cdTextLeadIn, std::vector<unsigned char>& sheet) {
    sheet.clear();
    const int count = ctx.trackCount;
    if (count <= 0 || ctx.tracks == nullptr) return DRV_ERR_INVALID;
    // Every track number must fit 1 to 99. For example, a first number of 98 with 3 tracks would
    // end at 100 and is refused.
    const int firstNumber = ctx.firstTrackNumber & 0xFF;
    if (firstNumber < 1 || firstNumber + count - 1 > 99) return DRV_ERR_INVALID;
    const bool vendorCodes = isCdu948(modelDigit(ctx));
    // The sheet in memory: at most three entries per track plus the lead-in
    // and lead-out ones.
    if (platform::fault::allocationFails()) return DRV_ERR_NO_MEMORY;
    // The reservation only sizes the buffer up front; the inserts below can still grow the vector.
    try {
        sheet.reserve((size_t(count) * 3 + 2) * cue::kEntrySize);
    } catch (const std::bad_alloc&) {
        return DRV_ERR_NO_MEMORY;
    }

    // Running addresses start at -150, which is 00:00:00. With a pregap of 150, track 1 gets index
    // 0 at 00:00:00 and index 1 at 00:02:00; with no pregap, index 1 itself is 00:00:00.
    int64_t running = -150;
    // The lead-in entry's data form tells the drive whether CD-TEXT follows in the lead-in.
    if (!timedEntry(sheet, cue::kAdrPosition, cue::kLeadIn, 0, cdTextLeadIn ? cue::kFormLeadInText : cue::kFormNone,
                    running))
        return DRV_ERR_INVALID;
    for (int i = 0; i < count; ++i) {
        const DrvTrackEntry& t = ctx.tracks[i];
        // Track numbers go out in BCD: track 12 is sent as 0x12.
        const int number = toBcd(firstNumber + i);
        const int ctl = trackControl(t) | cue::kAdrPosition;
        // Both pregap parts are summed in 64 bits. An index 0 entry is written only when the sum
        // is non-zero, and index 1 then starts that many blocks later.
        const int64_t pregap = int64_t(t.pregap1) + t.pregap2;
        if (pregap != 0) {
            if (!timedEntry(sheet, ctl, number, 0, cue::kFormNone, running)) return DRV_ERR_INVALID;
            running += pregap;
        }
        if (!timedEntry(sheet, ctl, number, 1, dataForm(t), running)) return DRV_ERR_INVALID;
        // Advancing by the track's two length fields makes the next track, or the lead-out after
        // the last one, start where this track ends.
        running += int64_t(t.length1) + t.length2;
    }
    if (!timedEntry(sheet, cue::kAdrPosition, cue::kLeadOut, 1, cue::kFormNone, running)) return DRV_ERR_INVALID;

    // MCN characters 0 to 11 are packed in pairs into six bytes with packDigits. The low four bits
    // of character 12 go into the high nibble of the seventh byte.
    if (vendorCodes && ctx.mcn[0] != 0) {
        const char* d = ctx.mcn;
        unsigned char e[cue::kEntrySize] = {cue::kAdrMcn};
        for (int i = 0; i < 6; ++i) e[cue::kMcnDigits + i] = packDigits(d[2 * i], d[2 * i + 1]);
        e[cue::kMcnDigits + 6] = (unsigned char)((d[12] & 0x0F) << 4);
        sheet.insert(sheet.end(), e, e + cue::kEntrySize);
    }
    // A track with an empty ISRC gets no entries. Any other track gets two: the first carries
    // characters 0 to 4 as they are, and the second carries characters 5 to 10 packed in pairs,
    // plus character 11 in the high nibble of its fourth digit byte.
    if (vendorCodes) {
        for (int i = 0; i < count; ++i) {
            const char* s = ctx.tracks[i].isrc;
            if (s[0] == 0) continue;
            const unsigned char number = toBcd(firstNumber + i);
            unsigned char first[cue::kEntrySize] = {cue::kAdrIsrc, number};
            std::memcpy(first + cue::kIsrcText, s, 5);
            unsigned char second[cue::kEntrySize] = {cue::kAdrIsrc, number};
            for (int i = 0; i < 3; ++i) second[cue::kIsrcDigits + i] = packDigits(s[5 + 2 * i], s[6 + 2 * i]);
            second[cue::kIsrcDigits + 3] = (unsigned char)((s[11] & 0x0F) << 4);
            sheet.insert(sheet.end(), first, first + cue::kEntrySize);
            sheet.insert(sheet.end(), second, second + cue::kEntrySize);
        }
    }
    return DRV_OK;
}

namespace {

// Four pack slots fill one subcode frame, so a chunk of kLeadInChunk frames holds 4 * kLeadInChunk
// packs.
constexpr ulong32 kPackSize = protocol::kLeadInSlotSize;
constexpr ulong32 kLeadInChunk = 32;  // subcode frames per write
constexpr ulong32 kSubcodeFrame = protocol::kSubcodeFrameSize;
namespace vendor_block = protocol::vendor_block;

// This is a read-modify-write of the vendor page. A failed read sends nothing. Otherwise the
// leading kClearedHead bytes are zeroed, the mode byte is set to disc-at-once, and the whole block
// is written back.
int vendorParameterBlock(DrvContext& ctx) {
    unsigned char block[vendor_block::kSize] = {};
    int r = cmdVendorPageRead(ctx, block, vendor_block::kSize);
    if (r != 0) return r;
    std::memset(block, 0, vendor_block::kClearedHead);
    block[vendor_block::kMode] = vendor_block::kDiscAtOnce;
    return cmdVendorPageWrite(ctx, block, vendor_block::kSize);
}

// Lead-in CD-TEXT: the host's packs repeated in turn, four to a 96-byte
// subcode frame, 32 frames per write, for the whole lead-in.
int writeLeadIn(DrvContext& ctx) {
    unsigned char list[kDiscPageLength];
    int r = readDiscPage(ctx, list);
    if (r != 0) return r;
    const int l = disc_page::kLeadInStart;
    // The lead-in start is taken from the disc page as MSF and converted to a block count.
    const int64_t start = msfToBlocks(pageByte(list, l), pageByte(list, l + 1), pageByte(list, l + 2));
    // 450000 frames is 100:00:00 (100*60*75), so the lead-in runs from its start up to that point.
    // For a start of 97:30:00 (438750), 11250 frames remain.
    int64_t remaining = 450000 - start;
    unsigned char* work = static_cast<unsigned char*>(ctx.workBuffer);
    std::memset(work, 0, ctx.workBufferSize);
    // The pack index carries over between writes, so the packs keep cycling instead of restarting
    // at each chunk. The modulo relies on the non-zero pack count checked in startSessionDO.
    ulong32 next = 0;
    while (remaining > 0) {
        // The last write takes whatever is left: 11250 frames make 351 writes of 32 frames and one
        // of 18.
        const ulong32 frames = remaining < kLeadInChunk ? ulong32(remaining) : kLeadInChunk;
        for (ulong32 slot = 0; slot < frames * 4; ++slot) {
            std::memcpy(work + slot * kPackSize, ctx.cdTextPacks + next * kPackSize, kPackSize);
            next = (next + 1) % ctx.cdTextPackCount;
        }
        // Each write sends frames * kSubcodeFrame bytes; startSessionDO sets the request's block
        // length to the subcode frame size around this call.
        r = cmdWrite(ctx, frames * kSubcodeFrame, work);
        if (r != 0) return r;
        remaining -= frames;
    }
    return 0;
}

int startSessionDO(DrvContext& ctx) {
    // A session can start only from idle. The CD-TEXT inputs and the cue sheet are checked before
    // the state changes, so a refusal here leaves the writer idle.
    if (ctx.writerState != DRV_STATE_IDLE) return DRV_ERR_SEQUENCE;
    const bool cdText = ctx.cdTextLeadIn != 0;
    // The work buffer must hold one whole chunk of kLeadInChunk subcode frames.
    if (cdText && (ctx.cdTextPackCount == 0 || ctx.cdTextPacks == nullptr || ctx.workBuffer == nullptr ||
                   ctx.workBufferSize < kLeadInChunk * kSubcodeFrame))
        return DRV_ERR_INVALID;
    std::vector<unsigned char> sheet;
    int r = buildCueSheet(ctx, cdText, sheet);
    if (r != 0) return r;

    // From here on, a failing drive command returns with the state already set to
    // DRV_STATE_SESSION. The index and number start at the first track, and DrvS3WriteNewTrackDO
    // advances both after each track end.
    ctx.writerState = DRV_STATE_SESSION;
    ctx.trackIndex = 0;
    ctx.trackNumber = 1;

    r = setBlockLength(ctx, protocol::kRawSectorSize);
    if (r != 0) return r;
    r = setSpeed(ctx, ctx.speed);
    if (r != 0) return r;

    unsigned char disc[kDiscPageLength];
    r = readDiscPage(ctx, disc);
    if (r != 0) return r;
    // The disc page is sensed and then sent back with its writing byte and byte 19 cleared.
    prepareListForSelect(disc, true);
    pageByte(disc, disc_page::kWriting) = 0;
    pageByte(disc, disc_page::kByte19) = 0;
    r = cmdModeSelect(ctx, 0, disc, kDiscPageLength);
    if (r != 0) return r;

    // The vendor block is written when CD-TEXT is requested or when the model is anything other
    // than '0' or '4'.
    if (cdText || isCdu948(modelDigit(ctx))) {
        r = vendorParameterBlock(ctx);
        if (r != 0) return r;
    }

    unsigned char write[kWritePageLength] = {};
    r = cmdModeSense(ctx, mode::kWritePage, write, kWritePageLength);
    if (r != 0) return r;
    // The mode data length is zeroed before the page is sent back, as MODE SELECT expects; the
    // medium type and bytes 2 and 5 of the page are zeroed too.
    write[mode::kDataLength] = 0;
    write[mode::kMediumType] = 0;
    pageByte(write, write_page::kByte2) = 0;
    // Test writing is switched on only when testWrite is exactly 1.
    pageByte(write, write_page::kTestWrite) = ctx.testWrite == 1 ? write_page::kTestWriteOn : 0;
    pageByte(write, write_page::kByte5) = 0;
    r = cmdModeSelect(ctx, 0, write, kWritePageLength);
    if (r != 0) return r;

    r = cmdCueSheet(ctx, ulong32(sheet.size()), sheet.data());
    // Without CD-TEXT the session is ready once the cue sheet is accepted.
    if (r != 0 || !cdText) return r;

    ctx.request.blockLength = (ushort16)kSubcodeFrame;
    r = writeLeadIn(ctx);
    // The block length is set back to the raw sector size whether or not the lead-in succeeded,
    // because writeContinueDO sizes its writes by it.
    ctx.request.blockLength = protocol::kRawSectorSize;
    return r;
}

bool senseIsBusy(const DrvContext& ctx) {
    namespace sense = protocol::sense;
    const unsigned char* s = ctx.request.sense;
    // True only for a unit attention key with the drive-busy ASC and an ASCQ of 0; a missing sense
    // buffer counts as not busy.
    return s != nullptr && (s[sense::kKey] & sense::kKeyMask) == sense::kUnitAttention &&
           s[sense::kAsc] == sense::kAscDriveBusy && s[sense::kAscq] == 0x00;
}

int writeContinueDO(DrvContext& ctx, ushort16 blocks, const void* data) {
    // Writing is allowed only after DrvS3WriteNewTrackDO or after an earlier write. The state
    // moves to DATA, which DrvS3EndTrackDO requires.
    if (ctx.writerState != DRV_STATE_TRACK && ctx.writerState != DRV_STATE_DATA) return DRV_ERR_SEQUENCE;
    // Disc-at-once sends every block as it comes, 2352 bytes (no conversion):
    // a track whose host blocks are shorter is refused before anything is
    // sent, rather than have the transport read past each host block.
    const DrvTrackEntry* e = entryAt(ctx, ctx.trackIndex);
    // For example, a track with 2048-byte host blocks is refused here while the block length is
    // 2352. When there is no entry for the current index, no check is made.
    if (e != nullptr && e->hostBlockSize < ctx.request.blockLength) return DRV_ERR_INVALID;
    ctx.writerState = DRV_STATE_DATA;
    // The count is at most 65535 blocks, each of the current block length.
    const ulong32 bytes = ulong32(blocks) * ctx.request.blockLength;
    int r = cmdWrite(ctx, bytes, data);
    // Any failure other than the busy sense is returned as it is.
    if (r == 0 || !senseIsBusy(ctx)) return r;
    // The drive is still taking the previous data: wait for it, bounded.
    for (int attempt = 0; attempt < kBusyWaitLimit; ++attempt) {
        if (cmdTestReady(ctx) == 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return DRV_ERR_TIMEOUT;
}

}  // namespace

}  // namespace tarrow

using namespace tarrow;

extern "C" {

// The DAO calls go in this order: StartSession, then for each track NewTrack, one or more
// WriteContinue and EndTrack, then EndSession. Each runs through guarded with the context.
PLATFORM_EXPORT int DrvS3StartSessionDO(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return startSessionDO(c); });
}

PLATFORM_EXPORT int DrvS3WriteNewTrackDO(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) {
        // The first track follows the session start directly. Every later one follows a track end,
        // which advances the track number and index.
        if (c.writerState != DRV_STATE_SESSION && c.writerState != DRV_STATE_TRACK_END) return int(DRV_ERR_SEQUENCE);
        if (c.writerState == DRV_STATE_TRACK_END) {
            c.trackNumber += 1;
            c.trackIndex += 1;
        }
        c.writerState = DRV_STATE_TRACK;
        return 0;
    });
}

PLATFORM_EXPORT int DrvS3WriteContinueDO(DrvContext* ctx, ushort16 blocks, void* data) {
    return guarded(ctx, [&](DrvContext& c) { return writeContinueDO(c, blocks, data); });
}

PLATFORM_EXPORT int DrvS3EndTrackDO(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) {
        // A track can end only after at least one block has been written to it.
        if (c.writerState != DRV_STATE_DATA) return int(DRV_ERR_SEQUENCE);
        c.writerState = DRV_STATE_TRACK_END;
        return 0;
    });
}

PLATFORM_EXPORT int DrvS3EndSessionDO(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) {
        // Ending the session only changes the state: no command is sent to the drive.
        if (c.writerState != DRV_STATE_TRACK_END) return int(DRV_ERR_SEQUENCE);
        c.writerState = DRV_STATE_SESSION_END;
        return 0;
    });
}

}  // extern "C"

// Disc-at-once writing: the cue sheet, the session set-up with an optional
// CD-TEXT lead-in, and the streaming exports.
#include <chrono>
#include <thread>

#include "cdrdriver/internal.h"
#include "platform/fault_injection.h"

namespace tarrow {

namespace {

bool isCdu948(char model) { return model != '0' && model != '4'; }

// Appends one 8-byte entry carrying a start time in BCD. Returns false when
// the time does not fit a cue sheet (before 00:00:00 or past 99:59:74).
bool timedEntry(std::vector<unsigned char>& s, int ctlAdr, int track, int index, int form, int64_t address) {
    if (address < -150 || address > 449849) return false;
    Msf msf{};
    if (blocksToMsf(int32(address), true, msf) != 0) return false;
    const unsigned char e[8] = {
        (unsigned char)ctlAdr, (unsigned char)track, (unsigned char)index, (unsigned char)form, 0,
        toBcd(msf.minutes),    toBcd(msf.seconds),   toBcd(msf.frames)};
    s.insert(s.end(), e, e + 8);
    return true;
}

int trackControl(const DrvTrackEntry& t) {
    int control = 0;
    if (t.mode == 1 || t.mode == 2) {
        control = 0x40;
    } else if (t.flags & DRV_TRACK_PREEMPHASIS) {
        control = 0x10;
    }
    if (t.flags & DRV_TRACK_COPY) control += 0x20;
    return control;
}

int dataForm(const DrvTrackEntry& t) {
    switch (t.mode) {
    case 0: return 0x01;
    case 1: return t.hostBlockSize == 2352 ? 0x11 : 0x10;
    case 2: return t.hostBlockSize == 2352 ? 0x21 : 0x20;
    default: return 0x00;
    }
}

}  // namespace

int buildCueSheet(const DrvContext& ctx, bool cdTextLeadIn, std::vector<unsigned char>& sheet) {
    sheet.clear();
    const int count = ctx.trackCount;
    if (count <= 0 || ctx.tracks == nullptr) return DRV_ERR_INVALID;
    const int firstNumber = ctx.firstTrackNumber & 0xFF;
    if (firstNumber < 1 || firstNumber + count - 1 > 99) return DRV_ERR_INVALID;
    const bool vendorCodes = isCdu948(modelDigit(ctx));
    // The sheet in memory: at most three entries per track plus the lead-in
    // and lead-out ones.
    if (platform::fault::AllocationFails()) return DRV_ERR_NO_MEMORY;
    try {
        sheet.reserve((size_t(count) * 3 + 2) * 8);
    } catch (const std::bad_alloc&) {
        return DRV_ERR_NO_MEMORY;
    }

    int64_t running = -150;
    if (!timedEntry(sheet, 0x01, 0x00, 0, cdTextLeadIn ? 0xC0 : 0x00, running)) return DRV_ERR_INVALID;
    for (int i = 0; i < count; ++i) {
        const DrvTrackEntry& t = ctx.tracks[i];
        const int number = toBcd(firstNumber + i);
        const int ctl = trackControl(t) | 0x01;
        const int64_t pregap = int64_t(t.pregap1) + t.pregap2;
        if (pregap != 0) {
            if (!timedEntry(sheet, ctl, number, 0, 0x00, running)) return DRV_ERR_INVALID;
            running += pregap;
        }
        if (!timedEntry(sheet, ctl, number, 1, dataForm(t), running)) return DRV_ERR_INVALID;
        running += int64_t(t.length1) + t.length2;
    }
    if (!timedEntry(sheet, 0x01, 0xAA, 1, 0x00, running)) return DRV_ERR_INVALID;

    if (vendorCodes && ctx.mcn[0] != 0) {
        const char* d = ctx.mcn;
        const unsigned char e[8] = {0x02,
                                    packDigits(d[0], d[1]),
                                    packDigits(d[2], d[3]),
                                    packDigits(d[4], d[5]),
                                    packDigits(d[6], d[7]),
                                    packDigits(d[8], d[9]),
                                    packDigits(d[10], d[11]),
                                    (unsigned char)((d[12] & 0x0F) << 4)};
        sheet.insert(sheet.end(), e, e + 8);
    }
    if (vendorCodes) {
        for (int i = 0; i < count; ++i) {
            const char* s = ctx.tracks[i].isrc;
            if (s[0] == 0) continue;
            const unsigned char number = toBcd(firstNumber + i);
            const unsigned char first[8] = {0x03,
                                            number,
                                            0,
                                            (unsigned char)s[0],
                                            (unsigned char)s[1],
                                            (unsigned char)s[2],
                                            (unsigned char)s[3],
                                            (unsigned char)s[4]};
            const unsigned char second[8] = {0x03,
                                             number,
                                             0,
                                             0,
                                             packDigits(s[5], s[6]),
                                             packDigits(s[7], s[8]),
                                             packDigits(s[9], s[10]),
                                             (unsigned char)((s[11] & 0x0F) << 4)};
            sheet.insert(sheet.end(), first, first + 8);
            sheet.insert(sheet.end(), second, second + 8);
        }
    }
    return DRV_OK;
}

namespace {

constexpr ulong32 kPackSize = 24;
constexpr ulong32 kLeadInChunk = 32;   // subcode frames per write
constexpr ulong32 kSubcodeFrame = 96;  // bytes of subcode per frame
constexpr ulong32 kVendorBlockLength = 52;

int vendorParameterBlock(DrvContext& ctx) {
    unsigned char block[kVendorBlockLength] = {};
    int r = cmdVendorPageRead(ctx, block, kVendorBlockLength);
    if (r != 0) return r;
    std::memset(block, 0, 16);
    block[1] = 0x32;
    return cmdVendorPageWrite(ctx, block, kVendorBlockLength);
}

// Lead-in CD-TEXT: the host's packs repeated in turn, four to a 96-byte
// subcode frame, 32 frames per write, for the whole lead-in.
int writeLeadIn(DrvContext& ctx) {
    unsigned char list[kDiscPageLength];
    int r = readDiscPage(ctx, list);
    if (r != 0) return r;
    const int64_t start = int64_t(pageByte(list, 25)) * 4500 + pageByte(list, 26) * 75 + pageByte(list, 27);
    int64_t remaining = 450000 - start;
    unsigned char* work = static_cast<unsigned char*>(ctx.workBuffer);
    std::memset(work, 0, ctx.workBufferSize);
    ulong32 next = 0;
    while (remaining > 0) {
        const ulong32 frames = remaining < kLeadInChunk ? ulong32(remaining) : kLeadInChunk;
        for (ulong32 slot = 0; slot < frames * 4; ++slot) {
            std::memcpy(work + slot * kPackSize, ctx.cdTextPacks + next * kPackSize, kPackSize);
            next = (next + 1) % ctx.cdTextPackCount;
        }
        r = cmdWrite(ctx, frames * kSubcodeFrame, work);
        if (r != 0) return r;
        remaining -= frames;
    }
    return 0;
}

int startSessionDO(DrvContext& ctx) {
    if (ctx.writerState != DRV_STATE_IDLE) return DRV_ERR_SEQUENCE;
    const bool cdText = ctx.cdTextLeadIn != 0;
    if (cdText && (ctx.cdTextPackCount == 0 || ctx.cdTextPacks == nullptr || ctx.workBuffer == nullptr ||
                   ctx.workBufferSize < kLeadInChunk * kSubcodeFrame))
        return DRV_ERR_INVALID;
    std::vector<unsigned char> sheet;
    int r = buildCueSheet(ctx, cdText, sheet);
    if (r != 0) return r;

    ctx.writerState = DRV_STATE_SESSION;
    ctx.trackIndex = 0;
    ctx.trackNumber = 1;

    r = setBlockLength(ctx, 2352);
    if (r != 0) return r;
    r = setSpeed(ctx, ctx.speed);
    if (r != 0) return r;

    unsigned char disc[kDiscPageLength];
    r = readDiscPage(ctx, disc);
    if (r != 0) return r;
    prepareListForSelect(disc, true);
    pageByte(disc, 2) = 0;
    pageByte(disc, 19) = 0;
    r = cmdModeSelect(ctx, 0, disc, kDiscPageLength);
    if (r != 0) return r;

    if (cdText || isCdu948(modelDigit(ctx))) {
        r = vendorParameterBlock(ctx);
        if (r != 0) return r;
    }

    unsigned char write[kWritePageLength] = {};
    r = cmdModeSense(ctx, 0x20, write, kWritePageLength);
    if (r != 0) return r;
    write[0] = 0;
    write[2] = 0;
    pageByte(write, 2) = 0;
    pageByte(write, 3) = ctx.testWrite == 1 ? 2 : 0;
    pageByte(write, 5) = 0;
    r = cmdModeSelect(ctx, 0, write, kWritePageLength);
    if (r != 0) return r;

    r = cmdCueSheet(ctx, ulong32(sheet.size()), sheet.data());
    if (r != 0 || !cdText) return r;

    ctx.request.blockLength = (ushort16)kSubcodeFrame;
    r = writeLeadIn(ctx);
    ctx.request.blockLength = 2352;
    return r;
}

bool senseIsBusy(const DrvContext& ctx) {
    const unsigned char* s = ctx.request.sense;
    return s != nullptr && (s[2] & 0x0F) == 6 && s[12] == 0x80 && s[13] == 0x00;
}

int writeContinueDO(DrvContext& ctx, ushort16 blocks, const void* data) {
    if (ctx.writerState != DRV_STATE_TRACK && ctx.writerState != DRV_STATE_DATA) return DRV_ERR_SEQUENCE;
    // Disc-at-once sends every block as it comes, 2352 bytes (no conversion):
    // a track whose host blocks are shorter is refused before anything is
    // sent, rather than have the transport read past each host block.
    const DrvTrackEntry* e = entryAt(ctx, ctx.trackIndex);
    if (e != nullptr && e->hostBlockSize < ctx.request.blockLength) return DRV_ERR_INVALID;
    ctx.writerState = DRV_STATE_DATA;
    const ulong32 bytes = ulong32(blocks) * ctx.request.blockLength;
    int r = cmdWrite(ctx, bytes, data);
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

PLATFORM_EXPORT int DrvS3StartSessionDO(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return startSessionDO(c); });
}

PLATFORM_EXPORT int DrvS3WriteNewTrackDO(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) {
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
        if (c.writerState != DRV_STATE_DATA) return int(DRV_ERR_SEQUENCE);
        c.writerState = DRV_STATE_TRACK_END;
        return 0;
    });
}

PLATFORM_EXPORT int DrvS3EndSessionDO(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) {
        if (c.writerState != DRV_STATE_TRACK_END) return int(DRV_ERR_SEQUENCE);
        c.writerState = DRV_STATE_SESSION_END;
        return 0;
    });
}

}  // extern "C"

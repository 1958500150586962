// Track-at-once writing: writer states, session and track set-up through the
// vendor mode pages, sector conversion, closing, verification, speed, recovery.
#include "cdrdriver/internal.h"

namespace tarrow {

// Maps the host's speed to the page 0x31 code. Speeds 1 and 2 give 0 and 1 on every model. Outside
// session start, model '0' gets 1 for any other speed and model '4' gets 3. Otherwise 8 gives 3
// and everything else gives 0xFF. For example, speed 8 on model '0' gives 1 from setSpeed but 3 at
// session start.
int speedCode(char model, int speed, bool sessionStartRow) {
    if (speed == 1) return 0;
    if (speed == 2) return 1;
    if (!sessionStartRow && model == '0') return 1;
    if (speed == 8) return 3;
    if (!sessionStartRow && model == '4') return 3;
    return 0xFF;
}

int setSpeed(DrvContext& ctx, int speed) { return writeSpeedCode(ctx, speedCode(modelDigit(ctx), speed, false)); }

namespace {

// Only modes 0, 1 and 2 are valid: audio, mode 1 and mode 2.
bool validMode(int mode) { return mode >= 0 && mode <= 2; }

// Bytes per block as written to disc: 2352 for audio, 2048 for mode 1 and 2336 for mode 2.
ulong32 writtenBlockLength(int mode) { return mode == 0 ? 2352 : (mode == 1 ? 2048 : 2336); }

// Page 0x22 before a session and before every track: disc type on a blank
// disc, track selector = last track, byte 19 cleared.
int writeParameters(DrvContext& ctx) {
    unsigned char list[kDiscPageLength];
    int r = readDiscPage(ctx, list);
    if (r != 0) return r;
    prepareListForSelect(list, true);
    // Only a blank disc has its type chosen. On an appendable or closed disc the drive's own bytes
    // 2 and 3 are kept.
    if (discStatus(list) == disc_page::kBlank) {
        pageByte(list, disc_page::kWriting) = disc_page::kChooseDiscType;
        unsigned char& type = pageByte(list, disc_page::kDiscType);
        switch (ctx.discType) {
        case 0:
        case 5: type = disc_page::kTypeCdDa; break;
        case 3: type = disc_page::kTypeCdI; break;
        case 4:
        case 6: type = disc_page::kTypeCdRomXa; break;
        default: break;  // 1, 2 and unknown values keep the drive's byte
        }
    }
    pageByte(list, disc_page::kByte19) = 0;
    // Page 0x23 then describes the disc's last track, which writeNewTrack reads and changes next.
    pageByte(list, disc_page::kTrackSelector) = pageByte(list, disc_page::kLastTrack);
    return cmdModeSelect(ctx, 0, list, kDiscPageLength);
}

// Allowed only from IDLE. The state becomes SESSION before any command is sent, so a failure later
// in this function leaves the writer in SESSION for recover or the next call to deal with.
// trackIndex restarts at 0 for the first table entry.
int startSession(DrvContext& ctx) {
    if (ctx.writerState != DRV_STATE_IDLE) return DRV_ERR_SEQUENCE;
    ctx.writerState = DRV_STATE_SESSION;
    ctx.trackIndex = 0;

    unsigned char list[kWritePageLength] = {};
    int r = cmdModeSense(ctx, mode::kWritePage, list, kWritePageLength);
    if (r != 0) return r;
    const unsigned char wanted = ctx.testWrite == 1 ? write_page::kTestWriteOn : 0;
    // Page 0x20 is sent back only when its test-write byte differs from the one wanted.
    if (pageByte(list, write_page::kTestWrite) != wanted) {
        // The mode data length and medium type are sent as 0 when the list goes back with MODE
        // SELECT.
        list[mode::kDataLength] = 0;
        list[mode::kMediumType] = 0;
        pageByte(list, write_page::kTestWrite) = wanted;
        r = cmdModeSelect(ctx, 0, list, kWritePageLength);
        if (r != 0) return r;
    }

    short16 tracks = 0;
    r = numTrack(ctx, tracks);
    if (r != 0) return r;
    // The next track continues the disc's numbering; a disc that already holds 3 tracks gets track
    // 4.
    ctx.trackNumber = tracks + 1;

    // Page 0x22 comes before the speed page. The speed code is worked out with sessionStartRow
    // true, so models '0' and '4' follow the general speed mapping here.
    r = writeParameters(ctx);
    if (r != 0) return r;
    return writeSpeedCode(ctx, speedCode(modelDigit(ctx), ctx.speed, true));
}

// From SESSION the entry at trackIndex is used as it stands; from TRACK_END the next entry is used
// and trackNumber advances by one. A missing entry or a bad mode is rejected before any state
// changes, so the call can be repeated.
int writeNewTrack(DrvContext& ctx) {
    const int state = ctx.writerState;
    if (state != DRV_STATE_SESSION && state != DRV_STATE_TRACK_END) return DRV_ERR_SEQUENCE;
    const int index = state == DRV_STATE_TRACK_END ? ctx.trackIndex + 1 : ctx.trackIndex;
    const DrvTrackEntry* e = entryAt(ctx, index);
    if (e == nullptr || !validMode(e->mode)) return DRV_ERR_INVALID;
    if (state == DRV_STATE_TRACK_END) {
        ctx.trackNumber += 1;
        ctx.trackIndex = (short16)index;
    }
    ctx.writerState = DRV_STATE_TRACK;
    // The track length is the sum of the entry's two length parts, in blocks.
    ctx.trackLength = e->length1 + e->length2;

    int r = writeParameters(ctx);
    if (r != 0) return r;

    unsigned char list[kTrackPageLength];
    // When the track page cannot be read, its data type is left as the drive has it and only the
    // block length is set.
    if (readTrackPage(ctx, list) == 0) {
        prepareListForSelect(list, true);
        unsigned char code;
        if (e->mode == 1) {
            code = track_page::kMode1;
        } else if (e->mode == 2) {
            code = track_page::kMode2Form;
        } else {
            code = (e->flags & DRV_TRACK_PREEMPHASIS) ? track_page::kAudioPreEmphasis : track_page::kAudio;
        }
        // The copy bits sit in bits 7-6, above the 6-bit data type code; for example mode 1 with
        // copy permitted gives 0x10 | 0x80 = 0x90.
        code |= (e->flags & DRV_TRACK_COPY) ? track_page::kCopyPermitted : track_page::kCopyProhibited;
        pageByte(list, track_page::kDataType) = code;
        pageByte(list, track_page::kPacket) = 0;
        r = cmdModeSelect(ctx, 0, list, kTrackPageLength);
        if (r != 0) return r;
    }
    return setBlockLength(ctx, writtenBlockLength(e->mode));
}

// Accepts only TRACK or DATA states. All checks run before anything is sent, so a rejected call
// leaves the state and the drive unchanged.
int writeContinue(DrvContext& ctx, ushort16 blocks, const void* data) {
    const int state = ctx.writerState;
    if (state != DRV_STATE_TRACK && state != DRV_STATE_DATA) return DRV_ERR_SEQUENCE;
    const DrvTrackEntry* e = entryAt(ctx, ctx.trackIndex);
    if (e == nullptr || !validMode(e->mode)) return DRV_ERR_INVALID;

    // Sector conversion for data tracks whose host blocks differ from the
    // written blocks; checked before anything is sent.
    const ulong32 written = writtenBlockLength(e->mode);
    const ulong32 host = e->hostBlockSize;
    const bool convert = e->mode != 0 && host != written;
    // Audio has no conversion: a host block shorter than the 2352-byte sector
    // would have the transport read past each of the host's blocks.
    if (!convert && host < written) return DRV_ERR_INVALID;
    if (convert) {
        if (data == nullptr && blocks != 0) return DRV_ERR_INVALID;
        // Raw host blocks must hold 16 header bytes plus a written block;
        // short host blocks must fit behind the 16 header bytes.
        if (host > written ? host < written + 16 : host + 16 > written) return DRV_ERR_INVALID;
        if (ctx.workBuffer == nullptr || ctx.workBufferSize < ulong32(blocks) * written) return DRV_ERR_INVALID;
    }

    // Only the first call of a track sends WRITE START, and the state moves to DATA before it, so
    // WRITE START is never repeated within the track.
    if (state == DRV_STATE_TRACK) {
        ctx.writerState = DRV_STATE_DATA;
        int r = cmdWriteStart(ctx, 0);
        if (r != 0) return r;
    }
    // The byte count uses the block length writeNewTrack set, which is the written length, so
    // converted blocks are counted at their disc size.
    const ulong32 bytes = ulong32(blocks) * ctx.request.blockLength;
    const void* out = data;
    if (convert) {
        const unsigned char* src = static_cast<const unsigned char*>(data);
        unsigned char* dst = static_cast<unsigned char*>(ctx.workBuffer);
        for (ulong32 i = 0; i < blocks; ++i) {
            unsigned char* w = dst + i * written;
            const unsigned char* h = src + i * host;
            if (host > written) {
                std::memcpy(w, h + 16, written);
            } else {
                std::memset(w, 0, written);
                std::memcpy(w + 16, h, host);
            }
        }
        out = dst;
    }
    return cmdWrite(ctx, bytes, out);
}

// In a real write a failed close is followed by CLOSE TRACK REPAIR. Its result is dropped and the
// close error is returned. The state is already TRACK_END either way.
int endTrack(DrvContext& ctx) {
    if (ctx.writerState != DRV_STATE_DATA) return DRV_ERR_SEQUENCE;
    ctx.writerState = DRV_STATE_TRACK_END;
    if (ctx.testWrite == 1) {
        // A test write leaves the track open on the drive: only wait for it.
        (void)ready(ctx);
        return 0;
    }
    int r = cmdTrackClose(ctx, 0, 0);
    if (r != 0) (void)cmdTrackCloseRepair(ctx, 0);
    return r;
}

int endSession(DrvContext& ctx) {
    if (ctx.writerState != DRV_STATE_TRACK_END) return DRV_ERR_SEQUENCE;
    ctx.writerState = DRV_STATE_SESSION_END;
    if (ctx.testWrite == 1) {
        (void)ready(ctx);
        return 0;
    }
    // Value 1 leaves the disc open for another session; 0 closes it.
    return cmdSessionClose(ctx, ctx.multiSession != 0 ? 1 : 0);
}

int verify(DrvContext& ctx, ulong32 address, ulong32 blocks) {
    // Zero blocks reads nothing and only sets raw 2352-byte blocks for the reads that follow.
    if (blocks == 0) return setBlockLength(ctx, protocol::kRawSectorSize);
    // The 64-bit product keeps a large block count from wrapping past the size check.
    if (ctx.workBuffer == nullptr || uint64_t(blocks) * ctx.request.blockLength > ctx.workBufferSize)
        return DRV_ERR_INVALID;
    return cmdDataRead(ctx, address, blocks, ctx.workBuffer);
}

// With a recovery method other than 1, the drive's RECOVER command does the work. With method 1
// the driver waits for the drive and then finishes what is open itself. In DATA it closes the
// track, ignoring that result, and then the session. In TRACK_END it closes the session. In any
// other state with a nonzero trackIndex it poses as TRACK_END so endSession accepts it. Otherwise
// nothing is sent and 0 is returned.
int recover(DrvContext& ctx) {
    if (ctx.recoveryMethod != 1) return cmdRecover(ctx);
    (void)ready(ctx);
    switch (ctx.writerState) {
    case DRV_STATE_DATA: (void)endTrack(ctx); return endSession(ctx);
    case DRV_STATE_TRACK_END: return endSession(ctx);
    default:
        if (ctx.trackIndex != 0) {
            ctx.writerState = DRV_STATE_TRACK_END;
            return endSession(ctx);
        }
        return 0;
    }
}

}  // namespace

}  // namespace tarrow

using namespace tarrow;

extern "C" {

PLATFORM_EXPORT int DrvS2StartSession(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return startSession(c); });
}

PLATFORM_EXPORT int DrvS2WriteNewTrack(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return writeNewTrack(c); });
}

PLATFORM_EXPORT int DrvS2WriteContinue(DrvContext* ctx, ushort16 blocks, void* data) {
    return guarded(ctx, [&](DrvContext& c) { return writeContinue(c, blocks, data); });
}

PLATFORM_EXPORT int DrvS2EndTrack(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return endTrack(c); });
}

PLATFORM_EXPORT int DrvS2EndSession(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return endSession(c); });
}

PLATFORM_EXPORT int DrvS2Verify(DrvContext* ctx, ulong32 address, ulong32 blocks) {
    return guarded(ctx, [&](DrvContext& c) { return verify(c, address, blocks); });
}

PLATFORM_EXPORT int DrvS3SetSpeed(DrvContext* ctx, int speed) {
    return guarded(ctx, [&](DrvContext& c) { return setSpeed(c, speed); });
}

PLATFORM_EXPORT int DrvS3Recover(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return recover(c); });
}

}  // extern "C"

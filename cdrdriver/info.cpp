// Drive, media, session and track information.
#include <algorithm>
#include <memory>

#include "cdrdriver/internal.h"
#include "platform/fault_injection.h"

namespace tarrow {

namespace {

namespace toc = protocol::toc;
namespace sub = protocol::subchannel;
// Passed as the sub-Q request bit on every sub-channel read in this file.
constexpr int kSubQ = protocol::cdb::kSubQBit;

// MCN of a sub-channel reply: its 13 characters when the valid bit is set.
// Returns true when copied.
bool copyMcn(const unsigned char* reply, char* mcn14) {
    // When the valid bit is clear, mcn14 is left untouched. Otherwise 13 characters plus a
    // terminating zero are written, so mcn14 needs 14 bytes.
    if ((reply[sub::kValid] & sub::kValidBit) == 0) return false;
    std::memcpy(mcn14, reply + sub::kCode, sub::kMcnLength);
    mcn14[sub::kMcnLength] = 0;
    return true;
}

// Returns the read's status. `copied` is false both on a failed read and on a reply whose valid
// bit is clear, and in both cases mcn14 is unchanged.
int readMcn(DrvContext& ctx, int track, char* mcn14, bool* copied = nullptr) {
    unsigned char reply[sub::kCodeLength] = {};
    int r = cmdSubChannel(ctx, reply, sizeof reply, sub::kMcn, 0, kSubQ, track);
    bool c = false;
    if (r == 0) c = copyMcn(reply, mcn14);
    if (copied) *copied = c;
    return r;
}

// ISRC of a sub-channel reply: its 12 characters when the valid bit is set.
int readIsrc(DrvContext& ctx, int track, char* isrc12) {
    unsigned char reply[sub::kCodeLength] = {};
    int r = cmdSubChannel(ctx, reply, sizeof reply, sub::kIsrc, 0, kSubQ, track);
    // Exactly 12 bytes are copied and no terminator is added. A reply whose valid bit is clear
    // leaves isrc12 unchanged and still returns 0.
    if (r == 0 && (reply[sub::kValid] & sub::kValidBit) != 0) std::memcpy(isrc12, reply + sub::kCode, sub::kIsrcLength);
    return r;
}

// TOC entry of one track (format 0: the header and one descriptor).
struct TocEntry {
    // The last track number from the TOC header; trackLength and boundBySession compare against it
    // to spot the last track.
    int lastTrack = 0;
    // The high nibble of the descriptor's ADR/control byte; control is its low nibble.
    int adr = 0;
    int control = 0;
    ulong32 start = 0;
};

// The reply has room for the header and one descriptor, so only the first descriptor from `track`
// on is decoded.
int readTocEntry(DrvContext& ctx, int track, TocEntry& e) {
    unsigned char reply[toc::kHeaderLength + toc::kDescriptorSize] = {};
    int r = cmdToc(ctx, reply, 0, track, toc::kTracks, sizeof reply);
    if (r != 0) return r;
    const unsigned char* d = reply + toc::kHeaderLength;
    e.lastTrack = reply[toc::kLast];
    e.adr = d[toc::kAdrControl] >> 4;
    e.control = d[toc::kAdrControl] & 0x0F;
    e.start = be32(d + toc::kAddress);
    return 0;
}

// Length of a track: start of the next track (or of the lead-out after the
// last one) minus its start.
int trackLength(DrvContext& ctx, int track, const TocEntry& e, ulong32& length) {
    TocEntry next;
    // After the last track, the next start is the lead-out's start. For example, a start of 0 and
    // a next start of 22500 give a length of 22500.
    int nextTrack = track >= e.lastTrack ? toc::kLeadOut : track + 1;
    int r = readTocEntry(ctx, nextTrack, next);
    if (r != 0) return r;
    length = next.start - e.start;
    return 0;
}

// Data mode of a data track from the header of its first sector, read at a
// block length of 2340 (the sector after its 12 sync bytes): 1 or 2.
int probeDataMode(DrvContext& ctx, ulong32 start, int& mode) {
    // The current block length is saved before switching to 2340. If the switch fails, nothing has
    // changed and the error is returned at once.
    ushort16 saved = 0;
    int r = getBlockLength(ctx, saved);
    if (r != 0) return r;
    r = setBlockLength(ctx, 2340);
    if (r != 0) return r;
    unsigned char sector[2340] = {};
    r = readData(ctx, start, 1, sector);
    constexpr int kModeByte = 3;  // after the three address bytes of the header
    // A mode byte of 1 gives mode 1, and any other value gives mode 2.
    if (r == 0) mode = sector[kModeByte] == 1 ? 1 : 2;
    // The saved length is restored even after a failed read. The read's error takes precedence
    // over the restore's.
    int restore = setBlockLength(ctx, saved);
    return r != 0 ? r : restore;
}

// Mode 1 maps to 1, mode 2 and mode 2 form to 2, and any other data type to 0.
int trackPageMode(const unsigned char* trackPage) {
    int code = pageByte(const_cast<unsigned char*>(trackPage), track_page::kDataType) & track_page::kTypeMask;
    if (code == track_page::kMode1) return 1;
    if (code == track_page::kMode2 || code == track_page::kMode2Form) return 2;
    return 0;
}

// Full TOC from session s on (READ TOC format 0x80): the 4-byte header, then a
// buffer of the reported data length + 2 bytes and the same read again.
// Descriptors are walked with forEachDescriptor, which never reads past the
// buffer whatever length the drive reports.
struct FullToc {
    std::unique_ptr<unsigned char[]> buf;
    // The data length does not count its own two bytes, so the buffer is that length plus 2. For
    // example, a data length of 46 gives a 48-byte buffer.
    ulong32 size = 0;
    ulong32 dataLength = 0;
    template <class F>
    void forEachDescriptor(F f) const {
        // Both bounds are needed: the reported length can exceed the buffer, and a trailing
        // partial descriptor must not be read.
        for (ulong32 off = toc::kHeaderLength; off < dataLength && off + toc::kFullDescriptorSize <= size;
             off += toc::kFullDescriptorSize)
            f(buf.get() + off);
    }
};

int readFullToc(DrvContext& ctx, int s, FullToc& toc) {
    unsigned char header[toc::kHeaderLength] = {};
    int r = cmdToc(ctx, header, 0, s, toc::kFull, sizeof header);
    if (r != 0) return r;
    toc.dataLength = be16(header + toc::kDataLength);
    toc.size = toc.dataLength + 2;
    // The allocation does not throw, and fault injection can force it to fail; either way the
    // caller gets DRV_ERR_NO_MEMORY.
    toc.buf.reset(platform::fault::allocationFails() ? nullptr : new (std::nothrow) unsigned char[toc.size]);
    if (!toc.buf) return DRV_ERR_NO_MEMORY;
    // Zeroed, so any bytes the second read does not fill read as 0 when descriptors are walked.
    std::memset(toc.buf.get(), 0, toc.size);
    return cmdToc(ctx, toc.buf.get(), 0, s, toc::kFull, toc.size);
}

// Session holding `track`, from the full TOC read once per session from the
// last one down. 0 when not found; DRV_ERR_NO_MEMORY is passed on, other read
// failures end the search quietly.
int sessionFromFullToc(DrvContext& ctx, int track, int sessions, int& session) {
    session = 0;
    // Sessions beyond kMaxSessions are never searched.
    sessions = std::min(sessions, kMaxSessions);
    for (int s = sessions; s >= 1; --s) {
        FullToc toc;
        int r = readFullToc(ctx, s, toc);
        if (r == DRV_ERR_NO_MEMORY) return r;
        // Any other read failure ends the search with session 0 and success.
        if (r != 0) return 0;
        int first = 0, last = 0;
        toc.forEachDescriptor([&](const unsigned char* d) {
            // Only this session's descriptors count, and only points 1 to 99 are tracks, so the
            // lead-in and lead-out points are skipped.
            if (d[toc::kFullSession] != s) return;
            int point = fromBcd(d[toc::kFullPoint]);
            if (point < 1 || point > 99) return;
            if (first == 0 || point < first) first = point;
            if (point > last) last = point;
        });
        // A track between the lowest and highest track point of session s belongs to it.
        if (first != 0 && track >= first && track <= last) {
            session = s;
            return 0;
        }
    }
    return 0;
}

// On a disc of several sessions, the last track of a session that is not the
// last one ends at its session's lead-out (POINT 0xA2 of the full TOC), not at
// the next track's start beyond the lead-out, lead-in and pre-gap between the
// sessions. `length` holds the next-start rule's figure and is shortened only
// when the drive reports a lead-out inside it; a failed read keeps the figure
// (DRV_ERR_NO_MEMORY is passed on).
int boundBySession(DrvContext& ctx, int track, const TocEntry& e, int sessions, ulong32& length) {
    // A single-session disc, or the last track, keeps the next-start length unchanged.
    if (sessions <= 1 || track >= e.lastTrack) return 0;
    FullToc toc;
    int r = readFullToc(ctx, 1, toc);
    if (r == DRV_ERR_NO_MEMORY) return r;
    if (r != 0) return 0;
    struct Span {
        int first = 0, last = 0;
        bool hasLeadOut = false;
        ulong32 leadOut = 0;
    };
    // The table is indexed by session number; index 0 is never filled.
    Span spans[kMaxSessions + 1];
    toc.forEachDescriptor([&](const unsigned char* d) {
        const int session = d[toc::kFullSession];
        if (session < 1 || session > kMaxSessions) return;
        Span& sp = spans[session];
        // The lead-out point is compared as stored, before any BCD decoding.
        if (d[toc::kFullPoint] == toc::kPointLeadOut) {
            const ulong32 a =
                msfToBlocks(fromBcd(d[toc::kFullPMin]), fromBcd(d[toc::kFullPSec]), fromBcd(d[toc::kFullPFrame]));
            // The MSF includes the 150-block offset: 20:00:00 is 90000 blocks, giving a lead-out
            // of 89850. An address below 150 is not taken as a lead-out, so the subtraction never
            // wraps.
            sp.hasLeadOut = a >= 150;
            sp.leadOut = a - 150;
            return;
        }
        const int point = fromBcd(d[toc::kFullPoint]);
        if (point < 1 || point > 99) return;
        if (sp.first == 0 || point < sp.first) sp.first = point;
        if (point > sp.last) sp.last = point;
    });
    // Only the first session whose track span holds the track is used.
    for (const Span& sp : spans) {
        if (sp.first == 0 || track < sp.first || track > sp.last) continue;
        // For example, a start of 1000 with a next-start length of 19000 and a session lead-out of
        // 15000 is shortened to 14000.
        if (sp.hasLeadOut && sp.leadOut > e.start && sp.leadOut - e.start < length) length = sp.leadOut - e.start;
        break;
    }
    return 0;
}

// Last readable block between start and end, searched backwards in windows of
// 13500 blocks, 20 blocks at a time (block length 2352).
ulong32 lastReadableBlock(DrvContext& ctx, ulong32 start, ulong32 end) {
    constexpr ulong32 kWindow = 13500, kChunk = 20;
    // An empty range, or a failed buffer allocation, returns `end` unchanged.
    if (end < start) return end;
    std::unique_ptr<unsigned char[]> buf(platform::fault::allocationFails()
                                             ? nullptr
                                             : new (std::nothrow) unsigned char[kChunk * protocol::kRawSectorSize]);
    if (!buf) return end;
    ulong32 hi = end;
    for (;;) {
        // Each window covers up to 13500 blocks and ends at `hi`. With a start of 0 and an end of
        // 20000, the first window is 6501 to 20000 and the next is 0 to 6500.
        const ulong32 lo = hi - start + 1 > kWindow ? hi - kWindow + 1 : start;
        bool found = false;
        ulong32 answer = 0;
        // Within a window the scan runs forward. A chunk that reads whole moves the answer to its
        // last block; a failing chunk is retried block by block, and its first unreadable block
        // ends the window with the answer at the last good block.
        for (ulong32 a = lo; a <= hi;) {
            const ulong32 n = std::min<ulong32>(kChunk, hi - a + 1);
            if (cmdProbeRead(ctx, a, n, buf.get()) == 0) {
                answer = a + n - 1;
                found = true;
            } else {
                bool stop = false;
                for (ulong32 b = a; b < a + n; ++b) {
                    if (cmdProbeRead(ctx, b, 1, buf.get()) != 0) {
                        stop = true;
                        break;
                    }
                    answer = b;
                    found = true;
                }
                if (stop) break;
            }
            a += n;
        }
        // A window with no readable block sends the search to the window before it. If the window
        // at `start` has none either, `end` is returned.
        if (found) return answer;
        if (lo == start) return end;
        hi = lo - 1;
    }
}

}  // namespace

// The capacity comes from the disc page as MSF. When all three bytes are 0xFF, the drive's
// capacity reply is used instead, taking its first four bytes big-endian. On any failure `blocks`
// is 0.
int allArea(DrvContext& ctx, ulong32& blocks) {
    unsigned char page[kDiscPageLength];
    int r = readDiscPage(ctx, page);
    if (r != 0) {
        blocks = 0;
        return r;
    }
    ulong32 capacity;
    const int cap = disc_page::kCapacity;
    if (pageByte(page, cap) == 0xFF && pageByte(page, cap + 1) == 0xFF && pageByte(page, cap + 2) == 0xFF) {
        unsigned char reply[8] = {};
        r = cmdCapacity(ctx, reply);
        if (r != 0) {
            blocks = 0;
            return r;
        }
        capacity = be32(reply);
    } else {
        capacity = msfToBlocks(pageByte(page, cap), pageByte(page, cap + 1), pageByte(page, cap + 2));
    }
    // Applies to both sources: for example, 79:59:74 is 359999 blocks and becomes 359849.
    if (capacity >= 150) capacity -= 150;
    blocks = capacity;
    return 0;
}

int freeArea(DrvContext& ctx, ulong32& blocks) {
    ulong32 capacity = 0;
    (void)allArea(ctx, capacity);
    unsigned char page[kDiscPageLength];
    int r = readDiscPage(ctx, page);
    if (r != 0) return r;
    // A blank disc is all free. An appendable disc has its last track's used size taken off. Any
    // other status reports 0 free blocks.
    switch (discStatus(page)) {
    case disc_page::kBlank: blocks = capacity; return 0;
    case disc_page::kAppendable: {
        r = selectTrackForTrackPage(ctx, pageByte(page, disc_page::kLastTrack));
        if (r != 0) return r;
        unsigned char track[kTrackPageLength];
        r = readTrackPage(ctx, track);
        if (r != 0) return r;
        const int u = track_page::kUsed;
        const ulong32 used = msfToBlocks(pageByte(track, u), pageByte(track, u + 1), pageByte(track, u + 2));
        // A drive reporting more used than total space has no free space.
        blocks = used < capacity ? capacity - used : 0;
        return 0;
    }
    default: blocks = 0; return 0;
    }
}

int firstTrackNo(DrvContext& ctx, short16& first, short16& last) {
    first = last = 0;
    unsigned char page[kDiscPageLength];
    int r = readDiscPage(ctx, page);
    if (r != 0) return r;
    // A blank disc reports first = last = 0 and succeeds without reading the TOC.
    if (discStatus(page) == disc_page::kBlank) return 0;
    unsigned char reply[toc::kHeaderLength] = {};
    r = cmdToc(ctx, reply, 0, 0, toc::kTracks, sizeof reply);
    if (r != 0) return r;
    first = reply[toc::kFirst];
    last = reply[toc::kLast];
    return 0;
}

int numSession(DrvContext& ctx, short16& count) {
    unsigned char page[kDiscPageLength];
    int r = readDiscPage(ctx, page);
    if (r != 0) return r;
    // On a blank disc this returns 0 without writing `count`, so the caller's value stands.
    if (discStatus(page) == disc_page::kBlank) return 0;
    unsigned char reply[toc::kHeaderLength] = {};
    r = cmdToc(ctx, reply, 0, 0, toc::kSessions, sizeof reply);
    if (r != 0) return r;
    // The session-format header's last field is the number of the last session, which is returned
    // as the count.
    count = reply[toc::kLast];
    return 0;
}

int numTrack(DrvContext& ctx, short16& count) {
    short16 first = 0, last = 0;
    int r = firstTrackNo(ctx, first, last);
    // For example, first 1 and last 12 give 12. A blank disc or a failed read gives 0.
    count = (r == 0 && first != 0 && last >= first) ? short16(last - first + 1) : short16(0);
    return r;
}

int trackInfo3(DrvContext& ctx, int track, DrvTrackInfo3& info) {
    // Only the caller's flags survive the reset. Flag value 2 skips the ISRC and flag value 1
    // skips the session lookup.
    const unsigned char flags = info.flags;
    std::memset(&info, 0, sizeof info);
    info.flags = flags;
    short16 sessions = 0;
    int r = numSession(ctx, sessions);
    if (r != 0) return r;
    TocEntry e;
    r = readTocEntry(ctx, track, e);
    if (r != 0) return r;
    info.adr = (unsigned char)e.adr;
    info.control = (unsigned char)e.control;
    if ((flags & 2) == 0) {
        r = readIsrc(ctx, track, info.isrc);
        if (r != 0) return r;
    }
    info.trackNumber = (ushort16)track;
    info.start = e.start;
    r = trackLength(ctx, track, e, info.length);
    if (r != 0) return r;
    r = boundBySession(ctx, track, e, sessions, info.length);
    if (r != 0) return r;
    info.lengthFlags |= 0x08;
    // 15 stays for tracks without the data control bit; data tracks get 1 or 2 from their first
    // sector.
    int mode = 15;
    if (e.control & toc::kControlData) {
        r = probeDataMode(ctx, e.start, mode);
        if (r != 0) return r;
    }
    info.mode = (unsigned char)mode;
    if ((flags & 1) == 0) {
        // This branch also covers a blank disc, where numSession leaves sessions at 0.
        if (sessions <= 1) {
            info.session = 1;
        } else {
            int session = 0;
            r = sessionFromFullToc(ctx, track, sessions, session);
            if (r != 0) return r;
            info.session = (unsigned char)session;
        }
    }
    return 0;
}

namespace {

// state is 0 when the drive is not ready, 1 with no free space and 2 with free space. Flag value 1
// skips the disc ID and flag value 2 skips the MCN.
int mediaInfo(DrvContext& ctx, DrvMediaInfo& info) {
    int r = ready(ctx);
    if (r != 0) {
        info.state = 0;
        return r;
    }
    ulong32 free = 0;
    r = freeArea(ctx, free);
    if (r != 0) return r;
    info.state = free > 0 ? 2 : 1;
    info.discId = 0;
    int pageError = 0;
    if ((info.flags & 1) == 0) {
        unsigned char page[kDiscPageLength];
        pageError = readDiscPage(ctx, page);
        if (pageError == 0) info.discId = be32(&pageByte(page, disc_page::kDiscId));
    }
    std::memset(info.mcn, 0, sizeof info.mcn);
    // Only when the MCN is skipped is a disc-page read error returned; otherwise that error is
    // dropped.
    if (info.flags & 2) return pageError;
    short16 first = 0, last = 0;
    r = firstTrackNo(ctx, first, last);
    if (r != 0) return r;
    if (first == 0) return 0;
    (void)readMcn(ctx, first, info.mcn);
    return 0;
}

int mediaInfo2(DrvContext& ctx, DrvMediaInfo2& info) {
    info.zero = 0;
    info.returnZero = 0;
    DrvMediaInfo mi{};
    // Only the two low flag bits are passed on.
    mi.flags = info.flags & 3;
    // This starting value lets a readiness failure, which sets state 0, be told apart from a later
    // failure.
    mi.state = 3;  // none of the states mediaInfo reports
    int r = mediaInfo(ctx, mi);
    if (r != 0) {
        // No disc ready (the readiness check failed): the presence word says
        // so; the other fields keep what the host left in them.
        if (mi.state == 0) info.ready = 0;
        return r;
    }
    if (mi.state == 0) {
        info.ready = 0;
        return 0;
    }
    info.ready = 1;
    info.noFreeSpace = mi.state == 1 ? 1 : 0;
    info.writable = mi.state == 2 ? 1 : 0;
    info.present = 1;
    if ((info.flags & 1) == 0) info.discId = mi.discId;
    if ((info.flags & 2) == 0) std::memcpy(info.mcn, mi.mcn, sizeof info.mcn);
    short16 sessions = 0;
    r = numSession(ctx, sessions);
    if (r != 0) return r;
    info.multiSession = sessions > 1 ? 1 : 0;
    unsigned char page[kDiscPageLength];
    r = readDiscPage(ctx, page);
    if (r != 0) return r;
    switch (pageByte(page, disc_page::kDiscType)) {
    case disc_page::kTypeCdDa: info.discTypeCode = 1; break;
    case disc_page::kTypeCdI: info.discTypeCode = 3; break;
    case disc_page::kTypeCdRomXa: info.discTypeCode = 2; break;
    default: info.discTypeCode = 0; break;
    }
    short16 first = 0, last = 0;
    r = firstTrackNo(ctx, first, last);
    if (r != 0) return r;
    info.hasAudio = 0;
    // The loop stops at the first track without the data control bit. When first is 0 (blank
    // disc), there are no iterations.
    for (int t = first; t >= 1 && t <= last; ++t) {
        TocEntry e;
        r = readTocEntry(ctx, t, e);
        if (r != 0) return r;
        if ((e.control & toc::kControlData) == 0) {
            info.hasAudio = 1;
            break;
        }
    }
    return 0;
}

int mediaInfo3(DrvContext& ctx, DrvMediaInfo3& info) {
    // Everything but the flags is zeroed. Flag value 4 skips the counts and areas, 2 skips the
    // MCN, and 1 skips the disc ID.
    const unsigned char flags = info.flags;
    std::memset(&info, 0, sizeof info);
    info.flags = flags;
    int r = ready(ctx);
    if (r != 0) return r;
    info.ready = 1;
    info.one08 = 1;
    info.one14 = 1;
    unsigned char page[kDiscPageLength];
    r = readDiscPage(ctx, page);
    if (r != 0) return r;
    const int status = discStatus(page);
    const int low = pageByte(page, disc_page::kStatus) & disc_page::kStatusFlagsMask;
    const bool closed = status == disc_page::kClosed;
    info.closed = closed ? 1 : 0;
    // For example, low status bits of 3 set both status2or3 and status1or3, while 2 sets only
    // status2or3.
    info.status2or3 = low >= 2 ? 1 : 0;
    info.writable = closed ? 0 : 1;
    info.status1or3 = (low == 1 || low == 3) ? 1 : 0;
    if (status != disc_page::kBlank) {
        const int type = pageByte(page, disc_page::kDiscType);
        if (type == disc_page::kTypeCdI) {
            info.discTypeCode = 3;
        } else if (type == disc_page::kTypeCdRomXa) {
            info.discTypeCode = 2;
        } else {
            unsigned char reply[toc::kHeaderLength + toc::kDescriptorSize] = {};
            // The session-format descriptor names the first track of the last session, whose data
            // mode gives the type code.
            r = cmdToc(ctx, reply, 0, 0, toc::kSessions, sizeof reply);
            if (r != 0) return r;
            // Only the data mode is wanted: skip the session search and the ISRC.
            DrvTrackInfo3 ti{};
            // Flags 3 skip the ISRC read and the session search in trackInfo3.
            ti.flags = 3;
            r = trackInfo3(ctx, reply[toc::kHeaderLength + toc::kTrack], ti);
            if (r != 0) return r;
            // Mode 15 (no data control bit) gives type 0; data tracks give 1 or 2.
            info.discTypeCode = ti.mode == 15 ? 0 : ti.mode;
        }
        if ((flags & 4) == 0) {
            short16 sessions = 0, tracks = 0;
            r = numSession(ctx, sessions);
            if (r != 0) return r;
            r = numTrack(ctx, tracks);
            if (r != 0) return r;
            info.sessions = (ushort16)sessions;
            info.tracks = (ushort16)tracks;
        }
        if ((flags & 1) == 0) {
            info.discId = be32(&pageByte(page, disc_page::kDiscId));
            info.valid |= 1;
        }
        if ((flags & 2) == 0) {
            r = readMcn(ctx, pageByte(page, disc_page::kFirstTrack), info.mcn);
            if (r != 0) return r;
            info.valid |= 2;
        }
    }
    if ((flags & 4) == 0) {
        r = allArea(ctx, info.capacity);
        if (r != 0) return r;
        if (!closed) {
            r = freeArea(ctx, info.freeBlocks);
            if (r != 0) return r;
        }
        info.valid |= 4;
    }
    // For these models the MCN is read again from track 0 and replaces the earlier one only when
    // valid. A failed read is returned even though valid bit 2 is set.
    if (modelDigit(ctx) != '0' && modelDigit(ctx) != '4' && (flags & 2) == 0) {
        // The CDU948S reports the catalogue number reliably only for track 0.
        char mcn[14] = {};
        bool copied = false;
        r = readMcn(ctx, 0, mcn, &copied);
        if (r == 0 && copied) std::memcpy(info.mcn, mcn, sizeof mcn);
        info.valid |= 2;
        return r;
    }
    return 0;
}

int sessionInfo(DrvContext& ctx, DrvSessionInfo& info) {
    unsigned char reply[toc::kHeaderLength] = {};
    int r = cmdToc(ctx, reply, 0, 0, toc::kSessions, sizeof reply);
    if (r != 0) return r;
    // The header's first field, the first session number, is reported as the session.
    info.session = reply[toc::kFirst];
    std::memset(info.mcn, 0, sizeof info.mcn);
    if (info.flags & 1) return 0;
    return readMcn(ctx, info.session, info.mcn);
}

// info.mode is both input and output: a 0 on entry asks for the ISRC (unless flag value 2 is set),
// and data tracks overwrite it.
int trackInfo(DrvContext& ctx, int track, DrvTrackInfo& info) {
    TocEntry e;
    int r = readTocEntry(ctx, track, e);
    if (r != 0) return r;
    info.start = e.start;
    r = trackLength(ctx, track, e, info.length);
    if (r != 0) return r;
    std::memset(info.isrc, 0, sizeof info.isrc);
    if (info.mode == 0 && (info.flags & 2) == 0) {
        r = readIsrc(ctx, track, info.isrc);
        if (r != 0) return r;
    }
    info.session = 0;
    unsigned char page[kDiscPageLength];
    r = readDiscPage(ctx, page);
    if (r != 0) return r;
    r = boundBySession(ctx, track, e, pageByte(page, disc_page::kSessions), info.length);
    if (r != 0) return r;
    // While the disc is being written, session and mode come from the track page and the data
    // probe is skipped.
    if (pageByte(page, disc_page::kWriting) != 0) {
        r = selectTrackForTrackPage(ctx, track);
        if (r != 0) return r;
        unsigned char tp[kTrackPageLength];
        r = readTrackPage(ctx, tp);
        if (r != 0) return r;
        if ((info.flags & 1) == 0) info.session = pageByte(tp, track_page::kSession);
        info.mode = (unsigned char)trackPageMode(tp);
        return 0;
    }
    if ((info.flags & 1) == 0) {
        const int sessions = std::min<int>(pageByte(page, disc_page::kSessions), kMaxSessions);
        if (sessions == 1) {
            info.session = 1;
        } else {
            // Sessions are tried from the last down: the first whose first track is at or before
            // `track` holds it. A failed query stops the search with session 0.
            for (int n = sessions; n >= 1; --n) {
                unsigned char reply[toc::kHeaderLength + toc::kDescriptorSize] = {};
                if (cmdToc(ctx, reply, 0, n, toc::kSessionFirstTrack, sizeof reply) != 0) break;
                if (reply[toc::kHeaderLength + toc::kTrack] <= track) {
                    info.session = (unsigned char)n;
                    break;
                }
            }
        }
    }
    if (e.control & toc::kControlData) {
        int mode = 0;
        r = probeDataMode(ctx, e.start, mode);
        if (r != 0) return r;
        info.mode = (unsigned char)mode;
    }
    return 0;
}

int realTrackLength(DrvContext& ctx, int track, int mode, ulong32 start, ulong32 end, ulong32& length) {
    (void)writeSpeedCode(ctx, speed_page::kFastest);
    length = end - start + 1;
    short16 count = 0;
    int r = numTrack(ctx, count);
    if (r != 0) return r;
    if (track == count) return 0;
    // Audio (mode 15): 170 blocks from w - 159 are played and the Q position polled. When Q names
    // the track, its absolute address gives the length; otherwise w steps back 160 blocks, so
    // windows overlap by 10.
    if (mode == 15) {
        ulong32 w = end;
        int polls = 0;  // shared by every window of this call
        bool found = false;
        for (;;) {
            // A window the drive refuses to play (a data track, the lead-out)
            // has no position to poll: move on to the previous one.
            const bool playing = cmdPlay(ctx, w - 159, 170) == 0;
            while (playing) {
                unsigned char reply[sub::kPositionLength] = {};
                int pr = cmdSubChannel(ctx, reply, sizeof reply, sub::kPosition, 0, kSubQ, 0);
                if (pr != 0) {
                    // A failed poll is repeated, within the same budget.
                    if (polls++ < kPositionPollBudget) continue;
                    break;
                }
                if (reply[sub::kTrack] == track) {
                    length = be32(reply + sub::kAbsolute) - start + 1;
                    found = true;
                }
                // Polling continues only while audio plays and the budget lasts.
                if (!(reply[sub::kAudioStatus] == sub::kPlaying && polls++ <= kPositionPollBudget - 1)) break;
            }
            if (found) break;
            // Stepping stops when another 160 blocks would go before `start`.
            if (w >= start && w - start >= 160) {
                w -= 160;
            } else {
                break;
            }
        }
    } else {
        // Other modes take the last readable block at the raw sector size. If that block length
        // cannot be set, the default length stays.
        if (setBlockLength(ctx, protocol::kRawSectorSize) == 0) {
            length = lastReadableBlock(ctx, start, end) - start + 1;
        }
    }
    (void)setBlockLength(ctx, 2048);
    return 0;
}

// Pregap (index 0) of an audio track: the blocks before its start (index 1)
// whose Q sub-channel position names this track. The first track of the disc
// has the pregap from 00:00:00 (block -150) to its start. Any other is found
// by a binary search between the previous track's start and this track's
// start: each position is played for one block and its Q position read; a
// position the drive refuses to play (a data track, a lead-out or lead-in)
// lies before the pregap. At most kPregapProbes positions are asked.
int pregap(DrvContext& ctx, int track, ulong32& blocks) {
    blocks = 0;
    short16 first = 0, last = 0;
    int r = firstTrackNo(ctx, first, last);
    if (r != 0) return r;
    if (first == 0 || track < first || track > last) return DRV_ERR_INVALID;
    TocEntry e;
    r = readTocEntry(ctx, track, e);
    if (r != 0) return r;
    if (track == first) {
        // For example, a first track starting at block 0 has a pregap of 150.
        blocks = e.start + 150;
        return 0;
    }
    TocEntry previous;
    r = readTocEntry(ctx, track - 1, previous);
    if (r != 0) return r;
    // A previous track starting at or after this one gives a pregap of 0.
    if (previous.start >= e.start) return 0;
    // Smallest position in [lo, hi] that Q names as `track`; hi (the start) is.
    ulong32 lo = previous.start + 1, hi = e.start;
    // `hi` always stays a position in the track. For example, with a previous start of 1000 and a
    // start of 2000, the first probe is 1500. If the probes run out, `hi` is the lowest in-track
    // position found.
    for (int probe = 0; lo < hi && probe < kPregapProbes; ++probe) {
        const ulong32 mid = lo + (hi - lo) / 2;
        bool inTrack = false;
        if (cmdPlay(ctx, mid, 1) == 0) {
            unsigned char reply[sub::kPositionLength] = {};
            r = cmdSubChannel(ctx, reply, sizeof reply, sub::kPosition, 0, kSubQ, 0);
            // A failed position read returns its error, with `blocks` left at 0.
            if (r != 0) return r;
            inTrack = reply[sub::kTrack] == track;
        }
        if (inTrack) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    // For example, hi 1850 and a start of 2000 give 150.
    blocks = e.start - hi;
    return 0;
}

int firstWriteAddress(DrvContext& ctx, ulong32& address) {
    unsigned char page[kDiscPageLength];
    int r = readDiscPage(ctx, page);
    if (r != 0) return r;
    // While the disc is not being written, the address is 0. Otherwise it is the last track's next
    // writable address, or 0 if the track page cannot be read.
    if (pageByte(page, disc_page::kWriting) == 0) {
        address = 0;
        return 0;
    }
    r = selectTrackForTrackPage(ctx, pageByte(page, disc_page::kLastTrack));
    if (r != 0) return r;
    unsigned char tp[kTrackPageLength];
    r = readTrackPage(ctx, tp);
    address = r == 0 ? be32(&pageByte(tp, track_page::kNextWritable)) : 0;
    return r;
}

int isPacket(DrvContext& ctx, short16& packet) {
    packet = 0;
    unsigned char page[kDiscPageLength];
    // Every failure here yields packet 0 with success.
    if (readDiscPage(ctx, page) != 0 || discStatus(page) == disc_page::kBlank) return 0;
    if (selectTrackForTrackPage(ctx, pageByte(page, disc_page::kLastTrack)) != 0) return 0;
    unsigned char tp[kTrackPageLength];
    if (readTrackPage(ctx, tp) != 0) return 0;
    const int p = pageByte(tp, track_page::kPacket);
    packet = (p == 1 || p == 2) ? 1 : 0;
    return 0;
}

int cdText(DrvContext& ctx, void* buffer, ulong32& length) {
    // With a buffer, only the low 16 bits of `length` are used as the read size. With no buffer,
    // just the header is read and its data length is returned in `length`.
    if (buffer != nullptr) return cmdCdTextRead(ctx, buffer, length & 0xFFFF);
    unsigned char header[toc::kHeaderLength] = {};
    int r = cmdCdTextRead(ctx, header, sizeof header);
    if (r == 0) length = be16(header + toc::kDataLength);
    return r;
}

}  // namespace

}  // namespace tarrow

using namespace tarrow;

namespace {

void fillDriveValues(const DrvContext& c, ulong32& write, ulong32& read, ulong32& flags) {
    // Speeds and capabilities are chosen by model digit alone, with '0' and '4' each having their
    // own values.
    switch (modelDigit(c)) {
    case '0': write = 3, read = 3, flags = 0x101400; break;
    case '4': write = 3, read = 11, flags = 0x101400; break;
    default: write = 11, read = 43, flags = 0x701400; break;
    }
}

template <class T>
bool bad(const T* p) {
    return p == nullptr;
}

}  // namespace

extern "C" {

PLATFORM_EXPORT int DrvS3GetDriveInfo3(DrvContext* ctx, DrvDriveInfo3* info) {
    return guarded(ctx, [&](DrvContext& c) {
        if (bad(info)) return int(DRV_ERR_INVALID);
        std::memcpy(info->identity, c.request.identity, sizeof info->identity);
        fillDriveValues(c, info->writeSpeeds, info->readSpeeds, info->capabilities);
        info->constant35 = 35;
        info->zero = 0;
        return 0;
    });
}

PLATFORM_EXPORT int DrvS3GetDriveInfo(DrvContext* ctx, DrvDriveInfo* info) {
    return guarded(ctx, [&](DrvContext& c) {
        if (bad(info)) return int(DRV_ERR_INVALID);
        std::memcpy(info->identity, c.request.identity, sizeof info->identity);
        ulong32 read = 0;
        // The read speeds are not part of this structure and are discarded.
        fillDriveValues(c, info->writeSpeeds, read, info->capabilities);
        info->constant35 = 35;
        return 0;
    });
}

PLATFORM_EXPORT int DrvS2GetAllArea(DrvContext* ctx, ulong32* blocks) {
    return guarded(ctx, [&](DrvContext& c) { return bad(blocks) ? int(DRV_ERR_INVALID) : allArea(c, *blocks); });
}

PLATFORM_EXPORT int DrvS2GetFreeArea(DrvContext* ctx, ulong32* blocks) {
    return guarded(ctx, [&](DrvContext& c) { return bad(blocks) ? int(DRV_ERR_INVALID) : freeArea(c, *blocks); });
}

PLATFORM_EXPORT int DrvS2GetFreeAreaMultiSes(DrvContext* ctx, ulong32* blocks) {
    return guarded(ctx, [&](DrvContext& c) {
        if (bad(blocks)) return int(DRV_ERR_INVALID);
        ulong32 free = 0;
        int r = freeArea(c, free);
        if (r != 0) return r;
        *blocks = free > 9000 ? free - 9000 : 0;
        return 0;
    });
}

PLATFORM_EXPORT int DrvS2GetFirstTrackNo(DrvContext* ctx, short16* first, short16* last) {
    return guarded(ctx, [&](DrvContext& c) {
        if (bad(first) || bad(last)) return int(DRV_ERR_INVALID);
        return firstTrackNo(c, *first, *last);
    });
}

PLATFORM_EXPORT int DrvS2GetNumSession(DrvContext* ctx, short16* count) {
    return guarded(ctx, [&](DrvContext& c) { return bad(count) ? int(DRV_ERR_INVALID) : numSession(c, *count); });
}

PLATFORM_EXPORT int DrvS2GetNumTrack(DrvContext* ctx, short16* count) {
    return guarded(ctx, [&](DrvContext& c) { return bad(count) ? int(DRV_ERR_INVALID) : numTrack(c, *count); });
}

PLATFORM_EXPORT int DrvS2GetMediaInfo(DrvContext* ctx, DrvMediaInfo* info) {
    return guarded(ctx, [&](DrvContext& c) { return bad(info) ? int(DRV_ERR_INVALID) : mediaInfo(c, *info); });
}

PLATFORM_EXPORT int DrvS2GetMediaInfo2(DrvContext* ctx, DrvMediaInfo2* info) {
    int r = guarded(ctx, [&](DrvContext& c) { return bad(info) ? int(DRV_ERR_INVALID) : mediaInfo2(c, *info); });
    // Whenever the pointer is not null, returnZero is cleared even after a failure.
    if (info != nullptr) info->returnZero = 0;
    return r;
}

PLATFORM_EXPORT int DrvS3GetMediaInfo3(DrvContext* ctx, DrvMediaInfo3* info) {
    return guarded(ctx, [&](DrvContext& c) { return bad(info) ? int(DRV_ERR_INVALID) : mediaInfo3(c, *info); });
}

PLATFORM_EXPORT int DrvS2GetSessionInfo(DrvContext* ctx, DrvSessionInfo* info) {
    return guarded(ctx, [&](DrvContext& c) { return bad(info) ? int(DRV_ERR_INVALID) : sessionInfo(c, *info); });
}

PLATFORM_EXPORT int DrvS2GetTrackInfo(DrvContext* ctx, int track, DrvTrackInfo* info) {
    return guarded(ctx, [&](DrvContext& c) { return bad(info) ? int(DRV_ERR_INVALID) : trackInfo(c, track, *info); });
}

PLATFORM_EXPORT int DrvS2GetTrackInfo3(DrvContext* ctx, int track, DrvTrackInfo3* info) {
    return guarded(ctx, [&](DrvContext& c) { return bad(info) ? int(DRV_ERR_INVALID) : trackInfo3(c, track, *info); });
}

PLATFORM_EXPORT int DrvS2GetRealTrackLength(DrvContext* ctx, int track, int mode, ulong32 start, ulong32 end,
                                            ulong32* length) {
    return guarded(ctx, [&](DrvContext& c) {
        return bad(length) ? int(DRV_ERR_INVALID) : realTrackLength(c, track, mode, start, end, *length);
    });
}

PLATFORM_EXPORT int DrvS3GetPregap(DrvContext* ctx, int track, ulong32* blocks) {
    return guarded(ctx, [&](DrvContext& c) { return bad(blocks) ? int(DRV_ERR_INVALID) : pregap(c, track, *blocks); });
}

PLATFORM_EXPORT int DrvS2GetFirstWriteAddress(DrvContext* ctx, ulong32* address) {
    return guarded(ctx,
                   [&](DrvContext& c) { return bad(address) ? int(DRV_ERR_INVALID) : firstWriteAddress(c, *address); });
}

PLATFORM_EXPORT int DrvS2IsPacket(DrvContext* ctx, short16* packet) {
    return guarded(ctx, [&](DrvContext& c) { return bad(packet) ? int(DRV_ERR_INVALID) : isPacket(c, *packet); });
}

PLATFORM_EXPORT int DrvS2IsRW(DrvContext* ctx, short16* rw) {
    return guarded(ctx, [&](DrvContext&) {
        if (bad(rw)) return int(DRV_ERR_INVALID);
        *rw = 0;
        return 0;
    });
}

PLATFORM_EXPORT int DrvS3GetCDText(DrvContext* ctx, void* buffer, ulong32* length) {
    // A null buffer asks only for the CD-TEXT length.
    return guarded(ctx, [&](DrvContext& c) { return bad(length) ? int(DRV_ERR_INVALID) : cdText(c, buffer, *length); });
}

}  // extern "C"

// The information exports end to end against the virtual drive: blank,
// appendable and closed discs, each model digit, and injected failures.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "testing/testing.h"

#include "cdrdriver/tarrow.h"
#include "emulator/virtual_drive.h"

namespace {

using emulator::Disc;
using emulator::Fault;
using emulator::TrackSpec;
using emulator::VirtualDrive;

// A Rig that only runs queries, with no work buffer or tracks. count() gives how many logged
// commands have `opcode` as their first CDB byte; tests clear the log first to count a single
// call.
struct Rig {
    VirtualDrive drive;
    DrvContext ctx{};
    explicit Rig(char model = '8') : drive(model) {
        emulator::attach(&ctx, &drive);
        ctx.request.blockLength = 2048;
    }
    ~Rig() { emulator::detach(&ctx); }
    int count(unsigned char opcode) const {
        int n = 0;
        for (const auto& r : drive.log()) n += r.cdb[0] == opcode;
        return n;
    }
};

// Capacity in blocks for every disc built here.
constexpr std::int32_t kCapacity = 300000;
const char* kMcn = "4901234567894";
const char* kIsrc = "JPABC9912345";

// Session 1: audio (ISRC), mode 1 data with a run-out; session 2: mode 2 data, audio.
Disc twoSessionDisc() {
    // Session 1 is audio (1000 blocks, ISRC), then mode-1 data (500 blocks, 10 of them run-out).
    // Session 2 is mode-2 data (300) then audio (400). Both sessions close with false, and the
    // tests below treat the disc as appendable.
    Disc d(kCapacity);
    d.mcn = kMcn;
    d.discId = 0x12345678;
    TrackSpec a;
    a.length = 1000;
    a.isrc = kIsrc;
    d.addTrack(a);
    TrackSpec b;
    b.mode = 1;
    b.length = 500;
    b.runOut = 10;
    d.addTrack(b);
    d.closeSession(false);
    TrackSpec c;
    c.mode = 2;
    c.length = 300;
    d.addTrack(c);
    TrackSpec e;
    e.length = 400;
    d.addTrack(e);
    d.closeSession(false);
    return d;
}

TEST(InfoE2E, BlankDisc) {
    Rig rig;
    rig.drive.insert(Disc(kCapacity));
    // The outputs are preset to nonzero values, so a zero afterwards means the export wrote it.
    ulong32 all = 1, free = 1, multi = 1, address = 99;
    EXPECT_EQ(DrvS2GetAllArea(&rig.ctx, &all), 0);
    EXPECT_EQ(all, ulong32(kCapacity));
    EXPECT_EQ(DrvS2GetFreeArea(&rig.ctx, &free), 0);
    EXPECT_EQ(free, ulong32(kCapacity));
    EXPECT_EQ(DrvS2GetFreeAreaMultiSes(&rig.ctx, &multi), 0);
    // The area for another session is the free area less 9000 blocks: 300000 gives 291000.
    EXPECT_EQ(multi, ulong32(kCapacity - 9000));
    short16 first = 5, last = 5, tracks = 5, sessions = 7, packet = 3, rw = 3;
    EXPECT_EQ(DrvS2GetFirstTrackNo(&rig.ctx, &first, &last), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(DrvS2GetNumTrack(&rig.ctx, &tracks), 0);
    EXPECT_EQ(tracks, 0);
    EXPECT_EQ(DrvS2GetNumSession(&rig.ctx, &sessions), 0);
    EXPECT_EQ(sessions, 7);  // left as it was on a blank disc
    EXPECT_EQ(DrvS2GetFirstWriteAddress(&rig.ctx, &address), 0);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(DrvS2IsPacket(&rig.ctx, &packet), 0);
    EXPECT_EQ(packet, 0);
    EXPECT_EQ(DrvS2IsRW(&rig.ctx, &rw), 0);
    EXPECT_EQ(rw, 0);

    // The log is cleared so the 0x42 count below covers only the media-info call.
    rig.drive.clearLog();
    DrvMediaInfo mi;
    // Fills the record with 0xCC, so the checks show which fields the export writes on a blank
    // disc.
    std::memset(&mi, 0xCC, sizeof mi);
    mi.flags = 0;
    EXPECT_EQ(DrvS2GetMediaInfo(&rig.ctx, &mi), 0);
    // A blank disc reports state 2, the same as the appendable disc later; only the closed disc
    // gives 1.
    EXPECT_EQ(mi.state, 2u);
    EXPECT_EQ(mi.discId, 0u);
    // The whole 14-byte MCN field is zero, not just its first byte.
    EXPECT_EQ(std::string(mi.mcn, 14), std::string(14, '\0'));
    EXPECT_EQ(rig.count(0x42), 0);  // no MCN read on a blank disc
}

TEST(InfoE2E, CapacityFromReadCapacityWhenThePageHasNone) {
    Rig rig;
    Disc d(kCapacity);
    d.reportCapacity = false;
    // With no capacity in the page, the total comes from a READ CAPACITY of 200000, less 150:
    // 199850 blocks. One 0x25 command is expected.
    d.readCapacityLba = 200000;
    rig.drive.insert(std::move(d));
    ulong32 all = 1;
    EXPECT_EQ(DrvS2GetAllArea(&rig.ctx, &all), 0);
    EXPECT_EQ(all, 200000u - 150);
    EXPECT_EQ(rig.count(0x25), 1);
}

TEST(InfoE2E, FreeAreaForAnotherSessionAroundNineThousand) {
    // Checks the 9000-block threshold from both sides, ending with 0 and 1 blocks left for another
    // session.
    for (ulong32 wanted : {9000u, 9001u}) {
        Rig rig;
        rig.drive.insert(twoSessionDisc());
        ulong32 free = 0;
        ASSERT_EQ(DrvS2GetFreeArea(&rig.ctx, &free), 0);
        ASSERT_GT(free, 9001u);
        // Shrinks the capacity by the surplus: if the free area were F, the capacity becomes
        // 300000 - (F - wanted), so the free area equals `wanted` exactly.
        rig.drive.disc().setCapacity(kCapacity - std::int32_t(free - wanted));
        ASSERT_EQ(DrvS2GetFreeArea(&rig.ctx, &free), 0);
        ASSERT_EQ(free, wanted);
        ulong32 multi = 77;
        EXPECT_EQ(DrvS2GetFreeAreaMultiSes(&rig.ctx, &multi), 0);
        EXPECT_EQ(multi, wanted - 9000);
    }
}

TEST(InfoE2E, TracksSessionsAndCodesOfAnAppendableDisc) {
    Rig rig;
    rig.drive.insert(twoSessionDisc());
    // The disc's own track records supply the expected starts and lengths.
    const auto& t = rig.drive.disc().tracks();
    short16 first = 0, last = 0, tracks = 0, sessions = 0;
    EXPECT_EQ(DrvS2GetFirstTrackNo(&rig.ctx, &first, &last), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(DrvS2GetNumTrack(&rig.ctx, &tracks), 0);
    EXPECT_EQ(tracks, 4);
    EXPECT_EQ(DrvS2GetNumSession(&rig.ctx, &sessions), 0);
    EXPECT_EQ(sessions, 2);

    struct Row {
        int track;
        unsigned char mode;
        unsigned char session;
        const char* isrc;
    };
    // One row per track: number, driver mode, session and ISRC. Tracks 1 and 2 are in session 1,
    // tracks 3 and 4 in session 2.
    for (const Row& row : std::vector<Row>{{1, 0, 1, kIsrc}, {2, 1, 1, ""}, {3, 2, 2, ""}, {4, 0, 2, ""}}) {
        SCOPED_TRACE(row.track);
        const auto& tr = t[size_t(row.track - 1)];
        // Up to the next track's start inside a session (its pre-gap included);
        // the last track of a session ends at that session's lead-out.
        const bool nextInSession = row.track < 4 && t[size_t(row.track)].session == tr.session;
        // For track 1 the length is t[1].start - t[0].start, which includes track 2's pregap.
        // Tracks 2 and 4 end their sessions, so each keeps its own length.
        const ulong32 length = nextInSession ? ulong32(t[size_t(row.track)].start - tr.start) : ulong32(tr.length);
        DrvTrackInfo ti{};
        ASSERT_EQ(DrvS2GetTrackInfo(&rig.ctx, row.track, &ti), 0);
        EXPECT_EQ(ti.start, ulong32(tr.start));
        EXPECT_EQ(ti.length, length);
        EXPECT_EQ(ti.mode, row.mode);
        EXPECT_EQ(ti.session, row.session);
        EXPECT_STREQ(ti.isrc, row.isrc);

        DrvTrackInfo3 t3;
        // The record is filled with 0xCC and its flags cleared. reserved20 is checked below as
        // zeroed, so the export clears the record before filling it.
        std::memset(&t3, 0xCC, sizeof t3);
        t3.flags = 0;
        ASSERT_EQ(DrvS2GetTrackInfo3(&rig.ctx, row.track, &t3), 0);
        EXPECT_EQ(t3.trackNumber, row.track);
        EXPECT_EQ(t3.start, ulong32(tr.start));
        EXPECT_EQ(t3.length, length);
        // Track info 3 reports audio (mode 0) as 15 and passes data modes through; control is 4
        // for data and 0 for audio.
        EXPECT_EQ(t3.mode, row.mode == 0 ? 15 : row.mode);
        EXPECT_EQ(t3.session, row.session);
        EXPECT_EQ(t3.adr, 1);
        EXPECT_EQ(t3.control, row.mode ? 4 : 0);
        EXPECT_EQ(t3.lengthFlags, 0x08);
        // The ISRC field is 12 bytes padded with zeros; for tracks without one it is all zero.
        EXPECT_EQ(std::string(t3.isrc, 12), std::string(row.isrc).append(12 - std::strlen(row.isrc), '\0'));
        EXPECT_EQ(t3.reserved20[0], 0);  // zeroed on entry
    }
    // Skipping the session and the ISRC.
    DrvTrackInfo ti{};
    // With flags 3 the stale session 9 becomes 0 and the ISRC is left empty.
    ti.flags = 3;
    ti.session = 9;
    ASSERT_EQ(DrvS2GetTrackInfo(&rig.ctx, 1, &ti), 0);
    EXPECT_EQ(ti.session, 0);
    EXPECT_STREQ(ti.isrc, "");

    DrvSessionInfo si{};
    // The session record gives 1 here and carries the disc's MCN.
    ASSERT_EQ(DrvS2GetSessionInfo(&rig.ctx, &si), 0);
    EXPECT_EQ(si.session, 1);
    EXPECT_STREQ(si.mcn, kMcn);
}

// A two-session image (track 1: 750 blocks; session 2 after the lead-out,
// lead-in and pre-gap) loaded from its BIN/CUE: the first track's length is
// what its session holds, and a rip of exactly that length reads to its last
// block without running into the gap between the sessions.
TEST(InfoE2E, LastTrackOfAnEarlierSessionEndsAtItsLeadOut) {
    // Writes the two-session image through one drive and loads it in a fresh Rig, so the lengths
    // come from the parsed BIN/CUE. The second closeSession(true) closes the disc.
    testing_support::TempDir dir;
    {
        VirtualDrive writer('8');
        Disc d(kCapacity);
        TrackSpec a;
        a.length = 750;
        d.addTrack(a);
        d.closeSession(false);
        TrackSpec b;
        b.length = 600;
        d.addTrack(b);
        d.closeSession(true);
        writer.insert(d);
        std::string error;
        ASSERT_TRUE(writer.saveCue(dir.file("two.cue"), &error)) << error;
    }
    Rig rig;
    std::string error;
    ASSERT_TRUE(rig.drive.loadCue(dir.file("two.cue"), &error)) << error;
    ASSERT_EQ(rig.drive.disc().sessions().size(), 2u);
    const ulong32 secondStart = ulong32(rig.drive.disc().tracks()[1].start);
    // The second session starts more than 11000 blocks past track 1's end, so a length taken up to
    // the next track's start would be far too long.
    ASSERT_GT(secondStart, 750u + 11000u);

    // Flags 0 and 3 must both give 750 from track info 3 and from track info.
    for (unsigned char flags : {0, 3}) {
        DrvTrackInfo3 t3{};
        t3.flags = flags;
        ASSERT_EQ(DrvS2GetTrackInfo3(&rig.ctx, 1, &t3), 0);
        EXPECT_EQ(t3.start, 0u);
        EXPECT_EQ(t3.length, 750u) << "flags " << int(flags);
        DrvTrackInfo ti{};
        ti.flags = flags;
        ASSERT_EQ(DrvS2GetTrackInfo(&rig.ctx, 1, &ti), 0);
        EXPECT_EQ(ti.length, 750u) << "flags " << int(flags);
    }
    DrvTrackInfo3 last{};
    ASSERT_EQ(DrvS2GetTrackInfo3(&rig.ctx, 2, &last), 0);
    EXPECT_EQ(last.start, secondStart);
    EXPECT_EQ(last.length, 600u);

    std::vector<unsigned char> buf(2352);
    // Block 749, the last of track 1, reads; block 750 lies in the gap and must fail.
    EXPECT_EQ(DrvS2ReadCDDA(&rig.ctx, 0, 749, 1, buf.data()), 0);
    EXPECT_NE(DrvS2ReadCDDA(&rig.ctx, 1, 750, 1, buf.data()), 0) << "the gap between the sessions reads";
    // Closes the rip; its result does not matter after the failed read.
    DrvS2ReadCDDA(&rig.ctx, 2, 0, 0, buf.data());
}

TEST(InfoE2E, RealTrackLength) {
    Rig rig;
    rig.drive.insert(twoSessionDisc());
    const auto& t = rig.drive.disc().tracks();
    ulong32 length = 0;
    // The last track: end - start + 1, with neither play nor read.
    rig.drive.clearLog();
    // The host's end is the track's last block, so the length is end - start + 1 with no commands
    // sent.
    ASSERT_EQ(DrvS2GetRealTrackLength(&rig.ctx, 4, 15, t[3].start, t[3].end() - 1, &length), 0);
    EXPECT_EQ(length, ulong32(t[3].length));
    EXPECT_EQ(rig.count(0xA5) + rig.count(0x28), 0);
    // Audio: the host's end lies inside the next track; the play windows walk back.
    ASSERT_EQ(DrvS2GetRealTrackLength(&rig.ctx, 1, 15, t[0].start, t[1].start + 100, &length), 0);
    EXPECT_EQ(length, ulong32(t[0].length));
    EXPECT_GE(rig.count(0xA5), 2);
    // Data: the run-out after the recorded blocks does not count.
    ASSERT_EQ(DrvS2GetRealTrackLength(&rig.ctx, 2, 1, t[1].start, t[1].end() - 1, &length), 0);
    EXPECT_EQ(length, ulong32(t[1].recorded()));
    EXPECT_EQ(rig.drive.blockLength(), 2048);
}

TEST(InfoE2E, PregapFromTheQSubChannel) {
    // {mode, pregap, length} per track, and the pregap the driver finds.
    struct Row {
        int mode;
        std::int32_t pregap, length;
        ulong32 found;
    };
    // Track 4 is data, so 0 is found for it. Track 5 follows that data track, yet its full
    // 150-block pregap is still found. Track 6 shows a one-block pregap is detected.
    const Row rows[] = {
        {0, 150, 1000, 150},                                    // the first track: from 00:00:00 to its start
        {0, 75, 500, 75},    {0, 0, 400, 0}, {1, 150, 300, 0},  // a data track: the drive does not play its pregap
        {0, 150, 200, 150},  // after a data track, whose blocks the drive refuses to play
        {0, 1, 100, 1},
    };
    Rig rig;
    Disc d(kCapacity);
    for (const Row& row : rows) {
        TrackSpec t;
        t.mode = row.mode;
        t.pregap = row.pregap;
        t.length = row.length;
        d.addTrack(t);
    }
    // The session is closed with true before the pregap queries.
    d.closeSession(true);
    rig.drive.insert(d);
    for (int n = 1; n <= int(std::size(rows)); ++n) {
        SCOPED_TRACE(n);
        rig.drive.clearLog();
        ulong32 blocks = 77;
        ASSERT_EQ(DrvS3GetPregap(&rig.ctx, n, &blocks), 0);
        EXPECT_EQ(blocks, rows[n - 1].found);
        // At most 12 play commands for each pregap query.
        EXPECT_LE(rig.count(0xA5), 12);  // a binary search over the previous track
    }
    ulong32 blocks = 77;
    // Track 0, track 7 (past the six tracks) and a null output are each rejected.
    EXPECT_EQ(DrvS3GetPregap(&rig.ctx, 0, &blocks), DRV_ERR_INVALID);
    EXPECT_EQ(DrvS3GetPregap(&rig.ctx, 7, &blocks), DRV_ERR_INVALID);
    EXPECT_EQ(DrvS3GetPregap(&rig.ctx, 2, nullptr), DRV_ERR_INVALID);
    // A failed position read is passed on, not taken for "outside the pregap".
    Fault f;
    // Every 0x42 command fails from here on (times -1) with result 1102 and sense 3/0x11/0.
    f.opcode = 0x42;
    f.times = -1;
    f.result = 1102;
    f.sense = {3, 0x11, 0};
    rig.drive.injectFault(f);
    EXPECT_EQ(DrvS3GetPregap(&rig.ctx, 2, &blocks), 1102);
}

// Every 0x42 command fails for good, so no position is ever read. The length falls back to the
// host's span, t[1].start + 1000 - t[0].start + 1. Polling stops within 520 of those commands.
TEST(InfoE2E, PositionPollingIsBoundedWhenTheDriveNeverAnswers) {
    Rig rig;
    rig.drive.insert(twoSessionDisc());
    const auto& t = rig.drive.disc().tracks();
    Fault f;
    f.opcode = 0x42;
    f.times = -1;
    f.result = 1102;
    rig.drive.injectFault(f);
    ulong32 length = 0;
    ASSERT_EQ(DrvS2GetRealTrackLength(&rig.ctx, 1, 15, t[0].start, t[1].start + 1000, &length), 0);
    EXPECT_EQ(length, ulong32(t[1].start + 1000 - t[0].start + 1));  // not found: the host's span
    EXPECT_LE(rig.count(0x42), 520);
}

DrvMediaInfo3 expectedInfo3(bool ready, int status, unsigned char type, ulong32 id, const char* mcn, ulong32 capacity,
                            ulong32 free, int sessions, int tracks, int valid) {
    // The record starts from zeroed memory, so memcmp also checks every field and byte not set
    // here.
    DrvMediaInfo3 e;
    std::memset(&e, 0, sizeof e);
    e.ready = ready;
    // Status 0 is blank, 1 appendable and 2 closed: only status 2 sets `closed`, and it clears
    // `writable`.
    e.closed = status == 2;
    e.one08 = 1;
    e.writable = status != 2;
    e.one14 = 1;
    e.discTypeCode = type;
    e.discId = id;
    // strncpy zero-pads the rest of the field; an empty MCN leaves it all zero.
    std::strncpy(e.mcn, mcn, sizeof e.mcn);
    e.capacity = capacity;
    e.freeBlocks = free;
    e.sessions = (ushort16)sessions;
    e.tracks = (ushort16)tracks;
    e.valid = (unsigned char)valid;
    return e;
}

TEST(InfoE2E, MediaRecordsByteForByteForEachDiscAndModel) {
    for (char model : {'0', '4', '8'}) {
        SCOPED_TRACE(model);
        // Model '8' reports the MCN even on a blank disc and gives valid 6 there; the other models
        // give no MCN and valid 4.
        const bool cdu948 = model == '8';
        {  // blank
            Rig rig(model);
            Disc d(kCapacity);
            d.mcn = kMcn;
            rig.drive.insert(std::move(d));
            DrvMediaInfo3 m3;
            std::memset(&m3, 0xCC, sizeof m3);
            m3.flags = 0;
            ASSERT_EQ(DrvS3GetMediaInfo3(&rig.ctx, &m3), 0);
            DrvMediaInfo3 e =
                expectedInfo3(true, 0, 0, 0, cdu948 ? kMcn : "", kCapacity, kCapacity, 0, 0, cdu948 ? 6 : 4);
            EXPECT_EQ(0, std::memcmp(&m3, &e, sizeof e));
        }
        {  // appendable
            Rig rig(model);
            rig.drive.insert(twoSessionDisc());
            ulong32 free = 0;
            ASSERT_EQ(DrvS2GetFreeArea(&rig.ctx, &free), 0);
            DrvMediaInfo3 m3;
            std::memset(&m3, 0xCC, sizeof m3);
            m3.flags = 0;
            ASSERT_EQ(DrvS3GetMediaInfo3(&rig.ctx, &m3), 0);
            // Appendable: type code 2, the disc ID and MCN, the free area from the call above, 2
            // sessions, 4 tracks, valid 7.
            DrvMediaInfo3 e = expectedInfo3(true, 1, 2, 0x12345678, kMcn, kCapacity, free, 2, 4, 7);
            EXPECT_EQ(0, std::memcmp(&m3, &e, sizeof e));
            rig.drive.clearLog();
            // With flags 7 only ready, the status bits and the type code are filled. ID, MCN,
            // counts and sizes stay zero, the flags are echoed back, and no 0x42 command is sent.
            m3.flags = 7;
            ASSERT_EQ(DrvS3GetMediaInfo3(&rig.ctx, &m3), 0);
            e = expectedInfo3(true, 1, 2, 0, "", 0, 0, 0, 0, 0);
            e.flags = 7;
            EXPECT_EQ(0, std::memcmp(&m3, &e, sizeof e));
            EXPECT_EQ(rig.count(0x42), 0);

            DrvMediaInfo2 m2;
            std::memset(&m2, 0xCC, sizeof m2);
            m2.flags = 0;
            ASSERT_EQ(DrvS2GetMediaInfo2(&rig.ctx, &m2), 0);
            // The expected record also starts at 0xCC; the fields left at 0xCC must be untouched
            // by the export. The same disc gives type code 1 here but 2 in media info 3.
            DrvMediaInfo2 e2;
            std::memset(&e2, 0xCC, sizeof e2);
            e2.ready = 1;
            e2.noFreeSpace = 0;
            e2.present = 1;
            e2.multiSession = 1;
            e2.writable = 1;
            e2.hasAudio = 1;
            e2.zero = 0;
            e2.discTypeCode = 1;
            e2.discId = 0x12345678;
            std::memcpy(e2.mcn, kMcn, 14);
            e2.flags = 0;
            e2.returnZero = 0;
            EXPECT_EQ(0, std::memcmp(&m2, &e2, sizeof e2));

            DrvMediaInfo mi{};
            ASSERT_EQ(DrvS2GetMediaInfo(&rig.ctx, &mi), 0);
            EXPECT_EQ(mi.state, 2u);
            EXPECT_EQ(mi.discId, 0x12345678u);
            EXPECT_STREQ(mi.mcn, kMcn);
        }
        {  // closed
            Rig rig(model);
            Disc d = twoSessionDisc();
            // Disc type 0x10 and status flags 3, plus a third session closed for good: 3 sessions,
            // 5 tracks, nothing free. Type code 3, and both status bits 2-or-3 and 1-or-3 are set.
            d.discType = 0x10;
            d.statusFlags = 3;
            TrackSpec more;
            more.length = 100;
            d.addTrack(more);
            d.closeSession(true);
            rig.drive.insert(std::move(d));
            DrvMediaInfo3 m3;
            std::memset(&m3, 0xCC, sizeof m3);
            m3.flags = 0;
            ASSERT_EQ(DrvS3GetMediaInfo3(&rig.ctx, &m3), 0);
            DrvMediaInfo3 e = expectedInfo3(true, 2, 3, 0x12345678, kMcn, kCapacity, 0, 3, 5, 7);
            e.status2or3 = 1;
            e.status1or3 = 1;
            EXPECT_EQ(0, std::memcmp(&m3, &e, sizeof e));
            ulong32 free = 5;
            EXPECT_EQ(DrvS2GetFreeArea(&rig.ctx, &free), 0);
            EXPECT_EQ(free, 0u);
            DrvMediaInfo mi{};
            ASSERT_EQ(DrvS2GetMediaInfo(&rig.ctx, &mi), 0);
            EXPECT_EQ(mi.state, 1u);
            DrvMediaInfo2 m2{};
            ASSERT_EQ(DrvS2GetMediaInfo2(&rig.ctx, &m2), 0);
            EXPECT_EQ(m2.noFreeSpace, 1u);
            EXPECT_EQ(m2.writable, 0u);
            EXPECT_EQ(m2.discTypeCode, 3);
        }
    }
}

TEST(InfoE2E, DriveRecordsByModelDigit) {
    struct Row {
        char model;
        ulong32 write, read, flags;
    };
    for (const Row& row : std::vector<Row>{
             {'0', 3, 3, 0x101400}, {'4', 3, 11, 0x101400}, {'8', 11, 43, 0x701400}, {'9', 11, 43, 0x701400}}) {
        Rig rig(row.model);
        DrvDriveInfo3 d3;
        std::memset(&d3, 0xCC, sizeof d3);
        ASSERT_EQ(DrvS3GetDriveInfo3(&rig.ctx, &d3), 0);
        // The first 36 bytes of the identity match the request's identity.
        EXPECT_EQ(0, std::memcmp(d3.identity, rig.ctx.request.identity, 36));
        EXPECT_EQ(d3.writeSpeeds, row.write);
        EXPECT_EQ(d3.readSpeeds, row.read);
        EXPECT_EQ(d3.constant35, 35u);
        EXPECT_EQ(d3.capabilities, row.flags);
        EXPECT_EQ(d3.zero, 0u);
        DrvDriveInfo d;
        ASSERT_EQ(DrvS3GetDriveInfo(&rig.ctx, &d), 0);
        EXPECT_EQ(d.writeSpeeds, row.write);
        EXPECT_EQ(d.constant35, 35u);
        EXPECT_EQ(d.capabilities, row.flags);
        // No command is logged: the drive records come from data the context already holds.
        EXPECT_TRUE(rig.drive.log().empty());
    }
}

TEST(InfoE2E, EveryExportPassesAnInjectedTransportFailureOn) {
    for (int code : {1101, 1102, 1103}) {
        SCOPED_TRACE(code);
        Rig rig;
        rig.drive.insert(twoSessionDisc());
        Fault f;
        // No opcode is set, so every command fails with `code`.
        f.times = -1;
        f.result = code;
        f.sense = {3, 0x11, 0};
        rig.drive.injectFault(f);
        DrvContext& c = rig.ctx;
        ulong32 u = 77;
        short16 a = 5, b = 6;
        // Each export must return the transport's code. The checks that follow record which
        // outputs are zeroed and which are left as they were.
        EXPECT_EQ(DrvS2GetAllArea(&c, &u), code);
        EXPECT_EQ(u, 0u);
        u = 77;
        EXPECT_EQ(DrvS2GetFreeArea(&c, &u), code);
        EXPECT_EQ(u, 77u);
        EXPECT_EQ(DrvS2GetFreeAreaMultiSes(&c, &u), code);
        EXPECT_EQ(u, 77u);
        EXPECT_EQ(DrvS2GetFirstTrackNo(&c, &a, &b), code);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        a = 5;
        EXPECT_EQ(DrvS2GetNumSession(&c, &a), code);
        EXPECT_EQ(a, 5);
        EXPECT_EQ(DrvS2GetNumTrack(&c, &a), code);
        EXPECT_EQ(a, 0);
        DrvMediaInfo mi;
        std::memset(&mi, 0xCC, sizeof mi);
        EXPECT_EQ(DrvS2GetMediaInfo(&c, &mi), code);
        EXPECT_EQ(mi.state, 0u);
        DrvMediaInfo2 m2;
        std::memset(&m2, 0xCC, sizeof m2);
        EXPECT_EQ(DrvS2GetMediaInfo2(&c, &m2), code);
        EXPECT_EQ(m2.zero, 0u);
        EXPECT_EQ(m2.returnZero, 0);
        // Of the media-info-2 fields, only those named in the comment are written; `present` keeps
        // its 0xCC fill.
        EXPECT_EQ(m2.ready, 0u);  // no disc ready: 0x00, 0x18 and 0x33 are written
        EXPECT_EQ(m2.present, 0xCCCCCCCCu);
        DrvMediaInfo3 m3;
        std::memset(&m3, 0xCC, sizeof m3);
        EXPECT_EQ(DrvS3GetMediaInfo3(&c, &m3), code);
        EXPECT_EQ(m3.ready, 0u);
        EXPECT_EQ(m3.flags, 0xCC);
        DrvSessionInfo si{};
        EXPECT_EQ(DrvS2GetSessionInfo(&c, &si), code);
        DrvTrackInfo ti{};
        EXPECT_EQ(DrvS2GetTrackInfo(&c, 1, &ti), code);
        DrvTrackInfo3 t3{};
        EXPECT_EQ(DrvS2GetTrackInfo3(&c, 1, &t3), code);
        EXPECT_EQ(DrvS2GetRealTrackLength(&c, 1, 15, 0, 999, &u), code);
        // The fallback length is the host's span, 999 - 0 + 1 = 1000.
        EXPECT_EQ(u, 1000u);
        u = 77;
        EXPECT_EQ(DrvS2GetFirstWriteAddress(&c, &u), code);
        EXPECT_EQ(u, 77u);
        a = 5;
        EXPECT_EQ(DrvS2IsPacket(&c, &a), 0);  // the packet test never fails
        EXPECT_EQ(a, 0);
        u = 0;
        EXPECT_EQ(DrvS3GetCDText(&c, nullptr, &u), code);
        EXPECT_EQ(DrvS3GetPregap(&c, 2, &u), code);
        EXPECT_EQ(DrvS2Ready(&c), code);
        // Init reports success even though the transport fails every command.
        EXPECT_EQ(DrvS2Init(&c), 0);
        ushort16 bl = 1;
        EXPECT_EQ(DrvS2GetIOBlockSize(&c, &bl), code);
        EXPECT_EQ(bl, 1);
        EXPECT_EQ(DrvS2SetIOBlockSize(&c, 2352), code);
        // The failed set leaves the request's block length at 2048.
        EXPECT_EQ(c.request.blockLength, 2048);
        std::vector<unsigned char> buf(2048);
        EXPECT_EQ(DrvS2Read(&c, 0, 1, buf.data()), code);
    }
}

TEST(InfoE2E, NoDiscAndCdText) {
    Rig rig;
    rig.drive.removeDisc();
    DrvMediaInfo mi{};
    mi.state = 9;
    // With no disc the export fails and clears the stale state 9.
    EXPECT_NE(DrvS2GetMediaInfo(&rig.ctx, &mi), 0);
    EXPECT_EQ(mi.state, 0u);

    Disc d = twoSessionDisc();
    std::vector<emulator::CdTextEntry> texts(5);
    texts[0].title = "Album";
    texts[0].performer = "Band";
    texts[1].title = "One";
    d.cdText = emulator::buildCdTextPacks(texts, 1);
    const size_t packs = d.cdText.size();
    rig.drive.insert(std::move(d));
    ulong32 length = 0;
    ASSERT_EQ(DrvS3GetCDText(&rig.ctx, nullptr, &length), 0);
    // Each pack contributes 18 bytes, plus a 2-byte length header: 10 packs give 182 bytes.
    EXPECT_EQ(length, packs * 18 + 2);
    std::vector<unsigned char> buf(length + 2);
    ulong32 size = ulong32(buf.size());
    // The buffer is two bytes larger than the reported length, and its full size is passed in.
    ASSERT_EQ(DrvS3GetCDText(&rig.ctx, buf.data(), &size), 0);
    // The first two bytes hold the length big-endian and must equal the size reported by the
    // query.
    EXPECT_EQ(buf[0] * 256 + buf[1], int(length));
}

}  // namespace

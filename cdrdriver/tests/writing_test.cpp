// Track-at-once and disc-at-once writing against a recording fake drive:
// golden command sequences, the writer state machine, sector conversion,
// closing rules, recovery, the cue sheet and the CD-TEXT lead-in.
#include <gtest/gtest.h>

#include "cdrdriver/internal.h"
#include "cdrdriver/tests/fake_transport.h"

using namespace tarrow;
using Bytes = std::vector<unsigned char>;
using Strings = std::vector<std::string>;

namespace {

// Builds one track table entry: when hostBlock is 0 the host block size follows the mode (0 gives
// 2352, 1 gives 2048, any other mode 2336, so track(2, 0, 10) gets 2336), and the ISRC is copied
// without a terminator into a field left zeroed by the value-initialisation, so the default empty
// string copies nothing.
DrvTrackEntry track(int mode, ulong32 pregap, ulong32 length, ushort16 hostBlock = 0, unsigned char flags = 0,
                    const char* isrc = "") {
    DrvTrackEntry t{};
    t.pregap1 = pregap;
    t.length1 = length;
    t.mode = (unsigned char)mode;
    t.hostBlockSize = hostBlock ? hostBlock : (mode == 0 ? 2352 : mode == 1 ? 2048 : 2336);
    t.flags = flags;
    std::memcpy(t.isrc, isrc, std::strlen(isrc));
    return t;
}

// Test harness holding the fake transport, the PageDrive that answers it, the track table and the
// work buffer; the context is pointed at the tracks and work vectors and the responder captures
// this, so a Writer has to stay where it was built.
struct Writer {
    FakeTransport fake;
    PageDrive drive;
    std::vector<DrvTrackEntry> tracks;
    // 64 raw sectors of 2352 bytes; Verify of 65 blocks and conversions larger than this are
    // expected to be refused.
    std::vector<unsigned char> work = std::vector<unsigned char>(64 * 2352);

    // Defaults to model '8' with a single audio track of 300 blocks and no pregap.
    explicit Writer(char model = '8', std::vector<DrvTrackEntry> t = {track(0, 0, 300)})
        : fake(model), tracks(std::move(t)) {
        // Every command reaches PageDrive, so mode pages selected earlier are returned by later
        // sense commands; tests that inject failures wrap or replace this and delegate the rest
        // back to drive.
        fake.respond = [this](DrvRequest& r) { return drive(r); };
        DrvContext& c = fake.ctx;
        c.tracks = tracks.data();
        c.trackCount = (short16)tracks.size();
        c.firstTrackNumber = 1;
        c.speed = 8;
        c.workBuffer = work.data();
        c.workBufferSize = (ulong32)work.size();
        // State 1 is the only state in which either session start is accepted, per the table in
        // the state machine test.
        c.writerState = 1;
    }
    DrvContext* ctx() { return &fake.ctx; }
    // Renders the logged CDBs from index from onward as hex strings, so a test can compare only
    // the commands sent after a known point.
    Strings cdbs(size_t from = 0) const {
        Strings s;
        for (size_t i = from; i < fake.log.size(); ++i) s.push_back(cdbHex(fake.log[i].cdb));
        return s;
    }
};

TEST(TrackAtOnce, GoldenSequenceOfOneAudioTrackSession) {
    Writer w;
    std::vector<unsigned char> audio(2 * 2352, 0x5A);
    // The calls must follow start, new track, data, end track, end session; the state machine test
    // shows any other order is refused.
    ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
    ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 2, audio.data()), 0);
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 1, audio.data()), 0);
    ASSERT_EQ(DrvS2EndTrack(w.ctx()), 0);
    ASSERT_EQ(DrvS2EndSession(w.ctx()), 0);
    EXPECT_EQ(w.cdbs(), (Strings{
                            "1A 00 20 00 14 00",  // write mode page (already real write)
                            "1A 00 22 00 2C 00",  // tracks on the disc: blank
                            "1A 00 22 00 2C 00",  // write parameters
                            "15 00 00 00 2C 00",
                            "1A 00 31 00 10 00",  // speed
                            "15 00 00 00 10 00",
                            "1A 00 22 00 2C 00",  // track: write parameters again
                            "15 00 00 00 2C 00",
                            "1A 00 23 00 30 00",  // track page
                            "15 00 00 00 30 00",
                            "15 00 00 00 0C 00",  // block length 2352
                            "F5 00 00 00 00 00 00 00 00 00",
                            "E1 00 12 60 00 00 00 00 00 00",  // 2 x 2352
                            "E1 00 09 30 00 00 00 00 00 00",
                            "F0 00 00 00 00 00 00 00 00 00",
                            "F1 00 00 00 00 00 00 00 00 00",
                        }));
    // The Writer's default speed of 8 is what gives this code.
    EXPECT_EQ(w.drive.pageByte(0x31, 2), 3);     // speed 8 → code 3
    EXPECT_EQ(w.drive.pageByte(0x22, 2), 0xC0);  // blank disc
    EXPECT_EQ(w.drive.pageByte(0x23, 4), 0x40);  // audio, no copy
    EXPECT_EQ(w.drive.selectedBlockLength, 2352u);
    // Entry 12 is the first E1 write: the 2352-byte audio host blocks match the sent sector size,
    // so the data reaches the drive unconverted.
    EXPECT_EQ(w.fake.log[12].dataOut, Bytes(audio.begin(), audio.end()));  // audio sent unchanged
    // 8 is the state after end session, the last target in the state machine table.
    EXPECT_EQ(w.ctx()->writerState, 8);
    EXPECT_EQ(w.ctx()->trackNumber, 1);
    // trackLength comes from the table entry's 300 blocks, not from the two plus one blocks
    // actually written.
    EXPECT_EQ(w.ctx()->trackLength, 300u);
}

TEST(TrackAtOnce, StateMachineRefusesCallsOutOfSequence) {
    using Call = int (*)(DrvContext*);
    // Static so the captureless lambdas below can use it and still convert to the plain function
    // pointer type Call.
    static unsigned char block[2352];
    const std::vector<std::pair<const char*, Call>> calls = {
        {"start", [](DrvContext* c) { return DrvS2StartSession(c); }},
        {"track", [](DrvContext* c) { return DrvS2WriteNewTrack(c); }},
        {"data", [](DrvContext* c) { return DrvS2WriteContinue(c, 1, block); }},
        {"end track", [](DrvContext* c) { return DrvS2EndTrack(c); }},
        {"end session", [](DrvContext* c) { return DrvS2EndSession(c); }},
        {"start DO", [](DrvContext* c) { return DrvS3StartSessionDO(c); }},
        {"track DO", [](DrvContext* c) { return DrvS3WriteNewTrackDO(c); }},
        {"data DO", [](DrvContext* c) { return DrvS3WriteContinueDO(c, 1, block); }},
        {"end track DO", [](DrvContext* c) { return DrvS3EndTrackDO(c); }},
        {"end session DO", [](DrvContext* c) { return DrvS3EndSessionDO(c); }},
    };
    // Allowed states per call, in the order above.
    const std::vector<std::vector<int>> allowed = {{1}, {3, 6}, {4, 5}, {5}, {6}, {1}, {3, 6}, {4, 5}, {5}, {6}};
    // Resulting state for each call when it is allowed, e.g. start gives 3, new track 4, data 5,
    // end track 6 and end session 8, the same for both write methods.
    const int target[] = {3, 4, 5, 6, 8, 3, 4, 5, 6, 8};
    for (size_t i = 0; i < calls.size(); ++i) {
        // Every state from 0 to 8 is tried for every call, so each refused combination is checked
        // too.
        for (int state : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
            SCOPED_TRACE(std::string(calls[i].first) + " in state " + std::to_string(state));
            // Two tracks so that a new track in state 6 has a second table entry; with one entry
            // it is refused with DRV_ERR_INVALID instead.
            Writer w('8', {track(0, 0, 10), track(0, 0, 10)});
            // Forcing the state skips the normal sequence; only the check on the state itself is
            // exercised.
            w.ctx()->writerState = state;
            const bool ok = std::find(allowed[i].begin(), allowed[i].end(), state) != allowed[i].end();
            const int r = calls[i].second(w.ctx());
            if (ok) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(w.ctx()->writerState, target[i]);
            } else {
                EXPECT_EQ(r, DRV_ERR_SEQUENCE);
                EXPECT_EQ(w.ctx()->writerState, state);
                EXPECT_TRUE(w.fake.log.empty());
            }
        }
    }
}

TEST(TrackAtOnce, SecondTrackAdvancesCountersAndWriteStartIsSentOncePerTrack) {
    Writer w('8', {track(0, 0, 100), track(1, 0, 200)});
    w.drive.firstTrack = 1;
    w.drive.lastTrack = 2;
    // The drive reports tracks 1 to 2 and this byte marks the disc as appendable, so the next
    // track number is 3.
    w.drive.pageByte(0x22, 16) = 0x40;  // appendable, two tracks already
    static unsigned char block[4 * 2352];
    ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
    EXPECT_EQ(w.ctx()->trackNumber, 3);
    ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
    // Two data calls in the same track; the F5 count below shows only the first one sends F5.
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 1, block), 0);
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 1, block), 0);
    ASSERT_EQ(DrvS2EndTrack(w.ctx()), 0);
    ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
    // trackIndex counts table entries from 0, while trackNumber continues from the disc's last
    // track: 3 then 4.
    EXPECT_EQ(w.ctx()->trackNumber, 4);
    EXPECT_EQ(w.ctx()->trackIndex, 1);
    EXPECT_EQ(w.ctx()->trackLength, 200u);
    EXPECT_EQ(w.drive.pageByte(0x23, 4), 0x50);  // mode 1, copy not permitted
    EXPECT_EQ(w.drive.selectedBlockLength, 2048u);
    // 2 blocks of 2048 bytes make 4096 bytes, which is 10 00 in the last write's CDB.
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 2, block), 0);
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 2, block), 0);
    const Bytes ops = w.fake.opcodes();
    // One F5 for each of the two tracks, not one per data call.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0xF5), 2);
    EXPECT_EQ(cdbHex(w.fake.log.back().cdb), "E1 00 10 00 00 00 00 00 00 00");  // 2 x 2048
    // An appendable disc keeps the drive's own disc type byte.
    EXPECT_EQ(w.drive.pageByte(0x22, 2), 0x00);
}

TEST(TrackAtOnce, TrackPageModeCodes) {
    struct Row {
        int mode;
        unsigned char flags;
        unsigned char code;
        ulong32 blockLength;
    };
    // Each row pins the track page byte for a mode and flag set: preemphasis adds 0x02, copy moves
    // 0x40 to 0x80 and 0x50 to 0x90, and the block length follows the mode.
    for (const Row& row : std::vector<Row>{{0, 0, 0x40, 2352},
                                           {0, DRV_TRACK_PREEMPHASIS, 0x42, 2352},
                                           {0, DRV_TRACK_PREEMPHASIS | DRV_TRACK_COPY, 0x82, 2352},
                                           {1, DRV_TRACK_COPY, 0x90, 2048},
                                           {2, 0, 0x52, 2336}}) {
        Writer w('8', {track(row.mode, 0, 10, 0, row.flags)});
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
        EXPECT_EQ(w.drive.pageByte(0x23, 4), row.code);
        EXPECT_EQ(w.drive.pageByte(0x23, 5), 0);
        EXPECT_EQ(w.drive.selectedBlockLength, row.blockLength);
    }
}

TEST(TrackAtOnce, DiscTypeByContextOnBlankDisc) {
    struct Row {
        int discType;
        unsigned char drive, expected;
    };
    // discType 0 and 5 force 0x00, 3 forces 0x10, 4 and 6 force 0x20, and 1, 2 and 9 keep whatever
    // the drive reported in byte 3.
    for (const Row& row : std::vector<Row>{{0, 0x20, 0x00},
                                           {5, 0x20, 0x00},
                                           {3, 0x00, 0x10},
                                           {4, 0x00, 0x20},
                                           {6, 0x00, 0x20},
                                           {1, 0x10, 0x10},
                                           {2, 0x20, 0x20},
                                           {9, 0x10, 0x10}}) {
        Writer w;
        w.ctx()->discType = row.discType;
        w.drive.pageByte(0x22, 3) = row.drive;
        // Byte 5 is expected to be copied into byte 18 and byte 19 cleared at session start.
        w.drive.pageByte(0x22, 5) = 7;
        w.drive.pageByte(0x22, 19) = 0x55;
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        EXPECT_EQ(w.drive.pageByte(0x22, 3), row.expected) << row.discType;
        EXPECT_EQ(w.drive.pageByte(0x22, 18), 7);
        EXPECT_EQ(w.drive.pageByte(0x22, 19), 0);
    }
}

TEST(TrackAtOnce, SectorConversion) {
    // Raw 2352-byte mode 1 sectors are cut at offset 16; 2048-byte blocks pass unchanged;
    // short mode 2 blocks are placed at offset 16 of cleared 2336-byte blocks.
    std::vector<unsigned char> raw(2 * 2352);
    // The multiplier makes neighbouring bytes differ, so a cut at the wrong offset shows up as a
    // mismatch.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (unsigned char)(i * 7);
    {
        // Mode 1 with 2352-byte host blocks: each block is cut to the 2048 bytes starting at
        // offset 16.
        Writer w('8', {track(1, 0, 10, 2352)});
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 2, raw.data()), 0);
        Bytes expected(raw.begin() + 16, raw.begin() + 16 + 2048);
        expected.insert(expected.end(), raw.begin() + 2352 + 16, raw.begin() + 2352 + 16 + 2048);
        EXPECT_EQ(w.fake.log.back().dataOut, expected);
    }
    {
        // Mode 1 with 2048-byte host blocks is sent as it is, 4096 bytes for two blocks.
        Writer w('8', {track(1, 0, 10, 2048)});
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 2, raw.data()), 0);
        EXPECT_EQ(w.fake.log.back().dataOut, Bytes(raw.begin(), raw.begin() + 4096));
    }
    {
        // Mode 2 with 2048-byte host blocks: each becomes a 2336-byte sector with the data at
        // offset 16 and zeros elsewhere.
        Writer w('8', {track(2, 0, 10, 2048)});
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
        // Filling the work buffer with 0xEE proves the padding is cleared by the driver rather
        // than left over from the buffer.
        std::fill(w.work.begin(), w.work.end(), 0xEE);
        ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 2, raw.data()), 0);
        Bytes expected(2 * 2336, 0);
        std::copy(raw.begin(), raw.begin() + 2048, expected.begin() + 16);
        std::copy(raw.begin() + 2048, raw.begin() + 4096, expected.begin() + 2336 + 16);
        EXPECT_EQ(w.fake.log.back().dataOut, expected);
    }
}

// Host blocks shorter than the sector the driver sends for them (audio in
// track-at-once, every track in disc-at-once: 2352 bytes a block, no
// conversion) are refused with 1120 before anything is sent; the transport
// checks that no write ever asks for more bytes than the host passed.
TEST(TrackAtOnce, HostBlocksShorterThanTheSentSectorAreRefused) {
    struct Case {
        bool dao;
        int mode;
        ushort16 hostBlock;
        int expected;
        ulong32 sentPerBlock;  // when accepted
    };
    // Refused: audio in track-at-once with 2048 or 2336-byte blocks, and any disc-at-once track
    // with 2048-byte blocks, since disc-at-once always sends 2352 bytes a block.
    for (const Case c : {Case{false, 0, 2048, DRV_ERR_INVALID, 0}, Case{false, 0, 2336, DRV_ERR_INVALID, 0},
                         Case{true, 0, 2048, DRV_ERR_INVALID, 0}, Case{true, 1, 2048, DRV_ERR_INVALID, 0},
                         Case{false, 0, 2352, 0, 2352}, Case{false, 1, 2048, 0, 2048}, Case{true, 0, 2352, 0, 2352},
                         Case{true, 1, 2352, 0, 2352}}) {
        SCOPED_TRACE(std::string(c.dao ? "DAO" : "TAO") + " mode " + std::to_string(c.mode) + " host " +
                     std::to_string(c.hostBlock));
        Writer w('8', {track(c.mode, 0, 300, c.hostBlock)});
        // Exactly three host blocks, so a write reading past them would exceed host.size() in the
        // check below.
        std::vector<unsigned char> host(3 * size_t(c.hostBlock), 0x5A);
        ulong32 largestWrite = 0;
        auto drive = w.fake.respond;
        // Wraps the drive to record the largest E1 transfer while still answering every command
        // through it.
        w.fake.respond = [&](DrvRequest& r) {
            if (r.cdb[0] == 0xE1) largestWrite = std::max(largestWrite, r.byteLength);
            return drive(r);
        };
        ASSERT_EQ(c.dao ? DrvS3StartSessionDO(w.ctx()) : DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(c.dao ? DrvS3WriteNewTrackDO(w.ctx()) : DrvS2WriteNewTrack(w.ctx()), 0);
        const size_t before = w.fake.log.size();
        EXPECT_EQ(c.dao ? DrvS3WriteContinueDO(w.ctx(), 3, host.data()) : DrvS2WriteContinue(w.ctx(), 3, host.data()),
                  c.expected);
        EXPECT_LE(largestWrite, host.size());
        if (c.expected != 0) {
            EXPECT_EQ(w.fake.log.size(), before) << "nothing is sent";
            // A refused data call keeps the track state, so the caller can retry with valid
            // blocks.
            EXPECT_EQ(w.ctx()->writerState, DRV_STATE_TRACK);
        } else {
            // Accepted cases send all three blocks in one write, e.g. 3 × 2048 = 6144 bytes for
            // mode 1 in track-at-once.
            EXPECT_EQ(largestWrite, 3 * c.sentPerBlock);
        }
    }
}

TEST(TrackAtOnce, BadTrackModesAndShortWorkBuffersAreRefusedBeforeAnythingIsSent) {
    {
        // Mode 3 is refused by the new track call itself; the session start before it succeeds.
        Writer w('8', {track(3, 0, 10)});
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        const size_t sent = w.fake.log.size();
        EXPECT_EQ(DrvS2WriteNewTrack(w.ctx()), DRV_ERR_INVALID);
        EXPECT_EQ(w.ctx()->writerState, 3);
        EXPECT_EQ(w.fake.log.size(), sent);
    }
    {
        Writer w('8', {track(1, 0, 10, 2352)});
        // 6143 bytes: three converted blocks need 6144, so three are refused while two (4096
        // bytes) fit.
        w.ctx()->workBufferSize = 2048 * 3 - 1;
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
        const size_t sent = w.fake.log.size();
        std::vector<unsigned char> raw(3 * 2352);
        EXPECT_EQ(DrvS2WriteContinue(w.ctx(), 3, raw.data()), DRV_ERR_INVALID);
        // The refused call leaves the state at 4, so the smaller write below is still accepted.
        EXPECT_EQ(w.ctx()->writerState, 4);
        EXPECT_EQ(w.fake.log.size(), sent);
        EXPECT_EQ(DrvS2WriteContinue(w.ctx(), 2, raw.data()), 0);
    }
    {
        // A host block between the written size and 16 bytes more cannot be cut.
        Writer w('8', {track(1, 0, 10, 2060)});
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
        // 2060 bytes lie between 2048 and 2064, the 16-byte offset plus 2048 the cut needs.
        std::vector<unsigned char> raw(2060);
        EXPECT_EQ(DrvS2WriteContinue(w.ctx(), 1, raw.data()), DRV_ERR_INVALID);
    }
    {
        Writer w('8', {track(0, 0, 10)});
        ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
        ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
        // The work buffer itself serves as the host data here.
        ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 1, w.work.data()), 0);
        ASSERT_EQ(DrvS2EndTrack(w.ctx()), 0);
        // No second entry in the table.
        EXPECT_EQ(DrvS2WriteNewTrack(w.ctx()), DRV_ERR_INVALID);
        // With only one entry the second new track is refused and leaves state 6 and trackIndex 0
        // as they were.
        EXPECT_EQ(w.ctx()->writerState, 6);
        EXPECT_EQ(w.ctx()->trackIndex, 0);
    }
}

TEST(TrackAtOnce, TestWriteSetsPageAndSendsNoCloseCommands) {
    Writer w;
    // multiSession is set too, showing the test write sends only readiness checks whatever that
    // flag says.
    w.ctx()->testWrite = 1;
    w.ctx()->multiSession = 1;
    ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
    // A test write puts 2 into byte 3 of the write mode page.
    EXPECT_EQ(w.drive.pageByte(0x20, 3), 2);
    ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 1, w.work.data()), 0);
    const size_t before = w.fake.log.size();
    ASSERT_EQ(DrvS2EndTrack(w.ctx()), 0);
    ASSERT_EQ(DrvS2EndSession(w.ctx()), 0);
    EXPECT_EQ(w.cdbs(before), (Strings{"00 00 00 00 00 00", "00 00 00 00 00 00"}));
}

TEST(TrackAtOnce, ClosingFailuresAndMultisessionFlag) {
    Writer w;
    w.ctx()->multiSession = 1;
    ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
    ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
    ASSERT_EQ(DrvS2WriteContinue(w.ctx(), 1, w.work.data()), 0);
    const size_t before = w.fake.log.size();
    // Only F0, sent by end track, fails; every other command still reaches the drive.
    w.fake.respond = [&](DrvRequest& r) { return r.cdb[0] == 0xF0 ? 1102 : w.drive(r); };
    EXPECT_EQ(DrvS2EndTrack(w.ctx()), 1102);
    // The failed close still moves the state to 6, so end session is accepted afterwards.
    EXPECT_EQ(w.ctx()->writerState, 6);
    EXPECT_EQ(DrvS2EndSession(w.ctx()), 0);
    // The last command carries 01 in byte 8 because multiSession is set; the golden sequence
    // without it ends with 00.
    EXPECT_EQ(w.cdbs(before), (Strings{"F0 00 00 00 00 00 00 00 00 00", "F6 00 00 00 00 00 00 00 00 00",
                                       "F1 00 00 00 00 00 00 00 01 00"}));
}

TEST(TrackAtOnce, FailedWriteStartStillMovesTheState) {
    Writer w;
    ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
    ASSERT_EQ(DrvS2WriteNewTrack(w.ctx()), 0);
    // F5 fails, so the data call returns before its E1 write is sent.
    w.fake.respond = [&](DrvRequest& r) { return r.cdb[0] == 0xF5 ? 1103 : w.drive(r); };
    EXPECT_EQ(DrvS2WriteContinue(w.ctx(), 1, w.work.data()), 1103);
    // Even so the state has moved to 5, as the last logged command is the failed F5.
    EXPECT_EQ(w.ctx()->writerState, 5);
    EXPECT_EQ(w.fake.log.back().opcode(), 0xF5);
}

TEST(TrackAtOnce, RecoveryPaths) {
    struct Row {
        int method;
        int state;
        short16 index;
        Strings expected;  // commands after the readiness check
        int endState;
    };
    const std::string tur = "00 00 00 00 00 00", close = "F0 00 00 00 00 00 00 00 00 00",
                      session = "F1 00 00 00 00 00 00 00 00 00";
    // With method 1, state 5 closes the track and the session, state 6 and state 3 after a
    // completed track close only the session, and states 3 and 4 at the first track send only the
    // readiness check and keep their state; method 0 sends a single E2.
    for (const Row& row : std::vector<Row>{
             {1, 5, 0, {tur, close, session}, 8},
             {1, 6, 0, {tur, session}, 8},
             {1, 3, 1, {tur, session}, 8},
             {1, 3, 0, {tur}, 3},
             {1, 4, 0, {tur}, 4},
             {0, 5, 0, {"E2 00 00 00 00 00 00 00 00 00"}, 5},
         }) {
        SCOPED_TRACE(row.state);
        Writer w;
        w.ctx()->recoveryMethod = row.method;
        w.ctx()->writerState = row.state;
        w.ctx()->trackIndex = row.index;
        // Every row expects recovery to return 0 against this fake drive.
        EXPECT_EQ(DrvS3Recover(w.ctx()), 0);
        EXPECT_EQ(w.cdbs(), row.expected);
        EXPECT_EQ(w.ctx()->writerState, row.endState);
    }
}

TEST(TrackAtOnce, SpeedCodesByModel) {
    struct Row {
        char model;
        int speed;
        int code;
    };
    // Model '0' stops at code 1, '4' at code 3, '8' gives 0xFF at 32, and an unknown model such as
    // 'X' gives 0xFF.
    for (const Row& row : std::vector<Row>{{'0', 1, 0},
                                           {'0', 2, 1},
                                           {'0', 8, 1},
                                           {'0', 32, 1},
                                           {'4', 1, 0},
                                           {'4', 2, 1},
                                           {'4', 8, 3},
                                           {'4', 32, 3},
                                           {'8', 1, 0},
                                           {'8', 2, 1},
                                           {'8', 8, 3},
                                           {'8', 32, 0xFF},
                                           {'X', 32, 0xFF}}) {
        Writer w(row.model);
        ASSERT_EQ(DrvS3SetSpeed(w.ctx(), row.speed), 0);
        EXPECT_EQ(w.drive.pageByte(0x31, 2), row.code) << row.model << " " << row.speed;
    }
    // The session start uses the last row for every model.
    Writer w('0');
    // Unlike the '0', 32 row above, which gives code 1 through DrvS3SetSpeed.
    w.ctx()->speed = 32;
    ASSERT_EQ(DrvS2StartSession(w.ctx()), 0);
    EXPECT_EQ(w.drive.pageByte(0x31, 2), 0xFF);
}

TEST(TrackAtOnce, VerifyReadsIntoWorkBufferOrOnlySetsBlockLength) {
    Writer w;
    // A count of 0 only selects the 2352-byte block length and reads nothing.
    ASSERT_EQ(DrvS2Verify(w.ctx(), 100, 0), 0);
    EXPECT_EQ(w.cdbs(), Strings{"15 00 00 00 0C 00"});
    EXPECT_EQ(w.ctx()->request.blockLength, 2352);
    // From here every command fails with 1102.
    w.fake.respond = [](DrvRequest&) { return 1102; };
    EXPECT_EQ(DrvS2Verify(w.ctx(), 100, 10), 1102);
    // cdbs(1) skips the earlier select; the read at block 100 for 10 blocks shows as 64 and 0A,
    // and is sent once.
    EXPECT_EQ(w.cdbs(1), Strings{"08 00 00 64 0A 00"});  // no retry
    EXPECT_EQ(w.fake.log.back().byteLength, 10u * 2352);
    // 65 blocks need 65 × 2352 bytes, one sector more than the 64 the work buffer holds.
    EXPECT_EQ(DrvS2Verify(w.ctx(), 100, 65), DRV_ERR_INVALID);  // larger than the work buffer
}

// ---- Disc-at-once ----

Bytes entry(std::initializer_list<int> v) {
    // Narrows each int to a byte so a cue sheet entry can be written as eight numbers.
    Bytes b;
    for (int x : v) b.push_back((unsigned char)x);
    return b;
}

// Concatenates the entries into the expected sheet in order.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(CueSheet, TwoAudioTracksByteForByte) {
    Writer w('8', {track(0, 150, 1000), track(0, 0, 2000)});
    Bytes sheet;
    ASSERT_EQ(buildCueSheet(w.fake.ctx, false, sheet), 0);
    // Times are BCD minutes, seconds and frames at 75 frames a second: track 2 starts at 150 +
    // 1000 = 1150 frames, 15 seconds 25 frames, and the lead-out at 1150 + 2000 = 3150 frames,
    // 00:42:00.
    EXPECT_EQ(
        sheet,
        join({entry({0x01, 0x00, 0, 0x00, 0, 0x00, 0x00, 0x00}), entry({0x01, 0x01, 0, 0x00, 0, 0x00, 0x00, 0x00}),
              entry({0x01, 0x01, 1, 0x01, 0, 0x00, 0x02, 0x00}), entry({0x01, 0x02, 1, 0x01, 0, 0x00, 0x15, 0x25}),
              entry({0x01, 0xAA, 1, 0x00, 0, 0x00, 0x42, 0x00})}));
}

TEST(CueSheet, ControlFormsCodesAndModels) {
    std::vector<DrvTrackEntry> tracks = {track(0, 0, 75, 2352, DRV_TRACK_PREEMPHASIS | DRV_TRACK_COPY, "JPABC9912345"),
                                         track(1, 0, 75, 2352), track(2, 150, 75, 2336),
                                         track(1, 0, 75, 2048, DRV_TRACK_COPY)};
    Writer w('8', tracks);
    // With the table of four tracks these become BCD 09, 10, 11 and 12 in the entries below.
    w.ctx()->firstTrackNumber = 0x0109;  // the low byte numbers the tracks: 9, 10, 11, 12
    std::memcpy(w.ctx()->mcn, "4901234567894", 13);
    Bytes sheet;
    // Passing true puts 0xC0 into the lead-in entry, the same value the CD-TEXT session start
    // sends.
    ASSERT_EQ(buildCueSheet(w.fake.ctx, true, sheet), 0);
    // Track 9 has no pregap and so no index 0 entry; track 11's 150-block pregap puts index 0 at
    // 00:02:00 and index 1 at 00:04:00; the MCN digits are packed two per byte, and the ISRC takes
    // two entries, the letters first, then the digits packed.
    EXPECT_EQ(
        sheet,
        join({entry({0x01, 0x00, 0, 0xC0, 0, 0x00, 0x00, 0x00}), entry({0x31, 0x09, 1, 0x01, 0, 0x00, 0x00, 0x00}),
              entry({0x41, 0x10, 1, 0x11, 0, 0x00, 0x01, 0x00}), entry({0x41, 0x11, 0, 0x00, 0, 0x00, 0x02, 0x00}),
              entry({0x41, 0x11, 1, 0x20, 0, 0x00, 0x04, 0x00}), entry({0x61, 0x12, 1, 0x10, 0, 0x00, 0x05, 0x00}),
              entry({0x01, 0xAA, 1, 0x00, 0, 0x00, 0x06, 0x00}),
              entry({0x02, 0x49, 0x01, 0x23, 0x45, 0x67, 0x89, 0x40}), entry({0x03, 0x09, 0, 'J', 'P', 'A', 'B', 'C'}),
              entry({0x03, 0x09, 0, 0, 0x99, 0x12, 0x34, 0x50})}));
    for (char model : {'0', '4'}) {
        Writer other(model, tracks);
        std::memcpy(other.ctx()->mcn, "4901234567894", 13);
        Bytes s;
        ASSERT_EQ(buildCueSheet(other.fake.ctx, false, s), 0);
        // Seven entries: lead-in, the five index entries of the four tracks and the lead-out.
        EXPECT_EQ(s.size(), 7u * 8) << model;  // neither MCN nor ISRC entries
        for (size_t i = 0; i < s.size(); i += 8) EXPECT_EQ(s[i] & 0x0F, 1);
    }
}

TEST(CueSheet, RefusesTablesThatDoNotFit) {
    // 100 × 4500 = 450000 blocks, 100 minutes at 75 blocks a second, is refused.
    Writer w('8', {track(0, 0, 100 * 4500)});
    Bytes sheet;
    EXPECT_EQ(buildCueSheet(w.fake.ctx, false, sheet), DRV_ERR_INVALID);
    Writer none('8', {});
    // An empty table is refused as well.
    EXPECT_EQ(buildCueSheet(none.fake.ctx, false, sheet), DRV_ERR_INVALID);
    Writer high('8', {track(0, 0, 10), track(0, 0, 10)});
    // Two tracks from 99 would need a track 100.
    high.ctx()->firstTrackNumber = 99;
    EXPECT_EQ(buildCueSheet(high.fake.ctx, false, sheet), DRV_ERR_INVALID);
    // Only the low byte numbers the tracks: 0x0100 is track 0, which no disc has.
    for (short16 first : {short16(0), short16(0x0100)}) {
        Writer zero('8', {track(0, 0, 10)});
        zero.ctx()->firstTrackNumber = first;
        // The session start refuses it too, before the cue sheet is sent.
        EXPECT_EQ(buildCueSheet(zero.fake.ctx, false, sheet), DRV_ERR_INVALID) << first;
        EXPECT_EQ(DrvS3StartSessionDO(zero.ctx()), DRV_ERR_INVALID) << first;
    }
}

TEST(DiscAtOnce, GoldenSequenceWithoutCdText) {
    Writer w('8', {track(0, 150, 1000), track(0, 0, 2000)});
    w.ctx()->testWrite = 1;
    w.ctx()->speed = 2;
    // Nonzero values here show the disc-at-once start clears bytes 2 and 5 of the write mode page.
    w.drive.pageByte(0x20, 2) = 0x11;
    w.drive.pageByte(0x20, 5) = 0x22;
    ASSERT_EQ(DrvS3StartSessionDO(w.ctx()), 0);
    EXPECT_EQ(w.cdbs(), (Strings{
                            "15 00 00 00 0C 00",                       // block length 2352
                            "1A 00 31 00 10 00", "15 00 00 00 10 00",  // speed
                            "1A 00 22 00 2C 00", "15 00 00 00 2C 00",  // disc page
                            "F9 00 00 00 00 00 00 00 34 00", "F8 00 00 00 00 00 00 00 34 00", "1A 00 20 00 14 00",
                            "15 00 00 00 14 00",              // write mode page
                            "E0 00 00 28 00 00 00 00 00 00",  // cue sheet, 5 entries
                        }));
    // Speed 2 gives code 1, as in the speed table.
    EXPECT_EQ(w.drive.pageByte(0x31, 2), 1);
    EXPECT_EQ(w.drive.pageByte(0x20, 2), 0);
    EXPECT_EQ(w.drive.pageByte(0x20, 3), 2);
    EXPECT_EQ(w.drive.pageByte(0x20, 5), 0);
    // Entry 6 is the F8 command; this pins the second byte of its parameter data.
    EXPECT_EQ(w.fake.log[6].dataOut[1], 0x32);
    // After the cue sheet the state is 3, the same as after a track-at-once start.
    EXPECT_EQ(w.ctx()->writerState, 3);
    EXPECT_EQ(w.ctx()->trackNumber, 1);

    const size_t before = w.fake.log.size();
    std::vector<unsigned char> audio(3 * 2352);
    ASSERT_EQ(DrvS3WriteNewTrackDO(w.ctx()), 0);
    ASSERT_EQ(DrvS3WriteContinueDO(w.ctx(), 3, audio.data()), 0);
    ASSERT_EQ(DrvS3EndTrackDO(w.ctx()), 0);
    ASSERT_EQ(DrvS3WriteNewTrackDO(w.ctx()), 0);
    EXPECT_EQ(w.ctx()->trackNumber, 2);
    EXPECT_EQ(w.ctx()->trackIndex, 1);
    ASSERT_EQ(DrvS3WriteContinueDO(w.ctx(), 1, audio.data()), 0);
    ASSERT_EQ(DrvS3EndTrackDO(w.ctx()), 0);
    ASSERT_EQ(DrvS3EndSessionDO(w.ctx()), 0);
    EXPECT_EQ(w.ctx()->writerState, 8);
    // Only the writes are sent after the start: no F5, and neither end call sends a command; 3 ×
    // 2352 = 7056 bytes is 1B 90.
    EXPECT_EQ(w.cdbs(before), (Strings{"E1 00 1B 90 00 00 00 00 00 00", "E1 00 09 30 00 00 00 00 00 00"}));
}

TEST(DiscAtOnce, VendorBlockOnlyOnCdu948WithoutCdText) {
    for (char model : {'0', '4'}) {
        Writer w(model);
        ASSERT_EQ(DrvS3StartSessionDO(w.ctx()), 0);
        const Bytes ops = w.fake.opcodes();
        // Without CD-TEXT these models send no F9.
        EXPECT_EQ(std::count(ops.begin(), ops.end(), 0xF9), 0) << model;
    }
}

TEST(DiscAtOnce, CdTextLeadInChunksAndPacks) {
    Writer w('4', {track(0, 150, 1000)});
    std::vector<unsigned char> packs(3 * 24);
    // Pack k is filled with k + 1, so any 24-byte slot names the pack it came from.
    for (size_t i = 0; i < packs.size(); ++i) packs[i] = (unsigned char)(i / 24 + 1);
    w.ctx()->cdTextLeadIn = 1;
    w.ctx()->cdTextPackCount = 3;
    w.ctx()->cdTextPacks = packs.data();
    // The lead-in starts at 97:27:00, 438525 frames, leaving 450000 − 438525 = 11475 frames up to
    // 100:00:00.
    w.drive.pageByte(0x22, 25) = 97;
    w.drive.pageByte(0x22, 26) = 27;
    w.drive.pageByte(0x22, 27) = 0;
    std::vector<Bytes> writes;
    w.fake.respond = [&](DrvRequest& r) {
        if (r.cdb[0] == 0xE1) {
            // Lead-in writes use 96-byte blocks, four 24-byte slots each.
            EXPECT_EQ(r.blockLength, 96);
            writes.emplace_back((unsigned char*)r.data, (unsigned char*)r.data + r.byteLength);
        }
        return w.drive(r);
    };
    ASSERT_EQ(DrvS3StartSessionDO(w.ctx()), 0);
    // The block length is back at 2352 once the lead-in is written.
    EXPECT_EQ(w.ctx()->request.blockLength, 2352);
    // 11475 frames in chunks of 32: 358 full chunks (11456 frames) and one of 19.
    ASSERT_EQ(writes.size(), 359u);
    for (size_t i = 0; i < 358; ++i) ASSERT_EQ(writes[i].size(), 32u * 96);
    EXPECT_EQ(writes.back().size(), 19u * 96);
    // Packs in turn, continuing across chunks: slot k of the lead-in holds pack k mod 3.
    size_t slot = 0;
    for (const Bytes& wr : writes)
        for (size_t off = 0; off < wr.size(); off += 24, ++slot) ASSERT_EQ(wr[off], slot % 3 + 1) << slot;
    const Bytes ops = w.fake.opcodes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0xF9), 1);  // every model with CD-TEXT
    // The lead-in entry says CD-TEXT follows.
    auto cue =
        std::find_if(w.fake.log.begin(), w.fake.log.end(), [](const RecordedCommand& c) { return c.opcode() == 0xE0; });
    ASSERT_NE(cue, w.fake.log.end());
    // The cue sheet's lead-in entry carries 0xC0 in byte 3.
    EXPECT_EQ(cue->dataOut[3], 0xC0);
}

TEST(DiscAtOnce, OnePackFillsEverySlotAndFailuresRestoreBlockLength) {
    Writer w('8');
    std::vector<unsigned char> pack(24, 0x8F);
    w.ctx()->cdTextLeadIn = 1;
    w.ctx()->cdTextPackCount = 1;
    w.ctx()->cdTextPacks = pack.data();
    w.drive.pageByte(0x22, 25) = 99;
    w.drive.pageByte(0x22, 26) = 59;
    // 99:59:35 is 449960 frames, so 40 frames: one chunk of 32, then one of 8.
    w.drive.pageByte(0x22, 27) = 35;  // 40 frames of lead-in
    int writesSeen = 0;
    w.fake.respond = [&](DrvRequest& r) {
        if (r.cdb[0] == 0xE1) {
            ++writesSeen;
            const unsigned char* d = (const unsigned char*)r.data;
            for (ulong32 i = 0; i < r.byteLength; ++i) EXPECT_EQ(d[i], 0x8F);
            // The second write, the 8-frame chunk, fails with 1101.
            if (writesSeen == 2) return 1101;
        }
        return w.drive(r);
    };
    EXPECT_EQ(DrvS3StartSessionDO(w.ctx()), 1101);
    EXPECT_EQ(writesSeen, 2);
    // The block length is restored even though the lead-in failed.
    EXPECT_EQ(w.ctx()->request.blockLength, 2352);
    // The failure still leaves the state at 3.
    EXPECT_EQ(w.ctx()->writerState, 3);

    Writer small('8');
    small.ctx()->cdTextLeadIn = 1;
    small.ctx()->cdTextPackCount = 1;
    small.ctx()->cdTextPacks = pack.data();
    // 3071 bytes, one short of a 32-frame chunk of 96 bytes, so the start is refused before any
    // command and the state stays 1.
    small.ctx()->workBufferSize = 32 * 96 - 1;
    EXPECT_EQ(DrvS3StartSessionDO(small.ctx()), DRV_ERR_INVALID);
    EXPECT_EQ(small.ctx()->writerState, 1);
    EXPECT_TRUE(small.fake.log.empty());
}

TEST(DiscAtOnce, BusyAfterWriteWaitsForReadiness) {
    Writer w;
    ASSERT_EQ(DrvS3StartSessionDO(w.ctx()), 0);
    ASSERT_EQ(DrvS3WriteNewTrackDO(w.ctx()), 0);
    int turs = 0;
    w.fake.respond = [&](DrvRequest& r) {
        if (r.cdb[0] == 0xE1) {
            // The write fails with this sense; the driver then polls readiness until it succeeds.
            w.fake.setSense(6, 0x80, 0x00);
            return 1102;
        }
        // Readiness fails twice and succeeds on the third check, so the write counts as done.
        if (r.cdb[0] == 0x00) return ++turs < 3 ? 1102 : 0;
        return 0;
    };
    EXPECT_EQ(DrvS3WriteContinueDO(w.ctx(), 1, w.work.data()), 0);
    EXPECT_EQ(turs, 3);
    // Another failure is returned as it is.
    w.fake.respond = [&](DrvRequest&) {
        // With any other sense the failure goes back to the caller without polling, and the last
        // command is the E1 itself.
        w.fake.setSense(3, 0x0C, 0x00);
        return 1102;
    };
    EXPECT_EQ(DrvS3WriteContinueDO(w.ctx(), 1, w.work.data()), 1102);
    EXPECT_EQ(w.fake.log.back().opcode(), 0xE1);
}

}  // namespace

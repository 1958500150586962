// The virtual drive's answers to the standard commands, sent as CDBs.
#include <random>

#include "emulator/tests/fixture.h"
#include "testing/testing.h"

using namespace emulator_test;
using emulator::Disc;
using emulator::TrackSpec;

namespace {

// Session 1: audio tracks 1 (0..999, ISRC) and 2 (pre-gap 150, 1150..1649);
// session 2: data track 3 at 1650 + 6750 + 4500 + 150 = 13050, 300 blocks.
Disc twoSessionDisc(bool close = true) {
    // The start addresses in the comment above follow from these lengths: track 1 takes 0..999,
    // track 2 adds its 150-block pre-gap and starts at 1150, and session 1 ends at 1650.
    Disc d;
    d.mcn = "4900000000017";
    d.discId = 0x12345678;
    TrackSpec a;
    a.length = 1000;
    a.isrc = "JPXX01900001";
    d.addTrack(a);
    TrackSpec b;
    b.length = 500;
    b.preEmphasis = true;
    d.addTrack(b);
    // Leaving the session open keeps the disc appendable so a second session can follow.
    d.closeSession(false);
    TrackSpec c;
    c.mode = 1;
    // 298 written blocks plus the 2 run-out blocks make the 300-block track; reads of 13348 and
    // 13349 fall in the run-out and get a medium error.
    c.length = 298;
    c.runOut = 2;
    c.copyPermitted = true;
    d.addTrack(c);
    // The flag decides the disc status the tests expect: appendable (0x40 in the disc page) or
    // closed (0x80).
    d.closeSession(close);
    return d;
}

}  // namespace

// The three model digits map to the product suffixes 20S, 24S and 48S.
TEST(Identity, ModelDigitAndDeviceTypeSitWhereTheDriverReadsThem) {
    for (char digit : {'0', '4', '8'}) {
        VirtualDrive drive(digit);
        drive.setDeviceType(4);
        auto id = drive.identity();
        EXPECT_EQ(id[DRV_IDENTITY_MODEL_DIGIT], digit);
        EXPECT_EQ(id[DRV_IDENTITY_DEVICE_TYPE], 4);
        // The product string starts 14 bytes into the identity block and is 14 characters long.
        std::string product(reinterpret_cast<const char*>(id.data()) + 14, 14);
        EXPECT_EQ(product, std::string("CD-R   CDU9") + (digit == '0' ? "20S" : digit == '4' ? "24S" : "48S"));
    }
}

TEST(Readiness, NoDiscThenBecomingReadyThenReady) {
    Rig r;
    // 1102 is the check-condition result; the sense that goes with it is read back from the rig's
    // buffer.
    EXPECT_EQ(r.none(cdb6(0x00)), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{2, 0x3A, 0}));
    // 0x70 marks fixed-format sense for the current command.
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.drive.lastStatus().targetStatus, 2);
    r.drive.insertBlank();
    // With a countdown of 2, the next two commands answer "becoming ready" and only the third
    // succeeds.
    r.drive.setNotReady(2);
    EXPECT_EQ(r.none(cdb6(0x00)), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{2, 0x04, 0x01}));
    EXPECT_EQ(r.none(cdb6(0x00)), 1102);
    EXPECT_EQ(r.none(cdb6(0x00)), 0);
    EXPECT_EQ(r.drive.lastStatus().result, 0);
}

// Every opcode with random CDB bytes, every direction and small or missing
// buffers: the drive answers with a code and never touches memory it was not
// given (the sanitizer build checks the latter).
TEST(Robustness, AnyCdbWithHostileBuffersGetsACode) {
    // Only opcodes outside this list must answer invalid opcode; known opcodes may succeed or
    // refuse the random fields in any way.
    const std::vector<int> known = {0x00, 0x03, 0x08, 0x12, 0x15, 0x1A, 0x1B, 0x1D, 0x1E, 0x25, 0x28, 0x42,
                                    0x43, 0xA5, 0xD8, 0xE0, 0xE1, 0xE2, 0xF0, 0xF1, 0xF5, 0xF6, 0xF8, 0xF9};
    // A fixed seed makes every run send the same byte sequences, so a failure can be repeated.
    std::mt19937 rng(7);
    Rig r;
    r.drive.insert(twoSessionDisc(false));
    for (int op = 0; op < 256; ++op) {
        for (int round = 0; round < 6; ++round) {
            Bytes cdb(12);
            for (auto& b : cdb) b = static_cast<std::uint8_t>(rng());
            cdb[0] = static_cast<std::uint8_t>(op);
            // Round 0 shortens the CDB to six bytes, so commands that read bytes 6 to 11 still get
            // a short CDB.
            if (round == 0) cdb.resize(6);
            std::size_t size = std::vector<std::size_t>{0, 3, 17, 64, 300, 2352}[round];
            // One extra byte of 0xEE acts as a guard; the drive is told only about `size` bytes.
            std::vector<std::uint8_t> buffer(size + 1, 0xEE);
            // Each round pairs one size with one direction; round 0 sends no buffer at all.
            int direction = std::vector<int>{0, 2, 3, 6, 7, 2}[round];
            std::memset(r.sense, 0, sizeof r.sense);
            int result = r.drive.execute(cdb, direction, size ? buffer.data() : nullptr,
                                         static_cast<std::uint32_t>(size), r.sense);
            // 0 is success, 1101 an adapter-level failure, 1102 check condition.
            EXPECT_TRUE(result == 0 || result == 1101 || result == 1102) << op << " " << result;
            EXPECT_EQ(buffer[size], 0xEE) << "wrote past the buffer, opcode " << op;
            bool isKnown = std::find(known.begin(), known.end(), op) != known.end();
            if (!isKnown) {
                EXPECT_EQ(r.lastSense(), (Sense{5, 0x20, 0})) << op;
            }
        }
        // Clears any not-ready countdown and puts a disc back in case a random command left the
        // drive unready or empty, so the next opcode starts from the same state.
        r.drive.setNotReady(0);
        if (!r.drive.hasDisc()) r.drive.insert(twoSessionDisc(false));
    }
}

TEST(ModePages, DiscPageReportsStateCountsCapacityAndLeadIn) {
    struct Case {
        const char* name;
        std::function<Disc()> make;
        std::uint8_t status, first, last, sessions;
    };
    // The status column is the top two bits of page byte 16: 0x00 blank, 0x40 appendable, 0x80
    // closed.
    std::vector<Case> cases = {
        {"blank", [] { return Disc(); }, 0x00, 0, 0, 0},
        {"appendable", [] { return twoSessionDisc(false); }, 0x40, 1, 3, 2},
        {"closed", [] { return twoSessionDisc(true); }, 0x80, 1, 3, 2},
    };
    for (const auto& c : cases) {
        Rig r;
        r.drive.insert(c.make());
        // The page starts at offset 12, after the 4-byte mode header and the 8-byte block
        // descriptor.
        Bytes l = r.modeSense(0x22, 44);
        const std::uint8_t* p = l.data() + 12;
        // 43 is the mode data length, which excludes its own byte: 44 - 1.
        EXPECT_EQ(l[0], 43) << c.name;
        EXPECT_EQ(l[3], 8) << c.name;
        // The block descriptor's low 24 bits carry the current block length, 2048 until a MODE
        // SELECT changes it.
        EXPECT_EQ(be32(l.data() + 8) & 0xFFFFFF, 2048u) << c.name;
        EXPECT_EQ(p[0], 0x22);
        EXPECT_EQ(p[16] & 0xC0, c.status) << c.name;
        EXPECT_EQ(p[4], c.first) << c.name;
        EXPECT_EQ(p[5], c.last) << c.name;
        EXPECT_EQ(p[6], c.sessions) << c.name;
        EXPECT_EQ(p[2], 0) << c.name;  // no track open
        // 74 minutes: capacity 332850 blocks reported as 74:00:00.
        EXPECT_EQ((Bytes{p[13], p[14], p[15]}), (Bytes{74, 0, 0})) << c.name;
        // These three bytes are the same for blank, appendable and closed discs.
        EXPECT_EQ((Bytes{p[25], p[26], p[27]}), (Bytes{97, 27, 0})) << c.name;
    }
    Rig r;
    Disc d = twoSessionDisc();
    // With capacity reporting off, the capacity field (page bytes 13..15, list bytes 25..27) is
    // filled with 0xFF.
    d.reportCapacity = false;
    d.statusFlags = 3;
    r.drive.insert(d);
    Bytes l = r.modeSense(0x22, 44);
    EXPECT_EQ((Bytes{l[25], l[26], l[27]}), (Bytes{0xFF, 0xFF, 0xFF}));
    // List byte 20 is page byte 8, where the disc ID set in twoSessionDisc appears.
    EXPECT_EQ(be32(l.data() + 20), 0x12345678u);
    // The status flags share byte 16 with the state bits: 0x80 for closed ORed with 3 gives 0x83.
    EXPECT_EQ(l[28], 0x83);
}

TEST(ModePages, TrackPageDescribesTheSelectedTrack) {
    Rig r;
    r.drive.insert(twoSessionDisc(false));
    struct Case {
        int track;
        std::uint8_t type, session;
        std::uint32_t start;
    };
    // Track 2 starts at 1000 + 150 pre-gap = 1150; track 3 at 1650 + 6750 + 4500 + 150 = 13050.
    for (const Case& c : {Case{1, 0x40, 1, 0}, Case{2, 0x42, 1, 1150}, Case{3, 0x90, 2, 13050}}) {
        ASSERT_EQ(r.selectTrack(c.track), 0);
        Bytes l = r.modeSense(0x23, 48);
        const std::uint8_t* p = l.data() + 12;
        EXPECT_EQ(p[0], 0x23);
        EXPECT_EQ(p[2], c.track);
        EXPECT_EQ(p[4], c.type) << c.track;
        EXPECT_EQ(p[5], 0);
        EXPECT_EQ(p[6], c.session) << c.track;
        EXPECT_EQ(be32(p + 8), c.start) << c.track;
        // Used area: session 2 ended at 13350, its lead-out (2250) and the
        // next lead-in (4500) follow: 20100 blocks = 4:28:00.
        EXPECT_EQ((Bytes{p[25], p[26], p[27]}), (Bytes{4, 28, 0}));
        // The same used area as a block count is 150 larger than its minutes/seconds/frames form:
        // 20250.
        EXPECT_EQ(be32(p + 12), 20100u + 150u);
    }
    // A selector naming no track describes the next track to be written.
    ASSERT_EQ(r.selectTrack(0), 0);
    Bytes l = r.modeSense(0x23, 48);
    // The disc is appendable with two sessions, so the next track is 4 and it would go into
    // session 3.
    EXPECT_EQ(l[12 + 2], 4);
    EXPECT_EQ(l[12 + 6], 3);
}

TEST(ModePages, SelectValidatesBeforeChangingAnything) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    // 2000 is not an accepted block length, so the list is refused with 5/26/00 and the length
    // stays 2048.
    EXPECT_EQ(r.setBlockLength(2000), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x26, 0}));
    EXPECT_EQ(r.drive.blockLength(), 2048);
    // A page list claiming more bytes than the list holds.
    Bytes l = r.modeSense(0x31, 16);
    // A page length of 20 overruns the 16-byte list; the speed code written beside it must not be
    // taken.
    l[12 + 1] = 20;
    l[12 + 2] = 1;
    EXPECT_EQ(r.modeSelect(l), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x1A, 0}));
    // 0xFF is the speed code while no valid select has set one.
    EXPECT_EQ(r.drive.speedCode(), 0xFF);
    // Parameter list length beyond the buffer: adapter over-run.
    Bytes small(8, 0);
    // The CDB claims a 12-byte list but only 8 bytes are supplied, so the adapter-level result
    // 1101 comes back with adapter status 18.
    EXPECT_EQ(r.out(cdb6(0x15, 0, 0, 0, 12), small), 1101);
    EXPECT_EQ(r.drive.lastStatus().adapterStatus, 18);
    // Unknown page.
    Bytes b(20);
    // Page 0x2A is not one the drive answers, so MODE SENSE is refused with invalid CDB field.
    EXPECT_EQ(r.in(cdb6(0x1A, 0, 0x2A, 0, 20), b), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x24, 0}));
    // Speed and test-write pages keep what was written.
    l = r.modeSense(0x31, 16);
    // Page 0x31 byte 2 holds the speed code.
    l[12 + 2] = 3;
    EXPECT_EQ(r.modeSelect(l), 0);
    EXPECT_EQ(r.drive.speedCode(), 3);
    l = r.modeSense(0x20, 20);
    // Page 0x20 byte 3 set to 2 selects test writing; it reads back at list offset 12 + 3 = 15.
    l[12 + 3] = 2;
    EXPECT_EQ(r.modeSelect(l), 0);
    EXPECT_TRUE(r.drive.testWriteSelected());
    EXPECT_EQ(r.modeSense(0x20, 20)[15], 2);
}

TEST(Reads, EveryBlockLengthCutsTheRawSectorWhereItShould) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    const Disc& d = *r.drive.discIfAny();
    // 13060 is ten blocks into data track 3; byte 15 of a raw sector follows the 12 sync bytes and
    // 3 address bytes and holds the mode, here 1.
    Bytes raw = rawAt(d, 13060);
    EXPECT_EQ(raw[15], 1);
    struct Case {
        std::uint32_t length;
        int offset;
    };
    // Each block length is cut from the raw sector at a different offset: 2048 and 2336 start at
    // the user data (16), 2340 at the header (12), and 2352 takes the whole sector.
    for (const Case& c : {Case{2048, 16}, Case{2336, 16}, Case{2340, 12}, Case{2352, 0}}) {
        ASSERT_EQ(r.setBlockLength(c.length), 0);
        Bytes cap(8);
        ASSERT_EQ(r.in(cdb10(0x25), cap), 0);
        // READ CAPACITY gives the last readable block, 13050 + 300 - 1 = 13349, for each block
        // length.
        EXPECT_EQ(be32(cap.data()), 13349u);
        EXPECT_EQ(be32(cap.data() + 4), c.length);
        // Two blocks are read but only the first is compared.
        Bytes b(c.length * 2);
        ASSERT_EQ(r.read10(13060, 2, b), 0) << c.length;
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + c.length, raw.begin() + c.offset)) << c.length;
        if (c.length == 2340) {
            EXPECT_EQ(b[3], 1);  // the mode byte of the header
        }
    }
    // The user data is the track's pattern.
    Bytes user(2048);
    // patternPayload fills a block from the track number and address, so the expected user data
    // can be rebuilt here without reading the disc.
    emulator::patternPayload(3, 13060, user.data(), 2048);
    EXPECT_TRUE(std::equal(user.begin(), user.end(), raw.begin() + 16));
    // Mode 2 tracks report mode 2 in the header.
    Disc m2;
    TrackSpec t;
    t.mode = 2;
    t.length = 10;
    m2.addTrack(t);
    // Inserting a new disc replaces the previous one.
    r.drive.insert(m2);
    ASSERT_EQ(r.setBlockLength(2340), 0);
    Bytes b(2340);
    ASSERT_EQ(r.read10(5, 1, b), 0);
    EXPECT_EQ(b[3], 2);
}

TEST(Reads, RefusalsAndShortBuffers) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    Bytes b(2048 * 4 + 1, 0xEE);
    struct Case {
        std::uint32_t lba;
        Sense sense;
    };
    for (const Case& c : {Case{10, {5, 0x64, 0}},       // audio at 2048
                          Case{13348, {3, 0x11, 0}},    // run-out of the data track
                          Case{13350, {5, 0x21, 0}},    // past the lead-out
                          Case{5000, {5, 0x21, 0}}}) {  // between the sessions
        // Each refused read returns 1102, and the sense tells the cases apart.
        EXPECT_EQ(r.read10(c.lba, 1, b), 1102) << c.lba;
        EXPECT_EQ(r.lastSense(), c.sense) << c.lba;
    }
    // Four blocks asked, the buffer holds two: adapter over-run, nothing beyond.
    Bytes two(4096 + 1, 0xEE);
    // Bytes 4..5 (0x33, 0x04) give LBA 13060, and byte 8 asks for 4 blocks.
    std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0x33, 0x04, 0, 0, 4, 0};
    // The buffer holds only 4096 bytes, two blocks, so the read fails at adapter level and the
    // guard byte stays 0xEE.
    EXPECT_EQ(r.drive.execute({cdb, cdb + 10}, DRV_DIR_IN_BLOCKS, two.data(), 4096, r.sense), 1101);
    EXPECT_EQ(two[4096], 0xEE);
    EXPECT_EQ(r.drive.lastStatus().adapterStatus, 18);
    // READ(6) with count 0 means 256 blocks.
    Bytes big(256 * 2048);
    // 0x332C is 13100; a count of 0 means 256 blocks, so the read would reach 13355, past the
    // run-out at 13348.
    std::uint8_t r6[6] = {0x08, 0, 0x33, 0x2C, 0, 0};  // 13100: 256 blocks run into the run-out
    // A buffer one block short is refused by the size check before any block is read; with room
    // for all 256 blocks the read itself fails.
    EXPECT_EQ(r.drive.execute({r6, r6 + 6}, DRV_DIR_IN_BLOCKS, big.data(), 2048 * 255, r.sense), 1101);
    EXPECT_EQ(r.drive.execute({r6, r6 + 6}, DRV_DIR_IN_BLOCKS, big.data(), 2048 * 256, r.sense), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{3, 0x11, 0}));  // runs into the run-out
}

TEST(Reads, VendorCddaReadGivesRawAudioAndSilentPregaps) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    Bytes b(2352 * 3);
    // Blocks 1000 and 1001 belong to track 2's pre-gap.
    ASSERT_EQ(r.readCdda(999, 3, b), 0);  // last block of track 1, two pre-gap blocks of track 2
    Bytes expect(2352);
    emulator::patternPayload(1, 999, expect.data(), 2352);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), b.begin()));
    // Pre-gap blocks come back as silence, all zero bytes.
    EXPECT_TRUE(std::all_of(b.begin() + 2352, b.end(), [](std::uint8_t v) { return v == 0; }));
    // The count is 32-bit; a huge one is refused by the buffer check, not attempted.
    EXPECT_EQ(r.readCdda(0, 0xFFFFFFFF, b), 1101);
    // The block length selected for READ does not matter.
    ASSERT_EQ(r.setBlockLength(2048), 0);
    Bytes one(2352);
    // The vendor read always returns 2352 bytes per block, even with 2048 selected for READ.
    ASSERT_EQ(r.readCdda(1150, 1, one), 0);
    emulator::patternPayload(2, 1150, expect.data(), 2352);
    EXPECT_EQ(one, expect);
}

TEST(Toc, TrackListInBothAddressFormsWithLeadOut) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    // Four 8-byte descriptors (tracks 1 to 3 and the lead-out) after a 4-byte header.
    Bytes t = r.toc(0, 0, 4 + 8 * 4);
    // The length field counts the bytes after itself: 2 + 32.
    EXPECT_EQ(be16(t.data()), 2u + 8 * 4);
    EXPECT_EQ(t[2], 1);
    EXPECT_EQ(t[3], 3);
    std::vector<std::uint32_t> starts = {0, 1150, 13050, 13350};
    std::vector<std::uint8_t> numbers = {1, 2, 3, 0xAA};
    // Control bits: 0x10 plain audio, 0x11 with pre-emphasis, 0x16 data with copy permitted; the
    // lead-out takes the last track's value.
    std::vector<std::uint8_t> controls = {0x10, 0x11, 0x16, 0x16};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[4 + 8 * i + 1], controls[i]) << i;
        EXPECT_EQ(t[4 + 8 * i + 2], numbers[i]) << i;
        EXPECT_EQ(be32(t.data() + 4 + 8 * i + 4), starts[i]) << i;
    }
    // From track 2, in minutes/seconds/frames: 1150 + 150 = 00:17:25.
    Bytes m = r.toc(0, 2, 12, true);
    EXPECT_EQ(be16(m.data()), 2u + 8 * 3);  // full length although only 12 bytes were asked
    EXPECT_EQ((Bytes{m[8], m[9], m[10], m[11]}), (Bytes{0, 0, 17, 25}));
    // The lead-out alone.
    Bytes lo = r.toc(0, 0xAA, 12);
    EXPECT_EQ(lo[6], 0xAA);
    EXPECT_EQ(be32(lo.data() + 8), 13350u);
    // A track that is not there, and a blank disc.
    Bytes c = cdb10(0x43);
    // Track 9 is not on the disc, so the request is refused with invalid CDB field.
    c[6] = 9;
    c[8] = 12;
    Bytes b(12);
    EXPECT_EQ(r.in(c, b), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x24, 0}));
    r.drive.insertBlank();
    c[6] = 0;
    // A blank disc has no TOC, so even track 0 is refused.
    EXPECT_EQ(r.in(c, b), 1102);
}

TEST(Toc, SessionsFullTocAndFirstTrackOfASession) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    // Format bits 0x40 ask for session information: first and last session, then the first track
    // of the last session and its start.
    Bytes s = r.toc(0x40, 0, 12);
    EXPECT_EQ(s[2], 1);
    EXPECT_EQ(s[3], 2);
    EXPECT_EQ(s[6], 3);  // first track of the last session
    EXPECT_EQ(be32(s.data() + 8), 13050u);
    // With format bits 0xC0 the number names a session, and the answer gives that session's first
    // track.
    Bytes f = r.toc(0xC0, 1, 12);
    EXPECT_EQ(f[6], 1);
    f = r.toc(0xC0, 2, 12);
    EXPECT_EQ(f[6], 3);

    // The full TOC is read twice: four bytes for the length, then the whole list with 2 more bytes
    // for the length field itself.
    Bytes head = r.toc(0x80, 0, 4);
    std::uint32_t length = be16(head.data());
    EXPECT_EQ(length, 2u + 11 * 9);  // A0, A1, A2 per session and three tracks
    Bytes full = r.toc(0x80, 0, static_cast<int>(length) + 2);
    struct Want {
        std::uint8_t session, point, pm, ps, pf;
    };
    // Times are BCD with the 150-block offset: track 3 at 13050 + 150 = 13200 blocks = 02:56:00,
    // and session 1's lead-out at 1650 + 150 = 1800 = 00:24:00; A0 and A1 carry the first and last
    // track numbers in the minutes byte.
    std::vector<Want> want = {{1, 0xA0, 0x01, 0x00, 0},    {1, 0xA1, 0x02, 0, 0},       {1, 0xA2, 0x00, 0x24, 0x00},
                              {1, 0x01, 0x00, 0x02, 0x00}, {1, 0x02, 0x00, 0x17, 0x25}, {2, 0xA0, 0x03, 0x00, 0},
                              {2, 0xA1, 0x03, 0, 0},       {2, 0xA2, 0x03, 0x00, 0x00}, {2, 0x03, 0x02, 0x56, 0x00}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::uint8_t* e = full.data() + 4 + 11 * i;
        EXPECT_EQ(e[0], want[i].session) << i;
        EXPECT_EQ(e[3], want[i].point) << i;
        EXPECT_EQ((Bytes{e[8], e[9], e[10]}), (Bytes{want[i].pm, want[i].ps, want[i].pf})) << i;
    }
    // Starting at session 2 leaves session 1 out.
    Bytes second = r.toc(0x80, 2, 4);
    // Session 2 alone has A0, A1, A2 and track 3: four 11-byte entries.
    EXPECT_EQ(be16(second.data()), 2u + 11 * 4);
}

TEST(Toc, CdTextPacksAndTheEmptyAnswer) {
    Rig r;
    Disc d = twoSessionDisc();
    auto entry = [](const char* title, const char* performer = "") {
        emulator::CdTextEntry e;
        e.title = title;
        e.performer = performer;
        return e;
    };
    // Entry 0 holds the album texts and entries 1 to 3 the tracks.
    d.cdText = emulator::buildCdTextPacks({entry("Album", "Band"), entry("One"), entry("Two"), entry("Data")}, 1);
    r.drive.insert(d);
    Bytes c = cdb10(0x43);
    // Format 5 asks for CD-Text; the 4-byte allocation first fetches only the header.
    c[2] = 5;
    c[8] = 4;
    Bytes head(4);
    ASSERT_EQ(r.in(c, head), 0);
    std::uint32_t length = be16(head.data());
    // Packs are 18 bytes each, so the length minus its 2 header bytes must divide by 18.
    EXPECT_EQ((length - 2) % 18, 0u);
    Bytes all(length + 2);
    // The allocation length is raised to the whole list before the second read.
    put16(c, 7, length + 2);
    ASSERT_EQ(r.in(c, all), 0);
    std::vector<emulator::CdTextPack> packs((length - 2) / 18);
    for (std::size_t i = 0; i < packs.size(); ++i) std::memcpy(packs[i].data(), all.data() + 4 + 18 * i, 18);
    // parseCdTextPacks returns the album at index 0 and tracks 1 to 3 at their numbers.
    auto texts = emulator::parseCdTextPacks(packs, 1, 3);
    EXPECT_EQ(texts[0].title, "Album");
    EXPECT_EQ(texts[0].performer, "Band");
    EXPECT_EQ(texts[2].title, "Two");
    EXPECT_EQ(texts[3].title, "Data");
    EXPECT_EQ(packs.back()[0], 0x8F);

    r.drive.insertBlank();
    ASSERT_EQ(r.in(c, head), 0);
    // A disc without CD-Text answers successfully with an empty list, length 2.
    EXPECT_EQ(be16(head.data()), 2u);
}

TEST(SubChannel, CatalogueNumberAndIsrcWithTheirValidBits) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    Bytes b(24);
    // Format 2 asks for the catalogue number; bit 7 of byte 8 is its valid flag.
    ASSERT_EQ(r.subChannel(2, 1, b), 0);
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(b[8] & 0x80, 0x80);
    EXPECT_EQ(std::string(b.begin() + 9, b.begin() + 22), "4900000000017");
    // Format 3 with track 1 gives that track's ISRC, 12 characters from byte 9.
    ASSERT_EQ(r.subChannel(3, 1, b), 0);
    EXPECT_EQ(b[8] & 0x80, 0x80);
    EXPECT_EQ(std::string(b.begin() + 9, b.begin() + 21), "JPXX01900001");
    // Track 2 has no ISRC, so the valid flag is clear.
    ASSERT_EQ(r.subChannel(3, 2, b), 0);
    EXPECT_EQ(b[8] & 0x80, 0);
    // Track 7 does not exist, so the request is refused.
    EXPECT_EQ(r.subChannel(3, 7, b), 1102);
    r.drive.insert(Disc());
    TrackSpec plain;
    plain.length = 10;
    // disc() gives the inserted disc for changes; this one has no catalogue number, so its valid
    // flag is clear.
    r.drive.disc().addTrack(plain);
    ASSERT_EQ(r.subChannel(2, 1, b), 0);
    EXPECT_EQ(b[8] & 0x80, 0);
}

TEST(SubChannel, PositionAdvancesWhilePlayingAcrossIntoTheNextPregap) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    Bytes play = cdb12(0xA5);
    // Playing 170 blocks from 990 crosses the end of track 1 at 999, runs through track 2's
    // pre-gap (1000..1149) and ends at 1159.
    put32(play, 2, 990);
    put32(play, 6, 170);
    ASSERT_EQ(r.none(play), 0);
    int polls = 0;
    std::int32_t lastInTrack1 = -1;
    Bytes b(16);
    for (;;) {
        ASSERT_EQ(r.subChannel(1, 0, b), 0);
        ++polls;
        // 0x11 is the audio status while playing; any other value ends the loop.
        if (b[1] != 0x11) break;
        std::int32_t abs = static_cast<std::int32_t>(be32(b.data() + 8));
        if (b[6] == 1) lastInTrack1 = abs;
        if (abs >= 1000 && abs < 1150) {
            EXPECT_EQ(b[6], 2);
            EXPECT_EQ(b[7], 0);  // index 0: the pre-gap of track 2
        }
        // Bounds the loop if the status never leaves "playing".
        ASSERT_LT(polls, 1000);
    }
    EXPECT_EQ(lastInTrack1, 999);
    // The position advances one block per poll: 170 polls while playing plus the one that reports
    // completion.
    EXPECT_EQ(polls, 171);
    EXPECT_EQ(b[1], 0x13);
    ASSERT_EQ(r.subChannel(1, 0, b), 0);
    // Completion (0x13) is reported once; the next poll gives 0x15.
    EXPECT_EQ(b[1], 0x15);
    // Data tracks are not played; nor is anything past the lead-out.
    put32(play, 2, 13050);
    put32(play, 6, 10);
    // A play that starts in data track 3 is refused.
    EXPECT_EQ(r.none(play), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x64, 0}));
    put32(play, 2, 1600);
    put32(play, 6, 20000);
    // 1600 + 20000 reaches past the lead-out at 13350.
    EXPECT_EQ(r.none(play), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x21, 0}));
}

TEST(Tray, EjectHonoursTheLockAndLoadBringsTheDiscBack) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    // Byte 4 set to 1 prevents medium removal.
    EXPECT_EQ(r.none(cdb6(0x1E, 0, 0, 0, 1)), 0);
    EXPECT_TRUE(r.drive.removalPrevented());
    // Byte 4 value 2 asks to eject; with removal prevented it is refused with 5/53/02.
    EXPECT_EQ(r.none(cdb6(0x1B, 0, 0, 0, 2)), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x53, 0x02}));
    EXPECT_EQ(r.none(cdb6(0x1E, 0, 0, 0, 0)), 0);
    EXPECT_EQ(r.none(cdb6(0x1B, 0, 0, 0, 2)), 0);
    EXPECT_TRUE(r.drive.trayOpen());
    EXPECT_EQ(r.none(cdb6(0x00)), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{2, 0x3A, 0}));
    // Value 3 loads the tray, and the disc inserted earlier is ready again.
    EXPECT_EQ(r.none(cdb6(0x1B, 0, 0, 0, 3)), 0);
    EXPECT_EQ(r.none(cdb6(0x00)), 0);
}

TEST(SelfTest, PassesOrReportsTheChosenSense) {
    Rig r;
    // Byte 1 value 4 sets the self-test bit of SEND DIAGNOSTIC; by default the test passes.
    EXPECT_EQ(r.none(cdb6(0x1D, 4)), 0);
    r.drive.setSelfTest(Sense{4, 0x09, 0x01});
    EXPECT_EQ(r.none(cdb6(0x1D, 4)), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{4, 0x09, 0x01}));
    EXPECT_EQ(r.none(cdb6(0x1D, 0)), 0);  // without the self-test bit nothing is tested
}

TEST(Faults, NthMatchingCommandFailsWithTheChosenResult) {
    Rig r;
    r.drive.insert(twoSessionDisc());
    emulator::Fault f;
    f.opcode = 0x00;
    // The fault fires on the second command with opcode 0x00, and only once.
    f.nth = 2;
    f.sense = {6, 0x28, 0};
    r.drive.injectFault(f);
    EXPECT_EQ(r.none(cdb6(0x00)), 0);
    EXPECT_EQ(r.none(cdb6(0x1E)), 0);  // other opcodes do not count
    EXPECT_EQ(r.none(cdb6(0x00)), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{6, 0x28, 0}));
    EXPECT_EQ(r.none(cdb6(0x00)), 0);

    // Adapter error on every MODE SENSE of page 0x31, with its status.
    r.drive.clearFaults();
    emulator::Fault a;
    a.opcode = 0x1A;
    // The match callback narrows the opcode to MODE SENSE of page 0x31 (the low six bits of byte
    // 2).
    a.match = [](const std::uint8_t* cdb) { return (cdb[2] & 0x3F) == 0x31; };
    // A count of -1 keeps the fault firing on every match.
    a.times = -1;
    a.result = 1101;
    a.adapterStatus = 17;
    r.drive.injectFault(a);
    Bytes b(16);
    EXPECT_EQ(r.in(cdb6(0x1A, 0, 0x31, 0, 16), b), 1101);
    EXPECT_EQ(r.drive.lastStatus().adapterStatus, 17);
    EXPECT_EQ(r.in(cdb6(0x1A, 0, 0x31, 0, 16), b), 1101);
    // Page 0x20 does not match, so that request goes through.
    EXPECT_EQ(r.in(cdb6(0x1A, 0, 0x20, 0, 16), b), 0);

    // A refused MODE SELECT changes nothing.
    r.drive.clearFaults();
    emulator::Fault x;
    x.opcode = 0x15;
    // Result 1103 is returned as the command's result; the status detail read below comes with it.
    x.result = 1103;
    r.drive.injectFault(x);
    EXPECT_EQ(r.setBlockLength(2352), 1103);
    EXPECT_EQ(r.drive.lastStatus().detail, 7);
    // The refused select must leave the block length unchanged.
    EXPECT_EQ(r.drive.blockLength(), 2048);
    // The fault has fired once, so the retry goes through and sets 2352.
    EXPECT_EQ(r.setBlockLength(2352), 0);
    EXPECT_EQ(r.drive.blockLength(), 2352);
}

TEST(Log, EveryCdbIsRecordedWithItsData) {
    Rig r;
    r.drive.insertBlank();
    r.none(cdb6(0x00));
    // An opcode the drive does not know still gets a log entry.
    r.none(cdb6(0xC7));
    r.setBlockLength(2352);
    ASSERT_EQ(r.drive.log().size(), 3u);
    EXPECT_EQ(r.drive.cdbs()[1], cdb6(0xC7));
    const auto& sel = r.drive.log()[2];
    EXPECT_EQ(sel.cdb, cdb6(0x15, 0, 0, 0, 12));
    EXPECT_EQ(sel.direction, DRV_DIR_OUT);
    EXPECT_EQ(sel.dataOut.size(), 12u);
    // Byte 10 is the middle byte of 2352 = 0x000930.
    EXPECT_EQ(sel.dataOut[10], 0x09);
    r.drive.clearLog();
    EXPECT_TRUE(r.drive.log().empty());
}

TEST(Transport, AttachedContextReachesItsDrive) {
    VirtualDrive drive('4');
    drive.insert(twoSessionDisc());
    DrvContext ctx{};
    // attach copies the identity into the request, points it at a sense buffer and installs the
    // emulator's transport.
    emulator::attach(&ctx, &drive);
    EXPECT_EQ(ctx.request.identity[DRV_IDENTITY_MODEL_DIGIT], '4');
    ASSERT_NE(ctx.request.sense, nullptr);
    ASSERT_EQ(ctx.request.transport, &emulator::emulatorTransport);

    // A command without data ignores stale buffer fields.
    std::uint8_t tiny[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // A stale data pointer and a length far larger than the buffer stay in the request; with
    // direction NONE the drive must not touch them.
    ctx.request.data = tiny;
    ctx.request.byteLength = 100000;
    ctx.request.direction = DRV_DIR_NONE;
    ctx.request.cdbLength = 6;
    std::memset(ctx.request.cdb, 0, 12);
    EXPECT_EQ(ctx.request.transport(&ctx.request), 0);
    EXPECT_EQ(tiny[0], 0xEE);

    // MODE SENSE of page 0x22 through the request block.
    std::uint8_t page[44] = {};
    // A MODE SENSE(6) of page 0x22 with 44 bytes, filled into the request's CDB.
    ctx.request.cdb[0] = 0x1A;
    ctx.request.cdb[2] = 0x22;
    ctx.request.cdb[4] = 44;
    ctx.request.direction = DRV_DIR_IN;
    ctx.request.data = page;
    ctx.request.byteLength = 44;
    EXPECT_EQ(ctx.request.transport(&ctx.request), 0);
    EXPECT_EQ(page[12], 0x22);

    // Sense arrives through the request's pointer.
    drive.removeDisc();
    std::memset(ctx.request.cdb, 0, 12);
    ctx.request.direction = DRV_DIR_NONE;
    EXPECT_EQ(ctx.request.transport(&ctx.request), 1102);
    // Sense byte 2 is the key (2, not ready) and byte 12 the additional code (0x3A, no medium).
    EXPECT_EQ(ctx.request.sense[2], 2);
    EXPECT_EQ(ctx.request.sense[12], 0x3A);

    emulator::detach(&ctx);
    EXPECT_EQ(ctx.request.sense, nullptr);
    // After detach the transport answers 1101, and it does the same for a null request.
    EXPECT_EQ(emulator::emulatorTransport(&ctx.request), 1101);
    EXPECT_EQ(emulator::emulatorTransport(nullptr), 1101);
}

TEST(Cue, LoadsTracksSessionsCatalogueIsrcAndText) {
    testing_support::TempDir dir;
    // a.bin: 1200 raw frames; track 2 has 150 frames of index 0 at 10 s.
    Bytes audio(1200 * 2352);
    // Each byte depends on its position and frame, so a frame taken from the wrong offset would
    // not match.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + i / 2352);
    testing_support::writeFile(dir.file("a.bin"), audio);
    Bytes iso(20 * 2048);
    // Every 2048-byte sector of b.iso holds its index plus one.
    for (std::size_t i = 0; i < iso.size(); ++i) iso[i] = static_cast<std::uint8_t>(i / 2048 + 1);
    testing_support::writeFile(dir.file("b.iso"), iso);
    std::string cue =
        "CATALOG 4900000000017\n"
        "TITLE \"Demo Caf\xC3\xA9\"\n"  // texts in UTF-8 or ISO 8859-1 (as images hold them)
        "PERFORMER \"The Band\"\n"
        "FILE \"a.bin\" BINARY\n"
        "  TRACK 01 AUDIO\n"
        "    TITLE \"First\"\n"
        "    ISRC JPXX01900001\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n"
        "    TITLE \"Second \xE9t\xE9\"\n"
        "    PERFORMER \"\xE6\x97\xA5\"\n"  // no ISO 8859-1 form: kept as it is
        "    FLAGS DCP PRE\n"
        "    INDEX 00 00:10:00\n"
        "    INDEX 01 00:12:00\n"
        "REM SESSION 02\n"
        "FILE \"b.iso\" BINARY\n"
        "  TRACK 03 MODE1/2048\n"
        "    INDEX 01 00:00:00\n";
    testing_support::writeFile(dir.file("disc.cue"), Bytes(cue.begin(), cue.end()));

    Rig r;
    std::string error;
    ASSERT_TRUE(r.drive.loadCue(dir.file("disc.cue"), &error)) << error;
    const Disc& d = *r.drive.discIfAny();
    ASSERT_EQ(d.tracks().size(), 3u);
    EXPECT_EQ(d.tracks()[0].start, 0);
    // Track 2's index 0 at 00:10:00 is 750 frames, which ends track 1; its index 1 at 00:12:00 =
    // 900 starts track 2, leaving 1200 - 900 = 300 blocks.
    EXPECT_EQ(d.tracks()[0].length, 750);
    EXPECT_EQ(d.tracks()[1].start, 900);
    EXPECT_EQ(d.tracks()[1].length, 300);
    // FLAGS DCP PRE give control 0x03: copy permitted (bit 1) and pre-emphasis (bit 0).
    EXPECT_EQ(d.tracks()[1].control, 0x03);
    EXPECT_EQ(d.tracks()[2].session, 2);
    // Session 2 begins after session 1's 1200 frames, the 6750 and 4500 gaps, and a 150-block
    // pre-gap: 12600.
    EXPECT_EQ(d.tracks()[2].start, 1200 + 6750 + 4500 + 150);
    EXPECT_EQ(d.state(), emulator::DiscState::Closed);
    EXPECT_EQ(d.mcn, "4900000000017");
    EXPECT_EQ(d.tracks()[0].isrc, "JPXX01900001");

    // Audio comes from the file; data blocks are the file's 2048-byte sectors.
    Bytes b(2352);
    ASSERT_EQ(r.readCdda(900, 1, b), 0);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), audio.begin() + 900 * 2352));
    Bytes u(2048);
    // 12600 + 5 is sector 5 of b.iso, whose bytes are all 6.
    ASSERT_EQ(r.read10(12600 + 5, 1, u), 0);
    EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](std::uint8_t v) { return v == 6; }));

    auto texts = emulator::parseCdTextPacks(d.cdText, 1, 3);
    // The UTF-8 "é" (C3 A9) arrives as the single ISO 8859-1 byte E9.
    EXPECT_EQ(texts[0].title, "Demo Caf\xE9");
    EXPECT_EQ(texts[0].performer, "The Band");
    // A title that is already ISO 8859-1 passes through unchanged.
    EXPECT_EQ(texts[2].title, "Second \xE9t\xE9");
    EXPECT_EQ(texts[2].performer, "\xE6\x97\xA5");

    // Broken images are refused with a reason.
    for (std::string bad :
         {std::string("FILE \"missing.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"),
          std::string("FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:99:00\n"),
          std::string("FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n  TRACK 03 AUDIO\n"), std::string("REM nothing\n")}) {
        testing_support::writeFile(dir.file("bad.cue"), Bytes(bad.begin(), bad.end()));
        error.clear();
        EXPECT_FALSE(r.drive.loadCue(dir.file("bad.cue"), &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(r.drive.discIfAny()->tracks().size(), 3u);  // the loaded disc stays
}

// Damaged cue sheets: every mutation either loads a plausible disc or is
// refused; nothing crashes, hangs or reads outside the files.
TEST(Cue, DamagedSheetsLoadPlausiblyOrAreRefused) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir.file("a.bin"), Bytes(300 * 2352, 0x11));
    const std::string good =
        "CATALOG 4900000000017\nTITLE \"T\"\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    ISRC JPXX01900001\n"
        "    INDEX 01 00:00:00\n  TRACK 02 MODE1/2352\n    FLAGS DCP\n    INDEX 00 00:01:00\n"
        "    INDEX 01 00:02:00\nREM SESSION 02\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:03:00\n";
    // A fixed seed gives the same 400 mutations on each run.
    std::mt19937 rng(11);
    // Tokens that look like valid syntax, out-of-range numbers and line breaks, to be inserted at
    // random places.
    const std::vector<std::string> junk = {"99", "00:00:00",   "\"",       "TRACK", "INDEX",      "FILE",
                                           "-1", "4294967296", "99:59:74", "\n",    "MODE2/2336", "REM SESSION 200"};
    int loaded = 0;
    for (int round = 0; round < 400; ++round) {
        std::string cue = good;
        // Each round applies one to four edits to a fresh copy of the good sheet.
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % cue.size();
            switch (rng() % 3) {
            case 0: cue.erase(at, 1 + rng() % 8); break;
            case 1: cue.insert(at, junk[rng() % junk.size()]); break;
            default: cue[at] = static_cast<char>(rng()); break;
            }
            // Keeping the sheet non-empty keeps the modulo in the next edit's position from
            // dividing by zero.
            if (cue.empty()) cue = "x";
        }
        testing_support::writeFile(dir.file("m.cue"), Bytes(cue.begin(), cue.end()));
        // A fresh drive each round, so a refused sheet cannot fall back on an earlier disc.
        VirtualDrive drive;
        std::string error;
        if (!drive.loadCue(dir.file("m.cue"), &error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ++loaded;
        const Disc& d = *drive.discIfAny();
        ASSERT_FALSE(d.tracks().empty());
        EXPECT_LE(d.tracks().size(), 99u);
        for (const auto& t : d.tracks()) {
            EXPECT_GT(t.length, 0);
            Bytes raw(2352);
            // Reading the first and last block of each track checks only that the loaded geometry
            // stays inside the files; the results are not compared.
            d.readRaw(t.start, raw.data(), nullptr);
            d.readRaw(t.end() - 1, raw.data(), nullptr);
        }
    }
    // At least one mutation must still load, so the loop is not passing only because every sheet
    // is refused.
    EXPECT_GT(loaded, 0);
}

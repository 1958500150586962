// Burning on the virtual drive: track-at-once, disc-at-once with cue sheets
// and lead-in CD-TEXT, test writes, recovery, and BIN/CUE images of the
// result (read back by the drive itself and by libcdio's cd-info).
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "emulator/tests/fixture.h"
#include "testing/testing.h"

using namespace emulator_test;
using emulator::Disc;
using emulator::DiscState;
using emulator::TrackSpec;

namespace {

// Fills count*size bytes where byte i is seed + 31*i + i/size, kept to its low 8 bits. The i/size
// term shifts each block by its index, so the same offset in different blocks differs. Example:
// seed 3, size 2352 gives byte 0 = 3, byte 1 = 34, and byte 2352 = (3 + 72912 + 1) mod 256 = 212.
Bytes blocks(std::size_t count, std::size_t size, std::uint8_t seed) {
    Bytes b(count * size);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + i / size);
    return b;
}

// The driver's track start: data type on page 0x23, then the block length.
void prepareTrack(Rig& r, std::uint8_t dataType, std::uint32_t blockLength) {
    // The page bytes are addressed from offset 12 of the sensed buffer, so page byte 4 takes the
    // data type and page byte 5 is cleared before the whole buffer goes back through mode select.
    // The block length is set only after the select has succeeded.
    Bytes l = r.modeSense(0x23, 48);
    l[12 + 4] = dataType;
    l[12 + 5] = 0;
    ASSERT_EQ(r.modeSelect(l), 0);
    ASSERT_EQ(r.setBlockLength(blockLength), 0);
}

void setTestWrite(Rig& r, bool on) {
    // Byte 2 of the sensed buffer is cleared before the select. Page byte 3 is set to 2 to turn
    // test writing on and to 0 to turn it off.
    Bytes l = r.modeSense(0x20, 20);
    l[2] = 0;
    l[12 + 3] = on ? 2 : 0;
    ASSERT_EQ(r.modeSelect(l), 0);
}

Bytes closeCdb(std::uint8_t op, int byte = 5, std::uint8_t v = 0) {
    // Builds a 10-byte command with opcode op and one byte set; with the defaults, byte 5 is set
    // to 0. Session close (0xF1) uses byte 8: 1 leaves the disc appendable and 0 closes it, as the
    // first track-at-once test shows.
    Bytes c = cdb10(op);
    c[static_cast<std::size_t>(byte)] = v;
    return c;
}

// Writes `data` (whole blocks) with vendor writes of at most `chunk` blocks.
void writeAll(Rig& r, const Bytes& data, std::size_t blockSize, std::size_t chunk = 27) {
    // Each pass sends min(chunk*blockSize, bytes left), so only the last write can be shorter. For
    // example, 400 blocks in chunks of 27 make 14 writes of 27 blocks and one of 22. A failed
    // write ends the helper at once through ASSERT_EQ, printing the byte offset and the sense key
    // and code.
    for (std::size_t off = 0; off < data.size(); off += chunk * blockSize) {
        std::size_t n = std::min(chunk * blockSize, data.size() - off);
        ASSERT_EQ(r.write(Bytes(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + n))), 0)
            << off << " " << r.lastSense().key << "/" << int(r.lastSense().asc);
    }
}

// One cue sheet entry.
Bytes cueEntry(std::uint8_t ctlAdr, std::uint8_t track, std::uint8_t index, std::uint8_t form, std::int32_t lba) {
    // Cue sheet times are absolute, so 150 is added before splitting into minutes (4500 blocks),
    // seconds (75 blocks) and frames, each stored as BCD. Example: lba 1000 gives 1150 = 00:15:25,
    // and lba -150 gives 00:00:00. Byte 4 of the 8-byte entry stays 0.
    std::int32_t a = lba + 150;
    return {
        ctlAdr, track, index, form, 0, emulator::bcd(a / 4500), emulator::bcd((a / 75) % 60), emulator::bcd(a % 75)};
}

Bytes cueCdb(std::size_t bytes) {
    // Opcode 0xE0 carries the cue sheet length in 20 bits: the top four bits go in the low nibble
    // of byte 1, the rest in bytes 2 and 3. Five entries make 40 bytes, so only byte 3 is nonzero.
    Bytes c = cdb10(0xE0);
    c[1] = static_cast<std::uint8_t>((bytes >> 16) & 0x0F);
    c[2] = static_cast<std::uint8_t>(bytes >> 8);
    c[3] = static_cast<std::uint8_t>(bytes);
    return c;
}

// Two audio tracks: pre-gap 150 and 0, lengths 1000 and 2000 (or `first`
// and `second`).
Bytes twoTrackCue(std::uint8_t leadInForm = 0x00, bool mcnAndIsrc = false, std::int32_t first = 1000,
                  std::int32_t second = 2000) {
    // Entries are 8 bytes each, in this order: lead-in (track 0), track 1 index 0 at -150, track 1
    // index 1 at 0, track 2 index 1 at `first`, and lead-out 0xAA at first + second. Track 2 has
    // no index 0 entry, so its pre-gap is 0. The tests patch fixed offsets; for example, byte
    // 3*8+1 is track 2's number.
    Bytes cue;
    auto add = [&](const Bytes& e) { cue.insert(cue.end(), e.begin(), e.end()); };
    add(cueEntry(0x01, 0x00, 0, leadInForm, -150));
    add(cueEntry(0x01, 0x01, 0, 0x00, -150));
    add(cueEntry(0x01, 0x01, 1, 0x01, 0));
    add(cueEntry(0x21, 0x02, 1, 0x01, first));
    add(cueEntry(0x01, 0xAA, 1, 0x00, first + second));
    // The MCN and ISRC entries follow the lead-out entry. Track 2's ISRC is split over two 0x03
    // entries, which together give "JPXX01900001".
    if (mcnAndIsrc) {
        add({0x02, 0x49, 0x00, 0x00, 0x00, 0x00, 0x01, 0x70});  // 4900000000017
        add({0x03, 0x02, 0x00, 'J', 'P', 'X', 'X', '0'});       // JP XX0
        add({0x03, 0x02, 0x00, 0x00, 0x19, 0x00, 0x00, 0x10});  // 19 00001
    }
    return cue;
}

// The lead-in as the driver writes it: chunks of up to 32 frames of 96
// bytes, four 24-byte slots per frame, the packs taken in turn.
void writeLeadIn(Rig& r, const std::vector<emulator::CdTextPack>& packs, int frames, bool sixBit) {
    // Slots take the packs in turn, wrapping with next % packs.size(), so a single pack fills
    // every slot. Each write carries at most 32 frames: 75 frames go out as 32, 32 and 11, which
    // is 300 slots. Six-bit slots come from cdTextSlot. Otherwise the raw pack is copied to the
    // slot's start, and the rest of the slot stays zero from the buffer's initialisation.
    std::size_t next = 0;
    for (int left = frames; left > 0;) {
        int g = std::min(32, left);
        Bytes chunk(static_cast<std::size_t>(g) * 96);
        for (int slot = 0; slot < 4 * g; ++slot) {
            const auto& p = packs[next++ % packs.size()];
            if (sixBit) {
                auto s = emulator::cdTextSlot(p);
                std::copy(s.begin(), s.end(), chunk.begin() + slot * 24);
            } else {
                std::copy(p.begin(), p.end(), chunk.begin() + slot * 24);
            }
        }
        ASSERT_EQ(r.write(chunk), 0);
        left -= g;
    }
}

emulator::CdTextEntry textEntry(const char* title, const char* performer) {
    // Entry 0 describes the disc and later entries the tracks in order, as the image test reads
    // them back.
    emulator::CdTextEntry e;
    e.title = title;
    e.performer = performer;
    return e;
}

}  // namespace

TEST(TrackAtOnce, TracksAndSessionsGrowTheTocAndReadBack) {
    Rig r;
    r.drive.insertBlank();
    // Audio track 1.
    prepareTrack(r, 0x40, 2352);
    // Opcode 0xF5 opens a track with the settings just selected. It has to come before the first
    // write, because a write without an open track is refused.
    ASSERT_EQ(r.none(closeCdb(0xF5)), 0);
    Bytes audio = blocks(400, 2352, 3);
    writeAll(r, audio, 2352);
    Bytes p22 = r.modeSense(0x22, 44);
    EXPECT_EQ(p22[12 + 2], 1);  // a track is open
    EXPECT_EQ(p22[12 + 5], 1);  // and named as the last track
    // Selecting track 1 makes page 0x23 report its next writable address at page bytes 12..15.
    // That address equals the 400 blocks written so far.
    ASSERT_EQ(r.selectTrack(1), 0);
    Bytes p23 = r.modeSense(0x23, 48);
    EXPECT_EQ(be32(p23.data() + 12 + 12), 400u);  // next writable address
    // Opcode 0xF0 closes the open track, after which page 0x22 byte 2 drops back to 0.
    ASSERT_EQ(r.none(closeCdb(0xF0)), 0);
    EXPECT_EQ(r.modeSense(0x22, 44)[12 + 2], 0);

    // Data track 2, mode 1 from 2048-byte blocks, copy permitted.
    prepareTrack(r, 0x90, 2048);
    ASSERT_EQ(r.none(closeCdb(0xF5)), 0);
    Bytes data = blocks(100, 2048, 9);
    writeAll(r, data, 2048);
    ASSERT_EQ(r.none(closeCdb(0xF0)), 0);

    const Disc& d = *r.drive.discIfAny();
    ASSERT_EQ(d.tracks().size(), 2u);
    EXPECT_EQ(d.state(), DiscState::Appendable);
    // Track 1 fills blocks 0..399, and the data track starts 150 blocks later, at 550, after its
    // pre-gap. 550 + 102 gives the lead-out of 652 checked in the TOC.
    EXPECT_EQ(d.tracks()[1].start, 550);
    EXPECT_EQ(d.tracks()[1].length, 102);  // two run-out blocks
    EXPECT_EQ(d.tracks()[1].control, 0x06);
    Bytes t = r.toc(0, 0, 28);
    // Byte 3 of the TOC header is the last track number.
    EXPECT_EQ(t[3], 2);
    EXPECT_EQ(be32(t.data() + 4 + 16 + 4), 652u);  // lead-out

    // Read back: audio raw, data as user data, headers carry the address.
    Bytes back(2352 * 400);
    ASSERT_EQ(r.readCdda(0, 400, back), 0);
    EXPECT_EQ(back, audio);
    // With 2048-byte blocks selected, read10 returns the user data of each mode 1 block; readCdda
    // above returned whole 2352-byte blocks.
    ASSERT_EQ(r.setBlockLength(2048), 0);
    Bytes user(2048 * 100);
    ASSERT_EQ(r.read10(550, 100, user), 0);
    EXPECT_EQ(user, data);
    Bytes raw = rawAt(d, 550);
    EXPECT_EQ((Bytes{raw[12], raw[13], raw[14], raw[15]}), (Bytes{0x00, 0x09, 0x25, 0x01}));  // 700 = 00:09:25

    // Session close leaving the disc open: the next track goes past the
    // lead-out (6750) and the next lead-in (4500).
    ASSERT_EQ(r.none(closeCdb(0xF1, 8, 1)), 0);
    EXPECT_EQ(d.state(), DiscState::Appendable);
    // The third track becomes the first track of session 2.
    prepareTrack(r, 0x40, 2352);
    ASSERT_EQ(r.none(closeCdb(0xF5)), 0);
    writeAll(r, blocks(10, 2352, 1), 2352);
    ASSERT_EQ(r.none(closeCdb(0xF0)), 0);
    ASSERT_EQ(r.none(closeCdb(0xF1, 8, 0)), 0);
    EXPECT_EQ(d.state(), DiscState::Closed);
    ASSERT_EQ(d.tracks().size(), 3u);
    EXPECT_EQ(d.tracks()[2].session, 2);
    EXPECT_EQ(d.tracks()[2].start, 652 + 6750 + 4500 + 150);
    EXPECT_EQ(r.toc(0x40, 0, 12)[3], 2);
    // Opening a track on a closed disc is refused with 1102 and sense key 5, code 0x2C.
    EXPECT_EQ(r.none(closeCdb(0xF5)), 1102);  // nothing more on a closed disc
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x2C, 0}));
}

TEST(TrackAtOnce, TestWriteLeavesTheDiscAsItWas) {
    Rig r;
    // The inserted disc already holds one 300-block track in an unfinished session, so the test
    // writes can be checked against recorded content.
    Disc d;
    TrackSpec a;
    a.length = 300;
    d.addTrack(a);
    r.drive.insert(d);
    setTestWrite(r, true);
    // Two tracks of 50 blocks are written in test mode. They are counted (2 × 50 = 100), but the
    // open-track flag stays 0, no track is added and the lead-out stays at 300.
    for (int track = 0; track < 2; ++track) {
        prepareTrack(r, 0x40, 2352);
        ASSERT_EQ(r.none(closeCdb(0xF5)), 0);
        writeAll(r, blocks(50, 2352, 2), 2352);
        EXPECT_EQ(r.modeSense(0x22, 44)[12 + 2], 0);
        // No close commands in a test write; readiness only.
        ASSERT_EQ(r.none(cdb6(0x00)), 0);
    }
    EXPECT_EQ(r.drive.testBlocksWritten(), 100u);
    const Disc& now = *r.drive.discIfAny();
    ASSERT_EQ(now.tracks().size(), 1u);
    EXPECT_EQ(now.leadOut(), 300);
    EXPECT_EQ(now.sessions().back().complete, false);
    setTestWrite(r, false);
}

TEST(TrackAtOnce, CommandsOutOfSequenceAreRefused) {
    Rig r;
    r.drive.insertBlank();
    struct Case {
        const char* what;
        std::function<int()> run;
        Sense sense;
    };
    // On a blank disc with nothing open, each call must return 1102 with sense key 5, code 0x2C.
    std::vector<Case> cases = {
        {"write without an open track", [&] { return r.write(Bytes(2048)); }, {5, 0x2C, 0}},
        {"close without an open track", [&] { return r.none(closeCdb(0xF0)); }, {5, 0x2C, 0}},
        {"session close on a blank disc", [&] { return r.none(closeCdb(0xF1)); }, {5, 0x2C, 0}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.run(), 1102) << c.what;
        EXPECT_EQ(r.lastSense(), c.sense) << c.what;
    }
    EXPECT_EQ(r.none(closeCdb(0xF6)), 0);  // repair with nothing to repair
    prepareTrack(r, 0x40, 2048);           // audio track, but 2048-byte blocks selected
    ASSERT_EQ(r.none(closeCdb(0xF5)), 0);
    // The mismatch between the audio data type and 2048-byte blocks shows up only at the write, as
    // sense 5/0x64.
    EXPECT_EQ(r.write(Bytes(2048)), 1102);
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x64, 0}));
    // The track opened above survives the refused writes, so once 2352 is restored, whole blocks
    // are accepted.
    ASSERT_EQ(r.setBlockLength(2352), 0);
    EXPECT_EQ(r.write(Bytes(2352 + 100)), 1102);  // not whole blocks
    EXPECT_EQ(r.lastSense(), (Sense{5, 0x24, 0}));
    EXPECT_EQ(r.none(closeCdb(0xF0)), 1102);  // nothing written yet
    EXPECT_EQ(r.none(closeCdb(0xF5)), 1102);  // a track is already open
    ASSERT_EQ(r.write(Bytes(2352 * 3)), 0);
    EXPECT_EQ(r.none(closeCdb(0xF1)), 1102);  // the track is still open
    // The byte count may not exceed what the request's buffer holds.
    Bytes c = cdb10(0xE1);
    c[2] = 0x12;  // 4608 bytes
    Bytes small(2352);
    // A buffer shorter than the command's byte count gives 1101, not the 1102 of a refused
    // command.
    EXPECT_EQ(r.out(c, small), 1101);
    // Repair closes the open track.
    EXPECT_EQ(r.none(closeCdb(0xF6)), 0);
    // The three blocks written become track 1.
    EXPECT_EQ(r.drive.discIfAny()->tracks().size(), 1u);
}

TEST(TrackAtOnce, RecoverFinishesTheOpenTrackAndSession) {
    Rig r;
    r.drive.insertBlank();
    prepareTrack(r, 0x40, 2352);
    ASSERT_EQ(r.none(closeCdb(0xF5)), 0);
    writeAll(r, blocks(20, 2352, 5), 2352);
    // Opcode 0xE2 closes both the open 20-block track and its session, yet the disc stays
    // appendable.
    ASSERT_EQ(r.none(cdb10(0xE2)), 0);
    const Disc& d = *r.drive.discIfAny();
    ASSERT_EQ(d.tracks().size(), 1u);
    EXPECT_EQ(d.tracks()[0].length, 20);
    EXPECT_TRUE(d.sessions().back().complete);
    EXPECT_EQ(d.state(), DiscState::Appendable);
}

TEST(DiscAtOnce, CueSheetTracksDataMcnAndIsrc) {
    Rig r;
    r.drive.insertBlank();
    // The block length is set before the cue sheet is sent.
    ASSERT_EQ(r.setBlockLength(2352), 0);
    Bytes cue = twoTrackCue(0x00, true);
    ASSERT_EQ(r.out(cueCdb(cue.size()), cue), 0);
    // Once the cue sheet is accepted, a track counts as open straight away, unlike in test-write
    // mode.
    EXPECT_EQ(r.modeSense(0x22, 44)[12 + 2], 1);
    Bytes audio = blocks(3000, 2352, 11);
    // After the 3000th block, which is where the cue sheet puts the lead-out, the disc is closed
    // without any close command.
    writeAll(r, audio, 2352, 64);
    const Disc& d = *r.drive.discIfAny();
    ASSERT_EQ(d.tracks().size(), 2u);
    EXPECT_EQ(d.state(), DiscState::Closed);
    EXPECT_EQ(d.tracks()[0].start, 0);
    EXPECT_EQ(d.tracks()[0].length, 1000);
    // Track 2 has no index 0 in the cue sheet, so it starts right at 1000 with no pre-gap.
    EXPECT_EQ(d.tracks()[1].start, 1000);
    EXPECT_EQ(d.tracks()[1].pregap, 0);
    EXPECT_EQ(d.tracks()[1].control, 0x02);  // copy permitted
    EXPECT_EQ(d.leadOut(), 3000);
    EXPECT_EQ(d.mcn, "4900000000017");
    // The two ISRC entries are joined into one code. Track 1 had none, so it stays empty.
    EXPECT_EQ(d.tracks()[1].isrc, "JPXX01900001");
    EXPECT_EQ(d.tracks()[0].isrc, "");
    Bytes back(2352 * 3000);
    ASSERT_EQ(r.readCdda(0, 3000, back), 0);
    EXPECT_EQ(back, audio);
    // More data than the cue sheet describes is refused.
    EXPECT_EQ(r.write(Bytes(2352)), 1102);
}

TEST(DiscAtOnce, CueSheetsTheDriveRefuses) {
    struct Case {
        const char* what;
        // The model character is passed to the Rig constructor and selects which drive refuses
        // what.
        char model;
        std::function<Bytes()> cue;
    };
    std::vector<Case> cases = {
        {"MCN and ISRC on a CDU920S", '0', [] { return twoTrackCue(0x00, true); }},
        {"MCN and ISRC on a CDU924S", '4', [] { return twoTrackCue(0x00, true); }},
        {"track numbers not consecutive", '8',
         [] {
             Bytes c = twoTrackCue();
             // Track 2's number becomes 3, so the tracks skip a number.
             c[3 * 8 + 1] = 0x03;
             return c;
         }},
        {"no lead-out", '8',
         [] {
             Bytes c = twoTrackCue();
             // Keeping 32 bytes leaves the first four entries and drops the lead-out.
             c.resize(32);
             return c;
         }},
        {"bad BCD time", '8',
         [] {
             Bytes c = twoTrackCue();
             // The seconds byte of track 1 index 1 becomes 0x7A, which is not valid BCD.
             c[2 * 8 + 6] = 0x7A;
             return c;
         }},
        {"unknown data form", '8',
         [] {
             Bytes c = twoTrackCue();
             // This overwrites the data form byte of track 1 index 1.
             c[2 * 8 + 3] = 0x33;
             return c;
         }},
        {"start going back", '8',
         [] {
             Bytes c = twoTrackCue();
             // Setting the lead-out's seconds to 01 moves it to 00:01:00, absolute 75, which is
             // before track 2's 00:15:25.
             c[4 * 8 + 6] = 0x01;
             return c;
         }},
    };
    // A refused cue sheet returns 1102 with sense 5/0x26 and sets up no session, so the write that
    // follows is refused too.
    for (auto& c : cases) {
        Rig r(c.model);
        r.drive.insertBlank();
        Bytes cue = c.cue();
        EXPECT_EQ(r.out(cueCdb(cue.size()), cue), 1102) << c.what;
        EXPECT_EQ(r.lastSense(), (Sense{5, 0x26, 0})) << c.what;
        EXPECT_EQ(r.write(Bytes(2352)), 1102) << c.what;  // no session was set up
    }
    // Model '0' takes the same cue sheet once the MCN and ISRC entries are left out.
    Rig ok('0');
    ok.drive.insertBlank();
    Bytes cue = twoTrackCue();
    EXPECT_EQ(ok.out(cueCdb(cue.size()), cue), 0);
}

TEST(DiscAtOnce, DataTrackFromUserBlocksAndTestWrite) {
    Rig r;
    r.drive.insertBlank();
    Bytes cue;
    auto add = [&](const Bytes& e) { cue.insert(cue.end(), e.begin(), e.end()); };
    add(cueEntry(0x01, 0x00, 0, 0x00, -150));
    // Track 1 uses control/ADR 0x41, and its index 1 entry carries the data form for mode 1 from
    // 2048-byte host blocks.
    add(cueEntry(0x41, 0x01, 0, 0x00, -150));
    add(cueEntry(0x41, 0x01, 1, 0x10, 0));  // mode 1, 2048-byte host blocks
    // Track 2 index 0 is at 300 and index 1 at 450, which gives a 150-block pre-gap. The lead-out
    // at 500 leaves 50 audio blocks. The host sends 300 × 2048 + 50 × 2352 bytes and no bytes for
    // the pre-gap.
    add(cueEntry(0x01, 0x02, 0, 0x00, 300));
    add(cueEntry(0x01, 0x02, 1, 0x01, 450));  // audio after a 150-block pre-gap
    add(cueEntry(0x01, 0xAA, 1, 0x00, 500));
    Bytes data = blocks(300, 2048, 1);
    Bytes audio = blocks(50, 2352, 2);

    // As a test write first: accepted, counted, and the disc stays blank.
    setTestWrite(r, true);
    ASSERT_EQ(r.out(cueCdb(cue.size()), cue), 0);
    // In test mode no track counts as open after the cue sheet.
    EXPECT_EQ(r.modeSense(0x22, 44)[12 + 2], 0);
    writeAll(r, data, 2048, 7);
    writeAll(r, audio, 2352, 7);
    EXPECT_EQ(r.drive.discIfAny()->state(), DiscState::Blank);
    // 350 = 300 data blocks + 50 audio blocks; the pre-gap is not counted.
    EXPECT_EQ(r.drive.testBlocksWritten(), 350u);

    setTestWrite(r, false);
    ASSERT_EQ(r.out(cueCdb(cue.size()), cue), 0);
    // Host blocks may be split across writes at any byte.
    Bytes all = data;
    all.insert(all.end(), audio.begin(), audio.end());
    // The 10000-byte pieces end mid block, because 10000 = 4 × 2048 + 1808, and host blocks of
    // both sizes straddle writes.
    for (std::size_t off = 0; off < all.size(); off += 10000)
        ASSERT_EQ(r.write(Bytes(all.begin() + static_cast<long>(off),
                                all.begin() + static_cast<long>(std::min(all.size(), off + 10000)))),
                  0);
    const Disc& d = *r.drive.discIfAny();
    ASSERT_EQ(d.tracks().size(), 2u);
    EXPECT_EQ(d.tracks()[0].mode, 1);
    EXPECT_EQ(d.tracks()[1].start, 450);
    EXPECT_EQ(d.tracks()[1].pregap, 150);
    Bytes user(2048 * 300);
    ASSERT_EQ(r.read10(0, 300, user), 0);
    EXPECT_EQ(user, data);
    Bytes back(2352 * 50);
    ASSERT_EQ(r.readCdda(450, 50, back), 0);
    EXPECT_EQ(back, audio);
}

TEST(DiscAtOnce, LeadInSubcodeBecomesTheDiscsCdText) {
    // This is a function pointer to textEntry, to keep the pack lists short.
    auto entry = textEntry;
    auto packs =
        emulator::buildCdTextPacks({entry("Disc Title", "Someone"), entry("Song A", ""), entry("Song B", "Other")}, 1);
    struct Case {
        const char* what;
        std::vector<emulator::CdTextPack> packs;
        bool sixBit;
    };
    std::vector<Case> cases = {{"six-bit slots", packs, true},
                               {"plain 18-byte slots", packs, false},
                               {"a single pack fills every slot", {packs[0]}, true}};
    for (const auto& c : cases) {
        Rig r;
        Disc blank;
        blank.leadInStart = {99, 59, 0};  // 75 frames of lead-in
        r.drive.insert(blank);
        ASSERT_EQ(r.setBlockLength(2352), 0);
        // Lead-in form 0xC0 announces the lead-in data, and the two tracks total 20 + 30 = 50
        // blocks.
        Bytes cue = twoTrackCue(0xC0, false, 20, 30);
        ASSERT_EQ(r.out(cueCdb(cue.size()), cue), 0);
        writeLeadIn(r, c.packs, 75, c.sixBit);
        // Writing the lead-in alone does not change the disc's state.
        EXPECT_EQ(r.drive.discIfAny()->state(), DiscState::Blank) << c.what;
        writeAll(r, blocks(50, 2352, 4), 2352, 100);
        const Disc& d = *r.drive.discIfAny();
        ASSERT_EQ(d.tracks().size(), 2u) << c.what;
        // cdText equals the pack list given, not the 300 slots that repeat it; a single pack
        // repeated in every slot is kept once.
        EXPECT_EQ(d.cdText, c.packs) << c.what;
    }
}

TEST(Image, SavedImageLoadsBackAsTheSameDisc) {
    testing_support::TempDir dir;
    Rig r;
    Disc d;
    d.mcn = "4900000000017";
    d.discId = 0xCAFE0001;
    TrackSpec a;
    a.length = 400;
    a.isrc = "JPXX01900001";
    a.preEmphasis = true;
    d.addTrack(a);
    TrackSpec b;
    b.length = 200;
    b.pregap = 75;
    b.copyPermitted = true;
    d.addTrack(b);
    // closeSession(false) leaves the disc appendable, so the data track added next opens session
    // 2.
    d.closeSession(false);
    TrackSpec c;
    c.mode = 1;
    c.length = 98;
    c.runOut = 2;
    d.addTrack(c);
    d.closeSession(false);
    auto entry = textEntry;
    d.cdText =
        emulator::buildCdTextPacks({entry("Saved", "Artist"), entry("One", ""), entry("Two", ""), entry("", "")}, 1);
    r.drive.insert(d);
    std::string error;
    ASSERT_TRUE(r.drive.saveCue(dir.file("disc.cue"), &error)) << error;
    // The expected size counts 400 + 75 + 200 blocks for the first session and 150 + 100 for the
    // data track with its run-out. The space between sessions is not stored in the BIN.
    EXPECT_EQ(testing_support::readFile(dir.file("disc.bin")).size(), std::size_t(400 + 75 + 200 + 150 + 100) * 2352);

    VirtualDrive again;
    ASSERT_TRUE(again.loadCue(dir.file("disc.cue"), &error)) << error;
    const Disc& e = *again.discIfAny();
    ASSERT_EQ(e.tracks().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& x = d.tracks()[i];
        const auto& y = e.tracks()[i];
        EXPECT_EQ(x.start, y.start) << i;
        EXPECT_EQ(x.length, y.length) << i;
        EXPECT_EQ(x.runOut, y.runOut) << i;
        EXPECT_EQ(x.pregap, y.pregap) << i;
        EXPECT_EQ(x.mode, y.mode) << i;
        EXPECT_EQ(x.control, y.control) << i;
        EXPECT_EQ(x.isrc, y.isrc) << i;
        EXPECT_EQ(x.session, y.session) << i;
        // The raw blocks 7 blocks into each track must match byte for byte.
        EXPECT_EQ(rawAt(d, x.start + 7), rawAt(e, y.start + 7)) << i;
    }
    EXPECT_EQ(e.state(), DiscState::Appendable);
    EXPECT_TRUE(e.sessions().back().complete);
    EXPECT_EQ(e.mcn, d.mcn);
    EXPECT_EQ(e.discId, d.discId);
    auto texts = emulator::parseCdTextPacks(e.cdText, 1, 3);
    EXPECT_EQ(texts[0].title, "Saved");
    EXPECT_EQ(texts[0].performer, "Artist");
    EXPECT_EQ(texts[2].title, "Two");
}

// A save that cannot finish (a block of the disc no longer readable: its BIN
// was cut short under the drive) leaves the old image byte for byte and no
// temporary beside it; the save that can finish replaces the image, also
// when the disc is read from that very image.
TEST(Image, SaveReplacesTheImageOnlyWhenComplete) {
    testing_support::TempDir dir;
    Disc d;
    TrackSpec a;
    a.length = 300;
    d.addTrack(a);
    d.closeSession(false);
    VirtualDrive writer;
    writer.insert(d);
    std::string error;
    ASSERT_TRUE(writer.saveCue(dir.file("disc.cue"), &error)) << error;
    // The old image is kept so it can be compared after the failed save.
    const Bytes oldBin = testing_support::readFile(dir.file("disc.bin"));
    const Bytes oldCue = testing_support::readFile(dir.file("disc.cue"));

    // The disc read from a copy of the BIN that is then cut in half.
    testing_support::writeFile(dir.file("copy.bin"), oldBin);
    // The cue sheet describes one audio track from the start of copy.bin, with a REM line marking
    // the disc appendable.
    std::ofstream(dir.file("copy.cue")) << "FILE \"copy.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                           "REM DISC-STATE APPENDABLE\n";
    VirtualDrive drive;
    ASSERT_TRUE(drive.loadCue(dir.file("copy.cue"), &error)) << error;
    EXPECT_EQ(drive.imageFiles(), (std::vector<std::string>{dir.file("copy.cue"), dir.file("copy.bin")}));
    // The BIN is cut to half only after loading, so blocks in its second half can no longer be
    // read when the save runs.
    testing_support::writeFile(dir.file("copy.bin"), Bytes(oldBin.begin(), oldBin.begin() + oldBin.size() / 2));
    EXPECT_FALSE(drive.saveCue(dir.file("disc.cue"), &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    EXPECT_EQ(testing_support::readFile(dir.file("disc.bin")), oldBin);
    EXPECT_EQ(testing_support::readFile(dir.file("disc.cue")), oldCue);
    std::string listing;
    // The listing shows that the failed save left no temporary file beside the image.
    testing_support::runCommand("ls -A " + dir.path(), &listing);
    EXPECT_EQ(listing, "copy.bin\ncopy.cue\ndisc.bin\ndisc.cue\n");

    // Saved over the image it is read from.
    VirtualDrive same;
    ASSERT_TRUE(same.loadCue(dir.file("disc.cue"), &error)) << error;
    // Saving over the very image the disc is read from has to reproduce the same BIN.
    ASSERT_TRUE(same.saveCue(dir.file("disc.cue"), &error)) << error;
    EXPECT_EQ(testing_support::readFile(dir.file("disc.bin")), oldBin);
}

// Images that are no cue sheet are refused before anything is read.
TEST(Image, LoadRefusesWhatIsNoCueSheet) {
    testing_support::TempDir dir;
    // The NUL byte makes this file binary data.
    testing_support::writeFile(dir.file("binary.cue"), Bytes{'F', 'I', 'L', 'E', 0, 1});
    testing_support::writeFile(dir.file("huge.cue"), Bytes{'R'});
    // truncate grows the file to 2 << 20 = 2097152 bytes, filled with zeros after the 'R'.
    ASSERT_EQ(::truncate(dir.file("huge.cue").c_str(), 2 << 20), 0);
    // This cue sheet names a directory as its BINARY file, so the refusal comes from the
    // referenced path.
    std::ofstream(dir.file("bindir.cue")) << "FILE \"" << dir.path() << "\" BINARY\n";
    const std::pair<std::string, std::string> cases[] = {
        {dir.path(), ": is a directory"},
        {"/dev/zero", ": not a regular file"},
        {dir.file("missing.cue"), ": no such file or directory"},
        {dir.file("huge.cue"), "too large for a cue sheet"},
        {dir.file("binary.cue"), "not a cue sheet (binary data)"},
        {dir.file("bindir.cue"), dir.path() + ": is a directory"},
    };
    for (const auto& [path, message] : cases) {
        VirtualDrive drive;
        std::string error;
        EXPECT_FALSE(drive.loadCue(path, &error)) << path;
        EXPECT_NE(error.find(message), std::string::npos) << path << ": " << error;
        // After any refusal, the drive holds no disc.
        EXPECT_FALSE(drive.hasDisc()) << path;
    }
}

TEST(Image, BurnedDiscIsReadByCdInfo) {
    // The test is skipped when cd-info cannot be found.
    if (!testing_support::haveProgram("cd-info")) GTEST_SKIP() << "cd-info (libcdio-utils) not installed";
    testing_support::TempDir dir;
    Rig r;
    Disc blank;
    blank.leadInStart = {99, 59, 0};
    r.drive.insert(blank);
    // Disc-at-once: audio 1000 blocks, audio 2000 blocks (ISRC, copy), MCN,
    // CD-TEXT in the lead-in.
    ASSERT_EQ(r.setBlockLength(2352), 0);
    Bytes cue = twoTrackCue(0xC0, true);
    ASSERT_EQ(r.out(cueCdb(cue.size()), cue), 0);
    writeLeadIn(r,
                emulator::buildCdTextPacks(
                    {textEntry("Burned", "The Band"), textEntry("Song A", ""), textEntry("Song B", "")}, 1),
                75, true);
    writeAll(r, blocks(3000, 2352, 8), 2352, 100);
    ASSERT_EQ(r.drive.discIfAny()->state(), DiscState::Closed);
    std::string error;
    ASSERT_TRUE(r.drive.saveCue(dir.file("burned.cue"), &error)) << error;

    std::string out;
    ASSERT_EQ(
        testing_support::runCommand(
            "cd-info --no-header --no-device-info --no-cddb -q --cue-file '" + dir.file("burned.cue") + "' 2>&1", &out),
        0)
        << out;
    EXPECT_NE(out.find("CD-ROM Track List (1 - 2)"), std::string::npos) << out;
    // cd-info prints absolute times: 00:02:00 is block 0 + 150, and the lead-out at 00:42:00 is
    // 3000 + 150.
    EXPECT_NE(out.find("1: 00:02:00  000000 audio  false  no"), std::string::npos) << out;
    EXPECT_NE(out.find("2: 00:15:25  001000 audio  false  yes"), std::string::npos) << out;
    EXPECT_NE(out.find("170: 00:42:00  003000 leadout"), std::string::npos) << out;
    EXPECT_NE(out.find("4900000000017"), std::string::npos) << out;
    EXPECT_NE(out.find("TITLE: Burned"), std::string::npos) << out;
    EXPECT_NE(out.find("PERFORMER: The Band"), std::string::npos) << out;
    EXPECT_NE(out.find("TITLE: Song B"), std::string::npos) << out;

    // A track-at-once disc with a data track after an audio one.
    Rig t;
    t.drive.insertBlank();
    prepareTrack(t, 0x40, 2352);
    ASSERT_EQ(t.none(closeCdb(0xF5)), 0);
    writeAll(t, blocks(300, 2352, 1), 2352);
    ASSERT_EQ(t.none(closeCdb(0xF0)), 0);
    // Data type 0x50 with 2048-byte blocks makes the second track a data track.
    prepareTrack(t, 0x50, 2048);
    ASSERT_EQ(t.none(closeCdb(0xF5)), 0);
    writeAll(t, blocks(200, 2048, 2), 2048);
    ASSERT_EQ(t.none(closeCdb(0xF0)), 0);
    ASSERT_EQ(t.none(closeCdb(0xF1, 8, 0)), 0);
    ASSERT_TRUE(t.drive.saveCue(dir.file("tao.cue"), &error)) << error;
    ASSERT_EQ(
        testing_support::runCommand(
            "cd-info --no-header --no-device-info --no-cddb -q --cue-file '" + dir.file("tao.cue") + "' 2>&1", &out),
        0)
        << out;
    EXPECT_NE(out.find("1: 00:02:00  000000 audio"), std::string::npos) << out;
    // Track 2 starts at 450 = 300 + a 150-block pre-gap. The lead-out is 652 = 450 + 200 + 2
    // run-out blocks, and 00:10:52 is 802 = 652 + 150.
    EXPECT_NE(out.find("2: 00:08:00  000450 data"), std::string::npos) << out;
    EXPECT_NE(out.find("170: 00:10:52  000652 leadout"), std::string::npos) << out;
}

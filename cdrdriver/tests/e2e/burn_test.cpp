// Burning through the driver onto the virtual drive, then reading the result
// back: information exports, ripped audio, and libcdio's cd-info on the saved
// BIN/CUE image.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "cdrdriver/tarrow.h"
#include "emulator/virtual_drive.h"
#include "testing/testing.h"

namespace {

using emulator::VirtualDrive;
using Block = std::vector<unsigned char>;

// Owns a virtual drive and a driver context attached to it. The context keeps raw pointers into
// `work` and `tracks`, so the Rig must outlive every driver call made through `ctx`. Replace the
// track list only through setTracks, which re-points the context.
struct Rig {
    VirtualDrive drive;
    DrvContext ctx{};
    // 64 raw blocks of 2352 bytes (150528 bytes), handed to the driver as its work buffer.
    std::vector<unsigned char> work = std::vector<unsigned char>(64 * 2352);
    std::vector<DrvTrackEntry> tracks;
    explicit Rig(char model = '8') : drive(model) {
        // Attach first, then fill in the write settings; the request's block length starts at
        // 2048.
        emulator::attach(&ctx, &drive);
        ctx.request.blockLength = 2048;
        ctx.workBuffer = work.data();
        ctx.workBufferSize = ulong32(work.size());
        ctx.speed = 8;
        ctx.firstTrackNumber = 1;
        ctx.recoveryMethod = 1;
    }
    // Detaching in the destructor lets each scoped Rig release its drive. The burn tests close the
    // writer's scope before a second Rig loads the saved image.
    ~Rig() { emulator::detach(&ctx); }
    // Moves the list into the member, then points `ctx` at that storage, so the caller's vector is
    // no longer referenced. The count is narrowed to short16.
    void setTracks(std::vector<DrvTrackEntry> t) {
        tracks = std::move(t);
        ctx.tracks = tracks.data();
        ctx.trackCount = short16(tracks.size());
    }
};

// Builds one track entry with a default 150-block pregap. Only strlen(isrc) bytes are copied, so
// the rest of the field keeps the zeros from `t{}`, and an empty string leaves it all zero.
DrvTrackEntry entry(int mode, ulong32 length, ushort16 hostBlock, ulong32 pregap = 150, const char* isrc = "") {
    DrvTrackEntry t{};
    t.mode = (unsigned char)mode;
    t.length1 = length;
    t.pregap1 = pregap;
    t.hostBlockSize = hostBlock;
    std::memcpy(t.isrc, isrc, std::strlen(isrc));
    return t;
}

// Audio of a track: a deterministic byte pattern per track.
Block audio(int track, ulong32 blocks) {
    Block b(size_t(blocks) * 2352);
    // The track number shifts the pattern (track 1 starts 17, 48, ...), so each track has
    // different audio. The `i >> 9` term changes it every 512 bytes, so a rip that lands on the
    // wrong block compares unequal.
    for (size_t i = 0; i < b.size(); ++i) b[i] = (unsigned char)((i * 31 + size_t(track) * 17) ^ (i >> 9));
    return b;
}

Block userData(ulong32 blocks) {
    // Byte i is (i*7 + 3) mod 256, e.g. 3, 10, 17, ...; the same for every data track.
    Block b(size_t(blocks) * 2048);
    for (size_t i = 0; i < b.size(); ++i) b[i] = (unsigned char)(i * 7 + 3);
    return b;
}

// Sends a track's data in pieces of up to 20 blocks.
int sendTrack(Rig& rig, const Block& data, ulong32 hostBlock, bool dao) {
    // The whole number of host blocks; any partial block at the end is not sent. For example, 320
    // audio blocks go as 16 pieces of 20, and 310 data blocks as 15 pieces of 20 and one of 10.
    const size_t blocks = data.size() / hostBlock;
    for (size_t done = 0; done < blocks;) {
        const size_t n = std::min<size_t>(20, blocks - done);
        void* p = const_cast<unsigned char*>(data.data() + done * hostBlock);
        // The disc-at-once export is used when `dao` is set; the first nonzero result stops the
        // track and is returned.
        int r = dao ? DrvS3WriteContinueDO(&rig.ctx, ushort16(n), p) : DrvS2WriteContinue(&rig.ctx, ushort16(n), p);
        if (r != 0) return r;
        done += n;
    }
    return 0;
}

// Rips in runs of at most 27 blocks: type 0 on the first call, type 1 on every later one. For
// example, 320 blocks take eleven calls of 27 and one of 23. Each run lands at its block offset in
// `out`.
Block ripAudio(DrvContext* ctx, ulong32 start, ulong32 blocks) {
    Block out(size_t(blocks) * 2352);
    for (ulong32 done = 0; done < blocks;) {
        const ulong32 n = std::min<ulong32>(27, blocks - done);
        const int type = done == 0 ? 0 : 1;
        EXPECT_EQ(DrvS2ReadCDDA(ctx, type, start + done, ushort16(n), out.data() + size_t(done) * 2352), 0);
        done += n;
    }
    // Every rip ends with this type-2 call that has no blocks and no buffer; it must return 0 too.
    EXPECT_EQ(DrvS2ReadCDDA(ctx, 2, 0, 0, nullptr), 0);
    return out;
}

struct CdInfoTrack {
    int number;
    long lsn;
    std::string type;
};

// Runs cd-info on the cue sheet and keeps each listing line of the form "N: MM:SS:FF  LSN type".
// For example, "  1: 00:02:00  000000 audio" gives {1, 0, "audio"}. The lead-out is listed as
// well, so a three-track disc yields four entries.
std::vector<CdInfoTrack> cdInfoTracks(const std::string& cue) {
    std::string output;
    const int rc =
        testing_support::runCommand("cd-info --no-device-info --no-cddb --cue-file '" + cue + "' 2>/dev/null", &output);
    // stderr is discarded, so a failing exit code shows only stdout. Parsing still goes ahead and
    // yields whatever lines matched.
    EXPECT_EQ(rc, 0) << output;
    std::vector<CdInfoTrack> tracks;
    const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
    std::smatch m;
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);)
        if (std::regex_search(l, m, line)) tracks.push_back({std::stoi(m[1]), std::stol(m[2]), m[3]});
    return tracks;
}

TEST(BurnE2E, TrackAtOnceBurnReadsBackThroughTheDriverAndCdInfo) {
    testing_support::TempDir dir;
    const std::string cue = dir.file("tao.cue");
    const Block a1 = audio(1, 320), a2 = audio(2, 300);
    const Block data = userData(310);
    {
        Rig rig;
        rig.drive.insertBlank();
        // Two audio tracks, the second with no pregap, then a mode-1 data track sent in 2048-byte
        // host blocks.
        rig.setTracks({entry(0, 320, 2352), entry(0, 300, 2352, 0), entry(1, 310, 2048)});
        ASSERT_EQ(DrvS2Init(&rig.ctx), 0);
        ASSERT_EQ(DrvS2StartSession(&rig.ctx), 0);
        const Block* payload[] = {&a1, &a2, &data};
        // Each track needs this order: open, send, close. The SCOPED_TRACE index names the track
        // whose step failed.
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(DrvS2WriteNewTrack(&rig.ctx), 0);
            // The host block size comes from the entry, so the data track is sent in 2048-byte
            // pieces and the audio tracks in 2352-byte pieces.
            ASSERT_EQ(sendTrack(rig, *payload[i], rig.tracks[size_t(i)].hostBlockSize, false), 0);
            ASSERT_EQ(DrvS2EndTrack(&rig.ctx), 0);
        }
        ASSERT_EQ(DrvS2EndSession(&rig.ctx), 0);
        std::string error;
        ASSERT_TRUE(rig.drive.saveCue(cue, &error)) << error;
    }
    // A different model digit reads back what model '8' wrote.
    Rig reader('4');
    std::string error;
    ASSERT_TRUE(reader.drive.loadCue(cue, &error)) << error;
    short16 first = 0, last = 0, sessions = 0;
    ASSERT_EQ(DrvS2GetFirstTrackNo(&reader.ctx, &first, &last), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    ASSERT_EQ(DrvS2GetNumSession(&reader.ctx, &sessions), 0);
    EXPECT_EQ(sessions, 1);
    DrvTrackInfo3 t[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = DrvTrackInfo3{};
        ASSERT_EQ(DrvS2GetTrackInfo3(&reader.ctx, i + 1, &t[i]), 0);
    }
    // Track info 3 reports the audio tracks as mode 15 and the data track as 1.
    EXPECT_EQ(t[0].mode, 15);
    EXPECT_EQ(t[1].mode, 15);
    EXPECT_EQ(t[2].mode, 1);
    EXPECT_EQ(t[0].start, 0u);
    ulong32 real = 0;
    // Asking over the data track's whole reported span must give back exactly its reported length.
    ASSERT_EQ(DrvS2GetRealTrackLength(&reader.ctx, 3, 1, t[2].start, t[2].start + t[2].length - 1, &real), 0);
    EXPECT_EQ(real, t[2].length);
    EXPECT_EQ(ripAudio(&reader.ctx, t[0].start, 320), a1);
    EXPECT_EQ(ripAudio(&reader.ctx, t[1].start, 300), a2);
    // Only the first 10 data blocks are read and compared with the start of the payload.
    Block sector(2048 * 10);
    ASSERT_EQ(DrvS2Read(&reader.ctx, t[2].start, 10, sector.data()), 0);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), data.begin()));

    // Everything above runs without cd-info; only the external cross-check is skipped.
    if (!testing_support::haveProgram("cd-info")) GTEST_SKIP() << "cd-info not installed";
    const auto listed = cdInfoTracks(cue);
    ASSERT_EQ(listed.size(), 4u);  // three tracks and the lead-out
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[size_t(i)].number, i + 1);
        EXPECT_EQ(listed[size_t(i)].lsn, long(t[i].start));
        EXPECT_EQ(listed[size_t(i)].type, i < 2 ? "audio" : "data");
    }
    EXPECT_EQ(listed[3].number, 170);
    // The lead-out (170) sits right after the data track's last block.
    EXPECT_EQ(listed[3].lsn, long(t[2].start + t[2].length));
}

TEST(BurnE2E, DiscAtOnceBurnWithCodesAndCdText) {
    testing_support::TempDir dir;
    const std::string cue = dir.file("dao.cue");
    const Block a1 = audio(1, 400), a2 = audio(2, 350);
    std::vector<emulator::CdTextEntry> texts(3);
    texts[0].title = "Demo Disc";
    texts[1].title = "First";
    texts[2].title = "Second";
    std::vector<unsigned char> packs;
    // Three CD-Text entries: the disc, then one for each track. Each built pack becomes a 24-byte
    // slot. The slots are laid end to end, so the pack count is the byte count divided by 24.
    for (const auto& p : emulator::buildCdTextPacks(texts, 1)) {
        const auto slot = emulator::cdTextSlot(p);
        packs.insert(packs.end(), slot.begin(), slot.end());
    }
    {
        Rig rig('8');
        rig.drive.insertBlank();
        // The second track has a 75-block pregap, which fixes its start at 400 + 75 below.
        rig.setTracks({entry(0, 400, 2352, 150, "JPABC9912345"), entry(0, 350, 2352, 75, "JPABC9912346")});
        // The 13 MCN digits are copied without a terminator.
        std::memcpy(rig.ctx.mcn, "4901234567894", 13);
        rig.ctx.cdTextLeadIn = 1;
        rig.ctx.cdTextPackCount = ulong32(packs.size() / 24);
        rig.ctx.cdTextPacks = packs.data();
        ASSERT_EQ(DrvS2Init(&rig.ctx), 0);
        ASSERT_EQ(DrvS3StartSessionDO(&rig.ctx), 0);
        for (const Block* b : {&a1, &a2}) {
            ASSERT_EQ(DrvS3WriteNewTrackDO(&rig.ctx), 0);
            ASSERT_EQ(sendTrack(rig, *b, 2352, true), 0);
            ASSERT_EQ(DrvS3EndTrackDO(&rig.ctx), 0);
        }
        ASSERT_EQ(DrvS3EndSessionDO(&rig.ctx), 0);
        std::string error;
        ASSERT_TRUE(rig.drive.saveCue(cue, &error)) << error;
    }
    Rig reader('8');
    std::string error;
    ASSERT_TRUE(reader.drive.loadCue(cue, &error)) << error;
    DrvMediaInfo mi{};
    ASSERT_EQ(DrvS2GetMediaInfo(&reader.ctx, &mi), 0);
    EXPECT_EQ(mi.state, 1u);  // closed: no free space
    EXPECT_STREQ(mi.mcn, "4901234567894");
    DrvTrackInfo t1{}, t2{};
    ASSERT_EQ(DrvS2GetTrackInfo(&reader.ctx, 1, &t1), 0);
    ASSERT_EQ(DrvS2GetTrackInfo(&reader.ctx, 2, &t2), 0);
    EXPECT_STREQ(t1.isrc, "JPABC9912345");
    EXPECT_STREQ(t2.isrc, "JPABC9912346");
    EXPECT_EQ(t1.start, 0u);
    // Track 1 holds blocks 0..399, and track 2's 75-block pregap comes before its first block.
    EXPECT_EQ(t2.start, 400u + 75);
    EXPECT_EQ(t2.length, 350u);
    EXPECT_EQ(ripAudio(&reader.ctx, t1.start, 400), a1);
    EXPECT_EQ(ripAudio(&reader.ctx, t2.start, 350), a2);
    // The cue file is read into a string so that the catalog, ISRC and CD-Text title can be found
    // in it.
    const std::string sheet(reinterpret_cast<const char*>(testing_support::readFile(cue).data()),
                            testing_support::readFile(cue).size());
    EXPECT_NE(sheet.find("CATALOG 4901234567894"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("ISRC JPABC9912346"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("Demo Disc"), std::string::npos) << sheet;
}

TEST(BurnE2E, TestWritesLeaveTheDiscBlank) {
    for (bool dao : {false, true}) {
        SCOPED_TRACE(dao);
        Rig rig;
        rig.drive.insertBlank();
        rig.setTracks({entry(0, 300, 2352)});
        // A test write runs the full command sequence in either mode, but must not record
        // anything.
        rig.ctx.testWrite = 1;
        const Block a = audio(1, 300);
        ASSERT_EQ(DrvS2Init(&rig.ctx), 0);
        ASSERT_EQ(dao ? DrvS3StartSessionDO(&rig.ctx) : DrvS2StartSession(&rig.ctx), 0);
        ASSERT_EQ(dao ? DrvS3WriteNewTrackDO(&rig.ctx) : DrvS2WriteNewTrack(&rig.ctx), 0);
        ASSERT_EQ(sendTrack(rig, a, 2352, dao), 0);
        ASSERT_EQ(dao ? DrvS3EndTrackDO(&rig.ctx) : DrvS2EndTrack(&rig.ctx), 0);
        ASSERT_EQ(dao ? DrvS3EndSessionDO(&rig.ctx) : DrvS2EndSession(&rig.ctx), 0);
        // Neither opcode 0xF0 nor 0xF1 may appear among the commands logged for the test write.
        for (const auto& c : rig.drive.log()) {
            EXPECT_NE(c.cdb[0], 0xF0);
            EXPECT_NE(c.cdb[0], 0xF1);
        }
        // Starts at 9 so the zeros checked below prove the driver wrote them: a blank disc has no
        // tracks.
        short16 first = 9, last = 9;
        ASSERT_EQ(DrvS2GetFirstTrackNo(&rig.ctx, &first, &last), 0);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 0);
    }
}

// Stops a track-at-once session after the data, without closing the track or the session, and
// leaves the rest to recovery.
TEST(BurnE2E, RecoveryFinishesAnInterruptedTrackAtOnceSession) {
    Rig rig;
    rig.drive.insertBlank();
    rig.setTracks({entry(0, 300, 2352), entry(0, 300, 2352, 0)});
    const Block a = audio(1, 300);
    ASSERT_EQ(DrvS2Init(&rig.ctx), 0);
    ASSERT_EQ(DrvS2StartSession(&rig.ctx), 0);
    ASSERT_EQ(DrvS2WriteNewTrack(&rig.ctx), 0);
    ASSERT_EQ(sendTrack(rig, a, 2352, false), 0);
    // The host gives up in the middle of the session: recovery closes what is open.
    ASSERT_EQ(DrvS3Recover(&rig.ctx), 0);
    // After recovery the writer state is 8; the next check shows the track was closed, so track 1
    // is listed.
    EXPECT_EQ(rig.ctx.writerState, 8);
    short16 first = 0, last = 0;
    ASSERT_EQ(DrvS2GetFirstTrackNo(&rig.ctx, &first, &last), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    // The result is ignored; re-initialising must bring the writer state back to 1.
    DrvS2Init(&rig.ctx);
    EXPECT_EQ(rig.ctx.writerState, 1);
}

}  // namespace

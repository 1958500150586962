// Silence scan, division and skip through the exports.
#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;
constexpr ulong32 kEnd = 0xFFFFFFFFu;

std::vector<int> constantLevel(std::uint32_t frames, int channels, int value) {
    return std::vector<int>(static_cast<size_t>(frames) * channels, value);
}

class Silence : public LumoTest {
protected:
    std::string in = path("in.wav");
    std::string out = path("out.wav");
};

TEST_F(Silence, ThresholdDecidesLoudSamples) {
    struct Case {
        int bits;
        ulong32 x;
        int value;  // signed sample (8-bit: stored byte - 128)
        bool loud;
    };
    const std::vector<Case> cases =
        {
            {16, 600, 32, false}, {16, 600, 33, true},   {16, 600, -33, true},
            {8, 200, 12, false},  {8, 200, -12, false},  {8, 200, 13, true},
            {8, 200, -13, true},  {16, 0, 32767, false}, {16, 0, -32768, false},  // T = 32768: nothing is loud
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, x=" + std::to_string(c.x) + ", v=" + std::to_string(c.value));
        ts::writeWav(in, 1, c.bits, 8000,
                     concat(concat(constantLevel(10, 1, 0), constantLevel(5, 1, c.value)), constantLevel(10, 1, 0)));
        ulong32 pos = kEnd;
        ASSERT_EQ(lumoSilenceScan(CPath(in), c.x, 1, &pos), 0u);
        EXPECT_EQ(pos, c.loud ? 14u : kEnd);
    }
}

TEST_F(Silence, ScanAndDivisionWalkTheSegments) {
    // 1000 quiet, 500 loud, 3000 quiet frames.
    auto samples = concat(concat(constantLevel(1000, 1, 3), constantLevel(500, 1, 5000)), constantLevel(3000, 1, -3));
    ts::writeWav(in, 1, 16, 44100, samples);

    ulong32 pos = kEnd;
    ASSERT_EQ(lumoSilenceScan(CPath(in), 600, 2000, &pos), 0u);
    EXPECT_EQ(pos, 1499u);
    ASSERT_EQ(lumoSilenceScan(CPath(in), 600, 2000, &pos), 0u);
    EXPECT_EQ(pos, kEnd);

    pos = kEnd;
    recorder().reports.clear();
    ASSERT_EQ(lumoSilenceDivision(CPath(in), CPath(out), 600, 2000, &pos), 0u);
    EXPECT_EQ(pos, 1499u);
    auto w = ts::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.samples, constantLevel(500, 1, 5000));
    EXPECT_EQ(recorder().phases(), (std::vector<std::string>{cp932("下調べ中"), cp932("処理中")}));

    const std::string second = path("second.wav");
    ASSERT_EQ(lumoSilenceDivision(CPath(in), CPath(second), 600, 2000, &pos), 0u);
    EXPECT_EQ(pos, kEnd);
    EXPECT_FALSE(ts::fileExists(second));  // an empty segment leaves no file
}

TEST_F(Silence, DivisionSplitsIntoTracksAcrossBlocks) {
    // Three tracks with gaps, long enough that runs cross block boundaries.
    std::vector<int> s;
    const std::uint32_t lens[] = {20000, 9000, 17000};
    for (std::uint32_t len : lens) s = concat(concat(s, constantLevel(len, 2, 8000)), constantLevel(6000, 2, 0));
    ts::writeWav(in, 2, 16, 44100, s);
    ulong32 pos = kEnd;
    std::vector<std::uint32_t> got;
    for (int i = 0; i < 10; ++i) {
        const std::string track = path("track" + std::to_string(i) + ".wav");
        ASSERT_EQ(lumoSilenceDivision(CPath(in), CPath(track), 400, 4410, &pos), 0u);
        if (pos == kEnd) {
            EXPECT_FALSE(ts::fileExists(track));
            break;
        }
        got.push_back(ts::readWav(track).frames());
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{20000, 9000, 17000}));
}

TEST_F(Silence, OneLoudChannelEndsASilentRun) {
    // Loud 0..9, quiet 10..49, left channel alone loud at 50, quiet to 149.
    std::vector<int> s = concat(constantLevel(10, 2, 9000), constantLevel(40, 2, 0));
    s.push_back(9000);
    s.push_back(0);
    s = concat(s, constantLevel(99, 2, 0));
    ts::writeWav(in, 2, 16, 44100, s);
    ulong32 pos = kEnd;
    ASSERT_EQ(lumoSilenceScan(CPath(in), 600, 45, &pos), 0u);
    EXPECT_EQ(pos, 50u);  // the run restarts after frame 50 and qualifies from 51
}

TEST_F(Silence, SkipModes) {
    struct Case {
        std::vector<int> samples;
        ushort16 mode;
        ulong32 minimum;
        std::uint32_t first, count;  // frames of the input that are kept
    };
    const auto front = concat(constantLevel(7000, 1, 1000), constantLevel(33000, 1, 0));  // loud only in 0..6999
    const auto head = concat(constantLevel(500, 1, 0), concat(constantLevel(1000, 1, 700), constantLevel(2000, 1, 0)));
    const std::vector<Case> cases = {
        {front, 1, 100, 0, 7000},   // backward search crosses blocks down to frame 0
        {front, 0, 100, 0, 40000},  // nothing to remove at the head
        {head, 0, 100, 500, 3000},  // head removed, tail kept
        {head, 2, 100, 500, 1000},
        {head, 2, 600, 0, 1500},                   // a 500-frame head is shorter than the minimum
        {head, 2, 100000, 0, 3500},                // minimum beyond the file keeps everything
        {constantLevel(3000, 1, 0), 2, 10, 0, 0},  // silent throughout: nothing kept
        {head, 7, 100, 0, 3500},                   // other modes copy everything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " min " + std::to_string(c.minimum));
        ts::writeWav(in, 1, 16, 44100, c.samples);
        ASSERT_EQ(lumoSilenceSkip(CPath(in), CPath(out), 600, c.minimum, c.mode), 0u);
        auto w = ts::readWav(out);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.frames(), c.count);
        EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), c.samples.begin() + c.first));
    }
}

TEST_F(Silence, CancelledDivisionKeepsPositionAndLeavesAValidFile) {
    ts::writeWav(in, 1, 16, 44100, concat(constantLevel(40000, 1, 9000), constantLevel(5000, 1, 0)));
    ulong32 pos = kEnd;
    refuse(4, 3);  // the stage-4 report of the frame, then the first block of the search, then refuse
    EXPECT_EQ(lumoSilenceDivision(CPath(in), CPath(out), 600, 1000, &pos), 0x10002u);
    EXPECT_EQ(pos, kEnd);
    EXPECT_TRUE(ts::readWav(out).ok);
}

}  // namespace

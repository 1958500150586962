// Delete, extract, insert silence and mute through the exports.
#include <cmath>

#include "processing/call_frame.h"
#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;
// Used as a last frame, this all-ones value means "through the end of the input", as the Delete
// and Extract tables show.
constexpr ulong32 kEnd = 0xFFFFFFFFu;

// Each test starts from a fresh temporary directory and a freshly registered recording callback
// from LumoTest, then writes its own input.
class RangeEdits : public LumoTest {
protected:
    // A 100-frame stereo 16-bit input whose samples name their frame.
    void SetUp() override {
        // Must run first: it resets the recorder and registers the callback, and path() depends on
        // its directory.
        LumoTest::SetUp();
        in = path("in.wav");
        out = path("out.wav");
        samples = framePattern(100, 2);
        // framePattern gives frame f, channel c the value f*7 + c*1000 - 32768 (frame 3, right
        // channel: 21 + 1000 - 32768 = -31747), so a dropped, duplicated or swapped frame shows up
        // as a mismatch.
        ts::writeWav(in, 2, 16, 44100, samples);
    }
    // EXPECT rather than ASSERT, so a failed read still returns and then fails the sample
    // comparison that follows.
    ts::WavData result() {
        auto w = ts::readWav(out);
        EXPECT_TRUE(w.ok);
        return w;
    }
    std::string in, out;
    std::vector<int> samples;
};

// Every case rewrites out from the same unchanged in, so the cases do not affect one another; the
// output keeps the frames before first and the frames after last.
TEST_F(RangeEdits, DeleteTable) {
    struct Case {
        ulong32 first, last;
        std::vector<int> expected;
    };
    // Both bounds are inclusive frame indices into the fixture's samples.
    auto f = [&](ulong32 a, ulong32 b) { return framesBetween(samples, 2, a, b); };
    const std::vector<Case> cases = {
        {10, 19, concat(f(0, 9), f(20, 99))},
        {0, kEnd, {}},
        {0, 9, f(10, 99)},
        {90, kEnd, f(0, 89)},
        {90, 500, f(0, 89)},  // a last frame beyond the end removes the rest
        // first > last + 1: frames 10..19 appear twice.
        {20, 9, concat(f(0, 19), f(10, 99))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        // The CPath temporaries live until the end of the full expression, so their char buffers
        // stay valid for the whole call.
        ASSERT_EQ(lumoDelete(CPath(in), CPath(out), c.first, c.last), 0u);
        const auto w = result();
        EXPECT_EQ(w.samples, c.expected);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.bits, 16);
        EXPECT_EQ(w.rate, 44100u);
    }
}

// An inverted range such as 5..4 succeeds with an empty output, while a range past the end fails
// with 0x15004, and then the output is not inspected.
TEST_F(RangeEdits, ExtractTable) {
    struct Case {
        ulong32 first, last, code;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {10, 19, 0, framesBetween(samples, 2, 10, 19)},
        {0, kEnd, 0, samples},
        {99, kEnd, 0, framesBetween(samples, 2, 99, 99)},
        {5, 4, 0, {}},
        {95, 104, 0x15004, {}},  // past the end: short read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        ASSERT_EQ(lumoExtract(CPath(in), CPath(out), c.first, c.last), c.code);
        if (c.code == 0) {
            EXPECT_EQ(result().samples, c.expected);
        }
    }
}

// Silence is inserted before frame at, so at = 100 (one past the last frame) and kEnd both append;
// `five` holds 10 zero samples, which is 5 stereo frames.
TEST_F(RangeEdits, InsertSilenceTable) {
    struct Case {
        ulong32 at, count;
        std::vector<int> expected;
    };
    const std::vector<int> five(10, 0);
    const std::vector<Case> cases = {
        {kEnd, 5, concat(samples, five)},
        {0, 5, concat(five, samples)},
        {40, 5, concat(concat(framesBetween(samples, 2, 0, 39), five), framesBetween(samples, 2, 40, 99))},
        {40, 0, samples},
        {100, 5, concat(samples, five)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + "+" + std::to_string(c.count));
        ASSERT_EQ(lumoInsertSilence(CPath(in), CPath(out), c.at, c.count), 0u);
        EXPECT_EQ(result().samples, c.expected);
    }
}

// Size check: 58 header bytes plus (10 + 2) frames of 2 bytes = 82; bytes 64..67 are the two
// inserted frames.
TEST_F(RangeEdits, EightBitSilenceIsByte0x80InEveryChannel) {
    ts::writeWav(in, 2, 8, 8000, framePattern(10, 2, 8));
    ASSERT_EQ(lumoInsertSilence(CPath(in), CPath(out), 3, 2), 0u);
    const auto bytes = ts::readFile(out);
    // 58-byte header, then frames 0..2 (6 bytes), then two silent frames.
    ASSERT_EQ(bytes.size(), 58u + 12 * 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[58 + 6 + i], 0x80) << i;
    // A muted 8-bit frame reads back as 0 because readWav centres each byte, so it is stored as
    // 0x80.
    ASSERT_EQ(lumoMute(CPath(in), CPath(out), 2, 4, 0), 0u);
    const auto w = result();
    for (int f = 2; f <= 4; ++f) {
        EXPECT_EQ(w.samples[f * 2], 0);
        EXPECT_EQ(w.samples[f * 2 + 1], 0);
    }
}

// Frames 10..14 of interleaved stereo are sample indices 20..29.
TEST_F(RangeEdits, MuteWithoutRampsSilencesExactlyTheRange) {
    ASSERT_EQ(lumoMute(CPath(in), CPath(out), 10, 14, 0), 0u);
    auto expected = samples;
    for (int i = 20; i < 30; ++i) expected[i] = 0;
    EXPECT_EQ(result().samples, expected);
}

// A 5-frame range cannot hold two 3-frame ramps, so the call returns 0x10004 and creates no
// output.
TEST_F(RangeEdits, MuteRangeShorterThanTwoRampsIsRefusedSilently) {
    recorder() = Recorder{};
    EXPECT_EQ(lumoMute(CPath(in), CPath(out), 10, 14, 3), 0x10004u);
    // Only the frame's brackets: no phase, no progress from the worker.
    EXPECT_EQ(recorder().stages(), (std::vector<int>{0, 2, 5, 4, 6, 3, 1}));
    EXPECT_FALSE(ts::fileExists(out));
}

// R = 1: the down-ramp frame keeps its value, the up-ramp frame is scaled by
// 0.001 with truncation toward zero.
TEST_F(RangeEdits, MuteRampOfOneFrame) {
    std::vector<int> s(20, 0);
    for (int f = 0; f < 10; ++f) {
        s[f * 2] = 20000;
        s[f * 2 + 1] = -30000;
    }
    ts::writeWav(in, 2, 16, 8000, s);
    ASSERT_EQ(lumoMute(CPath(in), CPath(out), 2, 6, 1), 0u);
    const auto w = result();
    // With R = 1 the ramps take the first frame (2) and the last frame (6) of the range, leaving
    // 3..5 silent.
    EXPECT_EQ(framesBetween(w.samples, 2, 2, 2), (std::vector<int>{20000, -30000}));  // down-ramp, gain 1
    EXPECT_EQ(framesBetween(w.samples, 2, 3, 5), std::vector<int>(6, 0));             // silence
    // 20000 * 0.001 = 20 and -30000 * 0.001 = -30.
    EXPECT_EQ(framesBetween(w.samples, 2, 6, 6), (std::vector<int>{20, -30}));        // up-ramp, 0.001
    EXPECT_EQ(framesBetween(w.samples, 2, 7, 9), framesBetween(s, 2, 7, 9));

    // 8-bit: 0xFF (127 centred) becomes 0x80 on the up-ramp frame.
    ts::writeWav(in, 1, 8, 8000, std::vector<int>(10, 127));
    ASSERT_EQ(lumoMute(CPath(in), CPath(out), 2, 6, 1), 0u);
    const auto bytes = ts::readFile(out);
    // 58 header bytes plus 10 mono 8-bit frames.
    ASSERT_EQ(bytes.size(), 58u + 10);
    EXPECT_EQ(bytes[58 + 2], 0xFF);
    // 127 * 0.001 truncates to 0, which is stored as byte 0x80.
    EXPECT_EQ(bytes[58 + 6], 0x80);
}

// With q = 10^(-3/4) ≈ 0.178, the down ramp on frames 5..8 gives about 10000, 1778, 316, 56, and
// the up ramp on frames 21..24 mirrors it starting from q^4 = 0.001; the expectations use the same
// double arithmetic, so rounding matches.
TEST_F(RangeEdits, MuteRampsFollowSixtyDecibelsOverTheRamp) {
    ts::writeWav(in, 1, 16, 8000, std::vector<int>(30, 10000));
    ASSERT_EQ(lumoMute(CPath(in), CPath(out), 5, 24, 4), 0u);
    const auto w = result();
    const double q = std::pow(1e-3, 1.0 / 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(w.samples[5 + k], static_cast<int>(std::pow(q, k) * 10000)) << k;
        EXPECT_EQ(w.samples[21 + k], static_cast<int>(std::pow(q, 4 - k) * 10000)) << k;
    }
    for (int f = 9; f <= 20; ++f) EXPECT_EQ(w.samples[f], 0) << f;
    EXPECT_EQ(w.samples[25], 10000);
}

// For 24-bit input the output is only the 58-byte header (bits at offset 34, data size 0 at offset
// 54), yet the call returns 0 and the stage-4 percents 0, 0, 0, 82 are still reported.
TEST_F(RangeEdits, UnsupportedWidthGivesEmptyOutputAndStillReports) {
    std::vector<std::uint8_t> wav = ts::makeWav(2, 24, 44100, std::vector<int>(2 * 20000, 5));
    ts::writeFile(in, wav);
    recorder() = Recorder{};
    ASSERT_EQ(lumoDelete(CPath(in), CPath(out), 10, 19), 0u);
    const auto bytes = ts::readFile(out);
    ASSERT_EQ(bytes.size(), 58u);
    EXPECT_EQ(ts::getLE16(bytes.data() + 34), 24);
    EXPECT_EQ(ts::getLE32(bytes.data() + 54), 0u);
    EXPECT_EQ(recorder().percents(), (std::vector<int>{0, 0, 0, 82}));
}

// Large enough to cross blocks: copies are bit-identical across block seams.
TEST_F(RangeEdits, BlockSeamsAreSeamless) {
    const auto noise = ts::noise(40000, 2, 20000);
    const std::vector<int> big(noise.begin(), noise.end());
    ts::writeWav(in, 2, 16, 44100, big);
    ASSERT_EQ(lumoDelete(CPath(in), CPath(out), 1000, 1999), 0u);
    EXPECT_EQ(result().samples, concat(framesBetween(big, 2, 0, 999), framesBetween(big, 2, 2000, 39999)));
    ASSERT_EQ(lumoExtract(CPath(in), CPath(out), 123, 38000), 0u);
    EXPECT_EQ(result().samples, framesBetween(big, 2, 123, 38000));
}

TEST_F(RangeEdits, CancelLeavesAValidFileHoldingWhatWasWritten) {
    const auto noise = ts::noise(40000, 2, 20000);
    const std::vector<int> big(noise.begin(), noise.end());
    ts::writeWav(in, 2, 16, 44100, big);
    // The third stage-4 report is refused; the call returns 0x10002, and the output holds exactly
    // the one block of 16384 frames written before the refusal.
    refuse(4, 3);  // the frame's report, the first block, then the second block is refused
    ASSERT_EQ(lumoExtract(CPath(in), CPath(out), 0, kEnd), 0x10002u);
    const auto w = result();
    EXPECT_EQ(w.frames(), 16384u);
    EXPECT_EQ(w.samples, framesBetween(big, 2, 0, 16383));
}

// More than two channels: every channel of every frame is handled.
TEST_F(RangeEdits, FourChannelsAreHandledFrameByFrame) {
    const auto s4 = framePattern(50, 4);
    ts::writeWav(in, 4, 16, 48000, s4);
    ASSERT_EQ(lumoDelete(CPath(in), CPath(out), 5, 9), 0u);
    EXPECT_EQ(result().samples, concat(framesBetween(s4, 4, 0, 4), framesBetween(s4, 4, 10, 49)));
    ASSERT_EQ(lumoInsertSilence(CPath(in), CPath(out), 1, 1), 0u);
    EXPECT_EQ(result().samples,
              concat(concat(framesBetween(s4, 4, 0, 0), std::vector<int>(4, 0)), framesBetween(s4, 4, 1, 49)));
    ASSERT_EQ(lumoMute(CPath(in), CPath(out), 10, 19, 1), 0u);
    const auto w = result();
    EXPECT_EQ(framesBetween(w.samples, 4, 10, 10), framesBetween(s4, 4, 10, 10));
    // Frame 19 is the up-ramp frame of range 10..19 with R = 1, so each channel is scaled by 0.001
    // and truncated toward zero by the int cast.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(w.samples[19 * 4 + c], static_cast<int>(0.001 * s4[19 * 4 + c]));
}

}  // namespace

// A WAV header cannot describe more than 4 GiB: a write that would go past it
// stores nothing and the worker ends with a short write, the output valid.
namespace {
TEST(WaveFileLimit, WritesPastFourGigabytesAreRefused) {
    ts::TempDir dir;
    WaveFile out;
    out.channels = 2;
    out.bitsPerSample = 16;
    out.sampleRate = 44100;
    out.frames = 0;
    ASSERT_TRUE(out.Create(dir.file("o.wav").c_str()));
    lumo::BlockBuffer b;
    ASSERT_TRUE(b.allocate(2, 2));
    lumo::fillSilence(b, 4, 16);
    // Frame f starts at byte 58 + 4 f; the last whole frame that fits ends at 0xFFFFFFFF.
    const std::int64_t lastFrame = (0xFFFFFFFFll - 58) / 4 - 1;
    ASSERT_TRUE(out.SeekFrame(0, lastFrame, 0));
    // One frame at lastFrame still fits and two do not, so the writeBlock call below is refused
    // whole and returns 0.
    EXPECT_TRUE(lumo::fitsInWaveFile(out, 1, 4));
    EXPECT_FALSE(lumo::fitsInWaveFile(out, 2, 4));
    EXPECT_EQ(lumo::writeBlock(out, 2, b), 0);
    ASSERT_TRUE(out.SeekFrame(0, 0, 0));
    // After seeking back to frame 0 the same block writes in full, so the refusal depends only on
    // the position.
    EXPECT_EQ(lumo::writeBlock(out, 4, b), 4);
    // frames is set by hand before Close so the file reads back with the 4 frames written.
    out.frames = 4;
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(ts::readWav(dir.file("o.wav")).frames(), 4u);
}
}  // namespace

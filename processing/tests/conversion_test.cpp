// Type conversion and pitch shift through the exports.
#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;

// Each test gets its own in.wav and out.wav; result() flags an unreadable output without stopping,
// so the checks that follow still report.
class Conversion : public LumoTest {
protected:
    std::string in = path("in.wav");
    std::string out = path("out.wav");
    ts::WavData result() {
        auto w = ts::readWav(out);
        EXPECT_TRUE(w.ok);
        return w;
    }
};

TEST_F(Conversion, SampleValues) {
    struct Case {
        int inChannels, inBits;
        std::uint32_t inRate;
        std::vector<int> input;
        ushort16 channels, bits;
        ulong32 rate;
        std::vector<int> expected;
    };
    // First case traced: (-3, 0) gives -1.5, truncated to -1; (3, 2) gives 2; (100, -101) gives
    // -0.5, truncated to 0; the fourth frame (9, 9) is dropped, because four input frames at step
    // 1 give ceil(3 / 1) = 3 output frames.
    const std::vector<Case> cases = {
        // stereo to mono: (l + r) / 2 truncated toward zero; the last frame is only a neighbour
        {2, 16, 44100, {-3, 0, 3, 2, 100, -101, 9, 9}, 1, 16, 44100, {-1, 2, -0}},
        // ... at full scale, where a 16-bit sum would overflow
        {2,
         16,
         44100,
         {-32768, -32767, 32767, 32767, -32768, -32768, 32767, -32768, 0, 0},
         1,
         16,
         44100,
         {-32767, 32767, -32768, 0}},
        // 8-bit stereo to mono at the same rate: the mean of b - 128
        {2, 8, 8000, {-128, -127, 127, 127, -3, 0, 0, 0}, 1, 8, 8000, {-127, 127, -1}},
        // mono to stereo duplicates
        {1, 16, 8000, {5, -7, 1}, 2, 16, 8000, {5, 5, -7, -7}},
        // 8 to 16 bits: x 256
        {1, 8, 8000, {-128, 0, 127, 5}, 1, 16, 8000, {-32768, 0, 32512}},
        // 16 to 8 bits: / 256 truncated toward zero
        {1, 16, 8000, {-255, 255, -256, 32767, 0}, 1, 8, 8000, {0, 0, -1, 127}},
        // doubling the rate inserts truncated midpoints
        {1, 16, 8000, {0, 3, -3, -4}, 1, 16, 16000, {0, 1, 3, 0, -3, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inChannels) + "ch " + std::to_string(c.inBits) + "b -> " +
                     std::to_string(c.channels) + "ch " + std::to_string(c.bits) + "b " + std::to_string(c.rate));
        ts::writeWav(in, c.inChannels, c.inBits, c.inRate, c.input);
        ASSERT_EQ(lumoTypeConversion(CPath(in), CPath(out), c.channels, c.bits, c.rate), 0u);
        const auto w = result();
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.bits, c.bits);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(w.samples, c.expected);
    }
}

TEST_F(Conversion, FrameCounts) {
    struct Case {
        std::uint32_t frames;
        std::uint32_t inRate;
        ulong32 rate;
        std::uint32_t expected;  // ceil((frames - 1) / step)
    };
    // Traced through the rule: 40001 frames halved give ceil(40000 / 2) = 20000; 20000 frames
    // doubled give 19999 × 2 = 39998; 30000 frames at 44100 to 48000 give 29999 × 48000 / 44100 =
    // 32651.97, so 32652. Zero or one input frame gives nothing.
    const std::vector<Case> cases = {
        {0, 44100, 22050, 0},         {1, 44100, 22050, 0},         {2, 44100, 44100, 1},
        {16385, 44100, 44100, 16384}, {40000, 44100, 22050, 20000}, {40001, 44100, 22050, 20000},
        {20000, 8000, 16000, 39998},  {30000, 44100, 48000, 32652},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames " + std::to_string(c.inRate) + " -> " +
                     std::to_string(c.rate));
        // Stereo in, mono out, so every case converts.
        ts::writeWav(in, 2, 16, c.inRate, framePattern(c.frames, 2));
        ASSERT_EQ(lumoTypeConversion(CPath(in), CPath(out), 1, 16, c.rate), 0u);
        EXPECT_EQ(result().frames(), c.expected);
    }
}

TEST_F(Conversion, InterpolationIsContinuousAcrossBlocks) {
    // The ramp climbs from -10000 to 9999 twice, so it jumps at frame 20000, which lies inside the
    // second 16384-frame block and not on a block boundary.
    std::vector<int> ramp(40000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int>(i % 20000) - 10000;
    ts::writeWav(in, 1, 16, 8000, ramp);
    ASSERT_EQ(lumoTypeConversion(CPath(in), CPath(out), 1, 16, 16000), 0u);
    const auto w = result();
    // Doubling 40000 frames gives 2 × 39999 output frames: an input sample followed by the
    // truncated midpoint to its successor.
    ASSERT_EQ(w.samples.size(), 2 * ramp.size() - 2);
    for (size_t k = 0; k + 1 < ramp.size(); ++k) {
        ASSERT_EQ(w.samples[2 * k], ramp[k]) << k;
        ASSERT_EQ(w.samples[2 * k + 1], (ramp[k] + ramp[k + 1]) / 2) << k;
    }
    // One report per 16384 input frames, from 0.
    EXPECT_EQ(recorder().percents(), (std::vector<int>{0, 0, 40, 81}));
}

TEST_F(Conversion, RefusalsWriteNothing) {
    struct Case {
        int channels, bits;
        ushort16 toChannels, toBits;
        ulong32 rate;
        ulong32 code;
    };
    const std::vector<Case> cases = {
        {2, 16, 2, 16, 44100, 0x1000c},  // already in that format
        {2, 16, 3, 16, 44100, 0x1000a}, {2, 16, 2, 24, 44100, 0x1000b},
        {2, 16, 1, 16, 0, 0x1000d},      // rate 0 would never advance
        {3, 16, 1, 16, 22050, 0x1000a},  // three input channels
    };
    // Every case is refused before an output exists, so out.wav is never created and each check
    // sees none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ts::writeWav(in, c.channels, c.bits, 44100, framePattern(10, c.channels));
        EXPECT_EQ(lumoTypeConversion(CPath(in), CPath(out), c.toChannels, c.toBits, c.rate), c.code);
        EXPECT_FALSE(ts::fileExists(out));
    }
    // An output no WAV header could describe: 19,999 input steps at
    // 4e9 / 44100 output frames each are 1.8 billion stereo frames, 7.3 GB.
    ts::writeWav(in, 2, 16, 44100, framePattern(20000, 2));
    EXPECT_EQ(lumoTypeConversion(CPath(in), CPath(out), 2, 16, 4000000000u), 0x1000du);
    EXPECT_FALSE(ts::fileExists(out));
}

TEST_F(Conversion, CancelKeepsTheFramesWritten) {
    ts::writeWav(in, 2, 16, 44100, framePattern(40000, 2));
    // The third progress report is refused, so only block 0's 16384 frames reach the output, which
    // is still finished as a readable file.
    refuse(4, 3);  // frame's report, block 0, then block 1 refused
    EXPECT_EQ(lumoTypeConversion(CPath(in), CPath(out), 1, 16, 44100), 0x10002u);
    EXPECT_EQ(result().frames(), 16384u);
}

TEST_F(Conversion, PitchShift) {
    // A shift of 2000 steps two input frames per output frame: 10001 frames give ceil(10000 / 2) =
    // 5000, at the input's own rate.
    ts::writeWav(in, 2, 16, 44100, framePattern(10001, 2));
    ASSERT_EQ(lumoPitchShift(CPath(in), CPath(out), 2000), 0u);
    auto w = result();
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.frames(), 5000u);
    EXPECT_EQ(w.channels, 2);
    const auto expect = framePattern(10001, 2);
    // Sample 2 is output frame 1's left channel, and sample 4 is input frame 2's left channel.
    EXPECT_EQ(w.samples[2], expect[4]);  // output frame 1 = input frame 2

    ts::writeWav(in, 1, 8, 8000, framePattern(30, 1, 8));
    // A shift of 500 is a step of 0.5: 30 frames give ceil(29 / 0.5) = 58.
    ASSERT_EQ(lumoPitchShift(CPath(in), CPath(out), 500), 0u);
    w = result();
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.bits, 8);
    EXPECT_EQ(w.frames(), 58u);

    // Removing the earlier output shows that the refused shifts of 1000 (no change) and 0 create
    // no file.
    std::remove(out.c_str());
    EXPECT_EQ(lumoPitchShift(CPath(in), CPath(out), 1000), 0x1000cu);
    EXPECT_FALSE(ts::fileExists(out));
    EXPECT_EQ(lumoPitchShift(CPath(in), CPath(out), 0), 0x1000du);
    EXPECT_FALSE(ts::fileExists(out));
}

TEST_F(Conversion, OutputsAreReadBySox) {
    if (!ts::haveProgram("soxi")) GTEST_SKIP() << "soxi not installed";
    ts::writeWav16(in, 2, 44100, ts::musicLike(20000, 2, 44100));
    struct Step {
        std::string name;
        std::function<ulong32(char*, char*)> run;
        std::string frames;
    };
    // The expected frame counts follow the same rule: 19999 / 2 rounds up to 10000, and 19999 /
    // 1.5 = 13332.7 rounds up to 13333. The silence skip has no fixed count and is only compared
    // with our own reader.
    const std::vector<Step> steps = {
        {"mono22k", [](char* a, char* b) { return lumoTypeConversion(a, b, 1, 8, 22050); }, "10000"},
        {"pitch", [](char* a, char* b) { return lumoPitchShift(a, b, 1500); }, "13333"},
        {"skip", [](char* a, char* b) { return lumoSilenceSkip(a, b, 600, 10, 2); }, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const std::string o = path(s.name + ".wav");
        ASSERT_EQ(s.run(CPath(in), CPath(o)), 0u);
        std::string text;
        // soxi -s prints the sample count per channel, which is the frame count, on its first
        // line.
        ASSERT_EQ(ts::runCommand("soxi -s '" + o + "'", &text), 0) << text;
        if (!s.frames.empty()) {
            EXPECT_EQ(text.substr(0, text.find('\n')), s.frames);
        }
        // std::stoul reads only the leading digits, so the trailing newline does not matter.
        EXPECT_EQ(static_cast<std::uint32_t>(std::stoul(text)), ts::readWav(o).frames());
    }
}

}  // namespace

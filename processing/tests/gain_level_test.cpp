// Gain and level through the exports: the gain arithmetic and its saturation,
// the two-pass multi-file operations (peaks on one 16-bit scale for 8- and
// 16-bit files, the integer quotient, the manual target, the power limit),
// progress over all files, cancel and failure paths.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;

// Interleaved stereo samples with the given peak (reached on the left channel
// at frame 5) and a quieter ramp elsewhere.
std::vector<int> withPeak(std::uint32_t frames, int peak, int bits = 16) {
    std::vector<int> v;
    const int limit = bits == 8 ? 127 : 32767;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const int a = static_cast<int>(f % 97) - 48;  // -48 ... 48
        v.push_back(std::clamp(a * peak / 100, -limit, limit));
        v.push_back(std::clamp(-a * peak / 100, -limit, limit));
    }
    if (frames > 5) v[10] = peak;
    return v;
}

int peakOf(const std::vector<int>& v, int bits) {
    int p = 0;
    for (int s : v) p = std::max(p, std::abs(s));
    return bits == 8 ? p << 8 : p;
}

class GainLevel : public LumoTest {
protected:
    // Paths as the multi-file exports take them.
    struct Names {
        std::vector<CPath> in, out;
        std::vector<char*> inPtrs, outPtrs;
        char** ins() { return inPtrs.data(); }
        char** outs() { return outPtrs.data(); }
    };
    Names names(int count) {
        Names n;
        for (int i = 0; i < count; ++i) {
            n.in.emplace_back(path("in" + std::to_string(i) + ".wav"));
            n.out.emplace_back(path("out" + std::to_string(i) + ".wav"));
        }
        for (int i = 0; i < count; ++i) {
            n.inPtrs.push_back(n.in[static_cast<size_t>(i)]);
            n.outPtrs.push_back(n.out[static_cast<size_t>(i)]);
        }
        return n;
    }
    void writeInput(int i, int bits, const std::vector<int>& samples, int channels = 2) {
        ts::writeWav(path("in" + std::to_string(i) + ".wav"), channels, bits, 44100, samples);
    }
    ts::WavData output(int i) { return ts::readWav(path("out" + std::to_string(i) + ".wav")); }
};

TEST_F(GainLevel, GainArithmeticTruncatesAndSaturates) {
    const std::vector<int> s16 = {0, 1, -1, 1000, -1000, 32767, -32768, 12345, -20001, 7};
    const std::vector<int> s8 = {0, 1, -1, 100, -100, 127, -128, 50, -60, 7};
    struct Case {
        int gain;
        double factor;
    };
    for (const Case c : {Case{0, 1.0}, Case{-60, std::pow(10.0, -0.3)}, Case{60, std::pow(10.0, 0.3)}, Case{200, 10.0},
                         Case{-1000, 1e-5}}) {
        for (int bits : {16, 8}) {
            SCOPED_TRACE("gain " + std::to_string(c.gain) + ", " + std::to_string(bits) + " bits");
            const std::vector<int>& in = bits == 16 ? s16 : s8;
            ts::writeWav(path("g.wav"), 2, bits, 22050, in);
            ASSERT_EQ(lumoAdjustGain(CPath(path("g.wav")), CPath(path("o.wav")), c.gain), 0u);
            const ts::WavData out = ts::readWav(path("o.wav"));
            ASSERT_TRUE(out.ok);
            EXPECT_EQ(out.bits, bits);
            EXPECT_EQ(out.channels, 2);
            EXPECT_EQ(out.rate, 22050u);
            ASSERT_EQ(out.samples.size(), in.size());
            for (size_t i = 0; i < in.size(); ++i) {
                // 8-bit: (b - 128) × f + 128 truncated, i.e. of the stored byte.
                const double v = bits == 16 ? in[i] * c.factor : in[i] * c.factor + 128.0;
                const double lo = bits == 16 ? -32768.0 : 0.0, hi = bits == 16 ? 32767.0 : 255.0;
                const int want = static_cast<int>(std::clamp(v, lo, hi)) - (bits == 16 ? 0 : 128);
                EXPECT_EQ(out.samples[i], want) << "sample " << in[i];
            }
        }
    }
    // 0 dB copies bit for bit; -6 dB halves to about 0.501.
    EXPECT_NEAR(std::pow(10.0, -0.3), 0.501, 0.0005);
}

TEST_F(GainLevel, GainReportsOnePhaseAndPercentPerBlock) {
    ts::writeWav(path("g.wav"), 2, 16, 44100, framePattern(40000, 2));
    ASSERT_EQ(lumoAdjustGain(CPath(path("g.wav")), CPath(path("o.wav")), -30), 0u);
    EXPECT_EQ(recorder().phases(), std::vector<std::string>{cp932("処理中")});
    EXPECT_EQ(recorder().percents(), (std::vector<int>{0, 0, 40, 81}));  // frame's 0, then 16384-frame blocks
    // Cancelling the second block keeps the first one in a valid file.
    recorder() = Recorder{};
    refuse(4, 3);
    EXPECT_EQ(lumoAdjustGain(CPath(path("g.wav")), CPath(path("o.wav")), 0), 0x10002u);
    const ts::WavData out = ts::readWav(path("o.wav"));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.frames(), 16384u);
}

TEST_F(GainLevel, CountZeroMakesBothPhaseReportsAndTouchesNothing) {
    for (auto* op : {&lumoLevelAdjust, &lumoAdjustPower}) {
        recorder() = Recorder{};
        EXPECT_EQ(op(0, nullptr, nullptr, 100), 0u);
        EXPECT_EQ(recorder().stages(), (std::vector<int>{0, 2, 5, 4, 7, 7, 6, 3, 1}));
        EXPECT_EQ(recorder().phases(), (std::vector<std::string>{cp932("下調べ中"), cp932("処理中")}));
    }
    recorder() = Recorder{};
    EXPECT_EQ(lumoLevelManualAdjust(0, nullptr, nullptr, 100, -30), 0u);
    EXPECT_EQ(recorder().phases().size(), 2u);
}

// Level adjust, strength 100: the second file's factor is the integer
// quotient of the peaks; 16-bit samples go through float and back exactly.
TEST_F(GainLevel, LevelAdjustUsesTheIntegerQuotient) {
    struct Case {
        int peak;
        int strength;
        double factor;
    };
    for (const Case c : {Case{16000, 100, 2.0}, Case{20000, 100, 1.0}, Case{16000, 0, 1.0},
                         Case{16000, 50, std::sqrt(2.0)}, Case{3000, 100, 10.0}}) {
        SCOPED_TRACE(std::to_string(c.peak) + " at strength " + std::to_string(c.strength));
        Names n = names(2);
        const std::vector<int> loud = withPeak(1000, 32767);
        const std::vector<int> quiet = withPeak(1000, c.peak);
        writeInput(0, 16, loud);
        writeInput(1, 16, quiet);
        ASSERT_EQ(lumoLevelAdjust(2, n.ins(), n.outs(), static_cast<ushort16>(c.strength)), 0u);
        EXPECT_EQ(output(0).samples, loud);
        const ts::WavData out = output(1);
        ASSERT_EQ(out.samples.size(), quiet.size());
        for (size_t i = 0; i < quiet.size(); ++i)
            ASSERT_NEAR(out.samples[i], quiet[i] * c.factor, 0.5 + 1e-3 * std::abs(quiet[i])) << i;
    }
}

TEST_F(GainLevel, EightAndSixteenBitFilesShareOnePeakScale) {
    Names n = names(2);
    // 8-bit peak 32 counts 8192: quotient 32767 / 8192 = 3.
    const std::vector<int> eight = withPeak(500, 32, 8);
    writeInput(0, 8, eight);
    writeInput(1, 16, withPeak(500, 32767));
    ASSERT_EQ(lumoLevelAdjust(2, n.ins(), n.outs(), 100), 0u);
    ts::WavData out = output(0);
    ASSERT_EQ(out.bits, 8);
    ASSERT_EQ(out.samples.size(), eight.size());
    for (size_t i = 0; i < eight.size(); ++i) ASSERT_EQ(out.samples[i], eight[i] * 3) << i;

    // And the other way round: an 8-bit peak of 127 (32512) over a 16-bit 8000.
    writeInput(0, 8, withPeak(500, 127, 8));
    const std::vector<int> sixteen = withPeak(500, 8000);
    writeInput(1, 16, sixteen);
    ASSERT_EQ(lumoLevelAdjust(2, n.ins(), n.outs(), 100), 0u);
    out = output(1);
    for (size_t i = 0; i < sixteen.size(); ++i) ASSERT_EQ(out.samples[i], sixteen[i] * 4) << i;
}

TEST_F(GainLevel, ManualLevelReachesTheTargetPeak) {
    struct Case {
        int target;
        int strength;
        int peakA, peakB;  // inputs
        int wantA, wantB;  // output peaks
    };
    const double t6 = std::pow(10.0, -60 * 0.005) * 32767.0;  // about 16422
    const std::vector<Case> cases = {
        {0, 0, 10000, 10000, 32767, 32767},
        {0, 100, 10000, 5000, 32767, 32767},
        {-60, 100, 30000, 2000, static_cast<int>(std::lround(t6)), static_cast<int>(std::lround(t6))},
        // Strength 0: the loudest reaches the target, the other keeps its distance.
        {-60, 0, 20000, 10000, static_cast<int>(std::lround(t6)), static_cast<int>(std::lround(t6 / 2))},
        // A target above full scale saturates instead of wrapping.
        {60, 100, 20000, 20000, 32767, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.target) + " strength " + std::to_string(c.strength));
        Names n = names(2);
        writeInput(0, 16, withPeak(800, c.peakA));
        writeInput(1, 16, withPeak(800, c.peakB));
        ASSERT_EQ(lumoLevelManualAdjust(2, n.ins(), n.outs(), static_cast<ushort16>(c.strength), c.target), 0u);
        EXPECT_NEAR(peakOf(output(0).samples, 16), c.wantA, 1);
        EXPECT_NEAR(peakOf(output(1).samples, 16), c.wantB, 1);
    }
    // One file, strength 0, target 0: its peak becomes full scale.
    Names one = names(1);
    writeInput(0, 16, withPeak(300, 1234));
    ASSERT_EQ(lumoLevelManualAdjust(1, one.ins(), one.outs(), 0, 0), 0u);
    EXPECT_EQ(peakOf(output(0).samples, 16), 32767);
    // 8-bit above full scale saturates at 0 and 255.
    writeInput(0, 8, {100, -100, 20, -20});
    ASSERT_EQ(lumoLevelManualAdjust(1, one.ins(), one.outs(), 100, 60), 0u);
    // (peak 100 counts 25600; the factor is 65379 / 25600, about 2.55)
    EXPECT_EQ(output(0).samples, (std::vector<int>{127, -128, 51, -52}));
}

double meanPower(const std::vector<int>& v, int channels, int bits) {
    double s = 0;
    const double scale = bits == 8 ? 128.0 : 32768.0;
    for (int x : v) s += (x / scale) * (x / scale);
    return s / (v.size() / channels);
}

TEST_F(GainLevel, PowerMatchesTheLargestMeanPowerWithinTheLimit) {
    Names n = names(3);
    // 16-bit square wave of ±8192 (power 2 × 0.0625) beside an 8-bit one of
    // ±64 (power 2 × 0.25): one normalised scale, so the 16-bit file doubles.
    std::vector<int> sq16, sq8;
    for (int f = 0; f < 600; ++f) {
        const int s = (f / 10) % 2 ? 1 : -1;
        sq16.insert(sq16.end(), {8192 * s, -8192 * s});
        sq8.insert(sq8.end(), {64 * s, -64 * s});
    }
    writeInput(0, 16, sq16);
    writeInput(1, 8, sq8);
    writeInput(2, 16, std::vector<int>(1200, 0));  // silent: power 1e-8, peak 1
    ASSERT_EQ(lumoAdjustPower(3, n.ins(), n.outs(), 100), 0u);
    const ts::WavData o0 = output(0), o1 = output(1), o2 = output(2);
    for (size_t i = 0; i < sq16.size(); ++i) ASSERT_EQ(o0.samples[i], sq16[i] * 2) << i;
    EXPECT_EQ(o1.samples, sq8);
    EXPECT_EQ(o2.samples, std::vector<int>(1200, 0));
    EXPECT_NEAR(meanPower(o0.samples, 2, 16), meanPower(sq8, 2, 8), 1e-4);

    // A quiet file whose power match would push its peak past full scale
    // lowers every file together: nothing clips, the ratio stays.
    std::vector<int> spiky(1200, 100);
    spiky[0] = 20000;
    std::vector<int> steady;
    for (int f = 0; f < 600; ++f) steady.insert(steady.end(), {12000, -12000});
    writeInput(0, 16, spiky);
    writeInput(1, 16, steady);
    Names two = names(2);
    ASSERT_EQ(lumoAdjustPower(2, two.ins(), two.outs(), 100), 0u);
    const ts::WavData s0 = output(0), s1 = output(1);
    EXPECT_LE(peakOf(s0.samples, 16), 32767);
    EXPECT_GE(peakOf(s0.samples, 16), 32700);  // the limit is what scales
    EXPECT_LT(peakOf(s1.samples, 16), 12000);  // the loud file is lowered with it
    const double ratio = meanPower(s0.samples, 2, 16) / meanPower(s1.samples, 2, 16);
    EXPECT_NEAR(ratio, 1.0, 0.01);
}

TEST_F(GainLevel, EmptyInputGivesEmptyOutputAndPeakOne) {
    Names n = names(2);
    writeInput(0, 16, {});
    const std::vector<int> other = withPeak(100, 300);
    writeInput(1, 16, other);
    for (auto* op : {&lumoLevelAdjust, &lumoAdjustPower}) {
        ASSERT_EQ(op(2, n.ins(), n.outs(), 100), 0u);
        const ts::WavData e = output(0);
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(e.frames(), 0u);
        // Peak 1 for the empty file: the other file (peak 300) is the loudest
        // and keeps factor 1 under level adjust.
        if (op == &lumoLevelAdjust) {
            EXPECT_EQ(output(1).samples, other);
        }
    }
    // An empty file alone: peak 1, target 0 dB, nothing to scale.
    Names one = names(1);
    ASSERT_EQ(lumoLevelManualAdjust(1, one.ins(), one.outs(), 100, 0), 0u);
    EXPECT_EQ(output(0).frames(), 0u);
}

TEST_F(GainLevel, PercentRunsOverAllFilesInBothPasses) {
    Names n = names(2);
    writeInput(0, 16, framePattern(40000, 2));
    writeInput(1, 16, framePattern(24000, 2));
    ASSERT_EQ(lumoLevelAdjust(2, n.ins(), n.outs(), 100), 0u);
    // Frame's 0; examining 0, 32768×50/64000, 40000×50/64000; processing +50.
    EXPECT_EQ(recorder().percents(), (std::vector<int>{0, 0, 25, 31, 50, 75, 81}));
    EXPECT_EQ(recorder().phases(), (std::vector<std::string>{cp932("下調べ中"), cp932("処理中")}));
}

TEST_F(GainLevel, CancelDuringProcessingKeepsFinishedOutputs) {
    Names n = names(3);
    std::vector<std::vector<int>> in;
    for (int i = 0; i < 3; ++i) {
        in.push_back(withPeak(40000, i == 2 ? 32767 : 8000 * (i + 1)));  // quotients 4, 2, 1
        writeInput(i, 16, in.back());
    }
    // Stage-4 reports: the frame's, 6 examining, then 2 for file 0 and the
    // first of file 1, which is refused.
    refuse(4, 10);
    EXPECT_EQ(lumoLevelAdjust(3, n.ins(), n.outs(), 100), 0x10002u);
    const ts::WavData o0 = output(0);
    ASSERT_TRUE(o0.ok);
    EXPECT_EQ(o0.frames(), 40000u);
    for (size_t i = 0; i < in[0].size(); ++i) ASSERT_EQ(o0.samples[i], in[0][i] * 4) << i;
    const ts::WavData o1 = output(1);
    ASSERT_TRUE(o1.ok);
    EXPECT_EQ(o1.frames(), 0u);
    EXPECT_FALSE(ts::fileExists(path("out2.wav")));
    EXPECT_EQ(recorder().stages().back(), 1);
}

TEST_F(GainLevel, FailuresStopAtOnce) {
    Names n = names(2);
    writeInput(0, 16, withPeak(100, 1000));
    // Input 1 is missing: the counting step fails with the system's code and
    // nothing is written.
    EXPECT_EQ(lumoLevelAdjust(2, n.ins(), n.outs(), 100), 2u);
    EXPECT_FALSE(ts::fileExists(path("out0.wav")));
    // A text file as input: not a WAV file.
    ts::writeFile(path("in1.wav"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(lumoAdjustPower(2, n.ins(), n.outs(), 100), 0x15000u);
    EXPECT_EQ(lumoAdjustGain(n.ins()[1], n.outs()[1], 10), 0x15000u);
    EXPECT_FALSE(ts::fileExists(path("out1.wav")));
    // A refused first phase report.
    writeInput(1, 16, withPeak(100, 1000));
    recorder() = Recorder{};
    refuse(7, 1);
    EXPECT_EQ(lumoLevelManualAdjust(2, n.ins(), n.outs(), 100, 0), 0x11004u);
    // An output that cannot be created (its folder does not exist).
    CPath badOut(path("missing/dir/out.wav"));
    char* outs[] = {n.outs()[0], badOut};
    refuse(-1);
    EXPECT_EQ(lumoLevelAdjust(2, n.ins(), outs, 100), 3u);
    EXPECT_TRUE(output(0).ok);  // the first output was finished before
}

}  // namespace

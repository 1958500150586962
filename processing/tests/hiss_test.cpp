// Hiss removal through the export: the range it writes, the overlap-add
// identity on loud frames, silence, the loud level, mono and 8-bit inputs, and
// a noisy tone whose noise goes down while the tone stays.
#define _USE_MATH_DEFINES  // M_PI from <cmath> on Windows too
#include <algorithm>
#include <cmath>

#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;

#ifdef HOUSE_SANITIZE
constexpr std::uint32_t kLong = 24000;
#else
constexpr std::uint32_t kLong = 60000;
#endif

std::vector<int> noisySine(std::uint32_t frames, double amplitude, double noise) {
    const auto s = ts::sine(frames, 2, 44100.0, 1000.0, amplitude);
    const auto n = ts::noise(frames, 2, noise, 99);
    std::vector<int> v(s.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::clamp(s[i] + n[i], -32768, 32767);
    return v;
}

// Level of the 1 kHz tone (amplitude) and of what remains after removing it
// (rms), over frames [from, to) of the left channel.
struct ToneAndFloor {
    double tone, floor;
};
ToneAndFloor measure(const std::vector<int>& v, std::size_t from, std::size_t to) {
    double c = 0, s = 0;
    for (std::size_t f = from; f < to; ++f) {
        const double ph = 2 * M_PI * 1000.0 * f / 44100.0;
        c += v[2 * f] * std::cos(ph);
        s += v[2 * f] * std::sin(ph);
    }
    const double n = static_cast<double>(to - from);
    const double a = 2 * c / n, b = 2 * s / n;
    double rest = 0;
    for (std::size_t f = from; f < to; ++f) {
        const double ph = 2 * M_PI * 1000.0 * f / 44100.0;
        const double r = v[2 * f] - a * std::cos(ph) - b * std::sin(ph);
        rest += r * r;
    }
    return {std::hypot(a, b), std::sqrt(rest / n)};
}

class Hiss : public LumoTest {
protected:
    ulong32 run(const std::vector<int>& samples, ulong32 start, ulong32 end, ushort16 threshold, ushort16 loud,
                int channels = 2, int bits = 16) {
        ts::writeWav(path("h-in.wav"), channels, bits, 44100, samples);
        return lumoRemoveHissNoise(CPath(path("h-in.wav")), CPath(path("h-out.wav")), start, end, threshold, loud);
    }
    ts::WavData out() { return ts::readWav(path("h-out.wav")); }
};

TEST_F(Hiss, LoudFramesPassBitForBitAndTheRangeIsExact) {
    // Every frame holds samples above 60 dB below full scale: all are loud,
    // so the output is the overlap-add identity of the input range.
    const std::vector<int> in = noisySine(9000, 6000.0, 300.0);
    struct Case {
        ulong32 start, end;
        std::uint32_t first, frames;
    };
    for (const Case c : {Case{0, 0xFFFFFFFFu, 0, 9000}, Case{1234, 5678, 1234, 4445}, Case{7000, 7000, 7000, 1},
                         Case{100, 2100, 100, 2001}, Case{8999, 0xFFFFFFFFu, 8999, 1}}) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        ASSERT_EQ(run(in, c.start, c.end, 3000, 600), 0u);
        const ts::WavData o = out();
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.bits, 16);
        ASSERT_EQ(o.frames(), c.frames);
        EXPECT_EQ(o.samples, framesBetween(in, 2, c.first, c.first + c.frames - 1));
    }
}

TEST_F(Hiss, SilenceStaysSilentAtAnySetting) {
    for (ushort16 threshold : {0, 3000, 9000}) {
        ASSERT_EQ(run(std::vector<int>(2 * 8000, 0), 0, 0xFFFFFFFFu, threshold, 0), 0u);
        EXPECT_EQ(out().samples, std::vector<int>(2 * 8000, 0)) << threshold;
    }
}

TEST_F(Hiss, NoisyToneLosesItsNoiseAndKeepsItsLevel) {
    const std::vector<int> in = noisySine(kLong, 8000.0, 200.0);
    // Loud level 0: nothing counts as loud, every frame is gated.
    ASSERT_EQ(run(in, 0, 0xFFFFFFFFu, 4500, 0), 0u);
    const ts::WavData o = out();
    ASSERT_EQ(o.frames(), kLong);
    const ToneAndFloor before = measure(in, 4000, kLong - 4000);
    const ToneAndFloor after = measure(o.samples, 4000, kLong - 4000);
    EXPECT_NEAR(20 * std::log10(after.tone / before.tone), 0.0, 0.5);
    EXPECT_LT(20 * std::log10(after.floor / before.floor), -10.0) << after.floor << " " << before.floor;
    // The same call with a loud level that makes every frame loud changes nothing.
    ASSERT_EQ(run(in, 0, 0xFFFFFFFFu, 3500, 600), 0u);
    EXPECT_EQ(out().samples, in);
}

TEST_F(Hiss, ProgressPhaseAndFinalHundred) {
    ASSERT_EQ(run(noisySine(9000, 3000.0, 100.0), 0, 0xFFFFFFFFu, 3000, 0), 0u);
    EXPECT_EQ(recorder().stages().front(), 0);
    EXPECT_EQ(recorder().phases(), (std::vector<std::string>{cp932("準備中"), cp932("処理中")}));
    // Frame's 0; blocks at p = 0, 1900, ... 9500; then 100.
    EXPECT_EQ(recorder().percents(), (std::vector<int>{0, 0, 21, 42, 63, 84, 100, 100}));
}

TEST_F(Hiss, MonoGivesAnEmptyOutputAndEightBitEntersOnTheSixteenBitScale) {
    ASSERT_EQ(run(std::vector<int>(5000, 1000), 0, 0xFFFFFFFFu, 3000, 0, 1), 0u);
    ts::WavData o = out();
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.channels, 1);
    EXPECT_EQ(o.bits, 16);
    EXPECT_EQ(o.frames(), 0u);

    // 8-bit stereo: the loud level is on the 16-bit scale too, so with 60 dB
    // (about 33) every frame is loud and comes out as (b - 128) × 256.
    std::vector<int> eight;
    for (int f = 0; f < 5000; ++f) eight.insert(eight.end(), {(f % 50) - 25, 20 - (f % 40)});
    ASSERT_EQ(run(eight, 10, 4009, 3000, 600, 2, 8), 0u);
    o = out();
    ASSERT_EQ(o.bits, 16);
    ASSERT_EQ(o.frames(), 4000u);
    for (std::size_t i = 0; i < o.samples.size(); ++i) ASSERT_EQ(o.samples[i], eight[20 + i] * 256) << i;
}

TEST_F(Hiss, EightBitInputGetsAThresholdScaledBy256) {
    // An 8-bit file and a 16-bit file holding the same values × 256: the
    // 8-bit one is gated like the 16-bit one with a setting 4300 higher
    // (10^(0.00056 × 4300) is 256 to within 0.1 %), not like the same setting.
    std::vector<int> eight, sixteen;
    const auto n = ts::noise(8000, 2, 20.0, 3);
    const auto s = ts::sine(8000, 2, 44100.0, 700.0, 60.0);
    for (std::size_t i = 0; i < n.size(); ++i) {
        eight.push_back(std::clamp(n[i] + s[i], -128, 127));
        sixteen.push_back(eight.back() * 256);
    }
    auto rmsDiff = [](const std::vector<int>& a, const std::vector<int>& b) {
        double d = 0;
        for (std::size_t i = 0; i < a.size(); ++i) d += double(a[i] - b[i]) * (a[i] - b[i]);
        return std::sqrt(d / a.size());
    };
    ASSERT_EQ(run(eight, 0, 0xFFFFFFFFu, 1500, 0, 2, 8), 0u);
    const std::vector<int> fromEight = out().samples;
    ASSERT_EQ(run(sixteen, 0, 0xFFFFFFFFu, 1500 + 4300, 0), 0u);
    const std::vector<int> scaledSetting = out().samples;
    ASSERT_EQ(run(sixteen, 0, 0xFFFFFFFFu, 1500, 0), 0u);
    const std::vector<int> sameSetting = out().samples;
    ASSERT_EQ(fromEight.size(), sixteen.size());
    EXPECT_LT(rmsDiff(fromEight, scaledSetting), 5.0);
    EXPECT_GT(rmsDiff(fromEight, sameSetting), 500.0);
    EXPECT_GT(rmsDiff(fromEight, sixteen), 500.0);  // the gate did act
}

TEST_F(Hiss, BadRangesAndCancel) {
    const std::vector<int> in = noisySine(5000, 3000.0, 100.0);
    EXPECT_EQ(run(in, 100, 5000, 3000, 0), 0x15004u);  // end past the input
    EXPECT_EQ(run(in, 300, 200, 3000, 0), 0x15004u);   // start after end
    recorder() = Recorder{};
    refuse(4, 3);
    EXPECT_EQ(run(in, 0, 0xFFFFFFFFu, 3000, 0), 0x10002u);
    EXPECT_TRUE(out().ok);  // closed; its header keeps 0 frames
    EXPECT_EQ(out().frames(), 0u);
    // An empty input gives an empty output.
    refuse(-1);
    EXPECT_EQ(run({}, 0, 0xFFFFFFFFu, 3000, 0), 0u);
    EXPECT_EQ(out().frames(), 0u);
}

}  // namespace

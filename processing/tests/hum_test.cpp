// Hum removal: the sizes taken from the file's length, a steady tone notched
// while a passing one is kept, the fixed cuts alone on a short range, mono,
// tiny inputs, and the progress protocol.
#define _USE_MATH_DEFINES  // M_PI from <cmath> on Windows too
#include <algorithm>
#include <cmath>

#include "processing/spectral.h"
#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;
namespace sp = lumo::spectral;

TEST(HumSizes, FromTheWholeFilesFrameCount) {
    struct Case {
        std::int64_t frames;
        int n, order, frame, hop, taper;
    };
    const std::vector<Case> cases = {
        {131072, 16384, 14, 14744, 7372, 460},
        {10000000, 16384, 14, 14744, 7372, 460},
        {40000, 4096, 12, 3686, 1843, 115},
        {131071, 8192, 13, 7372, 3686, 230},
        {64, 8, 3, 6, 3, 0},
    };
    for (const Case& c : cases) {
        const sp::OlaSizes s = sp::humSizes(c.frames);
        EXPECT_EQ(s.n, c.n) << c.frames;
        EXPECT_EQ(s.order, c.order) << c.frames;
        EXPECT_EQ(s.frame, c.frame) << c.frames;
        EXPECT_EQ(s.hop, c.hop) << c.frames;
        EXPECT_EQ(s.taper, c.taper) << c.frames;
    }
}

// The overlap-add output rounds half up (toward +infinity) and limits to the
// 16-bit range: ties below zero, values just under an integer and values far
// outside the range.
TEST(RoundToSample, HalfUpAndLimited) {
    const struct {
        double v;
        int want;
    } cases[] = {
        {0.0, 0},           {0.49999999, 0},    {0.5, 1},           {-0.5, 0},       {-0.50000001, -1},
        {-1.5, -1},         {-2.5, -2},         {1.5, 2},           {-0.2, 0},       {-1.0, -1},
        {32766.5, 32767},   {32767.4, 32767},   {32767.5, 32767},   {1e12, 32767},   {-32768.4, -32768},
        {-32768.5, -32768}, {-32768.6, -32768}, {-32769.0, -32768}, {-1e12, -32768}, {-12345.7, -12346},
    };
    for (const auto& c : cases) EXPECT_EQ(sp::roundToSample(c.v), c.want) << c.v;
}

// The block form takes the sum in double (a float sum would turn -0.5 - 2^-30
// into a tie) and agrees with the one-value form in every lane and in the
// remainder after the last group of four.
TEST(RoundToSample, BlockFormSumsInDoubleAndMatchesEveryLane) {
    const float tiny = std::ldexp(1.0f, -30);
    const std::vector<float> a = {0.25f, -0.25f, tiny, -tiny, 30000.0f, -30000.0f, 32767.0f, -7.5f, 0.0f, -0.0f, 2.5f};
    const std::vector<float> b = {0.25f, -0.25f, -0.5f, -0.5f, 30000.0f, -30000.0f, 0.4f, 0.0f, -0.5f, 0.5f, -0.0f};
    const std::vector<int> want = {1, 0, 0, -1, 32767, -32768, 32767, -7, 0, 1, 3};
    for (std::size_t count = 0; count <= a.size(); ++count) {
        std::vector<short16> out(count + 1, 99);
        sp::roundSums(a.data(), b.data(), out.data(), static_cast<int>(count));
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(out[i], want[i]) << "count " << count << " lane " << i;
        EXPECT_EQ(out[count], 99) << "written past count " << count;
    }
    std::vector<float> x(1003), y(1003);
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) / 128.0f;
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = next();
        y[i] = next() / 1024.0f;
    }
    std::vector<short16> out(x.size());
    sp::roundSums(x.data(), y.data(), out.data(), static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(out[i], sp::roundToSample(static_cast<double>(x[i]) + y[i])) << x[i] << " + " << y[i];
}

// Amplitude of a tone of frequency hz in frames [from, to) of the left channel.
double toneLevel(const std::vector<int>& v, double hz, std::size_t from, std::size_t to) {
    double c = 0, s = 0;
    for (std::size_t f = from; f < to; ++f) {
        const double ph = 2 * M_PI * hz * f / 44100.0;
        c += v[2 * f] * std::cos(ph);
        s += v[2 * f] * std::sin(ph);
    }
    return 2 * std::hypot(c, s) / static_cast<double>(to - from);
}

double meanOf(const std::vector<int>& v, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t f = from; f < to; ++f) s += v[2 * f];
    return s / static_cast<double>(to - from);
}

// A tone (present in frames [on, off)) over quiet noise, both channels.
std::vector<int> toneOverNoise(std::uint32_t frames, double hz, double amplitude, std::uint32_t on, std::uint32_t off,
                               int offset = 0) {
    const auto noise = ts::noise(frames, 2, 40.0, 5);
    std::vector<int> v(noise.begin(), noise.end());
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double t = (f >= on && f < off) ? amplitude * std::sin(2 * M_PI * hz * f / 44100.0) : 0.0;
        v[2 * f] += static_cast<int>(t) + offset;
        v[2 * f + 1] += static_cast<int>(t) + offset;
    }
    return v;
}

class Hum : public LumoTest {
protected:
    ulong32 run(const std::vector<int>& samples, ulong32 start, ulong32 end, ushort16 depth, ushort16 loud,
                int channels = 2, int bits = 16) {
        ts::writeWav(path("hum-in.wav"), channels, bits, 44100, samples);
        return lumoRemoveHumNoise(CPath(path("hum-in.wav")), CPath(path("hum-out.wav")), start, end, depth, loud);
    }
    ts::WavData out() { return ts::readWav(path("hum-out.wav")); }
};

TEST_F(Hum, SteadyToneIsNotchedAndAPassingOneIsKept) {
    const std::uint32_t frames = 131072;  // N = 16384: 60 Hz sits near bin 22
    const std::size_t from = 20000, to = 110000;

    const std::vector<int> steady = toneOverNoise(frames, 60.0, 4000.0, 0, frames);
    ASSERT_EQ(run(steady, 0, 0xFFFFFFFFu, 30, 0), 0u);
    ts::WavData o = out();
    ASSERT_EQ(o.frames(), frames);
    const double before = toneLevel(steady, 60.0, from, to);
    const double afterDeep = toneLevel(o.samples, 60.0, from, to);
    EXPECT_LT(20 * std::log10(afterDeep / before), -30.0);

    // Depth 0 (V = 1) notches only bins below their recorded minimum: far
    // less of the tone goes.
    ASSERT_EQ(run(steady, 0, 0xFFFFFFFFu, 0, 0), 0u);
    const double afterShallow = toneLevel(out().samples, 60.0, from, to);
    EXPECT_GT(afterShallow, 10 * afterDeep);

    // A tone only in the first half leaves no trace in the floor profile.
    const std::vector<int> passing = toneOverNoise(frames, 60.0, 4000.0, 0, frames / 2);
    ASSERT_EQ(run(passing, 0, 0xFFFFFFFFu, 30, 0), 0u);
    o = out();
    const double kept = toneLevel(o.samples, 60.0, 15000, 50000) / toneLevel(passing, 60.0, 15000, 50000);
    EXPECT_NEAR(20 * std::log10(kept), 0.0, 1.0);
}

TEST_F(Hum, ShortRangeGetsOnlyTheFixedCuts) {
    // 40000 frames: N = 4096, M = 3686. A range of 3000 frames has no frame
    // for the examining pass: no notch, but DC goes and a 1 kHz tone stays.
    const std::vector<int> in = toneOverNoise(40000, 1000.0, 5000.0, 0, 40000, 2000);
    ASSERT_EQ(run(in, 10000, 12999, 60, 0), 0u);
    const ts::WavData o = out();
    ASSERT_EQ(o.frames(), 3000u);
    const std::vector<int> range = framesBetween(in, 2, 10000, 12999);
    // 2205 frames: a whole number of the tone's periods.
    EXPECT_NEAR(meanOf(range, 400, 2605), 2000.0, 5.0);
    // The cuts of bins 0, 1 and 2 take the offset down by more than 25 dB
    // (what leaks from the windowed offset into bin 3 and up stays).
    EXPECT_LT(std::fabs(meanOf(o.samples, 400, 2605)), 2000.0 * 0.056);
    const double ratio = toneLevel(o.samples, 1000.0, 400, 2605) / toneLevel(range, 1000.0, 400, 2605);
    EXPECT_NEAR(20 * std::log10(ratio), 0.0, 0.3);
}

TEST_F(Hum, LoudFramesPassUntouched) {
    // With a loud level of 60 dB every frame is loud: only the mirrored first
    // block is shaped; elsewhere the overlap-add gives the input back, apart
    // from what the edge taper takes where the window is nearly zero (at most
    // about 0.0012 of the amplitude).
    const std::vector<int> in = toneOverNoise(40000, 60.0, 3000.0, 0, 40000);
    ASSERT_EQ(run(in, 0, 0xFFFFFFFFu, 30, 600), 0u);
    const ts::WavData o = out();
    ASSERT_EQ(o.frames(), 40000u);
    int worst = 0;
    for (std::size_t i = 2 * 2000; i < 2 * 39000; ++i) worst = std::max(worst, std::abs(o.samples[i] - in[i]));
    EXPECT_LE(worst, 5);
}

TEST_F(Hum, MonoTinyInputsAndProgress) {
    ASSERT_EQ(run(std::vector<int>(50000, 300), 0, 0xFFFFFFFFu, 30, 0, 1), 0u);
    ts::WavData o = out();
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.channels, 1);
    EXPECT_EQ(o.bits, 16);
    EXPECT_EQ(o.frames(), 0u);

    // Under 64 frames the range is copied as 16-bit samples.
    std::vector<int> tiny;
    for (int f = 0; f < 40; ++f) tiny.insert(tiny.end(), {f * 10 - 100, 50 - f});
    for (std::uint32_t n : {40u, 1u}) {
        std::vector<int> in(tiny.begin(), tiny.begin() + 2 * n);
        ASSERT_EQ(run(in, 0, 0xFFFFFFFFu, 30, 0), 0u);
        EXPECT_EQ(out().samples, in);
    }
    std::vector<int> tiny8;
    for (int f = 0; f < 40; ++f) tiny8.insert(tiny8.end(), {f * 5 - 100, 50 - f});
    ASSERT_EQ(run(tiny8, 0, 0xFFFFFFFFu, 30, 0, 2, 8), 0u);
    o = out();
    ASSERT_EQ(o.bits, 16);
    ASSERT_EQ(o.samples.size(), tiny8.size());
    for (std::size_t i = 0; i < tiny8.size(); ++i) EXPECT_EQ(o.samples[i], tiny8[i] * 256);

    recorder() = Recorder{};
    ASSERT_EQ(run(toneOverNoise(40000, 60.0, 3000.0, 0, 40000), 0, 0xFFFFFFFFu, 30, 0), 0u);
    const auto& reports = recorder().reports;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().stage, 0);
    EXPECT_EQ(reports.front().text, cp932("準備中"));
    EXPECT_EQ(recorder().phases(), (std::vector<std::string>{cp932("準備中"), cp932("下調べ中"), cp932("処理中")}));
    const std::vector<int> p = recorder().percents();
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_LE(p.back(), 100);
    EXPECT_GE(p.back(), 90);
    // Examining reports stay within 0 ... 10, processing starts at 10.
    EXPECT_EQ(std::count(p.begin(), p.end(), 10), 1);
}

TEST_F(Hum, RangeErrorsAndCancel) {
    const std::vector<int> in = toneOverNoise(40000, 60.0, 3000.0, 0, 40000);
    EXPECT_EQ(run(in, 0, 40000, 30, 0), 0x15004u);
    recorder() = Recorder{};
    refuse(7, 2);  // "下調べ中"
    EXPECT_EQ(run(in, 0, 0xFFFFFFFFu, 30, 0), 0x11004u);
    recorder() = Recorder{};
    refuse(4, 5);
    EXPECT_EQ(run(in, 0, 0xFFFFFFFFu, 30, 0), 0x10002u);
    EXPECT_EQ(out().frames(), 0u);
}

}  // namespace

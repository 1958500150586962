// The graphic equaliser: the gain curve (anchors, limits, interpolation), the
// streaming engine's identity with all gains 0, saturation, the refusal of
// inputs that are not 16-bit stereo, the progress protocol, and the same bytes
// on one thread and two.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "processing/spectral.h"
#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;
namespace sp = lumo::spectral;

TEST(EqCurve, AnchorsAreTheListedBins) {
    int anchors[sp::kEqBands];
    sp::EqAnchors(anchors);
    EXPECT_EQ(std::vector<int>(anchors, anchors + sp::kEqBands),
              (std::vector<int>{1, 2, 5, 11, 23, 46, 92, 185, 371, 743, 2048}));
}

TEST(EqCurve, LimitsInterpolationAndTheTopBand) {
    float curve[sp::kEqBins];
    const double f18 = std::pow(10.0, 18.0 / 20.0);  // about 7.94

    // Band 11 alone at +18 dB: bins 744 ... 2048 rise linearly from 1 to 7.94.
    int top[sp::kEqBands] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 180};
    sp::EqGainCurve(top, curve);
    for (int k = 0; k <= 743; ++k) ASSERT_FLOAT_EQ(curve[k], 1.0f) << k;
    for (int k = 744; k <= 2048; ++k) ASSERT_NEAR(curve[k], 1.0 + (f18 - 1.0) * (k - 743) / (2048 - 743), 1e-5) << k;
    EXPECT_NEAR(curve[2048], 7.943, 1e-3);

    // ±250 acts as ±18 dB.
    for (int sign : {1, -1}) {
        int big[sp::kEqBands], limit[sp::kEqBands];
        std::fill(big, big + sp::kEqBands, 250 * sign);
        std::fill(limit, limit + sp::kEqBands, 180 * sign);
        float a[sp::kEqBins], b[sp::kEqBins];
        sp::EqGainCurve(big, a);
        sp::EqGainCurve(limit, b);
        EXPECT_TRUE(std::equal(a, a + sp::kEqBins, b));
        EXPECT_NEAR(a[1000], sign > 0 ? f18 : 1.0 / f18, 1e-5);
    }

    // Bin 0 lies half-way between 1 and band 1's factor; bins between two
    // anchors are interpolated in linear gain.
    int low[sp::kEqBands] = {120, -60, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    sp::EqGainCurve(low, curve);
    const double f1 = std::pow(10.0, 0.6), f2 = std::pow(10.0, -0.3);
    EXPECT_NEAR(curve[0], 1.0 + (f1 - 1.0) / 2.0, 1e-5);
    EXPECT_NEAR(curve[1], f1, 1e-5);
    EXPECT_NEAR(curve[2], f2, 1e-5);
    EXPECT_NEAR(curve[3], f2 + (1.0 - f2) / 3.0, 1e-5);
    EXPECT_NEAR(curve[5], 1.0, 1e-6);
}

class GraphicEq : public LumoTest {
protected:
    ts::WavData run(const std::vector<int>& samples, std::vector<int> gains, ulong32* rc = nullptr, int channels = 2,
                    int bits = 16) {
        ts::writeWav(path("eq-in.wav"), channels, bits, 44100, samples);
        const ulong32 r = lumoGraphicEQ(CPath(path("eq-in.wav")), CPath(path("eq-out.wav")), gains.data());
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, 0u);
        return ts::readWav(path("eq-out.wav"));
    }
};

std::vector<int> toInts(const std::vector<std::int16_t>& v) { return std::vector<int>(v.begin(), v.end()); }

TEST_F(GraphicEq, FlatGainsGiveTheInputBackAfterTheRamp) {
    // Lengths around the frame and read sizes, and one shorter than a frame.
    for (std::uint32_t frames : {10000u, 4096u, 1000u, 2049u}) {
        SCOPED_TRACE(frames);
        const std::vector<int> in = toInts(ts::musicLike(frames, 2, 44100.0));
        const ts::WavData out = run(in, std::vector<int>(11, 0));
        ASSERT_TRUE(out.ok);
        ASSERT_EQ(out.frames(), frames);
        int worst = 0;
        for (std::size_t i = 32; i < in.size(); ++i) worst = std::max(worst, std::abs(out.samples[i] - in[i]));
        EXPECT_LE(worst, 3);
        // The first 16 samples of each channel ramp in: sample g × g / 16.
        for (int g = 0; g < 16; ++g)
            for (int c = 0; c < 2; ++c) EXPECT_NEAR(out.samples[2 * g + c], in[2 * g + c] * g / 16.0, 3.0) << g;
        EXPECT_EQ(out.samples[0], 0);
    }
}

TEST_F(GraphicEq, BandGainsActOnTheirFrequencies) {
    // 1 kHz (band 7) and 8 kHz (band 10); band 7 cut by 18 dB, band 10 kept.
    const std::uint32_t frames = 16384;
    const auto lo = ts::sine(frames, 2, 44100.0, 1000.0, 8000.0);
    const auto hi = ts::sine(frames, 2, 44100.0, 8000.0, 8000.0);
    std::vector<int> cut(11, 0);
    cut[6] = -250;  // limited to -18 dB
    auto rms = [](const std::vector<int>& v) {
        double s = 0;
        for (std::size_t i = 4096; i < v.size() - 4096; ++i) s += double(v[i]) * v[i];
        return std::sqrt(s / (v.size() - 8192));
    };
    const double loIn = rms(toInts(lo)), hiIn = rms(toInts(hi));
    const double loOut = rms(run(toInts(lo), cut).samples), hiOut = rms(run(toInts(hi), cut).samples);
    EXPECT_NEAR(20 * std::log10(loOut / loIn), -18.0, 0.5);
    EXPECT_NEAR(20 * std::log10(hiOut / hiIn), 0.0, 0.2);
}

TEST_F(GraphicEq, LoudBoostSaturatesInsteadOfWrapping) {
    const auto in = toInts(ts::sine(8192, 2, 44100.0, 1000.0, 30000.0));
    std::vector<int> boost(11, 180);
    const ts::WavData out = run(in, boost);
    ASSERT_EQ(out.samples.size(), in.size());
    int top = 0, bottom = 0;
    for (std::size_t i = 64; i < in.size(); ++i) {
        if (in[i] > 10000) {
            ASSERT_GT(out.samples[i], 0) << i;
        }
        if (in[i] < -10000) {
            ASSERT_LT(out.samples[i], 0) << i;
        }
        top = std::max(top, out.samples[i]);
        bottom = std::min(bottom, out.samples[i]);
    }
    EXPECT_EQ(top, 32767);
    EXPECT_EQ(bottom, -32768);
}

TEST_F(GraphicEq, ProgressAndEmptyInput) {
    run(toInts(ts::musicLike(10000, 2, 44100.0)), std::vector<int>(11, 0));
    EXPECT_EQ(recorder().phases(), std::vector<std::string>{cp932("処理中")});
    const std::vector<int> p = recorder().percents();
    ASSERT_GE(p.size(), 10u);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_LT(p.back(), 100);
    // 0 frames: an empty output and no percent report from the worker.
    recorder() = Recorder{};
    const ts::WavData out = run({}, std::vector<int>(11, 60));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.frames(), 0u);
    EXPECT_EQ(recorder().percents(), std::vector<int>{0});  // the frame's own stage 4
    // Cancel: the output is closed, holding what was written.
    recorder() = Recorder{};
    refuse(4, 3);
    ulong32 rc = 0;
    const ts::WavData cancelled = run(toInts(ts::musicLike(10000, 2, 44100.0)), std::vector<int>(11, 0), &rc);
    EXPECT_EQ(rc, 0x10002u);
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.frames(), 1024u);
}

// Sets LUMO_THREADS, or removes it when value is null.
void setThreadsVariable(const char* value) {
#ifdef _WIN32
    _putenv_s("LUMO_THREADS", value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv("LUMO_THREADS", value, 1);
    else
        unsetenv("LUMO_THREADS");
#endif
}

// Long inputs run the two channels on two threads unless LUMO_THREADS=1:
// the same bytes either way, for a finished call, a cancelled one and an
// input whose data ends before its declared size.
TEST_F(GraphicEq, OneThreadAndTwoWriteTheSameBytes) {
    struct Case {
        const char* name;
        std::uint32_t frames;  // declared
        std::uint32_t held;    // frames the file holds
        int refuseNth;         // refused stage-4 report, 0: none
        ulong32 code;
        std::uint32_t framesLeft;
    };
    const Case cases[] = {
        {"long, two threads", 600000, 600000, 0, 0, 600000},
        {"cancelled", 600000, 600000, 40, 0x10002, 38 * 1024},
        {"data ends early", 600000, 123456, 0, 0x15004, 120 * 1024 - 2048},
        {"shorter than a frame", 1000, 1000, 0, 0, 1000},
        {"one batch", 70000, 70000, 0, 0, 70000},
    };
    const std::vector<int> gains = {60, 50, 40, 20, 0, -10, 0, 0, 20, 40, 180};
    std::vector<int> whole;  // the first case's samples: what every cut-short call left must begin
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::writeWav(path("eq-in.wav"), 2, 16, 44100, toInts(ts::musicLike(c.frames, 2, 44100.0)));
        if (c.held < c.frames) {
            std::vector<std::uint8_t> bytes = ts::readFile(path("eq-in.wav"));
            bytes.resize(bytes.size() - 4 * static_cast<std::size_t>(c.frames - c.held));
            ts::writeFile(path("eq-in.wav"), bytes);
        }
        std::vector<std::uint8_t> outputs[2];
        for (int one = 0; one < 2; ++one) {
            setThreadsVariable(one ? "1" : nullptr);
            recorder() = Recorder{};
            if (c.refuseNth) refuse(4, c.refuseNth);
            ::unlink(path("eq-out.wav").c_str());
            const ulong32 rc =
                lumoGraphicEQ(CPath(path("eq-in.wav")), CPath(path("eq-out.wav")), const_cast<int*>(gains.data()));
            setThreadsVariable(nullptr);
            EXPECT_EQ(rc, c.code) << "LUMO_THREADS=1: " << one;
            const ts::WavData out = ts::readWav(path("eq-out.wav"));
            ASSERT_TRUE(out.ok);
            EXPECT_EQ(out.frames(), c.framesLeft) << "LUMO_THREADS=1: " << one;
            if (whole.empty()) whole = out.samples;
            if (c.frames == 600000) {
                ASSERT_LE(out.samples.size(), whole.size());
                EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.end(), whole.begin()));
            }
            outputs[one] = ts::readFile(path("eq-out.wav"));
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

TEST_F(GraphicEq, InputsOtherThan16BitStereoAreRefused) {
    struct Case {
        int channels, bits;
        ulong32 code;
    };
    // The codes of a channel count and a width the operation does not take,
    // never "the input could not be opened" (0x15000) for a good file.
    for (const Case c : {Case{1, 16, 0x1000a}, Case{2, 8, 0x1000b}, Case{3, 16, 0x1000a}, Case{1, 8, 0x1000a}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
        ::unlink(path("eq-out.wav").c_str());
        ulong32 rc = 0;
        run(std::vector<int>(300 * static_cast<std::size_t>(c.channels), 5), std::vector<int>(11, 0), &rc, c.channels,
            c.bits);
        EXPECT_EQ(rc, c.code);
        EXPECT_FALSE(ts::fileExists(path("eq-out.wav")));
    }
}

}  // namespace

// The quality metrics the other suites rely on.
#include <gtest/gtest.h>

#include <cmath>

#include "tvq/quality.h"

namespace {

using namespace tvq::quality;

std::vector<std::int16_t> withNoise(const Signal& s, double amplitude, std::uint32_t seed) {
    std::vector<std::int16_t> out = s.samples;
    std::uint32_t r = seed;
    for (auto& v : out) {
        r = r * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(v + std::lround(amplitude * ((r >> 8) / 16777216.0 * 2.0 - 1.0)));
    }
    return out;
}

TEST(Metrics, SnrAndSegmentalSnrOfKnownErrors) {
    const Signal s = threeSines(44100, 2, 0.5);
    EXPECT_EQ(snr(s, s.samples), 200.0);
    std::vector<std::int16_t> out = s.samples;
    double power = 0.0;
    for (auto& v : out) {
        power += static_cast<double>(v) * v;
        v = static_cast<std::int16_t>(v + 10);
    }
    EXPECT_NEAR(snr(s, out), 10 * std::log10(power / (out.size() * 100.0)), 1e-9);
    // A silent first half is skipped by the segmental SNR, not by the SNR.
    Signal half = s;
    for (size_t i = 0; i < half.samples.size() / 2; ++i) half.samples[i] = 0;
    std::vector<std::int16_t> noisy = half.samples;
    for (auto& v : noisy) v = static_cast<std::int16_t>(v + 10);
    EXPECT_GT(segmentalSnr(half, noisy), snr(half, noisy) + 2.0);
}

TEST(Metrics, LagIsFoundBothWays) {
    const Signal s = musicLike(22050, 2, 0.3);
    for (int shift : {7, -5, 0}) {
        std::vector<std::int16_t> out(s.samples.size(), 0);
        for (long i = 0; i < static_cast<long>(s.frames()); ++i) {
            const long j = i + shift;
            if (j < 0 || j >= static_cast<long>(s.frames())) continue;
            for (int c = 0; c < 2; ++c) out[j * 2 + c] = s.samples[i * 2 + c];
        }
        EXPECT_EQ(bestLag(s, out, 20), shift);
    }
}

TEST(Metrics, NoiseToMaskFollowsTheNoiseLevel) {
    const Signal s = musicLike(44100, 1, 0.5);
    const Nmr loud = nmr(s, withNoise(s, 2000.0, 1)), quiet = nmr(s, withNoise(s, 200.0, 1));
    EXPECT_NEAR(loud.meanDb - quiet.meanDb, 20.0, 1.0);
    EXPECT_GT(loud.percentAbove, quiet.percentAbove);
    EXPECT_LT(nmr(s, s.samples).meanDb, -100.0);
}

}  // namespace

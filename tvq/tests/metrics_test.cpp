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
        // (r >> 8) is a 24-bit value; dividing it by 2^24 gives a fraction in [0, 1), which is
        // then mapped to [-1, 1) and scaled. The same seed gives the same pattern, so calls differ
        // only in amplitude.
        v = static_cast<std::int16_t>(v + std::lround(amplitude * ((r >> 8) / 16777216.0 * 2.0 - 1.0)));
    }
    return out;
}

TEST(Metrics, SnrAndSegmentalSnrOfKnownErrors) {
    const Signal s = threeSines(44100, 2, 0.5);
    // A perfect match yields exactly 200, the SNR's value for zero error.
    EXPECT_EQ(snr(s, s.samples), 200.0);
    std::vector<std::int16_t> out = s.samples;
    double power = 0.0;
    for (auto& v : out) {
        power += static_cast<double>(v) * v;
        v = static_cast<std::int16_t>(v + 10);
    }
    // Adding 10 to every sample makes the error power 100 per sample. The expected SNR is
    // therefore 10 log10(signal power / (count * 100)).
    EXPECT_NEAR(snr(s, out), 10 * std::log10(power / (out.size() * 100.0)), 1e-9);
    // A silent first half is skipped by the segmental SNR, not by the SNR.
    Signal half = s;
    // Zeroing the first half of the interleaved buffer silences the first half of the frames in
    // both channels.
    for (size_t i = 0; i < half.samples.size() / 2; ++i) half.samples[i] = 0;
    std::vector<std::int16_t> noisy = half.samples;
    for (auto& v : noisy) v = static_cast<std::int16_t>(v + 10);
    // Both halves get the same error, but only the second half has signal. The overall SNR
    // therefore drops by about 3 dB, while the segmental SNR, which ignores silent segments, keeps
    // the second half's value.
    EXPECT_GT(segmentalSnr(half, noisy), snr(half, noisy) + 2.0);
}

TEST(Metrics, LagIsFoundBothWays) {
    const Signal s = musicLike(22050, 2, 0.3);
    for (int shift : {7, -5, 0}) {
        std::vector<std::int16_t> out(s.samples.size(), 0);
        for (long i = 0; i < static_cast<long>(s.frames()); ++i) {
            // A positive shift delays the output: input frame i lands at frame i + shift, and
            // frames pushed past either end are dropped.
            const long j = i + shift;
            if (j < 0 || j >= static_cast<long>(s.frames())) continue;
            for (int c = 0; c < 2; ++c) out[j * 2 + c] = s.samples[i * 2 + c];
        }
        EXPECT_EQ(bestLag(s, out, 20), shift);
    }
}

TEST(Metrics, NoiseToMaskFollowsTheNoiseLevel) {
    const Signal s = musicLike(44100, 1, 0.5);
    // Both calls use seed 1 with amplitudes ten times apart, so the noise power differs by a
    // factor of 100, which is 20 dB.
    const Nmr loud = nmr(s, withNoise(s, 2000.0, 1)), quiet = nmr(s, withNoise(s, 200.0, 1));
    EXPECT_NEAR(loud.meanDb - quiet.meanDb, 20.0, 1.0);
    EXPECT_GT(loud.percentAbove, quiet.percentAbove);
    EXPECT_LT(nmr(s, s.samples).meanDb, -100.0);
}

// Sines every 250 Hz from 100 Hz to 19.85 kHz; those above 15 kHz scaled by
// `high` (0: left out).
std::vector<std::int16_t> comb(int frames, double high) {
    std::vector<std::int16_t> out(frames);
    for (int i = 0; i < frames; ++i) {
        double v = 0.0;
        // Tone 60 at 15.1 kHz is the first scaled tone, so the top 20 of the 80 tones are
        // affected. 80 tones of amplitude 300 bound the sum at 24000, which fits in int16.
        for (int k = 0; k < 80; ++k) {
            const double f = 100.0 + 250.0 * k;
            v += (f > 15000.0 ? high : 1.0) * 300.0 * std::sin(2 * M_PI * f * i / 44100.0 + 0.7 * k * k);
        }
        out[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return out;
}

TEST(Metrics, BandwidthIsTheHighestBandWithinThirtyDb) {
    Signal ref;
    ref.rate = 44100;
    ref.channels = 1;
    ref.samples = comb(22050, 1.0);
    const struct {
        double high, kHz;
    } cases[] = {{1.0, 19.9}, {0.1, 19.9}, {0.01, 14.9}, {0.0, 14.9}};  // 0, -20, -40 dB above 15 kHz; cut
    for (const auto& c : cases) EXPECT_NEAR(bandwidthHz(ref, comb(22050, c.high)) / 1000.0, c.kHz, 0.15) << c.high;
    // The input 60 dB down, rounded to 16 bits: nothing but rounding noise
    // comes near 30 dB of the input.
    std::vector<std::int16_t> rounding(ref.samples.size());
    for (size_t i = 0; i < rounding.size(); ++i)
        rounding[i] = static_cast<std::int16_t>(std::lround(ref.samples[i] / 1000.0));
    EXPECT_EQ(bandwidthHz(ref, rounding), 0.0);
}

}  // namespace

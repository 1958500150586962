// Quality floors of the codec on synthetic signals, measured through the C
// calls the way the plug-in drives them: SNR and NMR per configuration, rate
// and mode ordering, the sweep and the pre-echo check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "tvq/quality.h"

namespace {

using namespace tvq::quality;

#ifdef HOUSE_SANITIZE
constexpr double kSeconds = 0.6;
// The shorter signal's fricative weighs more: 24.8 dB on this length.
constexpr double kSpeechFloor = 24.5;
#else
constexpr double kSeconds = 1.0;
constexpr double kSpeechFloor = 25.0;
#endif

struct QualityCase {
    const char* name;
    Signal signal;
    int kbps;
    double minSnr;
    double maxNmr;
};

TEST(Quality, QualityFloorsInStandardMode) {
    const QualityCase cases[] = {
        {"music 44.1k stereo 80+80", musicLike(44100, 2, kSeconds), 160, 20.0, 1.0},
        {"music 44.1k stereo 96+96", musicLike(44100, 2, kSeconds), 192, 27.0, 1.0},
        {"music 22.05k stereo 20+20", musicLike(22050, 2, kSeconds), 40, 18.0, 3.0},
        {"music 11.025k mono 8", musicLike(11025, 1, kSeconds), 8, 12.0, 4.0},
        {"three sines 44.1k mono 40", threeSines(44100, 1, kSeconds), 40, 30.0, -3.0},
        {"speech-like 44.1k mono 40", speechLike(44100, kSeconds), 40, kSpeechFloor, 1.0},
        {"pink noise 44.1k mono 40", pinkNoise(44100, kSeconds), 40, 8.0, 3.0},
    };
    for (const QualityCase& c : cases) {
        RoundTrip rt = roundTrip(c.signal, c.kbps, 264);
        ASSERT_TRUE(rt.ok) << c.name;
        const double s = snr(c.signal, rt.output);
        const Nmr n = nmr(c.signal, rt.output);
        EXPECT_GE(s, c.minSnr) << c.name;
        EXPECT_LE(n.meanDb, c.maxNmr) << c.name;
        EXPECT_EQ(bestLag(c.signal, rt.output, 64), 0) << c.name;
        EXPECT_FALSE(rt.overflow) << c.name;
        EXPECT_TRUE(rt.everyFrameExact) << c.name;
    }
}

TEST(Quality, HigherRatesAndSlowerModesDoNotLoseQuality) {
    // The rate ladder needs a second of signal to be stable to 0.3 dB.
    const struct {
        int channels;
        int rates[5];
    } ladders[] = {
        {1, {40, 48, 64, 80, 96}},
#ifndef HOUSE_SANITIZE
        {2, {80, 96, 128, 160, 192}},
#endif
    };
    for (const auto& ladder : ladders) {
        const Signal music = musicLike(44100, ladder.channels, 1.0);
        double previous = -100.0;
        for (int kbps : ladder.rates) {
            const double s = snr(music, roundTrip(music, kbps, 264).output);
            EXPECT_GE(s, previous - 0.3) << kbps;
            previous = s;
        }
    }
    const Signal music = musicLike(44100, 2, kSeconds);
    const double speed = snr(music, roundTrip(music, 160, 4).output);
    const double standard = snr(music, roundTrip(music, 160, 264).output);
    const double unset = snr(music, roundTrip(music, 160, 16).output);
    const double quality = snr(music, roundTrip(music, 160, 32).output);
    EXPECT_GE(quality, standard - 0.1);
    EXPECT_GE(standard - 0.1, speed - 0.2);
    EXPECT_EQ(unset, standard);  // 16 (never chosen) codes as standard
}

TEST(Quality, SweepIsCleanInBandAndSilentAboveTheCutoff) {
    const double seconds = 2 * kSeconds;
    const Signal s = sweep(44100, seconds, 50.0, 20000.0);
    RoundTrip rt = roundTrip(s, 40, 264);  // coded band 15 kHz
    ASSERT_TRUE(rt.ok);
    double sum = 0.0;
    int count = 0;
    for (size_t f0 = 0; f0 + 1024 <= s.frames(); f0 += 1024) {
        const double f = sweepFrequency((f0 + 512) / 44100.0, seconds, 50.0, 20000.0);
        if (f >= 14000.0) continue;
        double e = 0.0, x2 = 0.0;
        for (size_t i = f0; i < f0 + 1024; ++i) {
            const double d = rt.output[i] - s.samples[i];
            e += d * d;
            x2 += static_cast<double>(s.samples[i]) * s.samples[i];
        }
        sum += std::clamp(10 * std::log10(x2 / std::max(e, 1e-9)), -10.0, 60.0);
        ++count;
    }
    ASSERT_GT(count, 10);
    EXPECT_GE(sum / count, 30.0);
    // Energy of the output above 15.5 kHz against the whole input.
    const int L = 2048;
    tvq::Fft fft(L);
    std::vector<std::complex<double>> buf(L);
    double high = 0.0, total = 0.0;
    for (size_t f0 = 0; f0 + L <= s.frames(); f0 += L / 2) {
        for (int n = 0; n < L; ++n) buf[n] = rt.output[f0 + n] * (0.5 - 0.5 * std::cos(2 * M_PI * n / L));
        fft.forward(buf.data());
        for (int k = static_cast<int>(15500.0 * L / 44100); k <= L / 2; ++k) high += std::norm(buf[k]);
        for (int n = 0; n < L; ++n) buf[n] = s.samples[f0 + n] * (0.5 - 0.5 * std::cos(2 * M_PI * n / L));
        fft.forward(buf.data());
        for (int k = 0; k <= L / 2; ++k) total += std::norm(buf[k]);
    }
    EXPECT_LT(10 * std::log10(high / total), -60.0);
}

TEST(Quality, BlockSwitchingReducesPreEcho) {
    std::vector<size_t> at;
    const Signal s = clicks(44100, 2 * kSeconds, &at);
    tvq::EncoderOptions on = tvq::EncoderOptions::forMode(264), off = on;
    off.blockSwitching = false;
    RoundTrip a = roundTripWith(s, 64, on), b = roundTripWith(s, 64, off);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_GT(a.blockTypeCounts[0] + a.blockTypeCounts[1], 0);
    // Error energy from 20 ms to 6 ms before each click: the last 6 ms (one
    // short sub-block) are reached by the shortest window as well.
    auto preEcho = [&](const RoundTrip& rt) {
        double e = 0.0;
        const size_t from = static_cast<size_t>(0.02 * 44100), to = static_cast<size_t>(0.006 * 44100);
        for (size_t p : at)
            for (size_t i = p - from; i < p - to; ++i) {
                const double d = rt.output[i] - s.samples[i];
                e += d * d;
            }
        return e;
    };
    EXPECT_LE(10 * std::log10(preEcho(a) / preEcho(b)), -6.0);
}

}  // namespace

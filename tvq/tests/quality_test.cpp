// Quality floors of the codec on synthetic signals, measured through the C
// calls the way the plug-in drives them: SNR and NMR per configuration, rate
// and mode ordering, the sweep and the pre-echo check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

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
    // The rate ladder needs a second of signal to be stable to 0.3 dB, and so
    // do the modes to 0.1 dB: on shorter signals the first frames' greedy
    // envelope trials decide.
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
    const Signal music = musicLike(44100, 2, 1.0);
    const double speed = snr(music, roundTrip(music, 160, 4).output);
    const double standard = snr(music, roundTrip(music, 160, 264).output);
    const double unset = snr(music, roundTrip(music, 160, 16).output);
    const double quality = snr(music, roundTrip(music, 160, 32).output);
    EXPECT_GE(quality, standard - 0.1);
    EXPECT_GE(standard - 0.1, speed - 0.2);
    EXPECT_EQ(unset, standard);  // 16 (never chosen) codes as standard
}

// Energy of a signal from f0 up to the Nyquist frequency (Hann frames).
double energyAbove(const std::vector<std::int16_t>& x, int channels, int rate, double f0) {
    const int L = 2048;
    tvq::Fft fft(L);
    std::vector<std::complex<double>> buf(L);
    double e = 0.0;
    const size_t frames = x.size() / channels;
    for (int c = 0; c < channels; ++c)
        for (size_t p = 0; p + L <= frames; p += L / 2) {
            for (int n = 0; n < L; ++n) buf[n] = x[(p + n) * channels + c] * (0.5 - 0.5 * std::cos(2 * M_PI * n / L));
            fft.forward(buf.data());
            for (int k = static_cast<int>(f0 * L / rate); k <= L / 2; ++k) e += std::norm(buf[k]);
        }
    return e;
}

// Revision 2 codes nothing above its cut-off; revision 3 fills the band above
// it. Its levels are relative to the top of the coded band (at most 16 dB
// above it), which the sweep leaves far below while it is above the cut-off,
// so the fill stays near or under the input's level (a level spreads the
// sweep's energy over its whole band), but not far under it.
TEST(Quality, SweepIsCleanInBandAndTheHighBandFollowsTheInput) {
    const double seconds = 2 * kSeconds;
    const Signal s = sweep(44100, seconds, 50.0, 20000.0);
    for (int revision : {2, 3}) {
        SCOPED_TRACE("revision " + std::to_string(revision));
        RoundTrip rt = roundTrip(s, 40, 264, revision);  // coded band 15 kHz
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
        const double total = energyAbove(s.samples, 1, 44100, 0.0);
        const double high = energyAbove(rt.output, 1, 44100, 15500.0);
        if (revision == 2) {
            EXPECT_LT(10 * std::log10(high / total), -60.0);
        } else {
            const double db = 10 * std::log10(high / energyAbove(s.samples, 1, 44100, 15500.0));
            EXPECT_LT(db, 3.0);
            EXPECT_GT(db, -12.0);
        }
    }
}

// Revision 3's high band on noise: its energy per band follows the input's
// to within a few dB up to the top of the filled band, at every rate (the
// encoder codes it 3 dB under the input's level).
TEST(Quality, HighBandFollowsTheInputsEnergyAboveTheCodedBand) {
    const struct {
        int rate, kbps;
        double cutoff, top;
    } cases[] = {
        {44100, 40, 15000, 20500}, {48000, 64, 18000, 20500}, {22050, 20, 8000, 10767}, {11025, 8, 4000, 5427}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz mono " + std::to_string(c.kbps));
        const Signal s = pinkNoise(c.rate, kSeconds);
        const RoundTrip r3 = roundTrip(s, c.kbps, 264), r2 = roundTrip(s, c.kbps, 264, 2);
        ASSERT_TRUE(r3.ok && r2.ok);
        EXPECT_GE(bandwidthHz(s, r3.output), c.top - 200.0);
        EXPECT_LE(bandwidthHz(s, r2.output), c.cutoff + 200.0);
        // Four slices of the filled band, each 3 dB under the input's, +-2 dB.
        for (int i = 0; i < 4; ++i) {
            const double f0 = c.cutoff + (c.top - c.cutoff) * i / 4, f1 = c.cutoff + (c.top - c.cutoff) * (i + 1) / 4;
            const double in = energyAbove(s.samples, 1, c.rate, f0) - energyAbove(s.samples, 1, c.rate, f1);
            const double out = energyAbove(r3.output, 1, c.rate, f0) - energyAbove(r3.output, 1, c.rate, f1);
            EXPECT_NEAR(10 * std::log10(out / in), -3.0, 2.0) << f0 << " - " << f1 << " Hz";
        }
        // The fill costs little SNR: the high band holds little of the energy.
        EXPECT_GE(snr(s, r3.output), snr(s, r2.output) - 1.0);
    }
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

// The encoder's trials judged by the coded error: the envelope's scale (the
// neighbouring power indexes, the bark levels chosen for moved targets), and
// the noise set beyond its budget on the frames the first set codes poorly.
// Each must gain on the material it is for.
TEST(Quality, EncoderTrialsGainWhereTheyAreTried) {
    // Two independent noises, so that M/S leaves both channels busy.
    const Signal left = pinkNoise(44100, kSeconds, 3), right = pinkNoise(44100, kSeconds, 4);
    Signal noise = left;
    noise.channels = 2;
    noise.samples.clear();
    for (size_t i = 0; i < left.samples.size(); ++i) {
        noise.samples.push_back(left.samples[i]);
        noise.samples.push_back(right.samples[i]);
    }
    const tvq::EncoderOptions standard = tvq::EncoderOptions::forMode(264);
    tvq::EncoderOptions noScales = standard, noGate = standard;
    noScales.shiftBudget = noScales.powerBudget = 0;
    noGate.noiseGateDb = 0.0;
    const struct {
        const char* what;
        Signal in;
        int kbps;
        tvq::EncoderOptions without;
        double minGain;
    } cases[] = {
        {"envelope scale, music 22.05 kHz stereo 40", musicLike(22050, 2, kSeconds), 40, noScales, 0.05},
        {"envelope scale, speech 11.025 kHz mono 8", speechLike(11025, kSeconds), 8, noScales, 0.1},
        {"noise set gate, noise 44.1 kHz stereo 80", noise, 80, noGate, 0.25},
    };
    for (const auto& c : cases) {
        const RoundTrip with = roundTripWith(c.in, c.kbps, standard), without = roundTripWith(c.in, c.kbps, c.without);
        ASSERT_TRUE(with.ok && without.ok) << c.what;
        const double gain = snr(c.in, with.output) - snr(c.in, without.output);
        EXPECT_GE(gain, c.minGain) << c.what;
    }
}

// Voiced sound: a pulse train whose fundamental glides from 110 to 140 Hz,
// through two resonators (formants at 700 and 1200 Hz).
Signal voiced(int rate, double seconds) {
    Signal s;
    s.rate = rate;
    const std::size_t n = static_cast<std::size_t>(seconds * rate);
    double phase = 0.0, y1[2] = {}, y2[2] = {};
    const double formants[2] = {700.0, 1200.0};
    for (std::size_t i = 0; i < n; ++i) {
        const double f0 = 110.0 + 30.0 * static_cast<double>(i) / n;
        phase += f0 / rate;
        double x = 0.0;
        if (phase >= 1.0) {
            phase -= 1.0;
            x = 1.0;
        }
        double out = 0.0;
        for (int r = 0; r < 2; ++r) {
            const double radius = 0.97, theta = 2.0 * M_PI * formants[r] / rate;
            const double y = x + 2.0 * radius * std::cos(theta) * y1[r] - radius * radius * y2[r];
            y2[r] = y1[r];
            y1[r] = y;
            out += y;
        }
        s.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(600.0 * out, -32000.0, 32000.0))));
    }
    return s;
}

// Revision 4's periodic component (11.025 kHz mono): it must gain on voiced
// sound and cost nothing on music and noisy speech, against revision 3 coded
// by the same encoder.
TEST(Quality, PeriodicComponentGainsOnVoicedSoundAndCostsNothingElse) {
    const struct {
        const char* what;
        Signal in;
        int kbps;
        double minGain, floor;
    } cases[] = {
        {"voiced 8", voiced(11025, 2 * kSeconds), 8, 2.0, 14.0},
        {"voiced 10", voiced(11025, 2 * kSeconds), 10, 2.5, 15.5},
        {"music 8", musicLike(11025, 1, 2 * kSeconds), 8, -0.1, 15.0},
        {"speech-like 10", speechLike(11025, 2 * kSeconds), 10, 0.3, 12.5},
    };
    for (const auto& c : cases) {
        const RoundTrip r4 = roundTrip(c.in, c.kbps, 264, 4), r3 = roundTrip(c.in, c.kbps, 264, 3);
        ASSERT_TRUE(r4.ok && r3.ok) << c.what;
        EXPECT_TRUE(r4.everyFrameExact && r4.repackIdentical && !r4.overflow) << c.what;
        const double s4 = snr(c.in, r4.output), s3 = snr(c.in, r3.output);
        EXPECT_GE(s4, c.floor) << c.what;
        EXPECT_GE(s4 - s3, c.minGain) << c.what;
    }
}

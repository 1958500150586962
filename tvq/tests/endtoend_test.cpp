// End to end through the C calls, the way the plug-in drives them: quality
// floors, alignment, output length, silence, full scale, frame sizes and
// repeatability.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "tvq/quality.h"

namespace {

using namespace tvq::quality;

#ifdef HOUSE_SANITIZE
constexpr double kSeconds = 0.6;
#else
constexpr double kSeconds = 1.5;
#endif

struct QualityCase {
    const char* name;
    Signal signal;
    int kbps;
    double minSnr;
    double maxNmr;
};

TEST(EndToEnd, QualityFloorsInStandardMode) {
    const QualityCase cases[] = {
        {"music 44.1k stereo 80+80", musicLike(44100, 2, kSeconds), 160, 20.0, 1.0},
        {"music 44.1k stereo 96+96", musicLike(44100, 2, kSeconds), 192, 26.0, 1.0},
        {"music 22.05k stereo 20+20", musicLike(22050, 2, kSeconds), 40, 17.0, 3.0},
        {"music 11.025k mono 8", musicLike(11025, 1, kSeconds), 8, 12.0, 4.0},
        {"three sines 44.1k mono 40", threeSines(44100, 1, kSeconds), 40, 30.0, -3.0},
        {"speech-like 44.1k mono 40", speechLike(44100, kSeconds), 40, 16.0, 1.0},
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

TEST(EndToEnd, HigherRatesAndSlowerModesDoNotLoseQuality) {
    const Signal music = musicLike(44100, 2, kSeconds);
    double previous = -100.0;
    for (int kbps : {80, 96, 128, 160, 192}) {
        const double s = snr(music, roundTrip(music, kbps, 264).output);
        EXPECT_GE(s, previous - 0.3) << kbps;
        previous = s;
    }
    const double speed = snr(music, roundTrip(music, 160, 4).output);
    const double standard = snr(music, roundTrip(music, 160, 264).output);
    const double unset = snr(music, roundTrip(music, 160, 16).output);
    const double quality = snr(music, roundTrip(music, 160, 32).output);
    EXPECT_GE(quality, standard - 0.1);
    EXPECT_GE(standard - 0.1, speed - 0.2);
    EXPECT_EQ(unset, standard);  // 16 (never chosen) codes as standard
}

TEST(EndToEnd, SweepIsCleanInBandAndSilentAboveTheCutoff) {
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

TEST(EndToEnd, BlockSwitchingReducesPreEcho) {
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

TEST(EndToEnd, ExactTwoFrameDelayAndOutputLength) {
    const int N = 2048;
    for (size_t frames : {size_t{0}, size_t{3 * N}, size_t{3 * N + 1}, size_t{4 * N + 777}}) {
        Signal s = silence(44100, 2, 0);
        s.samples.assign(frames * 2, 0);
        // An impulse in each channel at different places.
        if (frames > 1000) {
            s.samples[(frames / 2) * 2] = 20000;
            s.samples[(frames / 3) * 2 + 1] = -20000;
        }
        RoundTrip rt = roundTrip(s, 160, 264);
        ASSERT_TRUE(rt.ok);
        EXPECT_EQ(rt.framesCoded, static_cast<int>(frames / N) + 3);
        ASSERT_EQ(rt.output.size(), (frames / N + 1) * N * 2) << frames;
        if (frames > 1000) {
            for (int c = 0; c < 2; ++c) {
                size_t peak = 0;
                for (size_t i = 0; i < rt.output.size() / 2; ++i)
                    if (std::abs(rt.output[i * 2 + c]) > std::abs(rt.output[peak * 2 + c])) peak = i;
                EXPECT_EQ(peak, c == 0 ? frames / 2 : frames / 3) << "channel " << c;
            }
        }
    }
}

TEST(EndToEnd, DigitalSilenceGivesExactZeros) {
    for (int ch : {1, 2}) {
        const Signal s = silence(22050, ch, 0.5);
        RoundTrip rt = roundTrip(s, 32 * ch, 264);
        ASSERT_TRUE(rt.ok);
        ASSERT_FALSE(rt.output.empty());
        for (std::int16_t v : rt.output) ASSERT_EQ(v, 0);
    }
}

TEST(EndToEnd, FullScaleSquareStaysFiniteAndClose) {
    const Signal s = fullScaleSquare(44100, 2, kSeconds / 2, 1000.0);
    for (int mode : {4, 264, 32}) {
        RoundTrip rt = roundTrip(s, 192, mode);
        ASSERT_TRUE(rt.ok);
        EXPECT_FALSE(rt.overflow) << mode;
        EXPECT_GT(snr(s, rt.output), 10.0) << mode;
    }
}

TEST(EndToEnd, EveryConfigurationGivesExactFramesAndRepeatableBytes) {
    const struct {
        int rate;
        int perChannel[5];
    } rows[] = {{48000, {40, 48, 64, 80, 96}},
                {44100, {40, 48, 64, 80, 96}},
                {22050, {20, 24, 32, 0, 0}},
                {11025, {8, 10, 0, 0, 0}}};
    for (const auto& row : rows)
        for (int kbps : row.perChannel) {
            if (!kbps) continue;
            for (int ch = 1; ch <= 2; ++ch) {
                SCOPED_TRACE(std::to_string(row.rate) + " Hz " + std::to_string(ch) + " ch " + std::to_string(kbps));
                const Signal s = musicLike(row.rate, ch, 0.3, 5);
                RoundTrip a = roundTrip(s, kbps * ch, 264);
                RoundTrip b = roundTrip(s, kbps * ch, 264);
                ASSERT_TRUE(a.ok);
                EXPECT_TRUE(a.everyFrameExact);
                EXPECT_FALSE(a.overflow);
                EXPECT_EQ(a.stream.bits, static_cast<size_t>(a.fixedBits) * a.framesCoded);
                EXPECT_EQ(a.stream.bytes, b.stream.bytes);
                EXPECT_GT(snr(s, a.output), 8.0);
            }
        }
}

}  // namespace

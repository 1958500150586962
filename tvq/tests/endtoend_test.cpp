// End to end through the C calls, the way the plug-in drives them: alignment,
// output length, silence, full scale, frame sizes and repeatability.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tvq/quality.h"

namespace {

using namespace tvq::quality;

#ifdef HOUSE_SANITIZE
// The sanitizer build selects shorter signals: kSeconds is halved for the square wave's length,
// and kShort is the length of each configuration and revision signal.
constexpr double kSeconds = 0.4, kShort = 0.12;
#else
constexpr double kSeconds = 1.0, kShort = 0.3;
#endif

TEST(EndToEnd, ExactTwoFrameDelayAndOutputLength) {
    const int N = 2048;
    // The frame counts cover empty input, an exact multiple of N, one frame over it, and a partial
    // last frame. For 3N+1 = 6145 frames, frames / N = 3, so 6 frames are coded and the output
    // holds (3 + 1) * 2048 = 8192 stereo frames. Empty input still codes 3 frames and returns N
    // frames.
    for (size_t frames : {size_t{0}, size_t{3 * N}, size_t{3 * N + 1}, size_t{4 * N + 777}}) {
        Signal s = silence(44100, 2, 0);
        // Samples are interleaved, so the buffer holds two values per frame. It replaces whatever
        // length silence() gave.
        s.samples.assign(frames * 2, 0);
        // An impulse in each channel at different places.
        if (frames > 1000) {
            // Even indices are the left channel and odd indices the right. The impulses sit at
            // frames / 2 and frames / 3, so a channel swap or a shift in either channel moves a
            // peak off its expected frame.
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
                // The strict comparison keeps the first of equal maxima, so a ringing tail of the
                // same height cannot move the reported peak later.
                for (size_t i = 0; i < rt.output.size() / 2; ++i)
                    if (std::abs(rt.output[i * 2 + c]) > std::abs(rt.output[peak * 2 + c])) peak = i;
                // The peak must come out on the input frame itself, which shows the output carries
                // no residual delay.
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
        // Every sample must be exactly zero, not merely small.
        for (std::int16_t v : rt.output) ASSERT_EQ(v, 0);
    }
}

TEST(EndToEnd, FullScaleSquareStaysFiniteAndClose) {
    const Signal s = fullScaleSquare(44100, 2, kSeconds / 2, 1000.0);
    // These are the three modes the pinned encoder cases also use, each tested against the same
    // full-scale square.
    for (int mode : {4, 264, 32}) {
        RoundTrip rt = roundTrip(s, 192, mode);
        ASSERT_TRUE(rt.ok);
        EXPECT_FALSE(rt.overflow) << mode;
        EXPECT_GT(snr(s, rt.output), 10.0) << mode;
    }
}

TEST(EndToEnd, EveryConfigurationGivesExactFramesAndRepeatableBytes) {
    // Each row lists per-channel kilobit rates. Zeros pad the shorter rows and are skipped below.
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
                const Signal s = musicLike(row.rate, ch, kShort, 5);
                // The same signal is encoded twice so the byte comparison below checks that the
                // encoder is deterministic.
                RoundTrip a = roundTrip(s, kbps * ch, 264);
                RoundTrip b = roundTrip(s, kbps * ch, 264);
                ASSERT_TRUE(a.ok);
                EXPECT_TRUE(a.everyFrameExact);
                EXPECT_TRUE(a.repackIdentical);
                EXPECT_FALSE(a.overflow);
                // The stream size must be exactly fixedBits times the number of frames coded, so
                // every frame has the same bit length.
                EXPECT_EQ(a.stream.bits, static_cast<size_t>(a.fixedBits) * a.framesCoded);
                EXPECT_EQ(a.stream.bytes, b.stream.bytes);
                EXPECT_GT(snr(s, a.output), 8.0);
            }
        }
}

// A header of revision 1 is encoded as revision 1: the noise codebook set (the
// last channel's lsp1 bit) is never used, so an older decoder reads the file
// right. The same signal under the current ids does use it.
TEST(EndToEnd, RevisionOneHeadersNeverGetTheNoiseSet) {
    const Signal noise = pinkNoise(22050, kShort);
    Signal stereo = silence(22050, 2, kShort);
    // The left channel is the noise, and the right is the same noise played backwards at half
    // level, so the two channels differ.
    for (size_t i = 0; i < noise.frames(); ++i) {
        stereo.samples[2 * i] = noise.samples[i];
        stereo.samples[2 * i + 1] = static_cast<std::int16_t>(noise.samples[noise.frames() - 1 - i] / 2);
    }
    for (int revision : {1, 2}) {
        SCOPED_TRACE("revision " + std::to_string(revision));
        TvqHeader h = makeHeader(22050, 2, 40);
        if (revision == 1)
            std::memcpy(h.headerId, "IVQ-SI-R1-V0", 13);
        else
            ASSERT_EQ(TvqGetVersionID(0, h.headerId), 0);
        TvqFrameIndex idx{};
        ASSERT_EQ(TvqEncInitialize(&h, 264, &idx, 0), 0);
        const int N = TvqEncGetFrameSize();
        std::vector<float> in(2 * N);
        int noiseFrames = 0;
        // Only whole frames are encoded; a trailing partial frame is dropped.
        for (size_t f = 0; (f + 1) * N <= stereo.frames(); ++f) {
            for (int k = 0; k < N; ++k)
                for (int c = 0; c < 2; ++c) in[c * N + k] = stereo.samples[(f * N + k) * 2 + c];
            TvqEncodeFrame(in.data(), &idx);
            // Channel 1's lsp1 index is added per frame, so any nonzero value makes the total
            // positive.
            noiseFrames += idx.lsp[1][1];
        }
        if (revision == 1)
            EXPECT_EQ(noiseFrames, 0);
        else
            EXPECT_GT(noiseFrames, 0);
        TvqEncTerminate(&idx);
    }
}

}  // namespace

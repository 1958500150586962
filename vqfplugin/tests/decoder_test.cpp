/*
 * Tests the decoder's helpers. Float samples are turned into 16-bit values and interleaved; PCM is
 * gathered into whole 4096-sample blocks, with the remainder carried over; sampling-rate codes are
 * mapped to hertz and back. The last test checks that a decoder whose playback could not start
 * reports the end straight away.
 */
#include "vqfplugin/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "vqfplugin/encoder.h"

using namespace harmel;

namespace {

TEST(DecoderTest, FloatToPcmLimitsAndRounds) {
    const struct {
        float in;
        int out;
    } cases[] = {
        {40000.0f, 32700},
        {-40000.0f, -32700},
        {-0.5f, -1},
        {0.49f, 0},
        {0.5f, 1},
        {-32699.7f, -32700},
        {32699.4f, 32699},
        {-0.49f, 0},
        {0.0f, 0},
        {std::numeric_limits<float>::infinity(), 32700},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // Results are limited to ±32700, including infinity, and NaN gives 0. Halves round away from
    // zero (0.5 → 1, −0.5 → −1), while −0.49 gives 0.
    for (const auto& c : cases) EXPECT_EQ(floatToPcm(c.in), c.out) << c.in;
}

TEST(DecoderTest, FramePcmInterleavesChannelPlanarFloats) {
    const float planar[6] = {1, 2, 3, -1, -2, -3};
    std::int16_t out[6];
    // With 3 samples per channel and 2 channels, out[2i+ch] takes planar[ch*3+i].
    framePcm(planar, 3, 2, out);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 6), (std::vector<std::int16_t>{1, -1, 2, -2, 3, -3}));
}

TEST(DecoderTest, QueueMakesWholeBlocksAndKeepsTheRest) {
    PcmBlockQueue q;
    std::vector<std::int16_t> a(3000), b(6000);
    std::iota(a.begin(), a.end(), 0);
    std::iota(b.begin(), b.end(), 3000);
    q.push(a.data(), a.size());
    // 3000 samples do not fill a 4096-sample block, so all of them stay in `carry`.
    EXPECT_EQ(q.queued(), 0u);
    EXPECT_EQ(q.carry.size(), 3000u);
    q.push(b.data(), b.size());
    // 3000 + 6000 = 9000 samples make two blocks (8192), with 808 carried; ring[1][0] = 4096 shows
    // that the order holds across the two pushes.
    ASSERT_EQ(q.queued(), 2u);
    EXPECT_EQ(q.carry.size(), 9000u - 8192u);
    EXPECT_EQ(q.ring[0][4095], 4095);
    EXPECT_EQ(q.ring[1][0], 4096);
    EXPECT_EQ(q.carry.front(), 8192);
    // An empty push changes nothing.
    q.push(nullptr, 0);
    EXPECT_EQ(q.queued(), 2u);
}

TEST(DecoderTest, RateCodes) {
    const std::pair<int, ulong32> cases[] = {{48, 48000}, {44, 44100}, {22, 22050}, {11, 11025},
                                             {8, 8000},   {32, 0},     {0, 0},      {-1, 0}};
    for (auto [code, hz] : cases) EXPECT_EQ(rateFromCode(code), hz) << code;
    EXPECT_EQ(rateCodeFromHz(44100), 44);
    // 8000 Hz gets code 0, the same value that rateFromCode treats as unknown.
    EXPECT_EQ(rateCodeFromHz(8000), 0);  // 8 kHz cannot be exported
}

TEST(DecoderTest, PullWithoutPlaybackGivesTheEnd) {
    PcmBlockQueue q;
    CVqfDecoder d(q);
    d.StartPlayback("/nonexistent/file.vqf");
    std::vector<std::int16_t> buf(4096, 7);
    ulong32 count = 100;
    // The end is reported as −1 with the count set to 0, and only the 100 requested samples are
    // zeroed.
    EXPECT_EQ(d.PullBlock(-1, buf.data(), &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buf[99], 0);
    EXPECT_EQ(buf[100], 7);
    // A count larger than a block clears no more than the block.
    count = 100000;
    EXPECT_EQ(d.PullBlock(-1, buf.data(), &count), -1);
}

}  // namespace

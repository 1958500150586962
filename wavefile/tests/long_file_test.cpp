// Files near the format's limits, made sparse so they cost no disk: a data
// chunk just under 2 GiB (536,870,911 stereo 16-bit frames, the largest count
// a recording can reach) and one between 2 and 4 GiB. Frames planted near the
// end must be found by position, read back exactly and written in place at
// the right offset: every byte position past 2^31 goes through 64-bit
// arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "wavefile/wavefile.h"

namespace {

namespace ts = testing_support;

constexpr std::uint32_t kHeader = 44;

// Stereo 16-bit, dataBytes declared, the last `tail` frames a pattern.
bool makeSparseWav(const std::string& path, std::uint32_t dataBytes, int tail) {
    std::vector<std::int16_t> last;
    for (int i = 0; i < tail; ++i) {
        last.push_back(static_cast<std::int16_t>(1000 + i));
        last.push_back(static_cast<std::int16_t>(-1000 - i));
    }
    return ts::writeSparseWav16(path, 2, 44100, dataBytes, last);
}

std::vector<std::uint8_t> readAt(const std::string& path, std::int64_t at, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(at)) return {};
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

struct Case {
    const char* name;
    std::uint32_t dataBytes;
};

class LongFile : public ::testing::TestWithParam<Case> {};

TEST_P(LongFile, FramesNearTheEndAreFoundReadAndWrittenInPlace) {
    ts::TempDir dir;
    const std::string path = dir.file("long.wav");
    const std::uint32_t dataBytes = GetParam().dataBytes;
    const std::int64_t frames = dataBytes / 4;
    constexpr int kTail = 5;
    if (!makeSparseWav(path, dataBytes, kTail)) GTEST_SKIP() << "no sparse file of this size here";

    {
        WaveFile w;
        ASSERT_TRUE(w.Open(path.c_str(), 0)) << w.error << " " << w.errorDetail;
        EXPECT_EQ(w.frames, frames);
        // Read across the end: exactly the planted frames come back.
        ASSERT_TRUE(w.SeekFrame(0, frames - kTail, 0));
        std::vector<short16> buf(2 * 16, 0x7777);
        ASSERT_EQ(w.ReadFrames16(16, buf.data()), kTail);
        for (int i = 0; i < kTail; ++i) {
            EXPECT_EQ(buf[2 * i], 1000 + i) << i;
            EXPECT_EQ(buf[2 * i + 1], -1000 - i) << i;
        }
        // Per channel, single samples.
        ASSERT_TRUE(w.SeekFrame(1, frames - 1, 0));
        short16 s = 0;
        ASSERT_TRUE(w.ReadSample16(&s));
        EXPECT_EQ(s, -1000 - (kTail - 1));
        EXPECT_FALSE(w.ReadSample16(&s)) << "a sample past the end of the file";
        // Planes.
        ASSERT_TRUE(w.SeekFrame(0, frames - 2, 0));
        short16 left[4] = {}, right[4] = {};
        short16* planes[2] = {left, right};
        ASSERT_EQ(w.ReadChannels(4, planes), 2);
        EXPECT_EQ(left[1], 1000 + kTail - 1);
        EXPECT_EQ(right[0], -1000 - (kTail - 2));
        // The first frame is still where it was (the hole reads as silence).
        ASSERT_TRUE(w.SeekFrame(0, 0, 0));
        ASSERT_EQ(w.ReadFrames16(1, buf.data()), 1);
        EXPECT_EQ(buf[0], 0);
        EXPECT_TRUE(w.Close());
    }
    {
        // In place: the second-to-last frame is rewritten at its own offset,
        // and the header is left as it was.
        const auto headerBefore = readAt(path, 0, kHeader);
        WaveFile w;
        ASSERT_TRUE(w.Open(path.c_str(), 1));
        ASSERT_TRUE(w.SeekFrame(0, frames - 2, 0));
        const short16 frame[2] = {0x1234, -0x1234};
        ASSERT_EQ(w.WriteFrames16(1, frame), 1);
        ASSERT_TRUE(w.Close());
        const std::int64_t at = static_cast<std::int64_t>(kHeader) + (frames - 2) * 4;
        const auto bytes = readAt(path, at, 8);
        ASSERT_EQ(bytes.size(), 8u);
        EXPECT_EQ(ts::getLE16(bytes.data()), 0x1234);
        EXPECT_EQ(static_cast<short16>(ts::getLE16(bytes.data() + 2)), -0x1234);
        EXPECT_EQ(static_cast<short16>(ts::getLE16(bytes.data() + 4)), 1000 + kTail - 1) << "the last frame moved";
        EXPECT_EQ(readAt(path, 0, kHeader), headerBefore);
        EXPECT_EQ(readAt(path, 1 << 20, 16), std::vector<std::uint8_t>(16, 0))
            << "a block was stored at a wrapped offset";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongFile,
                         ::testing::Values(Case{"just_under_2GiB", 536870911u * 4}, Case{"above_2GiB", 0xFFFFFFC0u}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

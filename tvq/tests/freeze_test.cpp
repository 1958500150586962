// Format freeze: codebooks and the decoder's output for fixed index records
// are pinned by checksums. A change here is a format change and needs new
// header ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tvq/core.h"
#include "tvq/quality.h"

namespace {

std::uint32_t fnv(const void* data, size_t bytes, std::uint32_t h = 2166136261u) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

TEST(Freeze, CodebookChecksums) {
    const struct {
        int dim, bits, book;
        std::uint32_t sum;
    } books[] = {
        {16, 8, 0, 2606847141u}, {16, 7, 1, 1366691996u}, {21, 8, 1, 2885826259u}, {7, 8, 0, 2606878359u}, {9, 8, 1, 2850918899u},
    };
    for (const auto& b : books) {
        const tvq::Codebook& cb = tvq::codebook(b.dim, b.bits, b.book);
        EXPECT_EQ(cb.entries, 1 << (b.bits - 1));
        EXPECT_EQ(tvq::codebookChecksum(cb), b.sum) << b.dim << "/" << b.bits << "/" << b.book;
    }
}

// Fills every field with a deterministic value that fits its width.
void fillIndex(TvqFrameIndex& idx, const TvqConfig& c, int32* const* s0, int32* const* s1, int w, std::uint32_t& seed) {
    auto next = [&](int bits) {
        seed = seed * 1664525u + 1013904223u;
        return bits > 0 ? static_cast<int32>((seed >> 8) & ((1u << bits) - 1)) : 0;
    };
    int32 bt = 0;
    ASSERT_EQ(TvqWtypeToBtype(w, &bt), 0);
    idx.windowType = w;
    idx.blockType = bt;
    const TvqBlockConfig& b = c.block[bt];
    for (int i = 0; i < b.shapeCount; ++i) {
        idx.shape[i] = next(s0[bt][i]);
        idx.shape[b.shapeCount + i] = next(s1[bt][i]);
    }
    for (int i = 0; i < c.channels * b.subFrameCount * b.fwShortCount; ++i) idx.fwShort[i] = next(b.fwShortBits);
    for (int i = 0; i < c.channels * b.subFrameCount; ++i) idx.fwAr[i] = next(1);
    for (int ch = 0; ch < c.channels; ++ch) {
        idx.power[(b.subPowerCount + 1) * ch] = 40 + next(6);  // audible but not clipping
        for (int k = 0; k < b.subPowerCount; ++k) idx.power[(b.subPowerCount + 1) * ch + 1 + k] = next(4);
        idx.lsp[ch][0] = next(1);
        idx.lsp[ch][1] = ch == 0 ? next(c.lsp1Bits) : 0;
        for (int k = 0; k < c.lsp2Count; ++k) idx.lsp[ch][2 + k] = next(3);
    }
}

TEST(Freeze, FixedIndexRecordsDecodeToPinnedOutput) {
    const struct {
        int rate, channels, kbps;
        std::uint32_t sum;
    } cases[] = {
        {44100, 2, 160, 2165005980u},
        {22050, 1, 24, 3965144773u},
        {11025, 1, 8, 521358069u},
        {48000, 2, 192, 3184488742u},
    };
    // Long, long into short, short, medium, long from medium, null block, long.
    const int windows[] = {0, 2, 13, 11, 3, 15, 0};
    for (const auto& c : cases) {
        TvqHeader h = tvq::quality::makeHeader(c.rate, c.channels, c.kbps);
        ASSERT_EQ(TvqGetVersionID(1, h.headerId), 0);
        TvqFrameIndex idx{};
        ASSERT_EQ(TvqInitialize(&h, &idx, 1), 0);
        TvqConfig cf;
        TvqGetConfInfo(&cf);
        int32 *s0[4], *s1[4];
        TvqGetVectorInfo(s0, s1);
        const int n = TvqGetFrameSize() * TvqGetNumChannels();
        std::vector<float> out(n);
        std::uint32_t seed = 12345, sum = 2166136261u;
        for (int w : windows) {
            if (w != 15) fillIndex(idx, cf, s0, s1, w, seed);
            else idx.windowType = 15;
            TvqDecodeFrame(&idx, out.data());
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
            sum = fnv(out.data(), out.size() * sizeof(float), sum);
        }
        EXPECT_EQ(sum, c.sum) << c.rate << " Hz " << c.channels << " ch " << c.kbps;
        TvqTerminate(&idx);
    }
}

}  // namespace

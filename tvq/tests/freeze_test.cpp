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
        {16, 8, 0, 2606847141u},
        {16, 7, 1, 1366691996u},
        {21, 8, 1, 2885826259u},
        {7, 8, 0, 2606878359u},
        {9, 8, 1, 2850918899u},
        // The noise set of revision 2.
        {13, 8, 2, 380868477u},
        {13, 7, 3, 2713502575u},
        {12, 8, 3, 3465431555u},
        {19, 8, 2, 3709934914u},
        {19, 7, 3, 1642227703u},
    };
    for (const auto& b : books) {
        const tvq::Codebook& cb = tvq::codebook(b.dim, b.bits, b.book);
        EXPECT_EQ(cb.entries, 1 << (b.bits - 1));
        EXPECT_EQ(tvq::codebookChecksum(cb), b.sum) << b.dim << "/" << b.bits << "/" << b.book;
    }
}

// Fills every field with a deterministic value that fits its width.
// With everyLsp1, every channel's lsp1 is drawn (revision 2's codebook-set bit
// is the last channel's); otherwise channel 1's stays 0 (revision 1). The high
// band's levels (revision 3) and the periodic component (revision 4) are
// drawn where the layout has them.
void fillIndex(TvqFrameIndex& idx, const TvqConfig& c, int32* const* s0, int32* const* s1, int w, std::uint32_t& seed,
               bool everyLsp1) {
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
        idx.lsp[ch][1] = ch == 0 || everyLsp1 ? next(c.lsp1Bits) : 0;
        for (int k = 0; k < c.lsp2Count; ++k) idx.lsp[ch][2 + k] = next(3);
        if (b.pbFlag)
            for (int k = 0; k < b.subFrameCount * (b.pbEnd - b.pbStart); ++k) idx.pb[ch][k] = next(b.pbBits);
    }
    if (b.pitchFlag) {
        const int n = c.pitchCodebookCount;
        for (int i = 0; i < n; ++i) {
            idx.pitchCodebook[i] = next(s0[3][i]);
            idx.pitchCodebook[n + i] = next(s1[3][i]);
        }
        for (int ch = 0; ch < c.channels; ++ch) {
            idx.pitchIndex[ch] = next(c.pitchIndexBits);
            idx.pitchGain[ch] = next(c.pitchGainBits);
        }
    }
}

// Revision 1, 2 and 3 records decode exactly as they always did; revision 4
// records are pinned as well: with the periodic component (11.025 kHz mono;
// the long block after the medium one without it), with the stereo shapes
// turned through the channels (44.1 kHz 80: long blocks; 96: short blocks;
// 11.025 kHz 16: long and medium blocks) and where revision 4 lays frames out
// as revision 3 (48 kHz stereo 80: the same sum as revision 3's).
TEST(Freeze, FixedIndexRecordsDecodeToPinnedOutput) {
    const struct {
        int revision, rate, channels, kbps;
        std::uint32_t sum;
    } cases[] = {
        {1, 44100, 2, 160, 2165005980u}, {1, 22050, 1, 24, 3965144773u}, {1, 11025, 1, 8, 521358069u},
        {1, 48000, 2, 192, 3184488742u}, {2, 44100, 1, 40, 2007175330u}, {2, 44100, 2, 80, 2228656678u},
        {2, 22050, 1, 24, 3650213404u},  {2, 11025, 2, 16, 2653210214u}, {3, 44100, 2, 80, 1196678672u},
        {3, 48000, 1, 96, 2728224931u},  {3, 22050, 2, 40, 2004520497u}, {3, 11025, 1, 8, 696813275u},
        {4, 11025, 1, 8, 464263157u},    {4, 11025, 1, 10, 979659217u},  {4, 44100, 2, 80, 538608510u},
        {4, 44100, 2, 96, 1575993559u},  {4, 11025, 2, 16, 2882850161u}, {3, 48000, 2, 80, 2153479386u},
        {4, 48000, 2, 80, 2153479386u},
    };
    // Long, long into short, short, medium, long from medium, null block, long.
    const int windows[] = {0, 2, 13, 11, 3, 15, 0};
    for (const auto& c : cases) {
        TvqHeader h = tvq::quality::makeHeader(c.rate, c.channels, c.kbps, c.revision);
        std::memcpy(h.headerId, tvq::kRevisionIds[c.revision - 1][1], 13);
        TvqFrameIndex idx{};
        ASSERT_EQ(TvqInitialize(&h, &idx, 1), 0);
        TvqConfig cf;
        TvqGetConfInfo(&cf);
        int32 *s0[4], *s1[4];
        TvqGetVectorInfo(s0, s1);
        const int n = TvqGetFrameSize() * TvqGetNumChannels();
        std::vector<float> out(n);
        std::uint32_t seed = 12345, sum = 2166136261u;
        int noiseFrames = 0;
        for (int w : windows) {
            if (w != 15) {
                fillIndex(idx, cf, s0, s1, w, seed, c.revision >= 2);
                noiseFrames += idx.lsp[c.channels - 1][1] & 1;
                if (w == 3) idx.pitchIndex[0] = 0;
            } else {
                idx.windowType = 15;
            }
            TvqDecodeFrame(&idx, out.data());
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
            sum = fnv(out.data(), out.size() * sizeof(float), sum);
        }
        if (c.revision >= 2) {
            EXPECT_GT(noiseFrames, 0) << c.rate << " Hz " << c.channels << " ch " << c.kbps;
        }
        EXPECT_EQ(sum, c.sum) << "revision " << c.revision << ", " << c.rate << " Hz " << c.channels << " ch "
                              << c.kbps;
        TvqTerminate(&idx);
    }
}

// The encoder's packed output, pinned as well. The encoder may change without
// a format change, but work on its speed must not move a bit: a deliberate
// change of what it chooses updates these sums. Every mode, both channel
// counts, the noise set (speech at low rates) and block switching (the
// music's drums) are covered.
TEST(EncoderPin, PackedStreamsArePinned) {
    namespace q = tvq::quality;
    const struct {
        const char* what;
        q::Signal in;
        int kbps, mode;
        std::uint32_t sum;
        int revision = tvq::kCurrentRevision;
    } cases[] = {
        {"music 44.1 kHz stereo standard", q::musicLike(44100, 2, 0.5), 80, 264, 3777851880u},
        {"music 44.1 kHz stereo quality", q::musicLike(44100, 2, 0.3), 128, 32, 3042605872u},
        {"music 48 kHz stereo speed", q::musicLike(48000, 2, 0.5), 192, 4, 2387509678u},
        {"music 22.05 kHz mono quality", q::musicLike(22050, 1, 0.5), 24, 32, 2116141871u},
        {"speech 22.05 kHz mono standard", q::speechLike(22050, 0.6), 32, 264, 482260784u},
        {"speech 11.025 kHz mono standard, revision 3", q::speechLike(11025, 0.6), 8, 264, 1998637441u, 3},
        {"speech 11.025 kHz mono standard", q::speechLike(11025, 0.6), 8, 264, 1855626616u},
        {"music 11.025 kHz mono speed", q::musicLike(11025, 1, 0.5), 10, 4, 280175395u},
    };
    for (const auto& c : cases) {
        const q::RoundTrip r = q::roundTrip(c.in, c.kbps, c.mode, c.revision);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(fnv(r.stream.bytes.data(), r.stream.bytes.size()), c.sum) << c.what;
    }
}

}  // namespace

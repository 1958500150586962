// Configurations, frame layout sums, ids, window types and header refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tvq/core.h"
#include "tvq/quality.h"

namespace {

using tvq::quality::makeHeader;

// One row per sample rate and per-channel bit rate: fMono and fStereo are the fixed bits per frame
// for one and two channels, and vMono and vStereo the shape-vector counts for short, medium and
// long blocks, which are compared only where the layout matches revision 1.
struct Row {
    int rate, kbpsPerChannel, fMono, fStereo;
    int vMono[3], vStereo[3];  // short, medium, long
};
// The configuration table of the format description.
const Row kRows[] = {
    {48000, 40, 1706, 3413, {97, 100, 101}, {193, 200, 201}},
    {48000, 48, 2048, 4096, {118, 122, 122}, {236, 243, 244}},
    {48000, 64, 2730, 5461, {161, 164, 165}, {321, 328, 329}},
    {48000, 80, 3413, 6826, {203, 207, 207}, {407, 413, 414}},
    {48000, 96, 4096, 8192, {246, 250, 250}, {492, 499, 500}},
    {44100, 40, 1857, 3715, {106, 110, 110}, {212, 219, 220}},
    {44100, 48, 2229, 4458, {129, 133, 133}, {259, 265, 266}},
    {44100, 64, 2972, 5944, {176, 179, 180}, {351, 358, 359}},
    {44100, 80, 3715, 7430, {222, 226, 226}, {444, 451, 452}},
    {44100, 96, 4458, 8916, {269, 272, 273}, {537, 544, 545}},
    {22050, 20, 928, 1857, {49, 52, 53}, {98, 104, 105}},
    {22050, 24, 1114, 2229, {61, 64, 64}, {121, 127, 128}},
    {22050, 32, 1486, 2972, {84, 87, 87}, {168, 173, 175}},
    {11025, 8, 371, 743, {18, 19, 19}, {36, 37, 38}},
    {11025, 10, 464, 928, {24, 25, 25}, {47, 49, 50}},
};

// Bits of one frame of a block type as the frame coder lays it out.
int frameBits(const TvqConfig& c, int32* const* s0, int32* const* s1, int bt) {
    // Adds the fields in the order the frame coder writes them: window type, the two index widths
    // of every shape vector, then per channel the sub-frame fields, powers and LSP fields, and the
    // optional high-band levels and pitch fields.
    const TvqBlockConfig& b = c.block[bt];
    int bits = c.windowTypeBits;
    for (int i = 0; i < b.shapeCount; ++i) bits += s0[bt][i] + s1[bt][i];
    bits += c.channels * b.subFrameCount * (b.fwShortCount * b.fwShortBits + c.fwArBits);
    bits += c.channels * (c.firstPowerBits + b.subPowerCount * c.subPowerBits);
    bits += c.channels * (c.lsp0Bits + c.lsp1Bits + c.lsp2Count * c.lsp2Bits);
    if (b.pbFlag) bits += c.channels * b.subFrameCount * (b.pbEnd - b.pbStart) * b.pbBits;
    if (b.pitchFlag) {
        // The pitch codebook widths sit in row 3 of s0 and s1, after the three block types' rows,
        // which is why the arrays filled by TvqGetVectorInfo hold four pointers.
        for (int i = 0; i < c.pitchCodebookCount; ++i) bits += s0[3][i] + s1[3][i];
        bits += c.channels * (c.pitchIndexBits + c.pitchGainBits);
    }
    return bits;
}

// Every revision: revision 2 gives mono an lsp1 bit (the codebook-set switch),
// so its mono frames have one shape bit less than revision 1's; stereo layouts
// are the same in both. Revision 3 adds the high band's levels (the pb field)
// in every configuration and takes their bits from the shapes; revision 4 the
// periodic component (the pitch fields) in long and medium blocks of the
// 11.025 kHz mono layouts, 108 bits taken from the shapes there.
TEST(Config, EveryCombinationAndBlockTypeSumsToTheFixedFrameSize) {
    // The revision loop is innermost and runs 1 to 4 in order, so for each row and channel count
    // the shape budget of one revision is stored before the next revision compares against it.
    for (const Row& row : kRows) {
        for (int ch = 1; ch <= 2; ++ch)
            for (int revision = 1; revision <= 4; ++revision) {
                SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.kbpsPerChannel * ch) +
                             " kbit/s, revision " + std::to_string(revision));
                TvqHeader h = makeHeader(row.rate, ch, row.kbpsPerChannel * ch, revision);
                // Static so the values survive from one revision's iteration to the next; each
                // array is written before it is read for the same row and channel count.
                static int r1ShapeBits[3], r2ShapeBits[3], r3ShapeBits[3];
                // Only revision 4 mono at 11.025 kHz carries the pitch fields.
                const bool periodic = revision == 4 && row.rate == 11025 && ch == 1;
                TvqFrameIndex di{}, ei{};
                // Both sides must accept the header (0) before their getters report this
                // configuration.
                ASSERT_EQ(TvqInitialize(&h, &di, 1), 0);
                ASSERT_EQ(TvqEncInitialize(&h, 264, &ei, 0), 0);
                const int F = ch == 1 ? row.fMono : row.fStereo;
                EXPECT_EQ(TvqGetNumFixedBitsPerFrame(), F);
                EXPECT_EQ(TvqEncGetNumFixedBitsPerFrame(), F);
                // Frame size follows the rate: 2048 samples at 44.1 and 48 kHz, 1024 at 22.05 kHz,
                // 512 at 11.025 kHz.
                const int N = row.rate >= 44100 ? 2048 : row.rate == 22050 ? 1024 : 512;
                EXPECT_EQ(TvqGetFrameSize(), N);
                EXPECT_EQ(TvqEncGetFrameSize(), N);
                EXPECT_EQ(TvqGetNumChannels(), ch);
                EXPECT_EQ(TvqEncGetNumChannels(), ch);

                TvqConfig c, ec;
                TvqGetConfInfo(&c);
                TvqEncGetConfInfo(&ec);
                // Only the fields before the block array are compared byte for byte; the per-block
                // settings are checked through the decoder's copy.
                EXPECT_EQ(std::memcmp(&c, &ec, offsetof(TvqConfig, block)), 0);
                int32 *s0[4], *s1[4];
                TvqGetVectorInfo(s0, s1);
                EXPECT_EQ(c.channels, ch);
                // Stereo has the lsp1 bit in every revision, mono only from revision 2 on.
                EXPECT_EQ(c.lsp1Bits, ch == 2 || revision >= 2 ? 1 : 0);
                EXPECT_EQ(c.pitchCodebookCount, periodic ? 6 : 0);
                for (int bt = 0; bt < 3; ++bt) {
                    const TvqBlockConfig& b = c.block[bt];
                    // Short blocks split the frame into 8 sub-frames, medium into 2, long into 1,
                    // so with N = 2048 the short transform is 256 samples long.
                    EXPECT_EQ(b.subFrameCount, bt == 0 ? 8 : bt == 1 ? 2 : 1);
                    EXPECT_EQ(b.transformLength * b.subFrameCount, N);
                    // The table's shape counts hold only where nothing was taken from the shapes
                    // yet: revision 1, and revision 2 stereo, whose layout is unchanged.
                    if (revision == 1 || (revision == 2 && ch == 2)) {
                        EXPECT_EQ(b.shapeCount, ch == 1 ? row.vMono[bt] : row.vStereo[bt]);
                    }
                    EXPECT_EQ(b.segmentFlag, 0);
                    EXPECT_EQ(b.pitchFlag, periodic && bt > 0 ? 1 : 0);
                    EXPECT_EQ(b.pbFlag, revision >= 3 ? 1 : 0);
                    const int highBits = b.pbFlag ? ch * b.subFrameCount * (b.pbEnd - b.pbStart) * b.pbBits : 0;
                    if (revision >= 3) {
                        EXPECT_GE(b.pbEnd - b.pbStart, 1);
                        // At most 8 high-band level entries per channel fit, so a short block with
                        // 8 sub-frames may have only one such band.
                        EXPECT_LE(b.subFrameCount * (b.pbEnd - b.pbStart), 8);  // the index record's pb storage
                    }
                    // bandBounds is indexed from -1, and the entry there must be 0.
                    EXPECT_EQ(b.bandBounds[-1], 0);
                    EXPECT_EQ(frameBits(c, s0, s1, bt), F) << "block type " << bt;
                    // V = ceil(shape bits / 16); widths are (ceil, floor) of b_i.
                    const int side = frameBits(c, s0, s1, bt) - [&] {
                        int s = 0;
                        for (int i = 0; i < b.shapeCount; ++i) s += s0[bt][i] + s1[bt][i];
                        return s;
                    }();
                    const int shapeBits = F - side;
                    if (revision == 1) {
                        r1ShapeBits[bt] = shapeBits;
                    } else if (revision == 2) {
                        EXPECT_EQ(shapeBits, r1ShapeBits[bt] - (ch == 1 ? 1 : 0));
                        r2ShapeBits[bt] = shapeBits;
                    } else if (revision == 3) {
                        EXPECT_EQ(shapeBits, r2ShapeBits[bt] - highBits);
                        r3ShapeBits[bt] = shapeBits;
                    } else {
                        // The 108 bits given to the pitch fields are counted here as 9 + 3 + 6 ×
                        // 16.
                        EXPECT_EQ(shapeBits, r3ShapeBits[bt] - (b.pitchFlag ? 9 + 3 + 6 * 16 : 0));
                    }
                    // V = ceil(budget / 16): a budget of 1700 bits gives (1700 + 15) / 16 = 107
                    // vectors.
                    EXPECT_EQ(b.shapeCount, (shapeBits + 15) / 16);
                    for (int i = 0; i < b.shapeCount; ++i) {
                        // Each vector takes 15 or 16 bits, and the sums never rise with the index,
                        // so every 16-bit vector comes before the 15-bit ones.
                        EXPECT_TRUE(s0[bt][i] == 8 && (s1[bt][i] == 7 || s1[bt][i] == 8)) << i;
                        if (i > 0) {
                            EXPECT_LE(s0[bt][i] + s1[bt][i], s0[bt][i - 1] + s1[bt][i - 1]);
                        }
                    }
                }
                // The long block's update: identity for 0 side bits, F kept for others.
                int32 shapes = c.block[2].shapeCount;
                // Copies taken before the update so the zero-bit call can be shown to leave the
                // count and widths as they were.
                std::vector<int32> w0(s0[2], s0[2] + shapes), w1(s1[2], s1[2] + shapes);
                TvqUpdateVectorInfo(0, &c.block[2].shapeCount, s0[2], s1[2]);
                EXPECT_EQ(c.block[2].shapeCount, shapes);
                EXPECT_EQ(std::vector<int32>(s0[2], s0[2] + shapes), w0);
                EXPECT_EQ(std::vector<int32>(s1[2], s1[2] + shapes), w1);
                TvqConfig u = c;
                int32 u0[tvq::kMaxShapes], u1[tvq::kMaxShapes];
                // With 45 extra side bits the new widths plus 45 must fill the same shape budget:
                // a 1700-bit budget leaves 1655 bits for the updated widths.
                TvqUpdateVectorInfo(45, &u.block[2].shapeCount, u0, u1);
                int sum = 0;
                for (int i = 0; i < u.block[2].shapeCount; ++i) sum += u0[i] + u1[i];
                EXPECT_EQ(sum + 45, F - (frameBits(c, s0, s1, 2) - [&] {
                                        int s = 0;
                                        for (int i = 0; i < shapes; ++i) s += s0[2][i] + s1[2][i];
                                        return s;
                                    }()));
                // Both sides are terminated before the next configuration initialises them again.
                TvqTerminate(&di);
                TvqEncTerminate(&ei);
            }
    }
}

// Each case spoils one header field or the mode; the codes are 1 for the id, 2 for the channel
// mode, 3 for the rate, 4 for the bit rate and 5 for the mode.
TEST(Config, InvalidHeadersAndModesAreRefusedWithTheirCode) {
    struct Case {
        const char* what;
        int rate, channelMode, kbps, mode, expected;
        const char* id;
    } cases[] = {
        {"unknown id", 44100, 1, 160, 264, 1, "IVQ-SI-R1-V2"},
        {"unknown revision", 44100, 1, 160, 264, 1, "IVQ-SI-R5-V1"},
        {"lower-case id", 44100, 1, 160, 264, 1, "ivq-si-r1-v0"},
        {"channel mode 2", 44100, 2, 160, 264, 2, nullptr},
        {"channel mode -1", 44100, -1, 160, 264, 2, nullptr},
        {"8 kHz code", 8000, 0, 8, 264, 3, nullptr},
        {"32 kHz code", 32000, 1, 64, 264, 3, nullptr},
        {"mono 128 at 44.1", 44100, 0, 128, 264, 4, nullptr},
        {"stereo 100 at 44.1", 44100, 1, 100, 264, 4, nullptr},
        {"stereo 80 at 22.05", 22050, 1, 80, 264, 4, nullptr},
        {"mono 0 kbit/s", 11025, 0, 0, 264, 4, nullptr},
        {"mode 0", 44100, 1, 160, 0, 5, nullptr},
        {"mode 8", 44100, 1, 160, 8, 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The header is built valid for stereo, then only the field under test is overwritten.
        TvqHeader h = makeHeader(c.rate, 2, c.kbps);
        h.channelMode = c.channelMode;
        // 13 bytes copy a 12-character id and its terminating zero; longer ids are cut at 13
        // bytes.
        if (c.id) std::memcpy(h.headerId, c.id, 13);
        TvqFrameIndex idx{};
        EXPECT_EQ(TvqEncInitialize(&h, c.mode, &idx, 0), c.expected);
        // The decoder takes no mode, so the mode cases (code 5) are checked on the encoder alone.
        if (c.expected != 5) {
            EXPECT_EQ(TvqInitialize(&h, &idx, 1), c.expected);
        }
    }
    // Every mode the plug-in uses is accepted, with either variant's id.
    for (int mode : {4, 16, 32, 264})
        for (int variant : {0, 1}) {
            TvqHeader h = makeHeader(22050, 2, 40);
            // Replaces the header's id with the one for this variant, so both variants pass
            // through initialisation.
            ASSERT_EQ(TvqGetVersionID(variant, h.headerId), 0);
            TvqFrameIndex idx{};
            EXPECT_EQ(TvqEncInitialize(&h, mode, &idx, 0), 0) << mode;
            EXPECT_EQ(TvqInitialize(&h, &idx, 1), 0);
            TvqTerminate(&idx);
        }
}

// After a refused header the getters must still report the earlier 22.05 kHz mono 24 kbit/s
// configuration: 1024 samples and 1114 bits, as in its table row.
TEST(Config, FailedInitialisationKeepsTheCurrentConfiguration) {
    TvqHeader good = makeHeader(22050, 1, 24), bad = makeHeader(44100, 1, 128);
    TvqFrameIndex idx{};
    ASSERT_EQ(TvqInitialize(&good, &idx, 1), 0);
    EXPECT_NE(TvqInitialize(&bad, &idx, 1), 0);
    EXPECT_EQ(TvqGetFrameSize(), 1024);
    EXPECT_EQ(TvqGetNumFixedBitsPerFrame(), 1114);
    TvqTerminate(&idx);
}

TEST(Ids, VersionIdsAndTheirRecognition) {
    // Filled with 'x' so a successful call must write its own terminator for EXPECT_STREQ, and a
    // refused call can be seen to leave the buffer alone.
    char id[16];
    std::memset(id, 'x', sizeof id);
    // The encoder writes revision 4.
    ASSERT_EQ(TvqGetVersionID(0, id), 0);
    EXPECT_STREQ(id, "IVQ-SI-R4-V0");
    ASSERT_EQ(TvqGetVersionID(1, id), 0);
    EXPECT_STREQ(id, "IVQ-SI-R4-V1");
    std::memset(id, 'x', sizeof id);
    // Variants other than 0 and 1 return -1 without touching the buffer.
    EXPECT_EQ(TvqGetVersionID(2, id), -1);
    EXPECT_EQ(TvqGetVersionID(-1, id), -1);
    EXPECT_EQ(id[0], 'x');

    // Every revision is recognised; the result is the variant.
    const struct {
        const char* id;
        int variant, revision;
    } known[] = {
        {"IVQ-SI-R1-V0", 0, 1}, {"IVQ-SI-R1-V1", 1, 1}, {"IVQ-SI-R2-V0", 0, 2},
        {"IVQ-SI-R2-V1", 1, 2}, {"IVQ-SI-R3-V0", 0, 3}, {"IVQ-SI-R3-V1", 1, 3},
        {"IVQ-SI-R4-V0", 0, 4}, {"IVQ-SI-R4-V1", 1, 4}, {"IVQ-SI-R2-V1extra", 1, 2},  // only 12 characters count
    };
    // TvqCheckVersion returns the variant and revisionOf the revision; for the ids after this loop
    // they return -1 and 0.
    for (const auto& k : known) {
        EXPECT_EQ(TvqCheckVersion(k.id), k.variant) << k.id;
        EXPECT_EQ(tvq::revisionOf(k.id), k.revision) << k.id;
    }
    for (const char* miss : {"IVQ-SI-R1-V2", "ivq-si-r1-v0", "IVQ-SI-R5-V0", "IVQ-SI-R4-V2", "ivq-si-r2-v0",
                             "IVQ-SI-R1-V", "", "TWIN97012000"}) {
        EXPECT_EQ(TvqCheckVersion(miss), -1) << miss;
        EXPECT_EQ(tvq::revisionOf(miss), 0) << miss;
    }
    EXPECT_EQ(TvqCheckVersion(nullptr), -1);
}

// Types 0 to 8 are long blocks with every pair of slopes (N, N/2, N/8), 9 to 12 medium blocks with
// medium or short slopes, and 13 the short block.
TEST(WindowTypes, BlockTypesAndSlopes) {
    const int N = 2048;
    struct Case {
        int w, bt, left, right;
    } cases[] = {
        {0, 2, N, N},          {1, 2, N, N / 2},      {2, 2, N, N / 8},      {3, 2, N / 2, N},
        {4, 2, N / 2, N / 2},  {5, 2, N / 2, N / 8},  {6, 2, N / 8, N},      {7, 2, N / 8, N / 2},
        {8, 2, N / 8, N / 8},  {9, 1, N / 2, N / 2},  {10, 1, N / 2, N / 8}, {11, 1, N / 8, N / 2},
        {12, 1, N / 8, N / 8}, {13, 0, N / 8, N / 8},
    };
    for (const Case& c : cases) {
        int32 bt = -1;
        ASSERT_EQ(TvqWtypeToBtype(c.w, &bt), 0) << c.w;
        EXPECT_EQ(bt, c.bt) << c.w;
        int l, r;
        tvq::slopesOf(c.w, N, &l, &r);
        EXPECT_EQ(l, c.left) << c.w;
        EXPECT_EQ(r, c.right) << c.w;
    }
    // Types outside 0 to 13 return non-zero.
    for (int w : {14, 15, 16, -1}) {
        int32 bt = 7;
        EXPECT_NE(TvqWtypeToBtype(w, &bt), 0) << w;
    }
    // The encoder's choice: the shorter type sets the slope at each boundary.
    EXPECT_EQ(tvq::windowTypeFor(2, 2, 2), 0);
    EXPECT_EQ(tvq::windowTypeFor(0, 2, 1), 7);
    EXPECT_EQ(tvq::windowTypeFor(2, 1, 0), 10);
    EXPECT_EQ(tvq::windowTypeFor(0, 1, 2), 11);
    EXPECT_EQ(tvq::windowTypeFor(1, 0, 2), 13);
}

// The shapes' placement is a permutation of the block's positions for every
// vector count. Revisions 1-3 and mono keep the plain interleave; in revision
// 4's stereo layouts a count that is a multiple of a bin's C * S positions
// turns each vector through every channel and sub-frame (otherwise half the
// vectors would code one channel alone), and other counts keep the plain one.
TEST(Layout, ShapePlacementIsAPermutationAndMixesTheChannels) {
    // Counts cases where the turned placement applies, so the final check shows the tests reach
    // it.
    int turned = 0;
    for (const Row& row : kRows)
        for (int ch = 1; ch <= 2; ++ch)
            for (int revision : {3, 4}) {
                // buildLayout takes the rate as a code: 48, 44, 22 or 11.
                const int code = row.rate == 48000 ? 48 : row.rate == 44100 ? 44 : row.rate / 1000;
                tvq::Layout l;
                ASSERT_TRUE(tvq::buildLayout(code, ch, row.kbpsPerChannel * ch, l, revision));
                // M is the number of coded positions per sub-frame set across the channels; every
                // one must be hit exactly once.
                const int M = ch * l.codedBins;
                for (int bt = 0; bt < 3; ++bt) {
                    const int S = l.block[bt].subFrames, slots = ch * S, V0 = l.block[bt].shapes;
                    // The layout's count, its neighbours and the nearest multiple of a bin's positions.
                    for (int V : {V0 - 1, V0, V0 + 1, V0 / slots * slots}) {
                        SCOPED_TRACE(std::to_string(row.rate) + " Hz " + std::to_string(ch) + " ch " +
                                     std::to_string(row.kbpsPerChannel * ch) + " kbit/s revision " +
                                     std::to_string(revision) + " block " + std::to_string(bt) + " V " +
                                     std::to_string(V));
                        const bool turns = revision == 4 && ch == 2 && V % slots == 0;
                        turned += turns;
                        std::vector<int> hits(M);
                        for (int v = 0; v < V; ++v) {
                            // vectorDim gives vector v's length when M positions are shared among
                            // V vectors.
                            const int d = tvq::vectorDim(M, V, v);
                            std::vector<int> seen(slots);
                            for (int t = 0; t < d; ++t) {
                                const tvq::Place pl = tvq::shapePlace(revision, ch, S, V, v, t);
                                ASSERT_TRUE(pl.bin >= 0 && pl.bin < l.block[bt].binsPerSub && pl.sub >= 0 &&
                                            pl.sub < S && pl.channel >= 0 && pl.channel < ch);
                                // Flattens bin, channel and sub-frame into one position index.
                                ++hits[(pl.bin * ch + pl.channel) * S + pl.sub];
                                ++seen[pl.channel * S + pl.sub];
                                if (!turns) {
                                    // The plain interleave puts coordinate t of vector v at
                                    // position v + t × V.
                                    const tvq::Place plain = tvq::placeOf(v + t * V, ch, S);
                                    ASSERT_TRUE(pl.bin == plain.bin && pl.channel == plain.channel &&
                                                pl.sub == plain.sub);
                                }
                            }
                            if (turns) {
                                const int distinct =
                                    std::count_if(seen.begin(), seen.end(), [](int n) { return n > 0; });
                                // A turned vector visits min(d, slots) distinct channel and
                                // sub-frame slots, so it repeats none until it has used all of
                                // them.
                                ASSERT_EQ(distinct, std::min(d, slots)) << "vector " << v;
                            }
                            // A count that is not a multiple of 2S leaves a channel's half of the
                            // slots within S + 1 coordinates.
                            if (revision == 4 && ch == 2 && d > S) {
                                const auto used = [](int n) { return n > 0; };
                                const int inFirst = std::count_if(seen.begin(), seen.begin() + S, used);
                                const int inSecond = std::count_if(seen.begin() + S, seen.end(), used);
                                ASSERT_TRUE(inFirst > 0 && inSecond > 0) << "vector " << v << " stays in one channel";
                            }
                        }
                        // Each position hit exactly once makes the placement a permutation.
                        for (int p = 0; p < M; ++p) ASSERT_EQ(hits[p], 1) << "position " << p;
                    }
                }
            }
    // At least one combination must have used the turned placement.
    EXPECT_GT(turned, 0);
}

}  // namespace

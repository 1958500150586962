// Decoder robustness: recovery after skipped frames, the null block, both
// header variants, index storage ownership and out-of-range index values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tvq/quality.h"

namespace {

using namespace tvq::quality;

struct Stream {
    RoundTrip rt;
    TvqHeader header;
};

Stream encodeMusic(int frames) {
    Stream s;
    const Signal music = musicLike(44100, 2, frames * 2048 / 44100.0, 9);
    s.rt = roundTrip(music, 160, 264);
    s.header = makeHeader(44100, 2, 160);
    return s;
}

// Decodes the stream, leaving out the frames in [skipFrom, skipTo).
std::vector<std::vector<float>> decode(const Stream& s, TvqHeader header, int skipFrom, int skipTo) {
    TvqFrameIndex idx{};
    EXPECT_EQ(TvqInitialize(&header, &idx, 1), 0);
    TvqConfig cf;
    TvqGetConfInfo(&cf);
    int32 *s0[4], *s1[4];
    TvqGetVectorInfo(s0, s1);
    const int n = TvqGetFrameSize() * TvqGetNumChannels(), F = TvqGetNumFixedBitsPerFrame();
    std::vector<std::vector<float>> out;
    size_t pos = 0;
    for (int f = 0; f < s.rt.framesCoded; ++f) {
        if (f >= skipFrom && f < skipTo) {
            pos += F;
            out.emplace_back();
            continue;
        }
        EXPECT_EQ(unpackFrame(s.rt.stream, pos, idx, cf, s0, s1), F);
        out.emplace_back(n);
        TvqDecodeFrame(&idx, out.back().data());
    }
    TvqTerminate(&idx);
    return out;
}

TEST(Robustness, DecodingAfterSkippedFramesBecomesIdenticalWithin17Frames) {
    const Stream s = encodeMusic(45);
    ASSERT_TRUE(s.rt.ok);
    const auto ref = decode(s, s.header, -1, -1);
    for (int skipFrom : {5, 18}) {
        const int skipTo = skipFrom + 4;
        const auto got = decode(s, s.header, skipFrom, skipTo);
        int lastDifferent = -1;
        for (int f = skipTo; f < static_cast<int>(ref.size()); ++f)
            if (got[f] != ref[f]) lastDifferent = f;
        EXPECT_LE(lastDifferent, skipTo + 16) << "skip from " << skipFrom;
        EXPECT_GE(lastDifferent, skipTo) << "the skip must be audible at first";
    }
}

TEST(Robustness, BothVariantsDecodeIdentically) {
    const Stream s = encodeMusic(8);
    TvqHeader v0 = s.header;
    ASSERT_EQ(TvqGetVersionID(0, v0.headerId), 0);
    ASSERT_STRNE(v0.headerId, s.header.headerId);
    EXPECT_EQ(decode(s, s.header, -1, -1), decode(s, v0, -1, -1));
}

TEST(Robustness, NullBlockContinuesTheOverlapLikeASilentBlock) {
    const Stream s = encodeMusic(8);
    auto run = [&](bool nullBlock) {
        TvqHeader h = s.header;
        TvqFrameIndex idx{};
        EXPECT_EQ(TvqInitialize(&h, &idx, 1), 0);
        TvqConfig cf;
        TvqGetConfInfo(&cf);
        int32 *s0[4], *s1[4];
        TvqGetVectorInfo(s0, s1);
        const int n = TvqGetFrameSize() * TvqGetNumChannels();
        std::vector<float> out(n);
        size_t pos = 0;
        for (int f = 0; f < 5; ++f) {
            unpackFrame(s.rt.stream, pos, idx, cf, s0, s1);
            TvqDecodeFrame(&idx, out.data());
        }
        if (nullBlock) {
            idx.windowType = 15;
        } else {
            idx.windowType = 0;
            for (int ch = 0; ch < 2; ++ch) idx.power[(cf.block[2].subPowerCount + 1) * ch] = 0;
        }
        TvqDecodeFrame(&idx, out.data());
        TvqTerminate(&idx);
        return out;
    };
    const std::vector<float> a = run(true), b = run(false);
    EXPECT_EQ(a, b);
    double energy = 0.0;
    for (float v : a) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 0.0);  // the stored overlap tail is played out
}

TEST(Robustness, EachIndexRecordKeepsItsOwnStorage) {
    TvqHeader h = makeHeader(11025, 1, 8);
    TvqFrameIndex a{}, b{};
    ASSERT_EQ(TvqInitialize(&h, &a, 1), 0);
    const TvqFrameIndex before = a;
    ASSERT_EQ(TvqEncInitialize(&h, 4, &b, 0), 0);
    ASSERT_EQ(TvqInitialize(&h, &b, 1), 0);
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
    EXPECT_NE(a.shape, b.shape);
    EXPECT_NE(a.lsp[0], b.lsp[0]);
    TvqTerminate(&a);
    TvqTerminate(&b);
}

// A decoder instance keeps its configuration and decoding state whatever
// other instances and the library-wide decoder do in between: its output is
// the library-wide decoder's output for the same stream alone.
TEST(Robustness, DecoderInstancesAreIndependent) {
    const Stream s = encodeMusic(12);
    ASSERT_TRUE(s.rt.ok);
    const auto ref = decode(s, s.header, -1, -1);

    TvqDecoderInstance* mine = TvqDecCreate();
    TvqDecoderInstance* other = TvqDecCreate();
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(other, nullptr);
    TvqHeader header = s.header, small = makeHeader(11025, 1, 8);
    TvqFrameIndex idx{}, otherIdx{}, libIdx{};
    ASSERT_EQ(TvqDecInitialize(mine, &header, &idx, 1), 0);
    TvqConfig cf;
    TvqDecGetConfInfo(mine, &cf);
    int32 *s0[4], *s1[4];
    TvqDecGetVectorInfo(mine, s0, s1);
    const int n = TvqDecGetFrameSize(mine) * TvqDecGetNumChannels(mine), F = TvqDecGetNumFixedBitsPerFrame(mine);
    std::vector<float> scratch(4096);
    size_t pos = 0;
    for (int f = 0; f < s.rt.framesCoded; ++f) {
        ASSERT_EQ(unpackFrame(s.rt.stream, pos, idx, cf, s0, s1), F);
        std::vector<float> out(n);
        TvqDecDecodeFrame(mine, &idx, out.data());
        EXPECT_TRUE(out == ref[size_t(f)]) << "frame " << f;
        // Between frames: another instance and the library-wide decoder are
        // set up for another stream and decode.
        ASSERT_EQ(TvqDecInitialize(other, &small, &otherIdx, 1), 0);
        TvqDecDecodeFrame(other, &otherIdx, scratch.data());
        ASSERT_EQ(TvqInitialize(&small, &libIdx, 1), 0);
        TvqDecodeFrame(&libIdx, scratch.data());
        // The test's frame unpacker asks the library-wide decoder for the
        // long-block widths: set it back up for this stream (fresh state).
        ASSERT_EQ(TvqInitialize(&header, &libIdx, 1), 0);
    }
    EXPECT_EQ(TvqDecGetFrameSize(mine), 2048);
    EXPECT_EQ(TvqDecGetFrameSize(other), 512);
    TvqTerminate(&idx);
    TvqTerminate(&otherIdx);
    TvqTerminate(&libIdx);
    TvqDecDestroy(mine);
    TvqDecDestroy(other);
}

// 11.025 kHz mono 8 has every optional part of revision 4 (the noise set,
// the high band, the periodic component); stereo 16 the M/S matrix.
TEST(Robustness, OutOfRangeIndexValuesDecodeSafely) {
    for (int kbps : {8, 16}) {
        TvqHeader h = makeHeader(11025, kbps / 8, kbps);
        TvqFrameIndex idx{};
        ASSERT_EQ(TvqInitialize(&h, &idx, 1), 0);
        const int n = TvqGetFrameSize() * TvqGetNumChannels();
        std::vector<float> out(n);
        for (int w : {0, 9, 13, 14, 99, -5}) {
            idx.windowType = w;
            idx.blockType = 77;
            for (int i = 0; i < 2 * 50; ++i) idx.shape[i] = (i % 2) ? -1 : 0x7FFFFFFF;
            for (int i = 0; i < 18; ++i) idx.power[i] = i % 2 ? 255 : -3;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 14; ++i) idx.lsp[ch][i] = 1000 - i * 300;
            for (int i = 0; i < 16; ++i) idx.fwAr[i] = 5, idx.fwShort[i] = -9;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 8; ++i) idx.pb[ch][i] = i % 2 ? -1 : 0x7FFFFFFF;  // the high band's levels
            // The periodic component (mono): every fundamental and gain index
            // and out-of-range vectors.
            for (int i = 0; i < 2 * tvq::kMaxPitchVectors; ++i) idx.pitchCodebook[i] = i % 2 ? -1 : 0x7FFFFFFF;
            for (int q : {-1, 0x7FFFFFFF, 1, 511, 512, 0}) {
                idx.pitchIndex[0] = q;
                idx.pitchGain[0] = q;
                TvqDecodeFrame(&idx, out.data());
                for (float v : out) ASSERT_TRUE(std::isfinite(v)) << w << " " << q;
            }
        }
        TvqTerminate(&idx);
    }
}

}  // namespace

// The frame coder with the real codec: index records filled by the encoder
// are packed, read back bit for bit, and every frame is exactly the codec's
// fixed size, for each block type the encoder chooses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "testing/testing.h"
#include "tvq/tvq.h"
#include "vqfplugin/frame_coder.h"
#include "vqfplugin/header.h"

using namespace harmel;

namespace {

// The fields of one frame that the configuration says are present.
std::vector<int32> fields(const TvqFrameIndex& x, const TvqConfig& c) {
    // The block type of the frame selects the block configuration, so the count of each field
    // depends on which kind of block the encoder chose.
    const TvqBlockConfig& b = c.block[x.blockType];
    std::vector<int32> v{x.windowType, x.blockType};
    // Two shape indices per shapeCount; the fields after it are sized per channel and per
    // sub-frame.
    v.insert(v.end(), x.shape, x.shape + 2 * b.shapeCount);
    v.insert(v.end(), x.fwShort, x.fwShort + c.channels * b.subFrameCount * b.fwShortCount);
    v.insert(v.end(), x.fwAr, x.fwAr + c.channels * b.subFrameCount);
    v.insert(v.end(), x.power, x.power + c.channels * (b.subPowerCount + 1));
    // Each channel has 2 + lsp2Count line-spectrum indices.
    for (int ch = 0; ch < c.channels; ++ch) v.insert(v.end(), x.lsp[ch], x.lsp[ch] + 2 + c.lsp2Count);
    if (b.pbFlag)  // the high band's levels
        for (int ch = 0; ch < c.channels; ++ch)
            v.insert(v.end(), x.pb[ch], x.pb[ch] + b.subFrameCount * (b.pbEnd - b.pbStart));
    if (b.pitchFlag) {  // the periodic component
        v.insert(v.end(), x.pitchCodebook, x.pitchCodebook + 2 * c.pitchCodebookCount);
        v.insert(v.end(), x.pitchIndex, x.pitchIndex + c.channels);
        v.insert(v.end(), x.pitchGain, x.pitchGain + c.channels);
    }
    // Only the present entries are collected, so whatever is left in unused array tails cannot
    // affect the comparison.
    return v;
}

TEST(CodecFramesTest, EncoderFramesPackAndUnpackExactly) {
    testing_support::TempDir dir;
    const struct {
        int32 rateCode, hz, channels, kbps;
    } cases[] = {{44, 44100, 2, 128}, {22, 22050, 1, 24}, {11, 11025, 2, 16}, {11, 11025, 1, 8}};
    for (const auto& c : cases) {
        TvqHeader h{};
        // Bit rates above 96 kbit/s request version 1 and the others version 0.
        ASSERT_EQ(TvqGetVersionID(c.kbps > 96 ? 1 : 0, h.headerId), 0);
        h.channelMode = c.channels - 1;
        h.bitRate = c.kbps;
        h.samplingRate = c.rateCode;
        TvqFrameIndex enc{};
        ASSERT_EQ(TvqEncInitialize(&h, 264, &enc, 0), 0);
        CBitFilePool pool;
        CFrameCoder writer(pool);
        ASSERT_TRUE(writer.PrepareEncoding());
        // `n` is the count of samples per channel in a frame, `k` the channel count, and `fixed`
        // the bits every frame takes.
        const int n = TvqEncGetFrameSize(), k = TvqEncGetNumChannels();
        const int fixed = TvqEncGetNumFixedBitsPerFrame();

        // Quiet tone, then clicks (short blocks), then noise.
        const int frames = 12;
        auto noise = testing_support::noise(static_cast<std::uint32_t>(n * frames), 1, 8000.0);
        std::vector<std::vector<int32>> written;
        const std::string path = dir.file("f.vqf");
        CBitFile* out = pool.OpenBitFile(path, "wb");
        ASSERT_NE(out, nullptr);
        auto container = composeHeaderContainer(h, dir.file("none"));
        writer.WriteContainer(out, *container);
        std::vector<float> in(static_cast<std::size_t>(k) * n);
        std::set<int> blockTypes;
        int periodic = 0;  // frames with the periodic component
        for (int f = 0; f < frames; ++f) {
            for (int ch = 0; ch < k; ++ch)
                for (int i = 0; i < n; ++i) {
                    const int t = f * n + i;
                    // Frames 0 to 3 are a sine, frames 4 to 7 are clicks every n/4 samples (for n
                    // = 1024, at i = 0, 256, 512 and 768), and frames 8 to 11 are noise. The input
                    // is laid out per channel, with channel ch starting at ch*n.
                    float v = f < 4 ? 3000.0f * std::sin(0.05f * t + ch)
                                    : (f < 8 ? (i % (n / 4) == 0 ? 30000.0f : 0.0f) : float(noise[t]));
                    in[static_cast<std::size_t>(ch) * n + i] = v;
                }
            TvqEncodeFrame(in.data(), &enc);
            blockTypes.insert(enc.blockType);
            // The bool adds 0 or 1; a frame counts only if its block carries pitch and the first
            // channel's pitch index is nonzero.
            periodic += writer.config().block[enc.blockType].pitchFlag && enc.pitchIndex[0] != 0;
            // The fields are recorded with the writer's configuration before WriteFrame packs
            // them.
            written.push_back(fields(enc, writer.config()));
            writer.WriteFrame(&enc, out);
        }
        pool.CloseBitFile(out);
        const auto bytes = testing_support::readFile(path);
        // Frames are packed bit after bit with only the final byte padded. For example, 12 frames
        // of 3715 bits make 44580 bits, which round up to 5573 bytes.
        EXPECT_EQ(bytes.size(), 20 + container->getSize() + (static_cast<std::size_t>(fixed) * frames + 7) / 8) << c.hz;

        CFrameCoder reader(pool);
        CBitFile* r = pool.OpenBitFile(path, "rb");
        auto back = reader.ReadContainer(r);
        ASSERT_NE(back, nullptr);
        // The header is rebuilt from the container read back, so the decoder and PrepareDecoding
        // see exactly what the file holds, not the encoder's header.
        auto manager = CHeaderManager::Create(*back);
        ASSERT_NE(manager, nullptr);
        TvqHeader rh{};
        ASSERT_TRUE(fillHeaderFromManager(*manager, rh));
        TvqFrameIndex dec{};
        ASSERT_EQ(TvqInitialize(&rh, &dec, 1), 0);
        ASSERT_TRUE(reader.PrepareDecoding(rh));
        for (int f = 0; f < frames; ++f) {
            ASSERT_TRUE(reader.ReadFrame(&dec, r)) << c.hz << " frame " << f;
            // The comparison uses the reader's own configuration, so the reader must derive the
            // same field layout from the header as the writer did.
            EXPECT_EQ(fields(dec, reader.config()), written[f]) << c.hz << " frame " << f;
        }
        // Once the 12 frames are read, a further ReadFrame reports failure instead of returning a
        // frame.
        EXPECT_FALSE(reader.ReadFrame(&dec, r));
        pool.CloseBitFile(r);
        EXPECT_GE(blockTypes.size(), 2u) << c.hz;  // long blocks and at least one other kind
        // Only the 11025 Hz mono case is required to have produced the periodic component.
        if (c.hz == 11025 && c.channels == 1) {
            EXPECT_GT(periodic, 0);
        }
    }
}

}  // namespace

/*
 * Reads and writes the container header and the fixed-size frames of a bit stream through a
 * CBitFile, using the codec configuration that calls_ supplies. PrepareDecoding or PrepareEncoding
 * must run first. They fill config_ and bits_, the shape bit widths per block type, and check them
 * with configUsable. ReadFrame and WriteFrame take every field width and loop count from those
 * two. ReadContainer records frameAreaBit_, the bit where frames start, and SeekFrame jumps from
 * there in steps of the fixed frame size. ReadFrame and WriteFrame walk the same field order, so a
 * change to one needs the same change in the other.
 */
#include "vqfplugin/frame_coder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace harmel {

namespace {

// Each channel's segment switches are split into this many groups. Each group has its own one-bit
// presence flag.
constexpr int kGroups = 18;  // segment groups per channel
constexpr int kIntensityBits = 6;

bool widthOk(int32 w) { return w >= 0 && w <= 32; }

}  // namespace

CFrameCoder::CFrameCoder(CBitFilePool& pool, const TvqCoderCalls& calls) : pool_(pool), calls_(calls) {}

// Reads the header id and rejects it if checkVersion answers -1. Then it reads a 32-bit length and
// that many bytes into a container named by the id, and expects the four characters "DATA". Any
// short read returns null.
std::unique_ptr<CChunkChunk> CFrameCoder::ReadContainer(CBitFile* file) {
    if (!file) return nullptr;
    char id[TVQ_HEADER_ID_LEN + 1];
    file->ReadChars(id, TVQ_HEADER_ID_LEN);
    versionIndex_ = calls_.checkVersion(id);
    if (versionIndex_ == -1) return nullptr;
    std::uint32_t length = 0;
    if (file->ReadBits(32, &length) == 0) return nullptr;
    // The data grows as bytes arrive, so a length larger than the file costs
    // no more than the file itself.
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t byte = 0;
        if (file->ReadBits(8, &byte) != 8) return nullptr;
        data.push_back(static_cast<std::uint8_t>(byte));
    }
    auto container = std::make_unique<CChunkChunk>(std::string(id));
    container->Append(data);
    char tag[5];
    if (file->ReadChars(tag, 4) != 4 || std::memcmp(tag, "DATA", 4) != 0) return nullptr;
    // SeekFrame counts frame positions from this bit, so it must be set before any seek.
    frameAreaBit_ = file->bitPosition();
    return container;
}

// Writes the same layout that ReadContainer reads: the name characters, the size as 32 bits, the
// data bytes, then "DATA".
void CFrameCoder::WriteContainer(CBitFile* file, const CChunkChunk& container) {
    for (char c : container.GetName()) file->WriteBits(static_cast<std::uint8_t>(c), 8);
    file->WriteBits(static_cast<std::int32_t>(container.getSize()), 32);
    for (std::uint8_t b : container.getData()) file->WriteBits(b, 8);
    for (char c : std::string("DATA")) file->WriteBits(static_cast<std::uint8_t>(c), 8);
}

// Accepts one or two channels, field widths from 0 to 32 and non-negative counts. Shape tables
// must exist for every block type with shapes, and for row 3 when there are pitch codebooks.
// pbStart must not exceed pbEnd, and segment blocks with intensity bands must have band bounds.
bool CFrameCoder::configUsable() const {
    const TvqConfig& c = config_;
    if (c.channels < 1 || c.channels > 2) return false;
    for (int32 w : {c.windowTypeBits, c.lsp0Bits, c.lsp1Bits, c.lsp2Bits, c.fwArBits, c.firstPowerBits, c.subPowerBits,
                    c.pitchIndexBits, c.pitchGainBits})
        if (!widthOk(w)) return false;
    if (c.lsp2Count < 0 || c.pitchCodebookCount < 0) return false;
    if (c.pitchCodebookCount > 0 && (!bits_.shape0Bits[3] || !bits_.shape1Bits[3])) return false;
    for (int bt = 0; bt < 3; ++bt) {
        const TvqBlockConfig& b = c.block[bt];
        if (b.subFrameCount < 0 || b.shapeCount < 0 || b.fwShortCount < 0 || b.subPowerCount < 0) return false;
        if (!widthOk(b.fwShortBits) || !widthOk(b.pbBits)) return false;
        if (b.shapeCount > 0 && (!bits_.shape0Bits[bt] || !bits_.shape1Bits[bt])) return false;
        if (b.pbFlag && (b.pbStart < 0 || b.pbEnd < b.pbStart)) return false;
        if (b.segmentFlag &&
            (b.segmentLength < 0 || b.intensityBandCount < 0 || (b.intensityBandCount > 0 && !b.bandBounds)))
            return false;
    }
    return true;
}

bool CFrameCoder::PrepareDecoding(const TvqHeader& header, TvqDecoderInstance* decoder) {
    decoder_ = decoder;
    // The header id is a fixed-length field, so it is copied into a zero-filled buffer to give
    // checkVersion a terminated string.
    char id[TVQ_HEADER_ID_LEN + 1] = {};
    std::memcpy(id, header.headerId, TVQ_HEADER_ID_LEN);
    versionIndex_ = calls_.checkVersion(id);
    if (versionIndex_ == -1) return false;
    // Both records are zeroed before the calls fill them, so any field a call leaves alone reads
    // as 0 and passes as an empty count or width.
    config_ = TvqConfig{};
    bits_ = TvqVectorBits{};
    calls_.getConfInfo(decoder_, &config_);
    calls_.getVectorInfo(decoder_, bits_.shape0Bits, bits_.shape1Bits);
    frameCount_ = 0;
    return configUsable();
}

bool CFrameCoder::PrepareEncoding() {
    config_ = TvqConfig{};
    bits_ = TvqVectorBits{};
    calls_.encGetConfInfo(&config_);
    calls_.encGetVectorInfo(bits_.shape0Bits, bits_.shape1Bits);
    return configUsable();
}

int CFrameCoder::SeekFrame(CBitFile* file, std::uint32_t frame) {
    // Example: with frameAreaBit_ 800 and 1000 bits per frame, frame 3 lies at bit 3800. From bit
    // 1800, the relative seek is +2000.
    const std::int64_t target = frameAreaBit_ + static_cast<std::int64_t>(frame) * calls_.fixedBitsPerFrame(decoder_);
    const int r = file->SeekBits(target - file->bitPosition());
    // Frame numbers above the int range are clamped for frameCount_.
    frameCount_ = static_cast<int>(std::min<std::uint32_t>(frame, 0x7FFFFFFF));
    return r;
}

// Returns true only when the bits read add up to exactly the codec's fixed frame size. A read cut
// short by the end of the file therefore fails.
bool CFrameCoder::ReadFrame(TvqFrameIndex* index, CBitFile* file) {
    if (!index || !file) return false;
    long long total = 0;
    auto get = [&](int width) -> int32 {
        std::uint32_t v = 0;
        total += file->ReadBits(width, &v);
        return static_cast<int32>(v);
    };
    const int channels = config_.channels;

    // 1-2: window type; a null frame of a later format revision is skipped.
    std::uint32_t wt = 0;
    const int wtBits = file->ReadBits(config_.windowTypeBits, &wt);
    total += wtBits;
    // A later format revision marks a null frame with window type 15. The rest of it is skipped by
    // seeking the fixed frame size minus the bits already read. frameCount_ is not advanced on
    // this path.
    if (versionIndex_ > 0 && wt == 15) {
        index->windowType = 15;
        return file->SeekBits(static_cast<std::int64_t>(calls_.fixedBitsPerFrame(decoder_)) - wtBits) == 0;
    }
    index->windowType = static_cast<int32>(wt);

    // 3: block type.
    int32 bt = 0;
    // Only block types 0 to 2 index config_.block. Any other mapping ends the read.
    if (calls_.wtypeToBtype(index->windowType, &bt) != 0 || bt < 0 || bt > 2) return false;
    index->blockType = bt;
    TvqBlockConfig* sub = &config_.block[bt];

    // 4: segment switches, band flags and intensities.
    int32 sideBits = 0;
    if (sub->segmentFlag) {
        // g is the number of switches per group. Example: a segment length of 36 gives g = 2 and
        // 36 switches, and a length of 40 also gives g = 2, leaving 4 switches unused.
        const int g = sub->segmentLength / kGroups;
        const int switches = g * kGroups;
        int present = 0, intensities = 0;
        for (int ch = 0; ch < channels; ++ch) {
            int32* sw = index->segmentSwitch[ch];
            for (int k = 0; k < kGroups; ++k) {
                const bool on = get(1) != 0;
                present += on ? 1 : 0;
                // A group whose flag is 0 carries no switch bits, and its switches are stored as
                // 0.
                for (int j = 0; j < g; ++j) sw[k * g + j] = on ? get(1) : 0;
            }
        }
        for (int ch = 0; ch < channels; ++ch) {
            const int32* sw = index->segmentSwitch[ch];
            int next = 0;
            for (int b = 0; b < sub->intensityBandCount; ++b) {
                // A band covers a span of switches equal to its bound difference divided by 8. The
                // band is flagged when any switch in that span is on, and only flagged bands carry
                // a 6-bit intensity.
                int w = (sub->bandBounds[b] - sub->bandBounds[b - 1]) / 8;
                int32 flag = 0;
                for (int j = 0; j < w && next < switches; ++j, ++next) flag |= sw[next];
                index->bandFlag[ch][b] = flag ? 1 : 0;
                if (flag) {
                    index->intensity[ch][b] = get(kIntensityBits);
                    ++intensities;
                }
            }
        }
        // Example: two channels, 5 present groups, g = 2 and 3 intensities give 18*2 + 2*5 + 6*3 =
        // 64 side bits.
        sideBits = kGroups * channels + g * present + kIntensityBits * intensities;
    }

    // 5: the long block's shapes may depend on the side information.
    if (bt == 2) {
        // Changes config_.block[2].shapeCount and the long block's shape widths to fit the side
        // bits. It must run after the side information and before the shapes, and its result is
        // checked again because it bypasses configUsable.
        calls_.updateVectorInfo(decoder_, sideBits, &sub->shapeCount, bits_.shape0Bits[2], bits_.shape1Bits[2]);
        if (sub->shapeCount < 0 || (sub->shapeCount > 0 && (!bits_.shape0Bits[2] || !bits_.shape1Bits[2])))
            return false;
    }

    // 6: shapes.
    const int shapes = sub->shapeCount;
    for (int i = 0; i < shapes; ++i) {
        // All of a frame's table 0 shapes are stored first, then its table 1 shapes, although the
        // stream interleaves them.
        index->shape[i] = get(bits_.shape0Bits[bt][i]);
        index->shape[shapes + i] = get(bits_.shape1Bits[bt][i]);
    }
    // 7-8: forward short, forward AR.
    const int sfc = sub->subFrameCount;
    for (int ch = 0; ch < channels; ++ch)
        for (int sf = 0; sf < sfc; ++sf)
            for (int k = 0; k < sub->fwShortCount; ++k)
                index->fwShort[(ch * sfc + sf) * sub->fwShortCount + k] = get(sub->fwShortBits);
    for (int ch = 0; ch < channels; ++ch)
        for (int sf = 0; sf < sfc; ++sf) index->fwAr[ch * sfc + sf] = get(config_.fwArBits);
    // 9: power.
    const int spc = sub->subPowerCount;
    for (int ch = 0; ch < channels; ++ch) {
        // Each channel holds one first power and spc sub powers. Example: with spc 4, channel 1
        // starts at index 5.
        int32* p = index->power + (spc + 1) * ch;
        p[0] = get(config_.firstPowerBits);
        for (int j = 0; j < spc; ++j) p[1 + j] = get(config_.subPowerBits);
    }
    // 10: LSP.
    for (int ch = 0; ch < channels; ++ch) {
        int32* l = index->lsp[ch];
        l[0] = get(config_.lsp0Bits);
        l[1] = get(config_.lsp1Bits);
        for (int j = 0; j < config_.lsp2Count; ++j) l[2 + j] = get(config_.lsp2Bits);
    }
    // 11: pitch.
    if (sub->pitchFlag) {
        const int n = config_.pitchCodebookCount;
        for (int i = 0; i < n; ++i) {
            // Pitch codebooks use row 3 of the shape width tables, which configUsable requires
            // whenever pitch codebooks exist.
            index->pitchCodebook[i] = get(bits_.shape0Bits[3][i]);
            index->pitchCodebook[n + i] = get(bits_.shape1Bits[3][i]);
        }
        for (int ch = 0; ch < channels; ++ch) {
            index->pitchIndex[ch] = get(config_.pitchIndexBits);
            index->pitchGain[ch] = get(config_.pitchGainBits);
        }
    }
    // 12: pb.
    if (sub->pbFlag) {
        const int span = sub->pbEnd - sub->pbStart;
        for (int ch = 0; ch < channels; ++ch)
            for (int sf = 0; sf < sfc; ++sf)
                for (int k = sub->pbStart; k < sub->pbEnd; ++k)
                    index->pb[ch][sf * span + (k - sub->pbStart)] = get(sub->pbBits);
    }

    ++frameCount_;
    return total == calls_.fixedBitsPerFrame(decoder_);
}

// Writes the fields in ReadFrame's order. The group flags are recomputed from the switches, but
// the band flags are taken from index->bandFlag. Those must agree with the switches, or a reader
// reads a different number of intensity bits.
void CFrameCoder::WriteFrame(const TvqFrameIndex* index, CBitFile* file) {
    if (!index || !file) return;
    const int bt = index->blockType;
    if (bt < 0 || bt > 2) return;
    // Diagnostic lines go to diag_ when it is set, otherwise to stdout. One is printed for each
    // field whose WriteBits call returns nonzero.
    std::FILE* out = diag_ ? diag_ : stdout;
    auto put = [&](int32 value, int width) { return file->WriteBits(value, width); };
    const int channels = config_.channels;
    TvqBlockConfig* sub = &config_.block[bt];

    put(index->windowType, config_.windowTypeBits);

    int32 sideBits = 0;
    if (sub->segmentFlag) {
        const int g = sub->segmentLength / kGroups;
        int present = 0, intensities = 0;
        for (int ch = 0; ch < channels; ++ch) {
            const int32* sw = index->segmentSwitch[ch];
            for (int k = 0; k < kGroups; ++k) {
                int32 any = 0;
                for (int j = 0; j < g; ++j) any |= sw[k * g + j];
                // A group flag is the OR of the group's switches, so an all-zero group costs one
                // bit.
                put(any ? 1 : 0, 1);
                if (!any) continue;
                ++present;
                for (int j = 0; j < g; ++j)
                    if (put(sw[k * g + j], 1)) std::fprintf(out, "index_segment_sw %d %d\n", 1, sw[k * g + j]);
            }
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int b = 0; b < sub->intensityBandCount; ++b) {
                if (!index->bandFlag[ch][b]) continue;
                ++intensities;
                const int32 v = index->intensity[ch][b];
                if (put(v, kIntensityBits)) std::fprintf(out, "index_fg_intensity %d %d\n", kIntensityBits, v);
            }
        // This computes the same side-bit count as ReadFrame, so encUpdateVectorInfo sees the
        // value the reader will pass to updateVectorInfo.
        sideBits = kGroups * channels + g * present + kIntensityBits * intensities;
    }

    if (bt == 2) {
        calls_.encUpdateVectorInfo(sideBits, &sub->shapeCount, bits_.shape0Bits[2], bits_.shape1Bits[2]);
        // On this return the window type and side information are already written and nothing more
        // is.
        if (sub->shapeCount < 0 || (sub->shapeCount > 0 && (!bits_.shape0Bits[2] || !bits_.shape1Bits[2]))) return;
    }

    const int shapes = sub->shapeCount;
    for (int i = 0; i < shapes; ++i) {
        const int w0 = bits_.shape0Bits[bt][i], w1 = bits_.shape1Bits[bt][i];
        const int32 v0 = index->shape[i], v1 = index->shape[shapes + i];
        if (put(v0, w0)) std::fprintf(out, "shape0 %d, %d %d\n", i, w0, v0);
        if (put(v1, w1)) std::fprintf(out, "shape1 %d, %d %d\n", i, w1, v1);
    }
    const int sfc = sub->subFrameCount;
    for (int ch = 0; ch < channels; ++ch)
        for (int sf = 0; sf < sfc; ++sf)
            for (int k = 0; k < sub->fwShortCount; ++k) {
                const int32 v = index->fwShort[(ch * sfc + sf) * sub->fwShortCount + k];
                if (put(v, sub->fwShortBits)) std::fprintf(out, "forward short %d, %d, %d, %d\n", ch, sf, k, v);
            }
    for (int ch = 0; ch < channels; ++ch)
        for (int sf = 0; sf < sfc; ++sf) {
            const int32 v = index->fwAr[ch * sfc + sf];
            if (put(v, config_.fwArBits))
                std::fprintf(out, "forward AR param. ch: %d, sh_no: %d, ind: %d\n", ch, sf, v);
        }
    const int spc = sub->subPowerCount;
    for (int ch = 0; ch < channels; ++ch) {
        const int32* p = index->power + (spc + 1) * ch;
        if (put(p[0], config_.firstPowerBits)) std::fprintf(out, "power  %d %d\n", config_.firstPowerBits, p[0]);
        for (int j = 0; j < spc; ++j)
            if (put(p[1 + j], config_.subPowerBits))
                std::fprintf(out, "power %d, %d %d\n", j, config_.subPowerBits, p[1 + j]);
    }
    for (int ch = 0; ch < channels; ++ch) {
        const int32* l = index->lsp[ch];
        if (put(l[0], config_.lsp0Bits)) std::fprintf(out, "lsp0 %d %d\n", config_.lsp0Bits, l[0]);
        if (put(l[1], config_.lsp1Bits)) std::fprintf(out, "lsp1 %d %d\n", config_.lsp1Bits, l[1]);
        for (int j = 0; j < config_.lsp2Count; ++j)
            if (put(l[2 + j], config_.lsp2Bits)) std::fprintf(out, "lsp2 %d, %d %d\n", j, config_.lsp2Bits, l[2 + j]);
    }
    if (sub->pitchFlag) {
        const int n = config_.pitchCodebookCount;
        for (int i = 0; i < n; ++i) {
            const int w0 = bits_.shape0Bits[3][i], w1 = bits_.shape1Bits[3][i];
            const int32 v0 = index->pitchCodebook[i], v1 = index->pitchCodebook[n + i];
            if (put(v0, w0)) std::fprintf(out, "codebook0_pit %d, %d %d\n", i, w0, v0);
            if (put(v1, w1)) std::fprintf(out, "codebook1_pit %d, %d %d\n", i, w1, v1);
        }
        for (int ch = 0; ch < channels; ++ch) {
            if (put(index->pitchIndex[ch], config_.pitchIndexBits))
                std::fprintf(out, "index_pitch %d %d\n", config_.pitchIndexBits, index->pitchIndex[ch]);
            if (put(index->pitchGain[ch], config_.pitchGainBits))
                std::fprintf(out, "index_pgain %d %d\n", config_.pitchGainBits, index->pitchGain[ch]);
        }
    }
    if (sub->pbFlag) {
        const int span = sub->pbEnd - sub->pbStart;
        for (int ch = 0; ch < channels; ++ch)
            for (int sf = 0; sf < sfc; ++sf)
                for (int k = sub->pbStart; k < sub->pbEnd; ++k) {
                    const int32 v = index->pb[ch][sf * span + (k - sub->pbStart)];
                    if (put(v, sub->pbBits)) std::fprintf(out, "index_pb %d %d", sub->pbBits, v);
                }
    }
}

}  // namespace harmel

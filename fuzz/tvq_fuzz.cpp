// libFuzzer target: the codec decoder fed arbitrary index records.
//
// Bytes 0..3 choose the header (rate code, channel mode, bit rate, variant);
// the decoder may refuse it. The next byte chooses how hostile the records
// are: bit 0 replaces the scalar fields and the first entry of every table
// with raw 32-bit values from the input after each frame is unpacked. The rest
// is a bit stream unpacked frame by frame with the decoder's own layout
// (values within their field widths, as a file delivers them). Every decoded
// sample must be finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tvq/quality.h"
#include "tvq/tvq.h"

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::int32_t raw() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | (n ? *p : 0);
            if (n) ++p, --n;
        }
        return static_cast<std::int32_t>(v);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    static const int kRates[8] = {8, 11, 22, 44, 48, 16, 0, -1};
    TvqHeader h;
    std::memset(&h, 0, sizeof h);
    TvqGetVersionID((data[3] & 1) ? 1 : 0, h.headerId);
    // Files of the first revision are still decoded: bit 1 picks their id.
    if (data[3] & 2) h.headerId[8] = '1';
    h.samplingRate = (data[0] & 0x80) ? data[0] : kRates[data[0] & 7];
    h.channelMode = (data[1] & 0x80) ? static_cast<std::int8_t>(data[1]) : (data[1] & 1);
    h.bitRate = data[2];
    const bool hostile = data[4] & 1;
    data += 5;
    size -= 5;

    TvqFrameIndex idx{};
    if (TvqInitialize(&h, &idx, 1) != 0) {
        TvqTerminate(&idx);
        return 0;
    }
    TvqConfig cf;
    TvqGetConfInfo(&cf);
    int32 *s0[4], *s1[4];
    TvqGetVectorInfo(s0, s1);
    const int frameSize = TvqGetFrameSize(), channels = TvqGetNumChannels();
    if (frameSize <= 0 || frameSize > 4096 || channels < 1 || channels > 2) std::abort();
    std::vector<float> out(static_cast<std::size_t>(frameSize) * channels);

    tvq::quality::BitStream stream;
    stream.bytes.assign(data, data + size);
    stream.bits = size * 8;
    Reader tail{data, size};
    std::size_t pos = 0;
    for (int frame = 0; frame < 16 && pos < stream.bits; ++frame) {
        if (tvq::quality::unpackFrame(stream, pos, idx, cf, s0, s1) < 0) {
            if (!hostile) break;
            pos += 8;
        }
        if (hostile) {
            idx.windowType = tail.raw();
            idx.blockType = tail.raw();
            for (int c = 0; c < 2; ++c) {
                idx.pitchIndex[c] = tail.raw();
                idx.pitchGain[c] = tail.raw();
                idx.segmentSwitch[c][0] = tail.raw();
                idx.bandFlag[c][0] = tail.raw();
                idx.intensity[c][0] = tail.raw();
                idx.lsp[c][0] = tail.raw();
                idx.lsp[c][1] = tail.raw();
                idx.pb[c][0] = tail.raw();
            }
            idx.shape[0] = tail.raw();
            idx.fwShort[0] = tail.raw();
            idx.fwAr[0] = tail.raw();
            idx.power[0] = tail.raw();
            idx.power[1] = tail.raw();
            idx.pitchCodebook[0] = tail.raw();
        }
        TvqDecodeFrame(&idx, out.data());
        for (float v : out)
            if (!std::isfinite(v)) std::abort();
    }
    TvqTerminate(&idx);
    return 0;
}

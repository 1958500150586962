// tvqdec: the decoder library's C calls around one library-wide decoder.
#include <cstring>

#include "tvq/codec.h"
#include "tvq/fpu.h"

namespace {
struct DecoderLibrary {
    bool ready = false;
    tvq::Layout layout;
    tvq::Decoder decoder;
};
DecoderLibrary& lib() {
    static DecoderLibrary l;
    return l;
}

TVQ_GUARDED_WORK void decodeInto(TvqFrameIndex& index, float* out) { lib().decoder.decode(index, out); }
TVQ_GUARDED_WORK void resetDecoder(const tvq::Layout& layout) { lib().decoder.reset(layout); }
}  // namespace

extern "C" {

int32 TvqCheckVersion(const char* headerId) { return tvq::versionIndex(headerId); }

int32 TvqInitialize(TvqHeader* header, TvqFrameIndex* index, int32 /*showErrors*/) {
    try {
        if (!header || !index) return tvq::kBadId;
        tvq::Layout layout;
        tvq::InitResult r = tvq::buildLayout(*header, layout);
        if (r != tvq::kInitOk) return r;
        DecoderLibrary& l = lib();
        l.layout = layout;
        {
            [[maybe_unused]] tvq::DoublePrecisionScope fpu;  // the tables are computed here
            resetDecoder(layout);
        }
        l.ready = true;
        tvq::bindIndexStorage(index);
        return 0;
    } catch (...) {
        return -1;
    }
}

void TvqGetConfInfo(TvqConfig* config) { tvq::configInfo(lib().ready ? &lib().layout : nullptr, config); }

void TvqGetVectorInfo(int32* shape0Bits[4], int32* shape1Bits[4]) {
    tvq::vectorInfo(lib().layout, shape0Bits, shape1Bits);
}

int32 TvqGetFrameSize(void) { return lib().ready ? lib().layout.frameSize : 0; }
int32 TvqGetNumChannels(void) { return lib().ready ? lib().layout.channels : 0; }
int32 TvqGetNumFixedBitsPerFrame(void) { return lib().ready ? lib().layout.fixedBits : 0; }

int32 TvqWtypeToBtype(int32 windowType, int32* blockType) {
    int bt = tvq::blockTypeOf(windowType);
    if (bt < 0 || !blockType) return 1;
    *blockType = bt;
    return 0;
}

void TvqUpdateVectorInfo(int32 sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits) {
    if (!lib().ready || !shapeCount || !shape0Bits || !shape1Bits) return;
    int bits = lib().layout.block[tvq::kLong].shapeBits - (sideBits > 0 ? sideBits : 0);
    int shapes = 0;
    tvq::shapeWidths(bits, &shapes, shape0Bits, shape1Bits);
    *shapeCount = shapes;
}

void TvqDecodeFrame(TvqFrameIndex* index, float* out) {
    if (!lib().ready || !index || !out) return;
    try {
        [[maybe_unused]] tvq::DoublePrecisionScope fpu;
        decodeInto(*index, out);
    } catch (...) {
    }
}

void TvqTerminate(TvqFrameIndex* index) {
    if (index) tvq::releaseIndexStorage(index);
}

}  // extern "C"

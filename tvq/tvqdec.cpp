// tvqdec: the decoder library's C calls. Each decoder instance holds its own
// configuration, overlap tails and predictors; the calls without an instance
// drive one library-wide instance.
#include <cstring>
#include <new>

#include "tvq/codec.h"
#include "tvq/fpu.h"

struct TvqDecoderInstance {
    // Set only after a successful initialisation; the frame-size, channel, bit-count, update and
    // decode calls check it.
    bool ready = false;
    tvq::Layout layout;
    tvq::Decoder decoder;
};

namespace {
TvqDecoderInstance& lib() {
    // Built on first use and never destroyed by TvqDecDestroy.
    static TvqDecoderInstance l;
    return l;
}

TVQ_GUARDED_WORK void decodeInto(TvqDecoderInstance& d, TvqFrameIndex& index, float* out) {
    d.decoder.decode(index, out);
}
TVQ_GUARDED_WORK void resetDecoder(TvqDecoderInstance& d, const tvq::Layout& layout) { d.decoder.reset(layout); }
}  // namespace

extern "C" {

int32 TvqCheckVersion(const char* headerId) { return tvq::versionIndex(headerId); }

// nothrow: memory shortage returns null instead of throwing across the C boundary.
TvqDecoderInstance* TvqDecCreate(void) { return new (std::nothrow) TvqDecoderInstance(); }

void TvqDecDestroy(TvqDecoderInstance* decoder) {
    // The library-wide instance is skipped; deleting null does nothing.
    if (decoder != &lib()) delete decoder;
}

int32 TvqDecInitialize(TvqDecoderInstance* d, TvqHeader* header, TvqFrameIndex* index, int32 /*showErrors*/) {
    try {
        if (!d || !header || !index) return tvq::kBadId;
        tvq::Layout layout;
        // The layout is built locally, so a refused header returns before the instance's layout
        // and ready flag change.
        tvq::InitResult r = tvq::buildLayout(*header, layout);
        if (r != tvq::kInitOk) return r;
        d->layout = layout;
        {
            [[maybe_unused]] tvq::DoublePrecisionScope fpu;  // the tables are computed here
            resetDecoder(*d, layout);
        }
        d->ready = true;
        // The index tables are bound only once the instance is ready.
        tvq::bindIndexStorage(index);
        return 0;
    } catch (...) {
        return -1;
    }
}

void TvqDecGetConfInfo(TvqDecoderInstance* d, TvqConfig* config) {
    tvq::configInfo(d && d->ready ? &d->layout : nullptr, config);
}

void TvqDecGetVectorInfo(TvqDecoderInstance* d, int32* shape0Bits[4], int32* shape1Bits[4]) {
    if (d) tvq::vectorInfo(d->layout, shape0Bits, shape1Bits);
}

// 0 for a null or uninitialised instance.
int32 TvqDecGetFrameSize(TvqDecoderInstance* d) { return d && d->ready ? d->layout.frameSize : 0; }
int32 TvqDecGetNumChannels(TvqDecoderInstance* d) { return d && d->ready ? d->layout.channels : 0; }
int32 TvqDecGetNumFixedBitsPerFrame(TvqDecoderInstance* d) { return d && d->ready ? d->layout.fixedBits : 0; }

void TvqDecUpdateVectorInfo(TvqDecoderInstance* d, int32 sideBits, int32* shapeCount, int32* shape0Bits,
                            int32* shape1Bits) {
    // Calls with missing arguments or before initialisation are ignored.
    if (!d || !d->ready || !shapeCount || !shape0Bits || !shape1Bits) return;
    tvq::longVectorInfo(d->layout, sideBits, shapeCount, shape0Bits, shape1Bits);
}

void TvqDecDecodeFrame(TvqDecoderInstance* d, TvqFrameIndex* index, float* out) {
    if (!d || !d->ready || !index || !out) return;
    // An exception ends the frame without any report to the caller.
    try {
        [[maybe_unused]] tvq::DoublePrecisionScope fpu;
        decodeInto(*d, *index, out);
    } catch (...) {}
}

int32 TvqInitialize(TvqHeader* header, TvqFrameIndex* index, int32 showErrors) {
    return TvqDecInitialize(&lib(), header, index, showErrors);
}
void TvqGetConfInfo(TvqConfig* config) { TvqDecGetConfInfo(&lib(), config); }
void TvqGetVectorInfo(int32* shape0Bits[4], int32* shape1Bits[4]) {
    TvqDecGetVectorInfo(&lib(), shape0Bits, shape1Bits);
}
int32 TvqGetFrameSize(void) { return TvqDecGetFrameSize(&lib()); }
int32 TvqGetNumChannels(void) { return TvqDecGetNumChannels(&lib()); }
int32 TvqGetNumFixedBitsPerFrame(void) { return TvqDecGetNumFixedBitsPerFrame(&lib()); }

int32 TvqWtypeToBtype(int32 windowType, int32* blockType) {
    int bt = tvq::blockTypeOf(windowType);
    // Returns 1 for an unknown window type or a null blockType, leaving *blockType untouched.
    if (bt < 0 || !blockType) return 1;
    *blockType = bt;
    return 0;
}

void TvqUpdateVectorInfo(int32 sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits) {
    TvqDecUpdateVectorInfo(&lib(), sideBits, shapeCount, shape0Bits, shape1Bits);
}

void TvqDecodeFrame(TvqFrameIndex* index, float* out) { TvqDecDecodeFrame(&lib(), index, out); }

void TvqTerminate(TvqFrameIndex* index) {
    // Only the index storage is released; the library-wide instance keeps its configuration.
    if (index) tvq::releaseIndexStorage(index);
}

}  // extern "C"

// tvqenc: the encoder library's C calls around one library-wide encoder.
#include <cstring>

#include "tvq/codec.h"

namespace {
struct EncoderLibrary {
    bool ready = false;
    // Kept apart from ready, so TvqEncSetThreads before initialisation takes effect at the next
    // TvqEncInitialize.
    int threads = 0;
    tvq::Layout layout;
    tvq::Encoder encoder;
};
EncoderLibrary& lib() {
    static EncoderLibrary l;
    return l;
}
}  // namespace

extern "C" {

int32 TvqGetVersionID(int32 variant, char* headerId) {
    if ((variant != 0 && variant != 1) || !headerId) return -1;
    // Copies 13 bytes, terminator included, so headerId must hold 13.
    std::memcpy(headerId, tvq::kVersionIds[variant], TVQ_HEADER_ID_LEN + 1);
    return 0;
}

int32 TvqEncInitialize(TvqHeader* header, int32 encoderMode, TvqFrameIndex* index, int32 /*showErrors*/) {
    try {
        if (!header || !index) return tvq::kBadId;
        tvq::Layout layout;
        tvq::InitResult r = tvq::buildLayout(*header, layout);
        if (r != tvq::kInitOk) return r;
        // The header is checked before the mode. A bad mode is refused before any library state
        // changes.
        if (encoderMode != 4 && encoderMode != 16 && encoderMode != 32 && encoderMode != 264) return tvq::kBadMode;
        EncoderLibrary& l = lib();
        l.layout = layout;
        tvq::EncoderOptions options = tvq::EncoderOptions::forMode(encoderMode);
        // The thread count is read only here.
        options.threads = l.threads;
        l.encoder.reset(layout, options);
        l.ready = true;
        tvq::bindIndexStorage(index);
        return 0;
    } catch (...) {
        return -1;
    }
}

void TvqEncGetConfInfo(TvqConfig* config) { tvq::configInfo(lib().ready ? &lib().layout : nullptr, config); }

void TvqEncGetVectorInfo(int32* shape0Bits[4], int32* shape1Bits[4]) {
    tvq::vectorInfo(lib().layout, shape0Bits, shape1Bits);
}

int32 TvqEncGetFrameSize(void) { return lib().ready ? lib().layout.frameSize : 0; }
int32 TvqEncGetNumChannels(void) { return lib().ready ? lib().layout.channels : 0; }
int32 TvqEncGetNumFixedBitsPerFrame(void) { return lib().ready ? lib().layout.fixedBits : 0; }

void TvqEncUpdateVectorInfo(int32 sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits) {
    // Calls with missing arguments or before initialisation are ignored.
    if (!lib().ready || !shapeCount || !shape0Bits || !shape1Bits) return;
    tvq::longVectorInfo(lib().layout, sideBits, shapeCount, shape0Bits, shape1Bits);
}

void TvqEncodeFrame(float* in, TvqFrameIndex* index) {
    if (!lib().ready || !in || !index) return;
    try {
        // An exception ends the frame silently.
        lib().encoder.encode(in, *index);
    } catch (...) {}
}

void TvqEncTerminate(TvqFrameIndex* index) {
    // The encoder is released even when it was never initialised.
    lib().encoder.release();
    if (index) tvq::releaseIndexStorage(index);
}

int32 TvqEncSetThreads(int32 threads) {
    // Only 0, 1 and 2 are accepted.
    if (threads < 0 || threads > 2) return -1;
    lib().threads = threads;
    return 0;
}

}  // extern "C"

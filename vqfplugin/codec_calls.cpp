// The frame coder's default codec calls: the codec libraries themselves, the
// decoding calls of the caller's decoder instance or of the library-wide one.
#include "vqfplugin/frame_coder.h"

namespace harmel {

const TvqCoderCalls& defaultTvqCoderCalls() {
    static const TvqCoderCalls calls = {
        TvqCheckVersion,
        [](TvqDecoderInstance* d, TvqConfig* c) { d ? TvqDecGetConfInfo(d, c) : TvqGetConfInfo(c); },
        [](TvqDecoderInstance* d, int32* s0[4], int32* s1[4]) {
            d ? TvqDecGetVectorInfo(d, s0, s1) : TvqGetVectorInfo(s0, s1);
        },
        TvqWtypeToBtype,
        [](TvqDecoderInstance* d, int32 side, int32* count, int32* s0, int32* s1) {
            d ? TvqDecUpdateVectorInfo(d, side, count, s0, s1) : TvqUpdateVectorInfo(side, count, s0, s1);
        },
        [](TvqDecoderInstance* d) { return d ? TvqDecGetNumFixedBitsPerFrame(d) : TvqGetNumFixedBitsPerFrame(); },
        TvqEncGetConfInfo,
        TvqEncGetVectorInfo,
        TvqEncUpdateVectorInfo,
    };
    return calls;
}

}  // namespace harmel

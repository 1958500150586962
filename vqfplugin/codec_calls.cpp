// The frame coder's default codec calls: the codec libraries themselves.
#include "vqfplugin/frame_coder.h"

const TvqCoderCalls& DefaultTvqCoderCalls()
{
    static const TvqCoderCalls calls = {
        TvqCheckVersion,   TvqGetConfInfo,     TvqGetVectorInfo,
        TvqWtypeToBtype,   TvqUpdateVectorInfo, TvqGetNumFixedBitsPerFrame,
        TvqEncGetConfInfo, TvqEncGetVectorInfo, TvqEncUpdateVectorInfo,
    };
    return calls;
}

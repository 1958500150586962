// Reads and writes a VQF file as one bit stream: the header container, then
// the frames packed back to back, each frame being the quantiser indexes of
// the codec library in the order and widths its configuration gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "tvq/tvq.h"
#include "vqfplugin/bitfile.h"
#include "vqfplugin/chunk.h"

namespace harmel {

// The codec calls the frame coder makes. The default table calls the codec
// libraries; a test may hand the coder a table of its own. The decoding calls
// get the decoder instance given to PrepareDecoding (null: the codec's
// library-wide decoder).
struct TvqCoderCalls {
    int32 (*checkVersion)(const char* headerId);
    void (*getConfInfo)(TvqDecoderInstance* decoder, TvqConfig* config);
    void (*getVectorInfo)(TvqDecoderInstance* decoder, int32* shape0Bits[4], int32* shape1Bits[4]);
    int32 (*wtypeToBtype)(int32 windowType, int32* blockType);
    void (*updateVectorInfo)(TvqDecoderInstance* decoder, int32 sideBits, int32* shapeCount, int32* shape0Bits,
                             int32* shape1Bits);
    int32 (*fixedBitsPerFrame)(TvqDecoderInstance* decoder);
    void (*encGetConfInfo)(TvqConfig* config);
    void (*encGetVectorInfo)(int32* shape0Bits[4], int32* shape1Bits[4]);
    void (*encUpdateVectorInfo)(int32 sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits);
};
const TvqCoderCalls& defaultTvqCoderCalls();

class CFrameCoder {
public:
    explicit CFrameCoder(CBitFilePool& pool, const TvqCoderCalls& calls = defaultTvqCoderCalls());

    // Header id (12 characters), container length and data, then "DATA".
    // Null when the id is refused, the file ends early or "DATA" is missing.
    // The frames start right after "DATA".
    std::unique_ptr<CChunkChunk> ReadContainer(CBitFile* file);
    void WriteContainer(CBitFile* file, const CChunkChunk& container);

    // Take the configuration of the codec's decoder (an instance of the
    // caller's, initialised for the header; null: the library-wide one) for
    // decoding the header's file; false when the id is refused or the
    // configuration cannot be followed safely.
    bool PrepareDecoding(const TvqHeader& header, TvqDecoderInstance* decoder = nullptr);
    bool PrepareEncoding();

    // True when a whole frame was read.
    bool ReadFrame(TvqFrameIndex* index, CBitFile* file);
    void WriteFrame(const TvqFrameIndex* index, CBitFile* file);
    // Moves the file to the start of frame `frame` of the frame area read
    // last by ReadContainer (an absolute position: wherever a failed read at
    // the end left the file). 0 on success, else SeekBits' error.
    int SeekFrame(CBitFile* file, std::uint32_t frame);
    int GetFrameCount() const { return frameCount_; }

    CBitFilePool& pool() { return pool_; }
    int VersionIndex() const { return versionIndex_; }
    const TvqConfig& config() const { return config_; }
    // Where the lines about values that do not fit their field go (stdout).
    void setDiagnosticStream(std::FILE* out) { diag_ = out; }

private:
    bool configUsable() const;

    CBitFilePool& pool_;
    int versionIndex_ = -1;
    TvqConfig config_{};
    TvqVectorBits bits_{};
    int frameCount_ = 0;
    std::int64_t frameAreaBit_ = 0;  // bit position of the first frame
    TvqDecoderInstance* decoder_ = nullptr;
    const TvqCoderCalls& calls_;
    std::FILE* diag_ = stdout;
};

}  // namespace harmel

// The codec libraries' calling surface: the records exchanged with the VQF
// plug-in and the calls of the decoder library (tvqdec) and the encoder library
// (tvqenc). Every call has C linkage.
//
// Each library keeps one current configuration, set by its last successful
// initialisation; the decoder library also makes independent decoder
// instances (TvqDecCreate), one per stream. Table references handed out by
// the libraries (the vector width tables, the band-bounds table, the tables
// behind a TvqFrameIndex) point at library-owned storage that stays valid
// while the library is loaded (an instance's width tables: while it exists).
//
// Layout rules: all integers are 32-bit; references take the platform's pointer
// size. On 32-bit targets the offsets are the ones pinned by the
// static_asserts at the end of this file.
#pragma once

#include <stddef.h>

#include "platform/abi.h"

// ---------------------------------------------------------------------------
// TvqHeader: the file header as the codec sees it (3112 bytes).
// ---------------------------------------------------------------------------
enum { TVQ_HEADER_ID_LEN = 12, TVQ_TEXT_LEN = 512 };

typedef struct TvqHeader {
    char headerId[16];         // 12 characters and a terminator
    int32 headerByteCount;     // never set by the libraries (0)
    int32 channelMode;         // channels - 1: 0 mono, 1 stereo
    int32 bitRate;             // total kbit/s, e.g. 80
    int32 samplingRate;        // kHz code: 8, 11, 22, 44 or 48
    int32 securityLevel;       // passed through
    char title[TVQ_TEXT_LEN];  // zero-terminated texts
    char comment[TVQ_TEXT_LEN];
    char author[TVQ_TEXT_LEN];
    char copyright[TVQ_TEXT_LEN];
    char fileName[TVQ_TEXT_LEN];
    char extra[TVQ_TEXT_LEN];
    int32 dataSize;
} TvqHeader;

// ---------------------------------------------------------------------------
// TvqConfig: field widths and counts of the frame layout.
// ---------------------------------------------------------------------------

// One block type's sub-configuration: 14 integers and a table reference.
typedef struct TvqBlockConfig {
    int32 transformLength;     // 1: not read by the frame coder
    int32 subFrameCount;       // 2
    int32 shapeCount;          // 3: TvqUpdateVectorInfo gets &shapeCount
    int32 pbEnd;               // 4
    int32 fwShortCount;        // 5: forward-short count per sub-frame
    int32 fwShortBits;         // 6: forward-short width
    int32 subPowerCount;       // 7
    int32 pitchFlag;           // 8
    int32 pbFlag;              // 9
    int32 pbStart;             // 10
    int32 pbBits;              // 11: pb width
    int32 segmentFlag;         // 12
    int32 segmentLength;       // 13: switches per group = segmentLength / 18
    int32 intensityBandCount;  // 14
    int32* bandBounds;         // 15: readable from index -1 upwards
} TvqBlockConfig;

typedef struct TvqConfig {
    int32 channels;  // 1 or 2
    int32 windowTypeBits;
    int32 lsp0Bits;
    int32 lsp1Bits;
    int32 lsp2Bits;
    int32 lsp2Count;
    int32 fwArBits;  // forward-AR width
    int32 firstPowerBits;
    int32 subPowerBits;
    int32 pitchCodebookCount;
    int32 pitchIndexBits;
    int32 pitchGainBits;
    TvqBlockConfig block[3];  // block types 0 (short), 1 (medium), 2 (long)
} TvqConfig;

// ---------------------------------------------------------------------------
// TvqVectorBits: shape widths. Entries 0..2: block types 0..2, one width per
// shape. Entry 3: pitch-codebook widths (shape0 table for codebook0, shape1
// table for codebook1).
// ---------------------------------------------------------------------------
typedef struct TvqVectorBits {
    int32* shape0Bits[4];
    int32* shape1Bits[4];
} TvqVectorBits;

// ---------------------------------------------------------------------------
// TvqFrameIndex: one frame's quantiser indexes. The libraries point every
// table reference at their own storage in the initialisation call.
// ---------------------------------------------------------------------------
typedef struct TvqFrameIndex {
    int32 windowType;
    int32 blockType;          // 0, 1 or 2
    int32* segmentSwitch[2];  // per channel: group k, switch j at k*g + j
    int32* bandFlag[2];       // per channel, per intensity band
    int32* intensity[2];      // per channel, per intensity band
    int32* shape;             // shape[i] = shape0 of vector i,
                              // shape[shapeCount + i] = shape1 of vector i
    int32* fwShort;           // [(ch * subFrameCount + sf) * fwShortCount + k]
    int32* fwAr;              // [ch * subFrameCount + sf]
    int32* power;             // [(subPowerCount + 1) * ch]: first power,
                              // then the sub-powers
    int32* lsp[2];            // per channel: lsp0, lsp1, lsp2[0..lsp2Count-1]
    int32 pitchIndex[2];      // per channel
    int32* pitchCodebook;     // codebook0[0..n-1], then codebook1[n..2n-1]
    int32 pitchGain[2];       // per channel
    int32* pb[2];             // per channel: [sf * (pbEnd - pbStart) + (k - pbStart)]
} TvqFrameIndex;

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// tvqdec
// ---------------------------------------------------------------------------

// Version index (>= 0) of an accepted 12-character header id, else -1.
int32 TvqCheckVersion(const char* headerId);
// Sets up decoding for the header; points the index record's tables at library
// storage. 0 on success; non-zero refuses the header. The last argument is
// unused (1 by convention).
int32 TvqInitialize(TvqHeader* header, TvqFrameIndex* index, int32 showErrors);
void TvqGetConfInfo(TvqConfig* config);
void TvqGetVectorInfo(int32* shape0Bits[4], int32* shape1Bits[4]);
int32 TvqGetFrameSize(void);             // samples per channel per frame
int32 TvqGetNumChannels(void);           // 1 or 2
int32 TvqGetNumFixedBitsPerFrame(void);  // exact bit size of every frame
// 0 and the block type for a valid window type, non-zero otherwise.
int32 TvqWtypeToBtype(int32 windowType, int32* blockType);
// May change the shape count and the long-block width tables for this frame.
// shapeCount points at the shapeCount field of the long block's TvqBlockConfig.
void TvqUpdateVectorInfo(int32 sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits);
// Decodes one frame into channels x frame size floats, channel 0 first, on
// the scale of 16-bit samples (not clipped).
void TvqDecodeFrame(TvqFrameIndex* index, float* out);
// Optional: releases the storage bound to an index record (never needed).
void TvqTerminate(TvqFrameIndex* index);

// Decoder instances: each holds its own configuration and decoding state
// (overlap tails, predictors), so streams decoded side by side never touch
// one another. The calls above drive one library-wide instance; these take
// an instance from TvqDecCreate (null when memory is short) and behave alike.
// Width tables handed out by an instance stay valid until it is destroyed.
typedef struct TvqDecoderInstance TvqDecoderInstance;
TvqDecoderInstance* TvqDecCreate(void);
void TvqDecDestroy(TvqDecoderInstance* decoder);
int32 TvqDecInitialize(TvqDecoderInstance* decoder, TvqHeader* header, TvqFrameIndex* index, int32 showErrors);
void TvqDecGetConfInfo(TvqDecoderInstance* decoder, TvqConfig* config);
void TvqDecGetVectorInfo(TvqDecoderInstance* decoder, int32* shape0Bits[4], int32* shape1Bits[4]);
int32 TvqDecGetFrameSize(TvqDecoderInstance* decoder);
int32 TvqDecGetNumChannels(TvqDecoderInstance* decoder);
int32 TvqDecGetNumFixedBitsPerFrame(TvqDecoderInstance* decoder);
void TvqDecUpdateVectorInfo(TvqDecoderInstance* decoder, int32 sideBits, int32* shapeCount, int32* shape0Bits,
                            int32* shape1Bits);
void TvqDecDecodeFrame(TvqDecoderInstance* decoder, TvqFrameIndex* index, float* out);

// ---------------------------------------------------------------------------
// tvqenc
// ---------------------------------------------------------------------------

// Writes the 12-character header id (plus terminator) of a variant (0, or 1
// for rates above 96 kbit/s). 0 on success, -1 for an unknown variant.
int32 TvqGetVersionID(int32 variant, char* headerId);
// Sets up encoding. encoderMode: 264 standard, 32 quality, 4 speed, 16 unset
// (as standard). 0 on success; non-zero refuses the header or mode. The last
// argument is unused (0 by convention).
int32 TvqEncInitialize(TvqHeader* header, int32 encoderMode, TvqFrameIndex* index, int32 showErrors);
void TvqEncGetConfInfo(TvqConfig* config);
void TvqEncGetVectorInfo(int32* shape0Bits[4], int32* shape1Bits[4]);
int32 TvqEncGetFrameSize(void);
int32 TvqEncGetNumChannels(void);
int32 TvqEncGetNumFixedBitsPerFrame(void);
void TvqEncUpdateVectorInfo(int32 sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits);
// Encodes channels x frame size floats (channel-planar, integer sample values)
// and fills every field of the index record, block type and band flags too.
void TvqEncodeFrame(float* in, TvqFrameIndex* index);
// Optional: releases the storage bound to an index record and ends the
// encoder's search thread (the next frame starts it again when it is needed).
// A host that unloads the library calls it first.
void TvqEncTerminate(TvqFrameIndex* index);
// Optional: the threads the encoder's shape search may use from the next
// TvqEncInitialize on: 1 the calling thread alone, 2 one more thread, 0 (the
// default) two where the machine has two or more processors. The coded bits
// are the same for every count. 0 on success, -1 for another count.
int32 TvqEncSetThreads(int32 threads);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(TvqHeader) == 3112, "TvqHeader layout");
static_assert(offsetof(TvqHeader, headerByteCount) == 16, "TvqHeader layout");
static_assert(offsetof(TvqHeader, securityLevel) == 32, "TvqHeader layout");
static_assert(offsetof(TvqHeader, title) == 36, "TvqHeader layout");
static_assert(offsetof(TvqHeader, extra) == 36 + 5 * 512, "TvqHeader layout");
static_assert(offsetof(TvqHeader, dataSize) == 3108, "TvqHeader layout");
static_assert(offsetof(TvqConfig, block) == 48, "TvqConfig layout");
static_assert(offsetof(TvqBlockConfig, bandBounds) == 56, "TvqBlockConfig layout");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(TvqBlockConfig) == 60, "TvqBlockConfig layout");
static_assert(sizeof(TvqConfig) == 48 + 3 * 60, "TvqConfig layout");
static_assert(sizeof(TvqVectorBits) == 32, "TvqVectorBits layout");
static_assert(offsetof(TvqFrameIndex, shape) == 32, "TvqFrameIndex layout");
static_assert(sizeof(TvqFrameIndex) == 84, "TvqFrameIndex layout");
#endif
#endif

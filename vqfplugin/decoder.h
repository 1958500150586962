// Decoding: the sound properties of a VQF file, playback as a stream of
// fixed-size PCM blocks that the host pulls, and import into a WAV file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tvq/tvq.h"
#include "vqfplugin/bitfile.h"
#include "vqfplugin/frame_coder.h"
#include "vqfplugin/job_progress.h"

namespace harmel {

// The playback block queue: a ring of 100 blocks of 4096 interleaved 16-bit
// samples, the samples that did not fill a block yet, and the end flag.
struct PcmBlockQueue {
    static constexpr int kSlots = 100;
    static constexpr int kBlockSamples = 4096;
    static constexpr int kBlockBytes = kBlockSamples * 2;

    std::array<std::unique_ptr<std::int16_t[]>, kSlots> ring;
    std::uint32_t taken = 0;
    std::uint32_t added = 0;
    std::vector<std::int16_t> carry;
    bool end = false;

    std::uint32_t queued() const { return added - taken; }
    void clear();
    // Carry-over first, then the new samples; every full 4096 becomes a block.
    void push(const std::int16_t* samples, std::size_t n);
};

// Sound properties reported to the host's information call.
struct SoundProperties {
    ulong32 samplingRate = 0;  // Hz
    ulong32 bitsPerSample = 16;
    ulong32 channels = 0;
    ulong32 seconds = 0;  // playing time in whole seconds
};

// One decoded sample from the codec's float: limited to +-32700 and rounded
// half away from zero.
std::int16_t floatToPcm(float x);
// Codec floats (channel 0 first) to interleaved PCM.
void framePcm(const float* in, int frameSize, int channels, std::int16_t* out);
// Hz for the header's kHz code (8, 11, 22, 44, 48), 0 for any other.
ulong32 rateFromCode(int32 code);

// One decoding use of the codec (playback, a sound-information read, an
// import): a decoder instance of its own and the index record bound to it,
// released together. Uses never share decoding state.
struct CodecDecoder {
    CodecDecoder();
    ~CodecDecoder();
    CodecDecoder(const CodecDecoder&) = delete;
    CodecDecoder& operator=(const CodecDecoder&) = delete;
    TvqDecoderInstance* instance;  // null when memory was short
    TvqFrameIndex index{};
};

class CVqfDecoder {
public:
    explicit CVqfDecoder(PcmBlockQueue& queue, const TvqCoderCalls& calls = defaultTvqCoderCalls());
    ~CVqfDecoder();

    // Leaves the properties alone when the file cannot be opened or is empty;
    // channel count 0 when it is not a readable VQF.
    void ReadSoundInfo(const std::string& path, SoundProperties& props);
    const TvqHeader& header() const { return header_; }

    void StartPlayback(const std::string& path);
    void Fill();
    void SeekSeconds(std::uint32_t seconds);
    void StopPlayback();
    // seconds: a position, or -1 to continue. Destination of 8192 bytes.
    int PullBlock(std::int64_t seconds, std::int16_t* destination, ulong32* count);
    bool playing() const { return playFile_ != nullptr; }

    // 1 on success, 0 on failure or cancel.
    int ImportToWav(const std::string& vqfPath, const std::string& wavPath, const JobProgress* progress);

private:
    bool OpenDecoder(CFrameCoder& coder, CBitFile* file, TvqHeader& header, int* frameSize, int* channels,
                     CodecDecoder& decoder);

    PcmBlockQueue& queue_;
    const TvqCoderCalls& calls_;
    CBitFilePool pool_;
    CFrameCoder coder_;
    CBitFile* playFile_ = nullptr;
    TvqHeader header_{};
    TvqHeader playHeader_{};
    std::unique_ptr<CodecDecoder> playDecoder_;
    int frameSize_ = 0;
    int channels_ = 0;
    int samplesPerFrame_ = 0;
    std::uint32_t decodedFrames_ = 0;
    int skip_ = 0;
    std::vector<float> floats_;
    std::vector<std::int16_t> samples_;
};

}  // namespace harmel

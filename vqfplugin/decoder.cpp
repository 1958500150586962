/*
 * Turns VQF files into 16-bit PCM in three ways, each opened through OpenDecoder, which reads the
 * header container, fills a TvqHeader and initializes a CodecDecoder. ReadSoundInfo uses a
 * short-lived decoder only to report channels, rate and a playing time estimated from file size
 * and bit rate. Playback keeps its bit file, decoder and frame buffers in members: StartPlayback
 * primes the shared PcmBlockQueue, and PullBlock hands the host one 4096-sample block per call,
 * calling Fill for two more frames when the queue runs low. ImportToWav decodes every frame into a
 * WAV file through ImportWav, and both playback and import discard the first two decoded frames.
 */
#include "vqfplugin/decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "vqfplugin/buffers.h"
#include "vqfplugin/header.h"
#include "wavefile/wav_header.h"

namespace harmel {

// ---- PCM ------------------------------------------------------------------

std::int16_t floatToPcm(float x) {
    if (x != x) return 0;  // not a number: silence
    // Adding 0.5 away from zero before the truncating cast rounds the value: 1.4 becomes 1.9 and
    // then 1, -1.5 becomes -2.0 and then -2, and 40000 is first limited to 32700 and stays 32700.
    if (x >= 0.0f) {
        x = std::min(x, 32700.0f) + 0.5f;
    } else {
        x = std::max(x, -32700.0f) - 0.5f;
    }
    return static_cast<std::int16_t>(x);
}

void framePcm(const float* in, int frameSize, int channels, std::int16_t* out) {
    // The input is planar, frameSize floats per channel: with frameSize 3 and 2 channels, in[0..2]
    // and in[3..5] become out L0 R0 L1 R1 L2 R2.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frameSize; ++i) out[i * channels + c] = floatToPcm(in[c * frameSize + i]);
}

ulong32 rateFromCode(int32 code) {
    switch (code) {
    case 48: return 48000;
    case 44: return 44100;
    case 22: return 22050;
    case 11: return 11025;
    case 8: return 8000;
    default: return 0;
    }
}

void PcmBlockQueue::clear() {
    for (auto& b : ring) b.reset();
    taken = added = 0;
    carry.clear();
    end = false;
}

void PcmBlockQueue::push(const std::int16_t* samples, std::size_t n) {
    if (n < 1) return;
    // With 1000 samples carried and 8192 pushed, the loop forms two 4096-sample blocks from the
    // 9192 and leaves 1000 in carry for the next push.
    carry.insert(carry.end(), samples, samples + n);
    std::size_t used = 0;
    while (carry.size() - used >= static_cast<std::size_t>(kBlockSamples)) {
        // The ring holds at most 100 blocks; playback never queues that many
        // (it decodes only while fewer than four wait), so a full ring drops.
        if (queued() < static_cast<std::uint32_t>(kSlots)) {
            auto block = std::make_unique<std::int16_t[]>(kBlockSamples);
            std::memcpy(block.get(), carry.data() + used, kBlockBytes);
            ring[added % kSlots] = std::move(block);
            ++added;
        }
        // used advances even for a dropped block, so its samples are discarded rather than left in
        // carry.
        used += kBlockSamples;
    }
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(used));
}

// ---- decoder --------------------------------------------------------------

CodecDecoder::CodecDecoder() : instance(TvqDecCreate()) {}

CodecDecoder::~CodecDecoder() {
    TvqTerminate(&index);
    TvqDecDestroy(instance);
}

CVqfDecoder::CVqfDecoder(PcmBlockQueue& queue, const TvqCoderCalls& calls)
    : queue_(queue), calls_(calls), coder_(pool_, calls) {}

CVqfDecoder::~CVqfDecoder() {
    if (playFile_) pool_.CloseBitFile(playFile_);
}

bool CVqfDecoder::OpenDecoder(CFrameCoder& coder, CBitFile* file, TvqHeader& header, int* frameSize, int* channels,
                              CodecDecoder& decoder) {
    if (!decoder.instance) return false;
    std::unique_ptr<CChunkChunk> container = coder.ReadContainer(file);
    if (!container) return false;
    std::unique_ptr<CHeaderManager> manager = CHeaderManager::Create(*container);
    container.reset();
    if (!manager) return false;
    if (!fillHeaderFromManager(*manager, header)) return false;
    if (TvqDecInitialize(decoder.instance, &header, &decoder.index, 1) != 0) return false;
    if (!coder.PrepareDecoding(header, decoder.instance)) return false;
    const int n = TvqDecGetFrameSize(decoder.instance);
    const int ch = TvqDecGetNumChannels(decoder.instance);
    // frameSize and channels are written only when every step has succeeded, and either pointer
    // may be null.
    if (n <= 0 || ch < 1 || ch > 2) return false;
    if (frameSize) *frameSize = n;
    if (channels) *channels = ch;
    return true;
}

void CVqfDecoder::ReadSoundInfo(const std::string& path, SoundProperties& props) {
    platform::FileHandle h = platform::CreateFileA(path.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                                   platform::kOpenExisting, platform::kFileAttributeNormal);
    if (h == platform::kInvalidHandle) return;
    const std::int64_t size = platform::getFileSize64(h);
    platform::CloseHandle(h);
    if (size <= 0) return;

    CBitFile* file = pool_.OpenBitFile(path, "rb");
    if (!file) return;
    CFrameCoder coder(pool_, calls_);
    CodecDecoder decoder;
    int channels = 0;
    const bool ok = OpenDecoder(coder, file, header_, nullptr, &channels, decoder);
    pool_.CloseBitFile(file);
    if (!ok) {
        // Not a readable VQF: nothing of an earlier file is reported for it.
        header_ = TvqHeader{};
        props.channels = 0;
        props.samplingRate = 0;
        props.seconds = 0;
        return;
    }
    props.channels = static_cast<ulong32>(channels);
    props.bitsPerSample = 16;
    props.samplingRate = rateFromCode(header_.samplingRate);
    // A 1,000,000-byte file with a 100-byte header at 96 kbps gives 999,900*8 = 7,999,200 bits /
    // 96,000 = 83 seconds, truncated; a zero bit rate or a header longer than the file gives 0.
    const std::int64_t bits = (size - header_.headerByteCount) * 8;
    const std::int64_t rate = static_cast<std::int64_t>(header_.bitRate) * 1000;
    props.seconds = rate > 0 && bits > 0 ? static_cast<ulong32>(bits / rate) : 0;
}

void CVqfDecoder::StartPlayback(const std::string& path) {
    StopPlayback();
    // StopPlayback leaves the end flag from a previous file set; queue_.clear() resets it along
    // with the ring and the carry.
    queue_.clear();
    skip_ = 2;
    decodedFrames_ = 0;
    playFile_ = pool_.OpenBitFile(path, "rb");
    if (!playFile_) {
        queue_.end = true;
        return;
    }
    playDecoder_ = std::make_unique<CodecDecoder>();
    if (!OpenDecoder(coder_, playFile_, playHeader_, &frameSize_, &channels_, *playDecoder_)) {
        pool_.CloseBitFile(playFile_);
        playFile_ = nullptr;
        queue_.end = true;
        return;
    }
    samplesPerFrame_ = frameSize_ * channels_;
    if (!allocateZeroed(floats_, static_cast<std::size_t>(samplesPerFrame_)) ||
        !allocateZeroed(samples_, static_cast<std::size_t>(samplesPerFrame_))) {
        pool_.CloseBitFile(playFile_);
        playFile_ = nullptr;
        queue_.end = true;
        return;
    }
    // skip_ is 2, so these two Fill calls decode up to four frames, drop the first two and push
    // only the last two toward the queue.
    Fill();
    Fill();
}

void CVqfDecoder::Fill() {
    if (!playFile_) {
        queue_.end = true;
        return;
    }
    for (int f = 0; f < 2; ++f) {
        if (!coder_.ReadFrame(&playDecoder_->index, playFile_)) {
            queue_.end = true;
            return;
        }
        ++decodedFrames_;
        TvqDecDecodeFrame(playDecoder_->instance, &playDecoder_->index, floats_.data());
        framePcm(floats_.data(), frameSize_, channels_, samples_.data());
        if (skip_ == 0) queue_.push(samples_.data(), samples_.size());
        skip_ = std::max(skip_ - 1, 0);
    }
}

void CVqfDecoder::SeekSeconds(std::uint32_t seconds) {
    if (!playFile_ || samplesPerFrame_ <= 0) return;
    // With 2 channels at code 44 (44100 Hz) and a frame size of 1024 (samplesPerFrame_ 2048), 10
    // seconds gives 10*2*44100/2048 = 430 frames; the channel factor cancels, leaving
    // seconds*rate/frameSize.
    const std::uint64_t target = static_cast<std::uint64_t>(seconds) * static_cast<std::uint64_t>(channels_) *
                                 rateFromCode(playHeader_.samplingRate) / static_cast<std::uint64_t>(samplesPerFrame_);
    const std::uint32_t frame = static_cast<std::uint32_t>(std::min<std::uint64_t>(target, 0x7FFFFFFF));
    // An absolute position: after the end, a failed frame read has left the
    // file somewhere inside the last, partial frame.
    coder_.SeekFrame(playFile_, frame);
    decodedFrames_ = frame;
    // A new position may have frames again after the end was reached.
    queue_.end = false;
}

void CVqfDecoder::StopPlayback() {
    if (playFile_) {
        pool_.CloseBitFile(playFile_);
        playFile_ = nullptr;
    }
    for (auto& b : queue_.ring) b.reset();
    queue_.carry.clear();
    queue_.taken = queue_.added = 0;
}

int CVqfDecoder::PullBlock(std::int64_t seconds, std::int16_t* destination, ulong32* count) {
    // A position of 0 before any block was taken is the start that playback already decoded from,
    // so it does not seek; any other position, or 0 after playing began, seeks.
    if (seconds != -1 && (queue_.taken > 0 || seconds != 0)) {
        SeekSeconds(static_cast<std::uint32_t>(seconds));
        // Blocks decoded before the seek stay queued but are zeroed, so they play as silence
        // instead of audio from the old position.
        for (std::uint32_t n = queue_.taken; n != queue_.added; ++n)
            if (auto& b = queue_.ring[n % PcmBlockQueue::kSlots]) std::memset(b.get(), 0, PcmBlockQueue::kBlockBytes);
    }
    if (queue_.queued() > 0) {
        auto& block = queue_.ring[queue_.taken % PcmBlockQueue::kSlots];
        if (destination) std::memcpy(destination, block.get(), PcmBlockQueue::kBlockBytes);
        block.reset();
        ++queue_.taken;
        if (count) *count = PcmBlockQueue::kBlockSamples;
    } else {
        // The destination holds one block; never clear more than that.
        const ulong32 n = count ? std::min<ulong32>(*count, PcmBlockQueue::kBlockSamples) : 0;
        if (destination && n > 0) std::memset(destination, 0, n * 2u);
        if (count) *count = 0;
        // -1 is returned only once the queue is empty and the end flag is set; an empty queue
        // before the end returns 0 with count 0.
        if (queue_.end) return -1;
    }
    // Two more frames are decoded whenever fewer than four blocks wait, including after an empty
    // pull that was not at the end.
    if (queue_.queued() < 4) Fill();
    return 0;
}

// ---- import ---------------------------------------------------------------

namespace {

// The WAV file written by import: the header form with "fmt " (16), "fact"
// (4) and "data".
class ImportWav {
public:
    static constexpr wavhdr::Form kForm = wavhdr::Form::Fact56;

    bool create(const std::string& path, int channels, ulong32 rate) {
        path_ = path;
        h_ = platform::CreateFileA(path.c_str(), platform::kGenericRead | platform::kGenericWrite, 0,
                                   platform::kCreateAlways, platform::kFileAttributeNormal);
        if (h_ == platform::kInvalidHandle) return false;
        blockAlign_ = static_cast<ushort16>(channels * 2);
        // Sizes patched by finish; the frame count reads 0xFFFFFFFF until then.
        header_ = wavhdr::buildPcm(kForm, channels, rate, 16, 0);
        header_.setSizes(0, 0xFFFFFFFFu);
        const auto size = static_cast<ulong32>(header_.size);
        ulong32 written = 0;
        if (platform::WriteFile(h_, header_.bytes, size, &written) && written == size) return true;
        // Without its header the file is not a WAV file: remove it rather than
        // leave a file that the patches at finish would fill with stray sizes.
        platform::CloseHandle(h_);
        h_ = platform::kInvalidHandle;
        platform::DeleteFileA(path.c_str());
        return false;
    }

    // The free space of the volume must exceed what is about to be written.
    bool writeData(const std::int16_t* samples, ulong32 bytes) {
        ulong32 spc = 0, bps = 0, freeClusters = 0;
        std::uint64_t freeBytes = 0;
        // If the free space cannot be read, freeBytes stays 0 and every write is refused;
        // otherwise at least one byte must remain free after the write.
        if (platform::GetDiskFreeSpaceA(path_.c_str(), &spc, &bps, &freeClusters, nullptr))
            freeBytes = std::uint64_t{spc} * bps * freeClusters;
        if (freeBytes <= bytes) return false;
        ulong32 written = 0;
        const bool ok = platform::WriteFile(h_, samples, bytes, &written);
        // Partial writes still count toward dataBytes_, so finish sizes the header to what
        // actually reached the file.
        dataBytes_ += written;
        return ok && written == bytes;
    }

    // False when the header could not be completed or the file not closed:
    // the import has then failed, whatever the data writes did.
    bool finish() {
        // A file already closed or never created counts as finished, so the destructor's call
        // after an explicit finish does nothing.
        if (h_ == platform::kInvalidHandle) return true;
        const ulong32 frames = blockAlign_ ? dataBytes_ / blockAlign_ : 0;
        // For a stereo import blockAlign_ is 4, so 8192 data bytes give 2048 frames.
        header_.setSizes(dataBytes_, frames);
        bool ok = patch(header_.riffSizeAt);
        // Each patch comes before "&& ok", so it runs even when an earlier one failed, and the
        // handle is closed in every case.
        ok = patch(header_.factFramesAt) && ok;
        ok = patch(header_.dataSizeAt) && ok;
        ok = platform::CloseHandle(h_) && ok;
        h_ = platform::kInvalidHandle;
        return ok;
    }
    ~ImportWav() { finish(); }

private:
    // Stores the 32-bit field of the header at offset.
    bool patch(int offset) {
        ulong32 written = 0;
        return platform::SetFilePointer(h_, offset, nullptr, platform::kFileBegin) !=
                   platform::kInvalidSetFilePointer &&
               platform::WriteFile(h_, header_.bytes + offset, 4, &written) && written == 4;
    }

    std::string path_;
    platform::FileHandle h_ = platform::kInvalidHandle;
    wavhdr::Header header_;
    ushort16 blockAlign_ = 0;
    ulong32 dataBytes_ = 0;
};

}  // namespace

int CVqfDecoder::ImportToWav(const std::string& vqfPath, const std::string& wavPath, const JobProgress* progress) {
    std::int64_t fileSize = 0;
    {
        platform::FileHandle h =
            platform::CreateFileA(vqfPath.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                  platform::kOpenExisting, platform::kFileAttributeNormal);
        if (h != platform::kInvalidHandle) {
            // fileSize only scales the progress total; a file that cannot be opened or sized
            // leaves it 0.
            fileSize = std::max<std::int64_t>(platform::getFileSize64(h), 0);
            platform::CloseHandle(h);
        }
    }
    // Creating the WAV over the VQF would destroy the VQF before it is read.
    if (platform::sameFile(vqfPath.c_str(), wavPath.c_str())) return 0;
    CBitFile* file = pool_.OpenBitFile(vqfPath, "rb");
    if (!file) return 0;
    CFrameCoder coder(pool_, calls_);
    TvqHeader header{};
    CodecDecoder decoder;
    int frameSize = 0, channels = 0;
    const bool opened = OpenDecoder(coder, file, header, &frameSize, &channels, decoder);
    const ulong32 rate = opened ? rateFromCode(header.samplingRate) : 0;
    if (!opened || rate == 0) {
        pool_.CloseBitFile(file);
        return 0;
    }
    header_ = header;
    // The header's channel mode plus one must agree with the decoder's channel count, or no WAV is
    // created.
    const int wavChannels = header.channelMode + 1;
    ImportWav wav;
    if (wavChannels != channels || !wav.create(wavPath, wavChannels, rate)) {
        pool_.CloseBitFile(file);
        return 0;
    }
    const auto perStep = static_cast<std::int64_t>(static_cast<double>(header.bitRate) * 1000.0 * 0.0464375);
    // At 96 kbps perStep is 96,000*0.0464375 = 4458 bits, so a 1,000,000-byte file starts the
    // progress at 8,000,000/4458 = 1794 steps; a zero bit rate gives 0.
    if (progress) progress->start(perStep > 0 ? static_cast<ulong32>(fileSize * 8 / perStep) : 0);

    std::vector<float> floats;
    std::vector<std::int16_t> samples;
    if (!allocateZeroed(floats, static_cast<std::size_t>(frameSize) * channels) ||
        !allocateZeroed(samples, static_cast<std::size_t>(frameSize) * channels)) {
        pool_.CloseBitFile(file);
        wav.finish();
        // Only this failure deletes the WAV; after a failed write, a cancel or a read failure, the
        // file is kept with its sizes patched by finish.
        platform::DeleteFileA(wavPath.c_str());
        return 0;
    }
    const auto frameBytes = static_cast<ulong32>(samples.size() * 2);
    int result = 1;
    int skip = 2;
    while (coder.ReadFrame(&decoder.index, file)) {
        TvqDecDecodeFrame(decoder.instance, &decoder.index, floats.data());
        framePcm(floats.data(), frameSize, channels, samples.data());
        if (skip == 0 && !wav.writeData(samples.data(), frameBytes)) {
            result = 0;
            break;
        }
        skip = std::max(skip - 1, 0);
        // A true return from step cancels the import, which then reports 0.
        if (progress && progress->step(static_cast<ulong32>(coder.GetFrameCount()))) {
            result = 0;
            break;
        }
    }
    // A failed read of the VQF file ends the frames early, as its end would:
    // the WAV file then lacks the rest, which is a failure, not a success.
    if (file->readFailed()) result = 0;
    pool_.CloseBitFile(file);
    if (!wav.finish()) result = 0;
    return result;
}

}  // namespace harmel

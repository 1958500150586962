#include "vqfplugin/encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "vqfplugin/buffers.h"
#include "vqfplugin/header.h"
#include "vqfplugin/texts.h"
#include "wavefile/wav_header.h"

namespace harmel {

namespace {

const ulong32 kBitRates[] = {8, 10, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192};
const char* const kBitRateLabels[] = {"  8 Kbps", " 10 Kbps", " 16 Kbps", " 20 Kbps", " 24 Kbps",
                                      " 32 Kbps", " 40 Kbps", " 48 Kbps", " 64 Kbps", " 80 Kbps",
                                      " 96 Kbps", "128 Kbps", "160 Kbps", "192 Kbps"};
const ulong32 kChannels[] = {2, 1};
const char* const kChannelLabels[] = {kTextStereo, kTextMono};
const ulong32 kSamplingRates[] = {48000, 44100, 22050, 11025};
const char* const kSamplingRateLabels[] = {"48.0", "44.1", "22.05", "11.025"};

// A text of the host's tags: at most 511 bytes, so it fits a header field.
void copyTag(char (&field)[TVQ_TEXT_LEN], const char* text) {
    const std::size_t n = text ? strnlen(text, TVQ_TEXT_LEN - 1) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

// The WAV input: the strict RIFF/WAVE/"fmt " start checked, the fmt fields read and not used,
// then a byte scan for "data". The sample count is what the data chunk
// announces, but never more than the file still holds. Read through the
// platform file layer in blocks; a failed read (as opposed to the end of the
// file) is remembered, so that the export does not pass it off as silence.
class WavInput {
public:
    WavInput() = default;
    WavInput(const WavInput&) = delete;
    WavInput& operator=(const WavInput&) = delete;
    ~WavInput() {
        if (h_ != platform::kInvalidHandle) platform::CloseHandle(h_);
    }
    bool open(const std::string& path) {
        h_ = platform::CreateFileA(path.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                   platform::kOpenExisting,
                                   platform::kFileAttributeNormal | platform::kFileFlagSequentialScan);
        if (h_ == platform::kInvalidHandle) return false;
        const std::int64_t size = platform::getFileSize64(h_);
        if (size < 0) return false;
        std::uint8_t start[16];
        if (!read(start, sizeof start) || !wavhdr::startsRiffWaveFmt(start)) return false;
        std::uint8_t fmt[20];  // size, tag, channels, rate, byte rate, align, bits
        if (!read(fmt, sizeof fmt)) return false;
        // Byte scan; a "d" that does not start "data" is passed by one byte so
        // that a "data" right after it is still found.
        char window[4] = {};
        long long have = 0;
        std::uint8_t c;
        while (read(&c, 1)) {
            std::memmove(window, window + 1, 3);
            window[3] = static_cast<char>(c);
            if (++have >= 4 && std::memcmp(window, "data", 4) == 0) {
                std::uint8_t sz[4];
                if (!read(sz, 4)) return false;
                const std::uint64_t announced = std::uint64_t{sz[0]} | std::uint64_t{sz[1]} << 8 |
                                                std::uint64_t{sz[2]} << 16 | std::uint64_t{sz[3]} << 24;
                const std::int64_t here = consumed_;
                const std::uint64_t left = size > here ? static_cast<std::uint64_t>(size - here) : 0;
                samples_ = static_cast<std::uint32_t>(std::min(announced, left) / 2);
                return true;
            }
        }
        return false;
    }
    std::uint32_t samples() const { return samples_; }
    bool failed() const { return failed_; }
    // Up to n little-endian 16-bit samples; the number read.
    std::uint32_t readSamples(std::int16_t* out, std::uint32_t n) {
        std::uint32_t i = 0;
        while (i < n) {
            // Whole samples straight from the block buffer; a sample split
            // across two blocks goes through read().
            const std::size_t ready = std::min<std::size_t>((len_ - pos_) / 2, n - i);
            for (std::size_t j = 0; j < ready; ++j, pos_ += 2)
                out[i++] = static_cast<std::int16_t>(buf_[pos_] | buf_[pos_ + 1] << 8);
            consumed_ += static_cast<std::int64_t>(ready) * 2;
            if (i == n) break;
            std::uint8_t b[2];
            if (!read(b, 2)) break;
            out[i++] = static_cast<std::int16_t>(b[0] | b[1] << 8);
        }
        return i;
    }

private:
    // n bytes from the block buffer, refilled from the file; false at the end
    // of the file or on a failed read.
    bool read(void* p, std::size_t n) {
        auto* dst = static_cast<std::uint8_t*>(p);
        while (n > 0) {
            if (pos_ == len_) {
                if (eof_ || failed_) return false;
                ulong32 got = 0;
                if (!platform::ReadFile(h_, buf_, sizeof buf_, &got)) {
                    failed_ = true;
                    return false;
                }
                if (got == 0) {
                    eof_ = true;
                    return false;
                }
                pos_ = 0;
                len_ = got;
            }
            const std::size_t take = std::min<std::size_t>(n, len_ - pos_);
            std::memcpy(dst, buf_ + pos_, take);
            pos_ += take;
            consumed_ += static_cast<std::int64_t>(take);
            dst += take;
            n -= take;
        }
        return true;
    }
    platform::FileHandle h_ = platform::kInvalidHandle;
    std::uint8_t buf_[16384];
    std::size_t pos_ = 0, len_ = 0;
    std::int64_t consumed_ = 0;
    bool eof_ = false, failed_ = false;
    std::uint32_t samples_ = 0;
};

// The threads the codec's search may use: HARMEL_THREADS=1 or 2 when set,
// else the codec's default (two where the machine has two or more
// processors). The exported bits are the same either way.
int32 exportThreads() {
    const char* v = std::getenv("HARMEL_THREADS");
    if (v && (v[0] == '1' || v[0] == '2') && v[1] == '\0') return v[0] - '0';
    return 0;
}

}  // namespace

void fillExportFormatInfo(BrevextExportFormatInfo& info) {
    info.size = 48;
    info.reserved = 0;
    info.formatName = "VQF";
    info.bitRateCount = 14;
    info.bitRates = kBitRates;
    info.bitRateLabels = kBitRateLabels;
    info.channelCount = 2;
    info.channels = kChannels;
    info.channelLabels = kChannelLabels;
    info.samplingRateCount = 4;
    info.samplingRates = kSamplingRates;
    info.samplingRateLabels = kSamplingRateLabels;
}

bool exportConfigValid(ulong32 rate, ulong32 bitRate, ulong32 c) {
    static const ulong32 high[] = {40, 48, 64, 80, 96}, mid[] = {20, 24, 32}, low[] = {8, 10};
    auto in = [&](const ulong32* list, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (static_cast<std::uint64_t>(list[i]) * c == bitRate) return true;
        return false;
    };
    if (rate == 48000 || rate == 44100) return in(high, 5);
    if (rate == 22050) return in(mid, 3);
    if (rate == 11025) return in(low, 2);
    return false;
}

int32 rateCodeFromHz(ulong32 rate) {
    switch (rate) {
    case 48000: return 48;
    case 44100: return 44;
    case 22050: return 22;
    case 11025: return 11;
    default: return 0;
    }
}

CVqfEncoder::CVqfEncoder(const TvqCoderCalls& calls) : coder_(pool_, calls) {}

int CVqfEncoder::Export(const std::string& wavPath, const std::string& vqfPath, int32 rateCode, int32 channels,
                        int32 bitRate, const char* title, const char* author, BrevextExportSettings* settings,
                        const JobProgress* progress) {
    // 1: the header record.
    TvqHeader header{};
    header.channelMode = channels - 1;
    header.bitRate = bitRate;
    header.samplingRate = rateCode;
    header.securityLevel = 0;
    copyTag(header.title, title);
    copyTag(header.author, author);
    copyTag(header.fileName, vqfPath.c_str());
    header.dataSize = 0;
    char id[TVQ_HEADER_ID_LEN + 4] = {};
    if (TvqGetVersionID(bitRate > 96 ? 1 : 0, id) != 0) return 0;
    std::memcpy(header.headerId, id, TVQ_HEADER_ID_LEN);
    header.headerId[TVQ_HEADER_ID_LEN] = '\0';

    // 2: the encoder mode, stored in the host's record when it is not set.
    ulong32 mode = kModeUnset;
    if (settings && static_cast<int32>(settings->word[BREVEXT_SETTINGS_MARKER]) > 0) {
        mode = settings->word[0];
    } else if (settings) {
        settings->word[0] = kModeUnset;
        settings->word[BREVEXT_SETTINGS_MARKER] = kSettingsSetMarker;
    }

    // Writing the output over the input would destroy the input before it is read.
    if (platform::sameFile(wavPath.c_str(), vqfPath.c_str())) return 0;

    // 3-4
    TvqFrameIndex index{};
    TvqEncSetThreads(exportThreads());
    if (TvqEncInitialize(&header, static_cast<int32>(mode), &index, 0) != 0) return 0;
    // The codec's search thread ends with the export, so that a host may
    // unload the plug-in at any time between calls.
    struct EndEncoding {
        TvqFrameIndex* index;
        ~EndEncoding() { TvqEncTerminate(index); }
    } endEncoding{&index};
    CBitFile* out = pool_.OpenBitFile(vqfPath, "wb");
    if (!out) return 0;
    auto failAfterCreate = [&] {
        pool_.CloseBitFile(out);
        platform::DeleteFileA(vqfPath.c_str());  // a file with no audio is no use to anybody
        return 0;
    };

    // 5-6
    if (!coder_.PrepareEncoding()) return failAfterCreate();
    const int frameSize = TvqEncGetFrameSize();
    const int k = TvqEncGetNumChannels();
    if (frameSize <= 0 || k < 1 || k > 2) return failAfterCreate();
    std::vector<float> floats;
    std::vector<std::int16_t> samples;
    if (!allocateZeroed(floats, static_cast<std::size_t>(k) * frameSize) ||
        !allocateZeroed(samples, static_cast<std::size_t>(k) * frameSize))
        return failAfterCreate();
    {
        std::unique_ptr<CChunkChunk> container = composeHeaderContainer(header, kHeaderItemDirectory);
        coder_.WriteContainer(out, *container);
    }

    // 7-8
    WavInput wav;
    if (!wav.open(wavPath)) return failAfterCreate();
    const std::uint32_t S = static_cast<std::uint32_t>(k * frameSize);
    const std::uint32_t T = wav.samples();
    const std::uint32_t N = T / S;
    const std::uint32_t R = T % S;

    // 9-10
    if (progress) progress->start(N);
    int result = 1;
    for (std::uint64_t i = 0; i < std::uint64_t{N} + 3; ++i) {
        const std::uint32_t wanted = i < N ? S : (i == N ? R : 0);
        std::fill(samples.begin(), samples.end(), 0);
        const std::uint32_t n = wanted ? wav.readSamples(samples.data(), wanted) : 0;
        std::fill(floats.begin(), floats.end(), 0.0f);
        const std::uint32_t per = n / static_cast<std::uint32_t>(k);
        for (int c = 0; c < k; ++c)
            for (std::uint32_t j = 0; j < per; ++j)
                floats[static_cast<std::size_t>(c) * frameSize + j] = static_cast<float>(samples[j * k + c]);
        TvqEncodeFrame(floats.data(), &index);
        coder_.WriteFrame(&index, out);
        if (wav.failed()) break;
        if (progress && progress->step(static_cast<ulong32>(i))) {
            result = 0;
            break;
        }
    }

    // 11: a file that could not be written whole (a full disk) or whose input
    // could not be read is a failure, and what was written is no VQF file a
    // player could trust: it is removed. A cancel keeps the frames written.
    if (wav.failed()) return failAfterCreate();
    if (!pool_.CloseBitFile(out)) {
        platform::DeleteFileA(vqfPath.c_str());
        return 0;
    }
    return result;
}

}  // namespace harmel

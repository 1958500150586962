// The recorder's take files, write cache and rate measurement (see rec_take.h).
#include "recplay/rec_take.h"

#include "platform/clock.h"
#include "recplay/engine_common.h"
#include "recplay/orbi.h"
#include "wavefile/wav_header.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace orbi {

namespace {
constexpr wavhdr::Form kForm = wavhdr::Form::Extended58;

}  // namespace

void TakeFiles::setDevice(std::uint32_t rate, bool detectRate) {
    rate_ = rate;
    detectRate_ = detectRate;
    fileNumber_ = 1;
}

void TakeFiles::restart() {
    framesInFile_ = 0;
    tally44100_ = tally48000_ = 0;
}

std::uint32_t TakeFiles::begin(const char* baseName, std::uint32_t cacheFrames) {
    if (!baseName) return ORBI_ERR_FILE_CREATE;
    if (cacheFrames > kMaxCacheFrames) return ORBI_ERR_BUFFERS;
    // One frame more than asked for, so that a cache of 0 frames is a valid
    // (write-through) cache too.
    short* cache = newArray<short>(kChannels * (static_cast<std::size_t>(cacheFrames) + 1), false);
    if (!cache) return ORBI_ERR_BUFFERS;
    closeFile();  // left open by a start whose header could not be written
    baseName_ = baseName;
    if (!create()) {
        delete[] cache;
        return ORBI_ERR_FILE_CREATE;
    }
    framesInFile_ = 0;
    if (!writeHeader()) {
        delete[] cache;
        return ORBI_ERR_FILE_HEADER;
    }
    delete[] cache_;
    cache_ = cache;
    cacheCapacity_ = cacheFrames;
    cached_ = 0;
    return ORBI_OK;
}

void TakeFiles::dropCache() {
    delete[] cache_;
    cache_ = nullptr;
    cached_ = 0;
    cacheCapacity_ = 0;
}

std::uint32_t TakeFiles::headerRate() const {
    if (detectRate_) {
        if (tally44100_ > 2 * tally48000_) return kRate44100;
        if (tally48000_ > 2 * tally44100_) return kRate48000;
    }
    return rate_;
}

// Written field by field at the start of the file; the file position is left
// after the header, where the frames continue.
bool TakeFiles::writeHeader() {
    if (file_ == kInvalidHandle) return false;
    if (SetFilePointer(file_, 0, nullptr, kFileBegin) == kInvalidSetFilePointer) return false;
    const wavhdr::Header h = wavhdr::buildPcm(kForm, kChannels, headerRate(), kBits, framesInFile_ * kFrameBytes);
    return wavhdr::writeFields(kForm, h, [this](const unsigned char* bytes, int n) {
               ulong32 written = 0;
               const auto size = static_cast<ulong32>(n);
               return WriteFile(file_, bytes, size, &written) && written == size;
           }) == nullptr;
}

// Forms "<base>.<number>" (at least three digits) and creates the file.
bool TakeFiles::create() {
    char number[16];
    std::snprintf(number, sizeof number, ".%03u", static_cast<unsigned>(fileNumber_));
    fileName_ = baseName_ + number;
    file_ = CreateFileA(fileName_.c_str(), kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                        kCreateAlways, kFileAttributeNormal | kFileFlagSequentialScan);
    return file_ != kInvalidHandle;
}

bool TakeFiles::closeFile() {
    if (file_ == kInvalidHandle) return true;
    const bool ok = CloseHandle(file_);
    file_ = kInvalidHandle;
    return ok;
}

bool TakeFiles::writeFrames(const short* frames, std::uint32_t n) {
    if (n == 0) return true;
    ulong32 written = 0;
    return WriteFile(file_, frames, n * kFrameBytes, &written) && written == n * kFrameBytes;
}

// Counts this write towards 44100 or 48000, whichever the frames delivered
// since the last write are nearer to per second.
void TakeFiles::measureRate(std::uint32_t frames) {
    const std::uint32_t t = clockMs();
    const std::uint32_t elapsed = t - lastFlush_;
    lastFlush_ = t;
    const double r = static_cast<double>(frames) / (elapsed * 0.001);
    if (std::fabs(r - kRate48000) <= std::fabs(r - kRate44100))
        ++tally48000_;
    else
        ++tally44100_;
}

// One write of the cache or of a piece too large for it, with the rate
// measurement and the size limit.
TakeFiles::Write TakeFiles::flush(const short* frames, std::uint32_t n) {
    measureRate(n);
    Write result = Write::Ok;
    if (static_cast<std::uint64_t>(framesInFile_) + n > kMaxFileFrames) {
        n = kMaxFileFrames - framesInFile_;
        result = Write::Limit;
    }
    if (!writeFrames(frames, n)) return Write::Failed;
    framesInFile_ += n;
    return result;
}

TakeFiles::Write TakeFiles::append(const short* frames, std::uint32_t n) {
    Write result = Write::Ok;
    if (cached_ > 0 && cached_ + static_cast<std::uint64_t>(n) > cacheCapacity_) {
        result = flush(cache_, cached_);
        // Given up even after a failed write: a short write has already put
        // part of it into the file.
        cached_ = 0;
        if (result == Write::Failed) return result;
    }
    if (n <= cacheCapacity_) {
        std::memcpy(cache_ + kChannels * static_cast<std::size_t>(cached_), frames,
                    static_cast<std::size_t>(n) * kFrameBytes);
        cached_ += n;
    } else if (result == Write::Ok) {
        result = flush(frames, n);
    }
    return result;
}

TakeFiles::Write TakeFiles::split(const short* frames, std::uint32_t n) {
    Write result = Write::Ok;
    if (cached_ > 0) {
        if (static_cast<std::uint64_t>(framesInFile_) + cached_ > kMaxFileFrames) {
            cached_ = kMaxFileFrames - framesInFile_;
            result = Write::Limit;
        }
        if (!writeFrames(cache_, cached_)) {
            // As at a flush, the cache is given up: writing it again at the
            // close would repeat the frames a short write already stored.
            cached_ = 0;
            return Write::Failed;
        }
        framesInFile_ += cached_;
        cached_ = 0;
    }
    if (!writeHeader() || !closeFile()) return Write::Failed;
    ++fileNumber_;
    framesInFile_ = 0;
    if (!create() || !writeHeader() || !writeFrames(frames, n)) return Write::Failed;
    framesInFile_ += n;
    return result;
}

std::uint32_t TakeFiles::finish() {
    std::uint32_t error = ORBI_OK;
    if (cached_ > 0 && file_ != kInvalidHandle) {
        const std::uint32_t n = std::min(cached_, kMaxFileFrames - framesInFile_);
        if (writeFrames(cache_, n))
            framesInFile_ += n;
        else
            error = ORBI_ERR_FILE_WRITE;
    }
    cached_ = 0;
    if (file_ != kInvalidHandle) {
        // A header that cannot be rewritten still declares fewer frames than
        // the file holds: a host must hear of it like any write failure.
        if (!writeHeader()) error = ORBI_ERR_FILE_WRITE;
        if (!closeFile()) error = ORBI_ERR_FILE_CLOSE;
    }
    return error;
}

bool TakeFiles::pretendWritten(std::uint32_t frames) {
    if (file_ == kInvalidHandle || cached_ != 0 || frames > kMaxFileFrames - framesInFile_) return false;
    if (!SetFilePointerEx(file_, static_cast<std::int64_t>(frames) * kFrameBytes, nullptr, kFileCurrent)) return false;
    framesInFile_ += frames;
    return true;
}

}  // namespace orbi

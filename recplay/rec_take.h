// The recorder's file side: the numbered take files ("<base>.001", ".002",
// ...), the write cache in front of them, the 58-byte header (built by the
// one WAV header module) and the measurement of the rate at which the device
// really delivers. Every file operation of a recording happens here; what a
// failure means for the recording (the status, the error, stopping the
// device) is the engine's business.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <string>

namespace orbi {

class TakeFiles {
public:
    // A file holds at most this many frames (its header's sizes stay 32-bit).
    static constexpr std::uint32_t kMaxFileFrames = 536870911;  // 0x1FFFFFFF
    // The largest cache a recording may ask for (byte counts stay 32-bit).
    static constexpr std::uint32_t kMaxCacheFrames = 1u << 28;

    // The outcome of a write: Limit when the file became full (the frames
    // that fit were written), Failed after a failed or short write.
    enum class Write { Ok, Limit, Failed };

    TakeFiles() = default;
    TakeFiles(const TakeFiles&) = delete;
    TakeFiles& operator=(const TakeFiles&) = delete;
    ~TakeFiles() { dropCache(); }

    // A new device: the numbering starts again at 1, with the rate of the
    // open (restart() then clears the counts, once the buffers are had).
    void setDevice(std::uint32_t rate, bool detectRate);
    // No frames in the file, no rate measurements.
    void restart();

    // Allocates the cache, creates "<base>.<number>" and writes its header.
    // 0, or the result code: 0x30001 no name, 0x20001 the cache is too large
    // or cannot be had (no file made), 0x30001 the create failed, 0x30004 the
    // header could not be written (the file stays open until the next begin
    // or finish). A failure keeps the cache of the last recording.
    std::uint32_t begin(const char* baseName, std::uint32_t cacheFrames);

    // Frames of the current file go through the cache; when they do not fit
    // beside what is cached the cache is written first, and a piece larger
    // than the whole cache goes straight to the file.
    Write append(const short* frames, std::uint32_t n);

    // Ends the current file (cache written, header rewritten, closed) and
    // begins the next one with `n` frames. Limit: the cache did not fit the
    // current file (the split still happens); Failed: a step failed (a file
    // whose header could not be rewritten stays open, so that the close
    // declares every frame it holds).
    Write split(const short* frames, std::uint32_t n);

    // Completes the file at close: the cache (as far as the file can take
    // it), the header, the close. 0, or the last failure (0x30006 a write,
    // 0x30002 the close).
    std::uint32_t finish();

    // Frees the cache (what it holds is lost).
    void dropCache();

    // Moves the file pointer past `frames` unwritten frames (see
    // rec_test_hooks.h).
    bool pretendWritten(std::uint32_t frames);

    std::uint32_t fileNumber() const { return fileNumber_; }
    std::uint32_t framesInFile() const { return framesInFile_; }

private:
    std::uint32_t headerRate() const;
    bool writeHeader();
    bool create();
    bool closeFile();
    bool writeFrames(const short* frames, std::uint32_t n);
    void measureRate(std::uint32_t frames);
    Write flush(const short* frames, std::uint32_t n);

    std::string baseName_;  // copied: the host's string need not outlive the start
    std::string fileName_;
    std::uint32_t fileNumber_ = 0;
    platform::FileHandle file_ = platform::kInvalidHandle;
    std::uint32_t framesInFile_ = 0;
    short* cache_ = nullptr;
    std::uint32_t cacheCapacity_ = 0;
    std::uint32_t cached_ = 0;
    std::uint32_t rate_ = 44100;  // the rate of the open
    bool detectRate_ = false;
    std::uint32_t tally44100_ = 0, tally48000_ = 0;
    std::uint32_t lastFlush_ = 0;
};

}  // namespace orbi

// The call frame shared by every Lumo operation, and the block machinery its
// workers use.
//
// HOW TO ADD AN OPERATION
// -----------------------
// 1. Put the operation family in its own source file, processing/<family>.cpp
//    (processing/CMakeLists.txt picks up every processing/*.cpp by itself).
// 2. Declare the export in processing/lumo.h, in the block marked for other
//    families, with the interface's exact parameter types.
// 3. Write the export as one call of runOperation with a worker lambda:
//
//      PLATFORM_EXPORT ulong32 lumoAdjustGain(char* input, char* output, int gain) {
//          char* ins[] = {input};
//          char* outs[] = {output};
//          return lumo::runOperation({ins, outs}, {}, [&](lumo::CallRecord& call) -> ulong32 {
//              lumo::Stream s(call.file(0), call.file(1));   // input, output
//              if (ulong32 rc = lumo::phase(lumo::kTextProcessing)) return rc;
//              if (ulong32 rc = s.openInput(input)) return rc;
//              if (ulong32 rc = s.createOutput(output)) return rc;
//              ... s.process(count, percentOf, transform) ...
//              return s.finish();
//          });
//      }
//
//    runOperation makes the stage brackets (0, 2, 5, 4 before the worker;
//    6, 3, 1 after it) with the refusal codes 0x11000..0x11007, refuses an
//    output that names the same file as an input (0x15001, before anything is
//    opened), maps the worker codes 0x15000..0x15006 to the captured Win32
//    error, turns exceptions into result codes and builds the per-call record
//    (two wave file objects, or three with FrameOptions::fileObjects = 3).
//    Multi-file exports pass spans over their whole path arrays.
// 4. Inside the worker, report phases with phase() (a refusal returns 0x11004
//    after closing the open files; Stream does that for you) and progress with
//    progress(percent) (refused: the caller returns 0x10002). Stream holds the
//    shared copy/transform loop, the open/create/close rules and the codes.
//
// Operations that need a preparation step (stage 7 "準備中" before the stage-4
// report of the worker) set FrameOptions::prepare; hum removal also opens with
// stage 0 text kTextPreparing (FrameOptions::stage0Text).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "platform/abi.h"
#include "platform/fault_injection.h"
#include "processing/lumo.h"
#include "wavefile/wavefile.h"

namespace lumo {

// Phase texts handed to the host, code page 932 bytes.
inline constexpr char kTextEmpty[] = "";
inline constexpr char kTextProcessing[] = "\x8f\x88\x97\x9d\x92\x86";         // 処理中
inline constexpr char kTextSurveying[] = "\x89\xba\x92\xb2\x82\xd7\x92\x86";  // 下調べ中
inline constexpr char kTextPreparing[] = "\x8f\x80\x94\xf5\x92\x86";          // 準備中

inline constexpr ulong32 kEnd = 0xFFFFFFFFu;
inline constexpr ulong32 kVersion = 0x30000;

// The one entry through which every report goes: clears lastSystemError,
// clamps the percent to 0..100 and returns the callback's answer (1 when no
// callback is registered).
int report(ushort16 stage, std::uint64_t percent, const char* text);

// Stage 7 with a phase text: 0 when accepted, 0x11004 when refused.
ulong32 phase(const char* text);
// Stage 4 with a percent: 0 when accepted, 0x10002 when refused.
ulong32 progress(std::uint64_t percent);

// (numerator × 100) / denominator in 64-bit arithmetic; 100 when the
// denominator is 0 (there is then nothing left to do).
std::uint64_t PercentOf(std::uint64_t numerator, std::uint64_t denominator);

// The per-call record: the wave file objects of one call. Destroyed after the
// last stage report, output first (reverse order of construction).
class CallRecord {
public:
    explicit CallRecord(int count);
    ~CallRecord();
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;

    int count() const { return count_; }
    WaveFile& file(int i) { return *files_[i]; }

private:
    int count_;
    std::unique_ptr<WaveFile> files_[3];
};

struct Paths {
    std::span<char* const> inputs;
    std::span<char* const> outputs;
};

struct FrameOptions {
    int fileObjects = 2;  // 3 for the two-input operations
    const char* stage0Text = kTextEmpty;
    // Optional preparation (hiss and hum removal): stage 7 "準備中", then this.
    ulong32 (*prepare)(void* context, CallRecord& call) = nullptr;
    void* prepareContext = nullptr;
};

// True when the output path names the same file as one of the inputs (after
// shortcut resolution: same device and inode).
bool outputIsAnInput(const Paths& paths);

// The frame itself; runOperation below is the convenient form.
using WorkerThunk = ulong32 (*)(void* worker, CallRecord& call);
ulong32 runFrame(const Paths& paths, const FrameOptions& options, WorkerThunk thunk, void* worker) noexcept;

template <class Worker>
ulong32 runOperation(const Paths& paths, const FrameOptions& options, Worker&& worker) noexcept {
    using W = std::remove_reference_t<Worker>;
    return runFrame(
        paths, options, [](void* w, CallRecord& call) -> ulong32 { return (*static_cast<W*>(w))(call); },
        static_cast<void*>(&worker));
}

// ---- Block machinery -------------------------------------------------------

// Frames per block for a given channel count: 16,384 for mono and stereo (and
// up to 32 channels); wider files use smaller blocks so a block stays 1 MiB.
int blockFramesFor(int channels);

// Marks an operation's large working allocation (spectral state, transform
// buffers): throws std::bad_alloc, which the call frame turns into 0x10003,
// when the file layer's fault injection fails this allocation.
inline void countAllocation() {
    if (platform::fault::allocationFails()) throw std::bad_alloc();
}

// A working buffer of one block, interleaved, in the file's stored form
// (8-bit: offset bytes; 16-bit: int16).
struct BlockBuffer {
    std::unique_ptr<unsigned char[]> data;
    int frames = 0;  // capacity in frames
    int bytesPerFrame = 0;
    // blockFrames frames (blockFramesFor(channels) when 0); false: no memory.
    bool allocate(int channels, int bytesPerSample, int blockFrames = 0);
    short16* s16() { return reinterpret_cast<short16*>(data.get()); }
    unsigned char* u8() { return data.get(); }
};

// True for the sample widths that the operations transfer (8 and 16 bits).
inline bool transfers(const WaveFile& f) { return f.bitsPerSample == 8 || f.bitsPerSample == 16; }

// The largest file a WAV header can describe: its 32-bit sizes cap the file
// at 4 GiB - 1 bytes.
inline constexpr std::int64_t kLargestWaveFile = 0xFFFFFFFFll;
// False when writing n more frames at the output's write position would take
// the file past kLargestWaveFile (its header would no longer be true).
bool fitsInWaveFile(WaveFile& f, int n, int bytesPerFrame);

// Reads/writes up to n frames in stored form; frames moved or -1. A write
// that would take the file past kLargestWaveFile writes nothing (0), which
// the workers report as a short write (0x15005), leaving a valid output.
int readBlock(WaveFile& f, int n, BlockBuffer& b);
int writeBlock(WaveFile& f, int n, BlockBuffer& b);

// Reads n frames (stored form, `bits` 8 or 16) of an input whose read
// position is frame `position` into dst. Frames past the input's declared
// end are the zero level: an operation may run past an input's end. Frames
// the input declares must be read: false when one cannot be (the file is cut
// short after its header, or the file layer failed), and the operation stops
// with 0x15004 rather than invent the missing data.
bool readDeclaredOrSilence(WaveFile& f, std::int64_t position, int n, unsigned char* dst, int bytesPerFrame, int bits);

// Multiplies every sample of n frames by a per-frame gain: a 16-bit sample s
// becomes the integer part of g × s, an 8-bit stored byte b the integer part
// of g × (b - 128) + 128. gainOf(k) gives the gain of frame k of the block.
template <class GainOf>
void applyGain(BlockBuffer& b, int n, int channels, int bits, GainOf&& gainOf) {
    if (bits == 16) {
        short16* p = b.s16();
        for (int k = 0; k < n; ++k) {
            const double g = gainOf(k);
            for (int c = 0; c < channels; ++c, ++p) *p = static_cast<short16>(g * *p);
        }
    } else if (bits == 8) {
        unsigned char* p = b.u8();
        for (int k = 0; k < n; ++k) {
            const double g = gainOf(k);
            for (int c = 0; c < channels; ++c, ++p)
                *p = static_cast<unsigned char>(static_cast<int>(g * (*p - 128) + 128.0));
        }
    }
}

// Amplitude factors of levels: 10^(db / 20) for decibels, 10^(tenths / 200)
// for tenths of a decibel. The two spellings are kept apart because they can
// round differently in the last bit, and every stored result depends on it.
inline double factorOfDb(double db) { return std::pow(10.0, db / 20.0); }
inline double factorOfTenthsDb(double tenths) { return std::pow(10.0, tenths / 200.0); }

// Fills n frames with the zero level (0x80 for 8-bit, 0 for 16-bit).
void fillSilence(BlockBuffer& b, int n, int bits);

// Opens an input read-only: 0, or 0x15000 with the object left closed (also
// for a file whose format declares no channels or no sample width).
ulong32 openInputFile(WaveFile& f, const char* path);

// The format an output is created with.
struct OutputFormat {
    int channels = 0;
    int bits = 0;
    double rate = 0.0;
};
// The format of `like`, with `bits` bits per sample when not 0.
OutputFormat formatOf(const WaveFile& like, int bits = 0);
// Gives `out` the format and frames 0, and creates it: 0, or 0x15001 with
// `out` left closed.
ulong32 createOutputFile(WaveFile& out, const OutputFormat& format, const char* path);
inline ulong32 createOutputFile(WaveFile& out, const WaveFile& like, const char* path, int bits = 0) {
    return createOutputFile(out, formatOf(like, bits), path);
}

// One input streamed into one output: the open, create, copy and close rules
// shared by the single-input operations. Every failure path closes the files
// it opened; the output is always closed with `frames` = the frames written,
// so a cancelled or failed call leaves a valid WAV holding what was written.
class Stream {
public:
    Stream(WaveFile& in, WaveFile& out) : in_(in), out_(out) {}
    ~Stream() = default;

    // 0, or 0x15000 (the input is left closed).
    ulong32 openInput(const char* path);
    // Sets the output format from the input (frames 0; `bits` bits per sample
    // when not 0) and creates it: 0, 0x15001 (input closed), or 0x10003 when
    // the block buffer cannot be had. Blocks hold blockFramesFor(channels)
    // frames, or `blockFrames` when not 0.
    ulong32 createOutput(const char* path, int bits = 0, int blockFrames = 0);
    // An output whose channels or rate differ from the input's (conversion):
    // created as `format`, without a block buffer; the worker moves frames
    // with read and write through buffers of its own. 0, or 0x15001 (input
    // closed).
    ulong32 createOutput(const char* path, const OutputFormat& format);

    // Moves `count` frames from the input to the output block by block (at
    // most blockFrames() per block); before each block reports
    // percentOf(framesDone()). transform(buffer, frames) may change samples
    // in place (as stored). With `silence` the frames read are replaced by
    // the zero level. Returns 0, 0x10002, 0x15004 or 0x15005 (the last three
    // after abort). Widths other than 8 and 16 bits run the same loop and
    // reports but move nothing.
    template <class PercentOf, class Transform>
    ulong32 process(std::uint64_t count, PercentOf&& percentOf, Transform&& transform);
    template <class PercentOf>
    ulong32 copy(std::uint64_t count, PercentOf&& percentOf) {
        return process(count, percentOf, [](BlockBuffer&, int, std::uint64_t) {});
    }
    // Writes `count` frames of the zero level without reading.
    template <class PercentOf>
    ulong32 writeSilence(std::uint64_t count, PercentOf&& percentOf);

    // For workers with a loop of their own: reads exactly n frames in the
    // input's stored form into dst (0, or 0x15004 after abort) / writes n
    // frames in the output's stored form from src, counting them (0, or
    // 0x15005 after abort). Only for 8 and 16 bits.
    ulong32 read(int n, void* dst);
    ulong32 write(int n, const void* src);

    // Outputs whose failed or cancelled calls declare no frames (hiss and hum
    // removal): abort() leaves the header's frames at 0 until declareWritten().
    void declareNothingOnAbort() { declareOnAbort_ = false; }
    void declareWritten() { declareOnAbort_ = true; }

    // Closes both files after a failure or cancel and returns code.
    ulong32 abort(ulong32 code);
    // Sets the output's frames, closes the input (0x15002) then the output
    // (0x15003); 0 when both closed.
    ulong32 finish();
    // Phase report; refused: closes what is open and returns 0x11004.
    ulong32 phaseOrClose(const char* text);

    WaveFile& in() { return in_; }
    WaveFile& out() { return out_; }
    std::uint64_t framesDone() const { return done_; }
    ulong32 framesWritten() const { return written_; }
    int blockFrames() const { return buf_.frames; }
    BlockBuffer& buffer() { return buf_; }

private:
    WaveFile& in_;
    WaveFile& out_;
    BlockBuffer buf_;
    std::uint64_t done_ = 0;  // frames the loops went through
    ulong32 written_ = 0;     // frames actually written to the output
    bool inOpen_ = false;
    bool outOpen_ = false;
    bool moves_ = false;  // 8 or 16 bits
    bool declareOnAbort_ = true;
};

template <class PercentOf, class Transform>
ulong32 Stream::process(std::uint64_t count, PercentOf&& percentOf, Transform&& transform) {
    while (count > 0) {
        const int n = static_cast<int>(count < static_cast<std::uint64_t>(buf_.frames) ? count : buf_.frames);
        if (progress(percentOf(done_)) != 0) return abort(LUMO_CANCELLED);
        if (moves_) {
            const int got = readBlock(in_, n, buf_);
            if (got != n) return abort(LUMO_SHORT_READ);
            transform(buf_, n, done_);
            const int put = writeBlock(out_, n, buf_);
            if (put > 0) written_ += static_cast<ulong32>(put);
            if (put != n) return abort(LUMO_SHORT_WRITE);
        }
        done_ += static_cast<std::uint64_t>(n);
        count -= static_cast<std::uint64_t>(n);
    }
    return 0;
}

template <class PercentOf>
ulong32 Stream::writeSilence(std::uint64_t count, PercentOf&& percentOf) {
    bool filled = false;
    while (count > 0) {
        const int n = static_cast<int>(count < static_cast<std::uint64_t>(buf_.frames) ? count : buf_.frames);
        if (progress(percentOf(done_)) != 0) return abort(LUMO_CANCELLED);
        if (moves_) {
            if (!filled) {
                fillSilence(buf_, buf_.frames, in_.bitsPerSample);
                filled = true;
            }
            const int put = writeBlock(out_, n, buf_);
            if (put > 0) written_ += static_cast<ulong32>(put);
            if (put != n) return abort(LUMO_SHORT_WRITE);
        }
        done_ += static_cast<std::uint64_t>(n);
        count -= static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace lumo

// The call frame: the callback, the report entry, the version query and the
// frame that brackets every operation; the block machinery of the workers.
#include "processing/call_frame.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/files.h"

namespace lumo {
namespace {

// The host's progress callback, set and cleared only by lumoDllRegisterProgressCallBack; while it
// is null, report answers 1, so every stage and progress report counts as accepted.
ProgressCallBack g_callback = nullptr;

// A stage report at 0 percent, true when accepted; runFrame brackets its calls with these.
bool accepted(ushort16 stage, const char* text = kTextEmpty) { return report(stage, 0, text) != 0; }

// The worker's file codes, LUMO_OPEN_INPUT through LUMO_SEEK; runFrame swaps one of these for the
// captured system error when one is set.
bool inWorkerRange(ulong32 rc) { return rc >= LUMO_OPEN_INPUT && rc <= LUMO_SEEK; }

}  // namespace

// Because every report clears lastSystemError, a system error survives only when it was captured
// after the latest report. That is the value runFrame substitutes. A percent of 250 is passed on
// as 100, and a null text as kTextEmpty.
int report(ushort16 stage, std::uint64_t percent, const char* text) {
    lastSystemError = 0;
    const ushort16 clamped = static_cast<ushort16>(percent >= 100 ? 100 : percent);
    if (g_callback == nullptr) return 1;
    return g_callback(stage, clamped, const_cast<char*>(text != nullptr ? text : kTextEmpty));
}

ulong32 phase(const char* text) { return report(7, 0, text) != 0 ? 0 : LUMO_REFUSED_STAGE7; }

ulong32 progress(std::uint64_t percent) { return report(4, percent, kTextEmpty) != 0 ? 0 : LUMO_CANCELLED; }

// For example, 3000 of 12000 frames gives 25.
std::uint64_t PercentOf(std::uint64_t numerator, std::uint64_t denominator) {
    if (denominator == 0) return 100;
    // numerator stays below 2^40 for any file this library can address.
    return numerator * 100 / denominator;
}

// The count is held to 1..3 (0 gives 1, 5 gives 3). A failed make_unique throws out of the
// constructor, and runFrame returns LUMO_NO_MEMORY for it.
CallRecord::CallRecord(int count) : count_(count < 1 ? 1 : (count > 3 ? 3 : count)) {
    for (int i = 0; i < count_; ++i) files_[i] = std::make_unique<WaveFile>();
}

CallRecord::~CallRecord() {
    // Output first: reverse order of construction.
    for (int i = count_ - 1; i >= 0; --i) {
        if (files_[i]) {
            files_[i]->Close();
            files_[i].reset();
        }
    }
}

// Null paths and paths that resolve to nothing are skipped. Each output is resolved once, but the
// inputs are resolved again for every output. An exception from resolution reaches runFrame, which
// turns it into LUMO_NO_MEMORY.
bool outputIsAnInput(const Paths& paths) {
    for (char* out : paths.outputs) {
        if (out == nullptr) continue;
        const std::string outPath = CachedFile::ResolvePath(out);
        if (outPath.empty()) continue;
        for (char* in : paths.inputs) {
            if (in == nullptr) continue;
            const std::string inPath = CachedFile::ResolvePath(in);
            if (!inPath.empty() && platform::sameFile(outPath.c_str(), inPath.c_str())) return true;
        }
    }
    return false;
}

// The record is made before any report, so running out of memory there returns with no stage
// reported. A refusal unwinds with the closing stages that match the opening ones already
// accepted. For example, a refused stage 5 still reports 3 and then 1.
ulong32 runFrame(const Paths& paths, const FrameOptions& options, WorkerThunk thunk, void* worker) noexcept {
    try {
        lastSystemError = 0;
        std::unique_ptr<CallRecord> record;
        try {
            record = std::make_unique<CallRecord>(options.fileObjects);
        } catch (...) {
            return LUMO_NO_MEMORY;
        }

        if (!accepted(0, options.stage0Text)) return LUMO_REFUSED_STAGE0;
        if (!accepted(2)) {
            accepted(1);
            return LUMO_REFUSED_STAGE2;
        }
        if (!accepted(5)) {
            accepted(3);
            accepted(1);
            return LUMO_REFUSED_STAGE5;
        }

        // A failure to compare the paths leaves rc at LUMO_NO_MEMORY, and sameFile stays false, so
        // the worker is skipped.
        ulong32 rc = 0;
        bool sameFile = false;
        try {
            sameFile = outputIsAnInput(paths);
        } catch (...) {
            rc = LUMO_NO_MEMORY;
        }
        if (sameFile) {
            // Creating the output would truncate an input: refuse before any
            // file is opened.
            rc = LUMO_CREATE_OUTPUT;
        } else if (rc == 0) {
            try {
                if (options.prepare != nullptr) {
                    if (!accepted(7, kTextPreparing))
                        rc = LUMO_REFUSED_STAGE7;
                    else
                        rc = options.prepare(options.prepareContext, *record);
                }
                if (rc == 0) {
                    if (!accepted(4))
                        rc = LUMO_REFUSED_STAGE4;
                    else
                        rc = thunk(worker, *record);
                }
            } catch (const std::bad_alloc&) {
                rc = LUMO_NO_MEMORY;
            } catch (...) {
                rc = LUMO_NO_MEMORY;
            }
            // A worker file code becomes the system error captured after the last report, when
            // there is one.
            if (inWorkerRange(rc) && lastSystemError != 0) rc = lastSystemError;
        }

        // accepted() is called before rc is tested, so stages 6, 3 and 1 are always reported. A
        // refusal only replaces a result of 0, so an earlier failure keeps its code.
        if (!accepted(6) && rc == 0) rc = LUMO_REFUSED_STAGE6;
        if (!accepted(3) && rc == 0) rc = LUMO_REFUSED_STAGE3;
        if (!accepted(1) && rc == 0) rc = LUMO_REFUSED_STAGE1;
        return rc;
    } catch (...) {
        return LUMO_NO_MEMORY;
    }
}

// ---- Block machinery -------------------------------------------------------

int blockFramesFor(int channels) {
    // For example, 64 channels give 16384 × 32 / 64 = 8192 frames. The floor of 1 is reached only
    // beyond 524288 channels.
    constexpr int kBlock = 16384;
    if (channels <= 32) return kBlock;
    const int frames = (kBlock * 32) / channels;
    return frames < 1 ? 1 : frames;
}

// For example, 16384 frames of 16-bit stereo take 65536 bytes. A size of 0 still allocates 1 byte,
// so success always leaves data non-null. Injected failure yields null and false.
bool BlockBuffer::allocate(int channels, int bytesPerSample, int blockFrames) {
    frames = blockFrames > 0 ? blockFrames : blockFramesFor(channels);
    bytesPerFrame = channels * bytesPerSample;
    const std::size_t bytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(bytesPerFrame);
    data.reset(platform::fault::allocationFails() ? nullptr : new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
    return data != nullptr;
}

// Any width other than 8 and 16 bits moves nothing and returns 0.
int readBlock(WaveFile& f, int n, BlockBuffer& b) {
    if (f.bitsPerSample == 16) return f.ReadFrames16(n, b.s16());
    if (f.bitsPerSample == 8) return f.ReadFrames8(n, b.u8());
    return 0;
}

// Example: with 1000 declared frames, position 900 and n 256, want is 100. Those 100 frames are
// read and the remaining 156 are filled with the zero level. A position at or past the end reads
// nothing and fills all n. A negative result from the file layer counts as 0 frames read.
bool readDeclaredOrSilence(WaveFile& f, std::int64_t position, int n, unsigned char* dst, int bytesPerFrame, int bits) {
    int want = 0;
    if (position < f.frames) want = static_cast<int>(std::min<std::int64_t>(n, f.frames - position));
    int got = 0;
    if (want > 0) {
        got = bits == 16 ? f.ReadFrames16(want, reinterpret_cast<short16*>(dst)) : f.ReadFrames8(want, dst);
        if (got < 0) got = 0;
    }
    if (got < want) return false;
    if (want < n)
        std::memset(dst + static_cast<std::size_t>(want) * bytesPerFrame, bits == 8 ? 0x80 : 0,
                    static_cast<std::size_t>(n - want) * bytesPerFrame);
    return true;
}

// Cursor 0's position is taken as the write position. A file with no cursor is let through.
bool fitsInWaveFile(WaveFile& f, int n, int bytesPerFrame) {
    if (f.file().cursorCount() == 0) return true;
    const std::int64_t end = f.file().cursor(0).position + static_cast<std::int64_t>(n) * bytesPerFrame;
    return end <= kLargestWaveFile;
}

int writeBlock(WaveFile& f, int n, BlockBuffer& b) {
    if (!fitsInWaveFile(f, n, b.bytesPerFrame)) return 0;
    if (f.bitsPerSample == 16) return f.WriteFrames16(n, b.s16());
    if (f.bitsPerSample == 8) return f.WriteFrames8(n, b.u8());
    return 0;
}

void fillSilence(BlockBuffer& b, int n, int bits) {
    // 8-bit samples are stored unsigned, so their zero level is the midpoint 0x80.
    std::memset(b.data.get(), bits == 8 ? 0x80 : 0, static_cast<std::size_t>(n) * b.bytesPerFrame);
}

// ---- Stream -----------------------------------------------------------------

ulong32 openInputFile(WaveFile& f, const char* path) {
    if (path == nullptr) return LUMO_OPEN_INPUT;
    if (!f.Open(path, 0)) {
        f.Close();
        return LUMO_OPEN_INPUT;
    }
    // A file that opened but declares a format these workers cannot stream is closed again and
    // reported as an open failure.
    if (f.channels < 1 || f.bytesPerSample < 1 || f.frames < 0) {
        f.Close();
        return LUMO_OPEN_INPUT;
    }
    return 0;
}

OutputFormat formatOf(const WaveFile& like, int bits) {
    return {like.channels, bits != 0 ? bits : like.bitsPerSample, like.sampleRate};
}

// Frames starts at 0; finish or abort sets the count actually written before the output is closed.
ulong32 createOutputFile(WaveFile& out, const OutputFormat& format, const char* path) {
    out.channels = format.channels;
    out.bitsPerSample = static_cast<short16>(format.bits);
    out.sampleRate = format.rate;
    out.frames = 0;
    if (path == nullptr || !out.Create(path)) {
        out.Close();
        return LUMO_CREATE_OUTPUT;
    }
    return 0;
}

ulong32 Stream::openInput(const char* path) {
    if (ulong32 rc = openInputFile(in_, path)) return rc;
    inOpen_ = true;
    // moves_ is fixed by the input's width and decides whether the loops read and write at all.
    moves_ = transfers(in_);
    return 0;
}

ulong32 Stream::createOutput(const char* path, int bits, int blockFrames) {
    // Widths that are not moved get no buffer but still a frame count. process relies on
    // buf_.frames being above 0: with 0, n would be 0 and its loop would never end.
    const bool allocated = moves_ ? buf_.allocate(in_.channels, in_.bytesPerSample, blockFrames)
                                  : (buf_.frames = blockFrames > 0 ? blockFrames : blockFramesFor(in_.channels), true);
    if (!allocated) return abort(LUMO_NO_MEMORY);
    return createOutput(path, formatOf(in_, bits));
}

ulong32 Stream::createOutput(const char* path, const OutputFormat& format) {
    if (ulong32 rc = createOutputFile(out_, format, path)) return abort(rc);
    outOpen_ = true;
    return 0;
}

ulong32 Stream::read(int n, void* dst) {
    // Any width other than 16 takes the 8-bit path.
    const int got = in_.bitsPerSample == 16 ? in_.ReadFrames16(n, static_cast<short16*>(dst))
                                            : in_.ReadFrames8(n, static_cast<unsigned char*>(dst));
    return got == n ? 0 : abort(LUMO_SHORT_READ);
}

// A write that would pass kLargestWaveFile puts nothing and ends as a short write. A partial write
// still counts its frames in written_.
ulong32 Stream::write(int n, const void* src) {
    int put = 0;
    if (fitsInWaveFile(out_, n, out_.channels * out_.bytesPerSample)) {
        put = out_.bitsPerSample == 16 ? out_.WriteFrames16(n, static_cast<const short16*>(src))
                                       : out_.WriteFrames8(n, static_cast<const unsigned char*>(src));
    }
    if (put > 0) written_ += static_cast<ulong32>(put);
    return put == n ? 0 : abort(LUMO_SHORT_WRITE);
}

// The output is closed first, with its frames set beforehand. The open flags make a second abort,
// or an abort after finish, close nothing again.
ulong32 Stream::abort(ulong32 code) {
    if (outOpen_) {
        out_.frames = declareOnAbort_ ? written_ : 0;
        out_.Close();
        outOpen_ = false;
    }
    if (inOpen_) {
        in_.Close();
        inOpen_ = false;
    }
    return code;
}

// Both files are closed even when the input fails to close. The input's failure is reported in
// preference to the output's.
ulong32 Stream::finish() {
    out_.frames = written_;
    const bool inClosed = in_.Close();
    inOpen_ = false;
    const bool outClosed = out_.Close();
    outOpen_ = false;
    if (!inClosed) return LUMO_CLOSE_INPUT;
    if (!outClosed) return LUMO_CLOSE_OUTPUT;
    return 0;
}

ulong32 Stream::phaseOrClose(const char* text) {
    const ulong32 rc = phase(text);
    return rc != 0 ? abort(rc) : 0;
}

}  // namespace lumo

// ---- Library exports ----------------------------------------------------------

PLATFORM_EXPORT ulong32 lumoDLLVersion() {
    lastSystemError = 0;
    return lumo::kVersion;
}

// This toggles between set and clear. A callback already in place must be cleared with null before
// another can be set. Clearing when none is set gives LUMO_CALLBACK_NONE_TO_CLEAR, and setting
// over one gives LUMO_CALLBACK_ALREADY_SET.
PLATFORM_EXPORT ulong32 lumoDllRegisterProgressCallBack(ProgressCallBack callback) {
    lastSystemError = 0;
    if (lumo::g_callback == nullptr) {
        if (callback == nullptr) return LUMO_CALLBACK_NONE_TO_CLEAR;
        lumo::g_callback = callback;
        return 0;
    }
    if (callback != nullptr) return LUMO_CALLBACK_ALREADY_SET;
    lumo::g_callback = nullptr;
    return 0;
}

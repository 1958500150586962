// Range edits: delete, extract, insert silence and mute. Each reads one input
// and writes one output of the same format, copying frames as stored.
#include <cmath>
#include <cstdint>

#include "processing/call_frame.h"

namespace lumo {
namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

// Builds the output from two copies: frames 0 to first - 1, then a seek past last and the frames
// after it up to the end; kEnd as last means the final frame.
ulong32 deleteWorker(CallRecord& call, const char* input, const char* output, ulong32 first, ulong32 last) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    if (ulong32 rc = s.createOutput(output)) return rc;

    const ulong32 frames = static_cast<ulong32>(s.in().frames);
    if (last == kEnd) last = frames - 1;
    // Removed frames and what remains, in the interface's 32-bit arithmetic:
    // with first > last + 1 the count wraps and the remainder grows by the
    // frames that appear twice.
    const ulong32 removed = last - first + 1;
    const ulong32 remaining = frames - removed;
    // Percent is measured against the frames written, so it reaches 100 when the output is
    // complete; e.g. 1000 frames with first 100 and last 199 give removed 100 and remaining 900,
    // copied as 100 and then 800.
    auto percent = [&](u64 done) { return PercentOf(done, remaining); };

    if (first > 0) {
        if (ulong32 rc = s.copy(first, percent)) return rc;
    }
    // Compared in 64 bits, so last at or beyond the final frame skips the second copy.
    if (static_cast<i64>(last) < static_cast<i64>(frames) - 1) {
        const i64 resume = static_cast<i64>(last) + 1;
        // The first copy left the input at first, so it must be moved to the frame after the range
        // before copying resumes.
        s.in().SeekFrame(0, resume, 0);
        if (ulong32 rc = s.copy(static_cast<u64>(static_cast<i64>(frames) - resume), percent)) return rc;
    }
    return s.finish();
}

ulong32 extractWorker(CallRecord& call, const char* input, const char* output, ulong32 first, ulong32 last) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextSurveying)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    if (ulong32 rc = s.createOutput(output)) return rc;
    if (ulong32 rc = s.phaseOrClose(kTextProcessing)) return rc;

    const i64 frames = s.in().frames;
    // "To the end" of an empty file is an empty range.
    const i64 lastFrame = last == kEnd ? frames - 1 : static_cast<i64>(last);
    // The seek comes before the range check, so a first beyond lastFrame just yields an empty
    // output.
    s.in().SeekFrame(0, first, 0);
    if (static_cast<i64>(first) <= lastFrame) {
        const u64 count = static_cast<u64>(lastFrame - static_cast<i64>(first) + 1);
        auto percent = [&](u64 done) {
            // Percent of the range itself; e.g. first 10 and last 19 give count 10, and 5 frames
            // done report 50.
            return static_cast<u64>(static_cast<double>(done) * 100.0 / static_cast<double>(count));
        };
        if (ulong32 rc = s.copy(count, percent)) return rc;
    }
    return s.finish();
}

ulong32 insertSilenceWorker(CallRecord& call, const char* input, const char* output, ulong32 at, ulong32 count) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    if (ulong32 rc = s.createOutput(output)) return rc;

    const ulong32 frames = static_cast<ulong32>(s.in().frames);
    if (at == kEnd) at = frames;
    // Summed in 64 bits so that frames plus count cannot wrap; e.g. 500 frames with at 200 and
    // count 50 give a total of 550, written as 200, 50 and 300.
    const u64 total = static_cast<u64>(frames) + count;
    auto percent = [&](u64 done) { return PercentOf(done, total); };

    if (at > 0) {
        if (ulong32 rc = s.copy(at, percent)) return rc;
    }
    // Silence is written without reading input, so the next copy continues from frame at.
    if (ulong32 rc = s.writeSilence(count, percent)) return rc;
    if (at < frames) {
        if (ulong32 rc = s.copy(frames - at, percent)) return rc;
    }
    return s.finish();
}

ulong32 muteWorker(CallRecord& call, const char* input, const char* output, ulong32 first, ulong32 last, ulong32 ramp) {
    // The range must hold both ramps; checked before anything is reported.
    const ulong32 span = last - first + 1;
    // span is taken in 32-bit arithmetic; e.g. first 100, last 199 and ramp 10 give span 100,
    // which holds the two ramps of 10 and leaves 80 silent frames.
    if (span < 2 * ramp) return LUMO_RANGE;

    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    if (ulong32 rc = s.createOutput(output)) return rc;

    const ulong32 frames = static_cast<ulong32>(s.in().frames);
    const int channels = s.in().channels;
    const int bits = s.in().bitsPerSample;
    auto percent = [&](u64 done) { return PercentOf(done, frames); };
    // 60 dB over the ramp.
    const double q = ramp > 0 ? std::pow(1e-3, 1.0 / static_cast<double>(ramp)) : 1.0;

    if (first > 0) {
        if (ulong32 rc = s.copy(first, percent)) return rc;
    }
    if (ramp >= 1) {
        const u64 rampStart = s.framesDone();
        // k0 is the offset of the block's first frame within the ramp, so the gain q^(k0 + k) runs
        // on across blocks from 1 at the ramp's first frame down to q^(ramp - 1).
        auto down = [&](BlockBuffer& b, int n, u64 done) {
            const u64 k0 = done - rampStart;
            applyGain(b, n, channels, bits, [&](int k) { return std::pow(q, static_cast<double>(k0 + k)); });
        };
        if (ulong32 rc = s.process(ramp, percent, down)) return rc;
    }
    const ulong32 silent = span - 2 * ramp;
    auto silence = [&](BlockBuffer& b, int n, u64) { fillSilence(b, n, bits); };
    if (ulong32 rc = s.process(silent, percent, silence)) return rc;
    if (ramp >= 1) {
        const u64 rampStart = s.framesDone();
        // The rising ramp mirrors the falling one: gain q^(ramp - k0 - k) starts at q^ramp, which
        // is 1e-3, and reaches q at the ramp's last frame.
        auto up = [&](BlockBuffer& b, int n, u64 done) {
            const u64 k0 = done - rampStart;
            applyGain(b, n, channels, bits,
                      [&](int k) { return std::pow(q, static_cast<double>(ramp) - static_cast<double>(k0 + k)); });
        };
        if (ulong32 rc = s.process(ramp, percent, up)) return rc;
    }
    // Whatever follows the range is copied as stored, counted from the frames already handled.
    if (s.framesDone() < frames) {
        if (ulong32 rc = s.copy(frames - s.framesDone(), percent)) return rc;
    }
    return s.finish();
}

}  // namespace
}  // namespace lumo

// Each export passes its input and output names as one-element lists to runOperation, which runs
// the worker with a CallRecord; the worker's result is returned unchanged.
PLATFORM_EXPORT ulong32 lumoDelete(char* input, char* output, ulong32 first, ulong32 last) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation(
        {ins, outs}, {}, [&](lumo::CallRecord& call) { return lumo::deleteWorker(call, input, output, first, last); });
}

PLATFORM_EXPORT ulong32 lumoExtract(char* input, char* output, ulong32 first, ulong32 last) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation(
        {ins, outs}, {}, [&](lumo::CallRecord& call) { return lumo::extractWorker(call, input, output, first, last); });
}

PLATFORM_EXPORT ulong32 lumoInsertSilence(char* input, char* output, ulong32 at, ulong32 count) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation({ins, outs}, {}, [&](lumo::CallRecord& call) {
        return lumo::insertSilenceWorker(call, input, output, at, count);
    });
}

PLATFORM_EXPORT ulong32 lumoMute(char* input, char* output, ulong32 first, ulong32 last, ulong32 ramp) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation({ins, outs}, {}, [&](lumo::CallRecord& call) {
        return lumo::muteWorker(call, input, output, first, last, ramp);
    });
}

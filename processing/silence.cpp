// Silence detection: the scan, the division into tracks and the skip of
// leading and trailing silence.
//
// A sample is loud when its magnitude exceeds the threshold T (from tenths of
// a decibel below full scale); a frame is loud when any of its samples is
// loud and quiet when none is. A silent run qualifies once it holds the
// minimum number of consecutive quiet frames; the count runs on across block
// boundaries and restarts at every frame that is not quiet.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/files.h"
#include "processing/call_frame.h"

namespace lumo {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Threshold T: the integer part of 2^(bits - 1) × 10^(-x / 200).
std::int32_t thresholdOf(ulong32 x, int bits) {
    const double full = std::ldexp(1.0, bits - 1);
    return static_cast<std::int32_t>(full * factorOfTenthsDb(-static_cast<double>(x)));
}

// Looks at the samples of a block in the stored form of the file.
class Detector {
public:
    Detector(int channels, int bits, std::int32_t threshold) : channels_(channels), bits_(bits), t_(threshold) {}

    bool loudSample(BlockBuffer& b, i64 index) const {
        const int m =
            bits_ == 16 ? std::abs(static_cast<int>(b.s16()[index])) : std::abs(static_cast<int>(b.u8()[index]) - 128);
        return m > t_;
    }
    bool loudFrame(BlockBuffer& b, int k) const {
        const i64 base = static_cast<i64>(k) * channels_;
        for (int c = 0; c < channels_; ++c)
            if (loudSample(b, base + c)) return true;
        return false;
    }
    // The first loud frame among the first n of the block, or -1.
    int firstLoud(BlockBuffer& b, int n) const {
        for (int k = 0; k < n; ++k)
            if (loudFrame(b, k)) return k;
        return -1;
    }
    // The last loud frame among the first n of the block, or -1.
    int lastLoud(BlockBuffer& b, int n) const {
        for (int k = n - 1; k >= 0; --k)
            if (loudFrame(b, k)) return k;
        return -1;
    }

private:
    int channels_;
    int bits_;
    std::int32_t t_;
};

// Reads frames [from, to) of f block by block from the file's current
// position, reporting percent(first frame of the block) before each block,
// and hands each block to visit(buffer, frames, firstFrame), which returns
// true to stop. Result: 0, 0x10002 or 0x15004.
template <class Percent, class Visit>
ulong32 walk(WaveFile& f, BlockBuffer& b, i64 from, i64 to, Percent&& percent, Visit&& visit) {
    for (i64 pos = from; pos < to;) {
        const int n = static_cast<int>(to - pos < b.frames ? to - pos : b.frames);
        if (progress(percent(pos)) != 0) return LUMO_CANCELLED;
        if (readBlock(f, n, b) != n) return LUMO_SHORT_READ;
        if (visit(b, n, pos)) return 0;
        pos += n;
    }
    return 0;
}

// Finds the next sound segment from frame s: its first loud frame m (F when
// there is none) and the first frame E of the silent run that ends it (-1
// when no qualifying run follows the sound).
struct Segment {
    i64 m = 0;
    i64 end = -1;
};

ulong32 findSegment(WaveFile& f, BlockBuffer& b, const Detector& d, i64 s, ulong32 minimum, Segment& seg) {
    const i64 frames = f.frames;
    auto percent = [&](i64 first) {
        return static_cast<u64>(static_cast<double>(first) * 100.0 / static_cast<double>(frames));
    };
    seg = Segment{frames, -1};
    if (!transfers(f)) return 0;  // other widths: nothing is read, nothing found

    f.SeekFrame(0, s, 0);
    ulong32 rc = walk(f, b, s, frames, percent, [&](BlockBuffer& buf, int n, i64 first) {
        const int k = d.firstLoud(buf, n);
        if (k < 0) return false;
        seg.m = first + k;
        return true;
    });
    if (rc != 0 || seg.m >= frames) return rc;

    f.SeekFrame(0, seg.m, 0);
    u64 run = 0;
    const u64 need = minimum;
    return walk(f, b, seg.m, frames, percent, [&](BlockBuffer& buf, int n, i64 first) {
        for (int k = 0; k < n; ++k) {
            run = d.loudFrame(buf, k) ? 0 : run + 1;
            if (run >= need) {
                seg.end = first + k - static_cast<i64>(need) + 1;
                return true;
            }
        }
        return false;
    });
}

i64 startFrame(ulong32 position) { return position == kEnd ? 0 : static_cast<i64>(position) + 1; }

ulong32 scanWorker(CallRecord& call, const char* input, ulong32 threshold, ulong32 minimum, ulong32* position) {
    if (ulong32 rc = phase(kTextSurveying)) return rc;
    WaveFile& in = call.file(0);
    if (ulong32 rc = openInputFile(in, input)) return rc;
    BlockBuffer buf;
    if (!buf.allocate(in.channels, in.bytesPerSample)) {
        in.Close();
        return LUMO_NO_MEMORY;
    }
    const Detector d(in.channels, in.bitsPerSample, thresholdOf(threshold, in.bitsPerSample));
    Segment seg;
    const ulong32 rc = findSegment(in, buf, d, startFrame(*position), minimum, seg);
    const bool closed = in.Close();
    if (rc != 0) return rc;
    if (!closed) return LUMO_CLOSE_INPUT;
    const bool found = seg.m < in.frames && seg.end >= 0;
    *position = found ? static_cast<ulong32>(seg.end - 1) : kEnd;
    return 0;
}

ulong32 divisionWorker(CallRecord& call, const char* input, const char* output, ulong32 threshold, ulong32 minimum,
                       ulong32* position) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextSurveying)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    if (ulong32 rc = s.createOutput(output)) return rc;
    WaveFile& in = s.in();
    const i64 frames = in.frames;
    const Detector d(in.channels, in.bitsPerSample, thresholdOf(threshold, in.bitsPerSample));

    Segment seg;
    if (ulong32 rc = findSegment(in, s.buffer(), d, startFrame(*position), minimum, seg)) return s.abort(rc);
    const i64 end = seg.end >= 0 ? seg.end : frames;

    if (ulong32 rc = s.phaseOrClose(kTextProcessing)) return rc;
    in.SeekFrame(0, seg.m, 0);
    if (end > seg.m) {
        auto percent = [&](u64 done) {
            return static_cast<u64>(static_cast<double>(seg.m + static_cast<i64>(done)) * 100.0 /
                                    static_cast<double>(frames));
        };
        if (ulong32 rc = s.copy(static_cast<u64>(end - seg.m), percent)) return rc;
    }
    const std::string outPath = s.out().file().path();  // taken before the close empties it
    const ulong32 copied = s.framesWritten();
    if (ulong32 rc = s.finish()) return rc;
    if (copied >= 1) {
        *position = static_cast<ulong32>(end - 1);
    } else {
        *position = kEnd;
        platform::DeleteFileA(outPath.c_str());
    }
    return 0;
}

ulong32 skipWorker(CallRecord& call, const char* input, const char* output, ulong32 threshold, ulong32 minimum,
                   ushort16 mode) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextSurveying)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    WaveFile& in = s.in();
    const i64 frames = in.frames;
    BlockBuffer buf;
    if (!buf.allocate(in.channels, in.bytesPerSample)) return s.abort(LUMO_NO_MEMORY);
    const Detector d(in.channels, in.bitsPerSample, thresholdOf(threshold, in.bitsPerSample));
    const bool moves = transfers(in);

    // Head: the first loud frame, searched forward.
    i64 head = 0;
    if (mode == 0 || mode == 2) {
        head = frames;
        if (moves) {
            auto percent = [&](i64 first) {
                return static_cast<u64>(static_cast<double>(first) * 50.0 / static_cast<double>(frames));
            };
            in.SeekFrame(0, 0, 0);
            const ulong32 rc = walk(in, buf, 0, frames, percent, [&](BlockBuffer& b, int n, i64 first) {
                const int k = d.firstLoud(b, n);
                if (k < 0) return false;
                head = first + k;
                return true;
            });
            if (rc != 0) return s.abort(rc);
        }
    }

    // Tail: the last loud frame, searched backward block by block from the
    // end of the file down to frame 0.
    i64 tail = frames - 1;
    if (mode == 1 || mode == 2) {
        tail = -1;
        for (i64 blockEnd = moves ? frames : 0; blockEnd > 0;) {
            const i64 first = blockEnd > buf.frames ? blockEnd - buf.frames : 0;
            const int n = static_cast<int>(blockEnd - first);
            const u64 percent =
                static_cast<u64>(static_cast<double>(frames - first) * 50.0 / static_cast<double>(frames)) + 50;
            if (progress(percent) != 0) return s.abort(LUMO_CANCELLED);
            in.SeekFrame(0, first, 0);
            if (readBlock(in, n, buf) != n) return s.abort(LUMO_SHORT_READ);
            const int k = d.lastLoud(buf, n);
            if (k >= 0) {
                tail = first + k;
                break;
            }
            blockEnd = first;
        }
    }

    // Silences shorter than the minimum stay.
    const i64 m = static_cast<i64>(minimum);
    if (head < m) head = 0;
    if (frames - tail <= m) tail = frames - 1;
    const i64 keep = tail - head + 1 > 0 ? tail - head + 1 : 0;

    if (ulong32 rc = s.phaseOrClose(kTextProcessing)) return rc;
    if (ulong32 rc = s.createOutput(output)) return rc;
    if (keep > 0) {
        in.SeekFrame(0, head, 0);
        auto percent = [&](u64 done) { return PercentOf(done, static_cast<u64>(keep)); };
        if (ulong32 rc = s.copy(static_cast<u64>(keep), percent)) return rc;
    }
    return s.finish();
}

}  // namespace
}  // namespace lumo

using namespace lumo;

// A null position pointer reads as "from the start" and receives nothing.
PLATFORM_EXPORT ulong32 lumoSilenceScan(char* input, ulong32 threshold, ulong32 minimum, ulong32* position) {
    ulong32 scratch = kEnd;
    if (position == nullptr) position = &scratch;
    char* ins[] = {input};
    return runOperation({ins, {}}, {},
                        [&](CallRecord& call) { return scanWorker(call, input, threshold, minimum, position); });
}

PLATFORM_EXPORT ulong32 lumoSilenceDivision(char* input, char* output, ulong32 threshold, ulong32 minimum,
                                            ulong32* position) {
    ulong32 scratch = kEnd;
    if (position == nullptr) position = &scratch;
    char* ins[] = {input};
    char* outs[] = {output};
    return runOperation({ins, outs}, {}, [&](CallRecord& call) {
        return divisionWorker(call, input, output, threshold, minimum, position);
    });
}

PLATFORM_EXPORT ulong32 lumoSilenceSkip(char* input, char* output, ulong32 threshold, ulong32 minimum, ushort16 mode) {
    char* ins[] = {input};
    char* outs[] = {output};
    return runOperation({ins, outs}, {},
                        [&](CallRecord& call) { return skipWorker(call, input, output, threshold, minimum, mode); });
}

// Fades, cross-fades and mixes: fade in and fade out (a gain linear in
// decibels), the raised-cosine cross-fade of two files and the mix of two
// files with a gain on each.
//
// Every channel of a frame is handled alike, whatever the channel count, and
// the mix works on 8-bit and 16-bit files (see README.md).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "processing/call_frame.h"

namespace lumo {
namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr double kPi = 3.14159265;  // the value the cross-fade curve is defined with

// Rounds a mixed value as the cross-fade and the mix do: + 0.5, single
// precision, clipped to the sample range, then truncated toward zero.
inline int limit(double mixed, int lo, int hi) {
    const float v = static_cast<float>(mixed + 0.5);
    if (v > static_cast<float>(hi)) return hi;
    if (v < static_cast<float>(lo)) return lo;
    return static_cast<int>(v);
}

// ---- Fades -------------------------------------------------------------------

ulong32 fadeOutWorker(CallRecord& call, const char* input, const char* output, ulong32 start, ulong32 length,
                      ulong32 depth) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    const ulong32 end = start + length;  // 32-bit sum, as the interface defines it
    if (static_cast<i64>(end) > s.in().frames) return s.abort(LUMO_RANGE);
    if (ulong32 rc = s.createOutput(output)) return rc;

    const int channels = s.in().channels;
    const int bits = s.in().bitsPerSample;
    const double d = factorOfTenthsDb(-static_cast<double>(depth));
    const double r = std::pow(d, 1.0 / static_cast<double>(length));
    auto percent = [&](u64 done) {
        return end == 0 ? u64{100} : static_cast<u64>(static_cast<double>(done) * 100.0 / static_cast<double>(end));
    };
    if (ulong32 rc = s.copy(start, percent)) return rc;
    const u64 fadeStart = s.framesDone();
    auto fade = [&](BlockBuffer& b, int n, u64 done) {
        const u64 k0 = done - fadeStart;
        applyGain(b, n, channels, bits, [&](int k) { return std::pow(r, static_cast<double>(k0 + k)); });
    };
    if (ulong32 rc = s.process(length, percent, fade)) return rc;
    return s.finish();
}

ulong32 fadeInWorker(CallRecord& call, const char* input, const char* output, ulong32 start, ulong32 length,
                     ulong32 depth) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    if (ulong32 rc = s.openInput(input)) return rc;
    const i64 frames = s.in().frames;
    if (static_cast<i64>(length) > frames) return s.abort(LUMO_RANGE);
    if (ulong32 rc = s.createOutput(output)) return rc;

    const int channels = s.in().channels;
    const int bits = s.in().bitsPerSample;
    const double e = factorOfTenthsDb(-static_cast<double>(depth));
    const double q = std::pow(e, -1.0 / static_cast<double>(length));
    const i64 span = frames - static_cast<i64>(start);
    auto percent = [&](u64 done) { return PercentOf(done, span > 0 ? static_cast<u64>(span) : 0); };

    if (!s.in().SeekFrame(0, start, 0)) return s.abort(LUMO_SEEK);
    auto fade = [&](BlockBuffer& b, int n, u64 done) {
        applyGain(b, n, channels, bits, [&](int k) { return e * std::pow(q, static_cast<double>(done + k)); });
    };
    if (ulong32 rc = s.process(length, percent, fade)) return rc;
    const i64 rest = span - static_cast<i64>(length);
    if (rest > 0) {
        if (ulong32 rc = s.copy(static_cast<u64>(rest), percent)) return rc;
    }
    return s.finish();
}

// ---- Two inputs, one output --------------------------------------------------

// The three files of a cross-fade or a mix and the rules for closing them.
class Pair {
public:
    explicit Pair(CallRecord& call) : a_(call.file(0)), b_(call.file(1)), out_(call.file(2)) {}

    WaveFile& a() { return a_; }
    WaveFile& b() { return b_; }
    WaveFile& out() { return out_; }

    ulong32 openFirst(const char* path) {
        if (ulong32 rc = openInputFile(a_, path)) return rc;
        aOpen_ = true;
        return 0;
    }
    ulong32 openSecond(const char* path) {
        if (ulong32 rc = openInputFile(b_, path)) return closeAll(rc);
        bOpen_ = true;
        return 0;
    }
    // The inputs must share channels, rate and width; then the output is
    // created with the first input's format and the block buffers allocated.
    ulong32 checkAndCreate(const char* path) {
        if (a_.channels != b_.channels) return closeAll(LUMO_CHANNELS_DIFFER);
        if (a_.sampleRate != b_.sampleRate) return closeAll(LUMO_RATES_DIFFER);
        if (a_.bitsPerSample != b_.bitsPerSample) return closeAll(LUMO_BITS_DIFFER);
        moves_ = transfers(a_);
        const int bps = moves_ ? a_.bytesPerSample : 1;
        if (!bufA_.allocate(a_.channels, bps) || !bufB_.allocate(a_.channels, bps)) return closeAll(LUMO_NO_MEMORY);
        if (ulong32 rc = createOutputFile(out_, a_, path)) return closeAll(rc);
        outOpen_ = true;
        return 0;
    }

    // Closes every open file (the output with the frames written) and
    // returns code.
    ulong32 closeAll(ulong32 code) {
        if (aOpen_) a_.Close();
        if (bOpen_) b_.Close();
        if (outOpen_) {
            out_.frames = written;
            out_.Close();
        }
        aOpen_ = bOpen_ = outOpen_ = false;
        return code;
    }
    // The normal end: first input, second input, output; a failing input
    // close gives 0x15002, a failing output close 0x15003, else `result`.
    ulong32 finish(ulong32 result) {
        out_.frames = written;
        const bool aClosed = a_.Close();
        const bool bClosed = b_.Close();
        const bool outClosed = out_.Close();
        aOpen_ = bOpen_ = outOpen_ = false;
        if (!aClosed || !bClosed) return LUMO_CLOSE_INPUT;
        if (!outClosed) return LUMO_CLOSE_OUTPUT;
        return result;
    }

    bool moves() const { return moves_; }
    BlockBuffer& bufA() { return bufA_; }
    BlockBuffer& bufB() { return bufB_; }
    int blockFrames() const { return bufA_.frames; }

    ulong32 written = 0;

private:
    WaveFile& a_;
    WaveFile& b_;
    WaveFile& out_;
    BlockBuffer bufA_, bufB_;
    bool aOpen_ = false, bOpen_ = false, outOpen_ = false;
    bool moves_ = false;
};

// Combines n frames of two blocks into the first: out = limit(mix(a, b, k)).
template <class Mix>
void combine(BlockBuffer& a, const BlockBuffer& b, int n, int channels, int bits, Mix&& mix) {
    const std::size_t count = static_cast<std::size_t>(n) * channels;
    if (bits == 16) {
        short16* pa = a.s16();
        const short16* pb = reinterpret_cast<const short16*>(b.data.get());
        for (std::size_t i = 0; i < count; ++i)
            pa[i] = static_cast<short16>(limit(mix(pa[i], pb[i], static_cast<int>(i / channels)), -32768, 32767));
    } else if (bits == 8) {
        unsigned char* pa = a.u8();
        const unsigned char* pb = b.data.get();
        for (std::size_t i = 0; i < count; ++i)
            pa[i] = static_cast<unsigned char>(
                limit(mix(pa[i] - 128, pb[i] - 128, static_cast<int>(i / channels)), -128, 127) + 128);
    }
}

// ---- Cross-fade ----------------------------------------------------------------

ulong32 crossFadeWorker(CallRecord& call, const char* first, const char* second, const char* output,
                        ulong32 overlapStart, ulong32 overlapEnd, ulong32 length, int fadeOutFirst, int fadeInSecond) {
    Pair p(call);
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    if (ulong32 rc = p.openFirst(first)) return rc;
    const i64 f1 = p.a().frames;
    if (static_cast<i64>(static_cast<ulong32>(overlapStart + length)) > f1) return p.closeAll(LUMO_POSITION);
    if (ulong32 rc = p.openSecond(second)) return rc;
    const i64 f2 = p.b().frames;
    if (overlapEnd == kEnd) overlapEnd = static_cast<ulong32>(f2 - 1);
    if (ulong32 rc = p.checkAndCreate(output)) return rc;

    const int channels = p.a().channels;
    const int bits = p.a().bitsPerSample;
    const i64 tail = f2 - static_cast<i64>(overlapEnd);
    const i64 total = tail + static_cast<i64>(overlapStart) + static_cast<i64>(length);
    u64 done = 0;
    auto percent = [&] { return PercentOf(done, total > 0 ? static_cast<u64>(total) : 0); };

    ulong32 result = 0;
    // Runs one phase of `count` frames in blocks. After a cancel the later
    // phases still make their opening report, but do no work whatever the
    // answer: their input positions would no longer line up.
    auto phase = [&](u64 count, auto&& block) -> ulong32 {
        while (count > 0) {
            const int n = static_cast<int>(std::min<u64>(count, static_cast<u64>(p.blockFrames())));
            if (progress(percent()) != 0) {
                result = LUMO_CANCELLED;
                return 0;
            }
            if (result != 0) return 0;
            if (p.moves()) {
                if (ulong32 rc = block(n)) return rc;
                const int put = writeBlock(p.out(), n, p.bufA());
                if (put > 0) p.written += static_cast<ulong32>(put);
                if (put != n) return LUMO_SHORT_WRITE;
            }
            done += static_cast<u64>(n);
            count -= static_cast<u64>(n);
        }
        return 0;
    };

    // Phase 1: the first input up to the overlap.
    auto copyA = [&](int n) -> ulong32 { return readBlock(p.a(), n, p.bufA()) == n ? 0 : LUMO_SHORT_READ; };
    if (ulong32 rc = phase(overlapStart, copyA)) return p.closeAll(rc);

    // Phase 2: the overlap, raised-cosine weights per frame.
    if (!p.b().SeekFrame(0, static_cast<ulong32>(overlapEnd - length), 0)) return p.closeAll(LUMO_SEEK);
    u64 k = 0;
    auto overlap = [&](int n) -> ulong32 {
        if (readBlock(p.a(), n, p.bufA()) != n || readBlock(p.b(), n, p.bufB()) != n) return LUMO_SHORT_READ;
        combine(p.bufA(), p.bufB(), n, channels, bits, [&](int s1, int s2, int frame) {
            const double c = std::cos(kPi * static_cast<double>(k + frame) / static_cast<double>(length));
            const double gA = fadeOutFirst != 0 ? (1.0 + c) / 2.0 : 1.0;
            const double gB = fadeInSecond != 0 ? (1.0 - c) / 2.0 : 1.0;
            return s1 * gA + s2 * gB;
        });
        k += static_cast<u64>(n);
        return 0;
    };
    if (ulong32 rc = phase(length, overlap)) return p.closeAll(rc);

    // Phase 3: the rest of the second input.
    auto copyB = [&](int n) -> ulong32 {
        if (readBlock(p.b(), n, p.bufB()) != n) return LUMO_SHORT_READ;
        std::swap(p.bufA().data, p.bufB().data);
        return 0;
    };
    if (ulong32 rc = phase(tail > 0 ? static_cast<u64>(tail) : 0, copyB)) return p.closeAll(rc);

    return p.finish(result);
}

// ---- Mix -------------------------------------------------------------------------

ulong32 mixWorker(CallRecord& call, const char* first, const char* second, const char* output, ulong32 offset,
                  ulong32 start, int gain1, int gain2, ulong32 length) {
    Pair p(call);
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    const double g1 = factorOfTenthsDb(gain1);
    const double g2 = factorOfTenthsDb(gain2);
    if (ulong32 rc = p.openFirst(first)) return rc;
    if (ulong32 rc = p.openSecond(second)) return rc;
    if (ulong32 rc = p.checkAndCreate(output)) return rc;

    const bool secondSilent = offset == kEnd;
    if (secondSilent) offset = 0;
    const ulong32 f1 = static_cast<ulong32>(p.a().frames);
    const ulong32 f2 = static_cast<ulong32>(p.b().frames);
    if (offset >= f1 || start >= f1) return p.closeAll(LUMO_POSITION);
    if (!p.a().SeekFrame(0, start, 0)) return p.closeAll(LUMO_SEEK);
    if (!p.b().SeekFrame(0, start >= offset ? start - offset : 0, 0)) return p.closeAll(LUMO_SEEK);

    ulong32 end;
    if (secondSilent)
        end = length == kEnd ? f1 : start + length;
    else
        end = length == kEnd ? std::max(f1, static_cast<ulong32>(offset + f2)) : start + length;

    const int channels = p.a().channels;
    const int bits = p.a().bitsPerSample;
    const u64 span = end > start ? static_cast<u64>(end - start) : 0;
    u64 posA = start;                                 // next frame the first input delivers
    u64 posB = start >= offset ? start - offset : 0;  // next frame the second input delivers
    ulong32 result = 0;
    u64 lastPercent = ~u64{0};
    u64 i = start;
    while (i < end) {
        // Percent of the frame about to be made; reported only when it changes.
        const u64 pct = (i - start) * 100 / span;
        if (pct != lastPercent) {
            lastPercent = pct;
            if (progress(pct) != 0) {
                result = LUMO_CANCELLED;
                break;
            }
        }
        // Frames up to the next percent step, at most one block.
        const u64 nextStep = start + ((pct + 1) * span + 99) / 100;
        const u64 segmentEnd = std::min<u64>({nextStep, static_cast<u64>(end), i + p.blockFrames()});
        const int n = static_cast<int>(std::max<u64>(segmentEnd, i + 1) - i);
        if (p.moves()) {
            BlockBuffer& a = p.bufA();
            BlockBuffer& b = p.bufB();
            const int bpf = a.bytesPerFrame;
            if (!readDeclaredOrSilence(p.a(), static_cast<i64>(posA), n, a.data.get(), bpf, bits))
                return p.closeAll(LUMO_SHORT_READ);
            // The second input starts at frame `offset` of the first; before
            // that (and when it is silent) it contributes nothing.
            const int lead = secondSilent ? n : static_cast<int>(std::min<u64>(n, i < offset ? offset - i : 0));
            if (lead < n) {
                std::fill(b.data.get(), b.data.get() + static_cast<std::size_t>(lead) * bpf,
                          static_cast<unsigned char>(bits == 8 ? 0x80 : 0));
                if (!readDeclaredOrSilence(p.b(), static_cast<i64>(posB), n - lead,
                                           b.data.get() + static_cast<std::size_t>(lead) * bpf, bpf, bits))
                    return p.closeAll(LUMO_SHORT_READ);
                posB += static_cast<u64>(n - lead);
                combine(a, b, n, channels, bits, [&](int s1, int s2, int) { return s1 * g1 + s2 * g2; });
            } else {
                combine(a, b, n, channels, bits, [&](int s1, int, int) { return s1 * g1; });
            }
            const int put = writeBlock(p.out(), n, p.bufA());
            if (put > 0) p.written += static_cast<ulong32>(put);
            if (put != n) return p.closeAll(LUMO_SHORT_WRITE);
        }
        posA += static_cast<u64>(n);
        i += static_cast<u64>(n);
    }
    return p.finish(result);
}

}  // namespace
}  // namespace lumo

PLATFORM_EXPORT ulong32 lumoFadeOut(char* input, char* output, ulong32 start, ulong32 length, ulong32 depth) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation({ins, outs}, {}, [&](lumo::CallRecord& call) {
        return lumo::fadeOutWorker(call, input, output, start, length, depth);
    });
}

PLATFORM_EXPORT ulong32 lumoFadeIn(char* input, char* output, ulong32 start, ulong32 length, ulong32 depth) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation({ins, outs}, {}, [&](lumo::CallRecord& call) {
        return lumo::fadeInWorker(call, input, output, start, length, depth);
    });
}

PLATFORM_EXPORT ulong32 lumoCrossFade(char* first, char* second, char* output, ulong32 overlapStart, ulong32 overlapEnd,
                                      ulong32 length, int fadeOutFirst, int fadeInSecond) {
    char* ins[] = {first, second};
    char* outs[] = {output};
    lumo::FrameOptions options;
    options.fileObjects = 3;
    return lumo::runOperation({ins, outs}, options, [&](lumo::CallRecord& call) {
        return lumo::crossFadeWorker(call, first, second, output, overlapStart, overlapEnd, length, fadeOutFirst,
                                     fadeInSecond);
    });
}

PLATFORM_EXPORT ulong32 lumoMix(char* first, char* second, char* output, ulong32 offset, ulong32 start, int gain1,
                                int gain2, ulong32 length) {
    char* ins[] = {first, second};
    char* outs[] = {output};
    lumo::FrameOptions options;
    options.fileObjects = 3;
    return lumo::runOperation({ins, outs}, options, [&](lumo::CallRecord& call) {
        return lumo::mixWorker(call, first, second, output, offset, start, gain1, gain2, length);
    });
}

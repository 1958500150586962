// Gain and level: a fixed gain on one file, and three operations that bring a
// set of files towards a common loudness (the loudest peak, a target peak, the
// largest mean power).
//
// The multi-file operations make two passes: an examining pass that measures
// every input (peak on the 16-bit scale, mean power), then a processing pass
// that scales each input into its output by a factor worked out from all the
// measurements together. Progress runs over the frames of all files: 0-50 %
// examining, 50-100 % processing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "nsp/nsp.h"
#include "processing/call_frame.h"
#include "processing/lumo.h"

namespace lumo {
namespace {

// Block length in frames for files of up to 32 channels; wider files get proportionally fewer
// frames, so a buffer never holds more than 32768 × 32 samples.
constexpr int kMultiBlockFrames = 32768;
// Lower bound on a mean power, so that the square-root ratio in the largest-power case never
// divides by zero; a silent or empty file counts as this power.
constexpr float kPowerFloor = 1e-8f;

// Strength in percent; above 100 the factors overshoot their targets and
// drive the loud files into clipping, so it is taken as 100.
double strengthFraction(ushort16 strength) { return std::min<int>(strength, 100) / 100.0; }

// ---- Sample scaling (saturating) --------------------------------------------

// 16-bit: the product truncated toward zero, limited to the sample range.
void scaleTruncate16(short16* p, std::size_t n, double factor) {
    for (std::size_t i = 0; i < n; ++i) {
        double v = factor * p[i];
        // The clamp comes before the conversion because a double outside the short range has no
        // defined conversion; e.g. factor 1.5 on -3 gives -4.5, stored as -4 (toward zero).
        v = v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v);
        p[i] = static_cast<short16>(v);
    }
}

// 8-bit: (b - 128) × factor + 128, truncated toward zero, limited to 0 ... 255.
void scaleTruncate8(unsigned char* p, std::size_t n, double factor) {
    for (std::size_t i = 0; i < n; ++i) {
        // Example: byte 200 with factor 2 gives 72 × 2 + 128 = 272, clamped to 255.
        double v = (static_cast<int>(p[i]) - 128) * factor + 128.0;
        v = v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
        p[i] = static_cast<unsigned char>(v);
    }
}

// ---- Multi-file operations ----------------------------------------------------

enum class Target { LoudestPeak, ManualPeak, LargestPower };

// Arguments of one multi-file call: inputs and outputs are paired by index over count entries, and
// level is read only for ManualPeak.
struct MultiArgs {
    Target target;
    ushort16 count;
    char** inputs;
    char** outputs;
    ushort16 strength;
    int level;  // manual target, tenths of a decibel
};

// Per-file measurements and factors, allocated once for the call.
struct Measurements {
    std::unique_ptr<std::int32_t[]> peak;
    std::unique_ptr<float[]> power;
    std::unique_ptr<float[]> factor;
    bool allocate(std::size_t n, bool withPower) {
        // At least one element, so a zero count still leaves arrays that can be indexed.
        const std::size_t m = n > 0 ? n : 1;
        if (platform::fault::allocationFails()) return false;
        peak.reset(new (std::nothrow) std::int32_t[m]);
        factor.reset(new (std::nothrow) float[m]);
        // Power is allocated only for LargestPower; otherwise it stays empty, and only that target
        // reads it.
        if (withPower) power.reset(new (std::nothrow) float[m]);
        return peak && factor && (!withPower || power);
    }
};

// Working buffers of one block, sized for the widest file of the call.
struct MultiBuffers {
    int frames = 0;
    std::unique_ptr<short16[]> s16;
    std::unique_ptr<unsigned char[]> u8;
    std::unique_ptr<float[]> f;
    bool allocate(int channels) {
        // Example: 64 channels give 32768 × 32 / 64 = 16384 frames.
        frames = channels <= 32 ? kMultiBlockFrames : std::max(1, kMultiBlockFrames * 32 / channels);
        const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(std::max(channels, 1));
        if (platform::fault::allocationFails()) return false;
        s16.reset(new (std::nothrow) short16[n]);
        u8.reset(new (std::nothrow) unsigned char[n]);
        f.reset(new (std::nothrow) float[n]);
        return s16 && u8 && f;
    }
};

// Peak of a 16-bit block on the 16-bit scale (a sample of -32768 counts 32768).
std::int32_t blockPeak16(const short16* p, int samples) {
    const int hi = nspwMax(p, samples);
    const int lo = nspwMin(p, samples);
    // Negating in int lets a sample of -32768 count 32768; e.g. max 1000, min -32768 gives 32768.
    return std::max(hi, -lo);
}

// Opens each input in turn and reads it block by block, keeping its peak and, for LargestPower,
// its sum of squared samples normalised to full scale. framesRead runs across all files, so
// progress climbs from 0 to 50 over the whole set. On a cancel or short read the input is closed
// and that code is returned.
ulong32 examine(const MultiArgs& a, WaveFile& in, Measurements& m, MultiBuffers& buf, std::uint64_t total,
                std::uint64_t& framesRead) {
    const bool wantPower = a.target == Target::LargestPower;
    for (int i = 0; i < a.count; ++i) {
        if (ulong32 rc = openInputFile(in, a.inputs[i])) return rc;
        const int channels = in.channels;
        const std::uint64_t frames = static_cast<std::uint64_t>(in.frames);
        std::int32_t peak = 0;
        double sum = 0.0;
        std::uint64_t done = 0;
        while (done < frames) {
            const int n =
                static_cast<int>(std::min<std::uint64_t>(frames - done, static_cast<std::uint64_t>(buf.frames)));
            // Progress is reported before each block; with a total of zero it stays at 0.
            if (progress(total ? framesRead * 50 / total : 0) != 0) {
                in.Close();
                return LUMO_CANCELLED;
            }
            const int samples = n * channels;
            if (in.bitsPerSample == 16) {
                if (in.ReadFrames16(n, buf.s16.get()) != n) {
                    in.Close();
                    return LUMO_SHORT_READ;
                }
                peak = std::max(peak, blockPeak16(buf.s16.get(), samples));
                if (wantPower) {
                    const short16* p = buf.s16.get();
                    double s = 0.0;
                    for (int k = 0; k < samples; ++k) s += static_cast<double>(p[k]) * p[k];
                    // The sum covers every channel's samples, and it is later divided by frames,
                    // so a stereo file's power is its per-frame sum over both channels.
                    sum += s / (32768.0 * 32768.0);
                }
            } else if (in.bitsPerSample == 8) {
                if (in.ReadFrames8(n, buf.u8.get()) != n) {
                    in.Close();
                    return LUMO_SHORT_READ;
                }
                const unsigned char* p = buf.u8.get();
                double s = 0.0;
                for (int k = 0; k < samples; ++k) {
                    const int v = static_cast<int>(p[k]) - 128;
                    // Shifting by 8 puts 8-bit peaks on the 16-bit scale: byte 0 gives |-128| << 8
                    // = 32768.
                    peak = std::max(peak, std::abs(v) << 8);
                    s += static_cast<double>(v) * v;
                }
                if (wantPower) sum += s / (128.0 * 128.0);
            }
            done += static_cast<std::uint64_t>(n);
            framesRead += static_cast<std::uint64_t>(n);
        }
        if (!in.Close()) return LUMO_CLOSE_INPUT;
        // A peak of at least 1 keeps the later quotients and divisions away from zero; a file of
        // another sample width reads nothing and also gets 1.
        m.peak[i] = std::max<std::int32_t>(peak, 1);
        if (wantPower) {
            // Mean per frame; a file with no frames gets the floor.
            const float mean = frames > 0 ? static_cast<float>(sum / static_cast<double>(frames)) : kPowerFloor;
            m.power[i] = std::max(mean, kPowerFloor);
        }
    }
    return 0;
}

// Turns the measurements into one factor per file; the strength fraction s blends from no matching
// (0) to full matching (1).
void computeFactors(const MultiArgs& a, Measurements& m) {
    const double s = strengthFraction(a.strength);
    std::int32_t maxPeak = 1;
    for (int i = 0; i < a.count; ++i) maxPeak = std::max(maxPeak, m.peak[i]);
    switch (a.target) {
    case Target::LoudestPeak:
        for (int i = 0; i < a.count; ++i) {
            // The integer quotient, not the real ratio: a file whose peak is
            // above half the loudest one keeps factor 1.
            const std::int32_t q = maxPeak / m.peak[i];
            // Example: loudest peak 30000 and peak 10000 give q = 3, and with s = 0.5 the factor
            // is √3 ≈ 1.73; a peak of 20000 gives q = 1, so the factor is 1.
            m.factor[i] = static_cast<float>(std::pow(static_cast<double>(q), s));
        }
        break;
    case Target::ManualPeak: {
        // Tenths of a decibel times 0.005 is dB/20, giving an amplitude ratio of full scale; e.g.
        // level -60 (-6 dB) gives about 0.501 × 32767 ≈ 16422.
        const double t = std::pow(10.0, a.level * 0.005) * 32767.0;
        const double h = static_cast<double>(maxPeak);
        for (int i = 0; i < a.count; ++i) {
            const double p = static_cast<double>(m.peak[i]);
            // At s = 1 every file peaks at t; at s = 0 the factor is t/h for all files, so the set
            // keeps its balance and its loudest file reaches t.
            m.factor[i] = static_cast<float>(std::pow(p / h, 1.0 - s) * t / p);
        }
        break;
    }
    case Target::LargestPower: {
        float c = kPowerFloor;
        for (int i = 0; i < a.count; ++i) c = std::max(c, m.power[i]);
        for (int i = 0; i < a.count; ++i)
            m.factor[i] = static_cast<float>(std::sqrt(static_cast<double>(c) / m.power[i]) * s + (1.0 - s));
        // Lower every file together so that none is driven past full scale.
        float e = 1.0f;
        for (int i = 0; i < a.count; ++i) {
            const float loudest = m.factor[i] * static_cast<float>(m.peak[i]);
            if (loudest > 32767.0f) e = std::min(e, 32767.0f / loudest);
        }
        // Example: peak 20000 with factor 2 would reach 40000, so e = 32767/40000 ≈ 0.819 scales
        // every factor.
        for (int i = 0; i < a.count; ++i) m.factor[i] *= e;
        break;
    }
    }
}

// Second pass: each input is streamed into its output in blocks of buf.frames and scaled by its
// factor. Progress is 50 plus the share of all frames done so far, with before holding the earlier
// files' frames.
ulong32 scale(const MultiArgs& a, WaveFile& in, WaveFile& out, const Measurements& m, MultiBuffers& buf,
              std::uint64_t total) {
    std::uint64_t before = 0;  // frames of the earlier files
    for (int i = 0; i < a.count; ++i) {
        Stream s(in, out);
        if (ulong32 rc = s.openInput(a.inputs[i])) return rc;
        if (ulong32 rc = s.createOutput(a.outputs[i], 0, buf.frames)) return rc;
        const int channels = in.channels;
        const int bits = in.bitsPerSample;
        const std::uint64_t frames = static_cast<std::uint64_t>(in.frames);
        const float factor = m.factor[i];
        const ulong32 rc = s.process(
            frames, [&](std::uint64_t done) { return total ? (before + done) * 50 / total + 50 : 50; },
            [&](BlockBuffer& b, int n, std::uint64_t) {
                const int samples = n * channels;
                if (bits == 16) {
                    nspsbIntToFloat(b.s16(), buf.f.get(), samples, 16, 0);
                    nspsbMpy1(factor, buf.f.get(), samples);
                    // 16-bit samples go through float and are rounded back, unlike the truncating
                    // single-file gain.
                    nspsbFloatToInt(buf.f.get(), b.s16(), samples, 16, NSP_Round);
                } else if (bits == 8) {
                    scaleTruncate8(b.u8(), static_cast<std::size_t>(samples), factor);
                }
            });
        if (rc != 0) return rc;
        if (ulong32 closed = s.finish()) return closed;
        // Must be added after the file finishes, so the next file's progress starts where this one
        // ended.
        before += frames;
    }
    return 0;
}

// Order of steps: survey every input for total frames and widest channel count (needed for the
// buffer size and progress), examine, compute factors, then scale. The first nonzero code ends the
// call.
ulong32 multiFileWorker(const MultiArgs& a, CallRecord& call) {
    WaveFile& in = call.file(0);
    WaveFile& out = call.file(1);
    if (ulong32 rc = phase(kTextSurveying)) return rc;
    // A positive count with no path arrays is reported as an input that cannot be opened.
    if (a.count > 0 && (a.inputs == nullptr || a.outputs == nullptr)) return LUMO_OPEN_INPUT;

    Measurements m;
    if (!m.allocate(a.count, a.target == Target::LargestPower)) return LUMO_NO_MEMORY;

    // Total frames of all inputs, and the widest channel count for the buffers.
    std::uint64_t total = 0;
    int widest = 1;
    for (int i = 0; i < a.count; ++i) {
        if (ulong32 rc = openInputFile(in, a.inputs[i])) return rc;
        total += static_cast<std::uint64_t>(in.frames);
        widest = std::max(widest, static_cast<int>(in.channels));
        if (!in.Close()) return LUMO_CLOSE_INPUT;
    }
    MultiBuffers buf;
    // With no files no buffers are made; the examine and scale loops then do nothing and the call
    // returns 0.
    if (a.count > 0 && !buf.allocate(widest)) return LUMO_NO_MEMORY;

    std::uint64_t framesRead = 0;
    if (ulong32 rc = examine(a, in, m, buf, total, framesRead)) return rc;
    if (a.count > 0) computeFactors(a, m);
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    return scale(a, in, out, m, buf, total);
}

ulong32 runMultiFile(const MultiArgs& a) {
    // Paths are handed to runOperation only when both arrays exist and the count is positive;
    // otherwise empty spans go in and the worker reports the problem.
    const bool usable = a.count > 0 && a.inputs != nullptr && a.outputs != nullptr;
    const std::size_t n = usable ? a.count : 0;
    Paths paths{std::span<char* const>(usable ? a.inputs : nullptr, n),
                std::span<char* const>(usable ? a.outputs : nullptr, n)};
    return runOperation(paths, {}, [&](CallRecord& call) -> ulong32 { return multiFileWorker(a, call); });
}

}  // namespace
}  // namespace lumo

// ---- Exports -------------------------------------------------------------------

PLATFORM_EXPORT ulong32 lumoAdjustGain(char* input, char* output, int gain) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation({ins, outs}, {}, [&](lumo::CallRecord& call) -> ulong32 {
        if (ulong32 rc = lumo::phase(lumo::kTextProcessing)) return rc;
        // gain is in tenths of a decibel; e.g. 60 means 6 dB.
        const double factor = lumo::factorOfDb(gain * 0.1);
        lumo::Stream s(call.file(0), call.file(1));
        if (ulong32 rc = s.openInput(input)) return rc;
        if (ulong32 rc = s.createOutput(output)) return rc;
        const std::uint64_t frames = static_cast<std::uint64_t>(s.in().frames);
        const int channels = s.in().channels;
        const int bits = s.in().bitsPerSample;
        // Progress runs over this one file's frames, and samples of either width are truncated
        // toward zero.
        const ulong32 rc = s.process(
            frames, [&](std::uint64_t done) { return lumo::PercentOf(done, frames); },
            [&](lumo::BlockBuffer& b, int n, std::uint64_t) {
                const std::size_t samples = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
                if (bits == 16)
                    lumo::scaleTruncate16(b.s16(), samples, factor);
                else if (bits == 8)
                    lumo::scaleTruncate8(b.u8(), samples, factor);
            });
        if (rc != 0) return rc;
        return s.finish();
    });
}

PLATFORM_EXPORT ulong32 lumoLevelAdjust(ushort16 count, char** inputs, char** outputs, ushort16 strength) {
    // Level is unused for this target, so 0 is passed.
    return lumo::runMultiFile({lumo::Target::LoudestPeak, count, inputs, outputs, strength, 0});
}

PLATFORM_EXPORT ulong32 lumoLevelManualAdjust(ushort16 count, char** inputs, char** outputs, ushort16 strength,
                                              int target) {
    // The target peak is passed through in tenths of a decibel relative to full scale.
    return lumo::runMultiFile({lumo::Target::ManualPeak, count, inputs, outputs, strength, target});
}

PLATFORM_EXPORT ulong32 lumoAdjustPower(ushort16 count, char** inputs, char** outputs, ushort16 strength) {
    // Level is unused for this target, so 0 is passed.
    return lumo::runMultiFile({lumo::Target::LargestPower, count, inputs, outputs, strength, 0});
}

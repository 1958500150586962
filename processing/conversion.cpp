// Sample-format conversion (channels, width and rate in one pass, rates by
// linear interpolation) and the pitch shift built on it.
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "processing/call_frame.h"

namespace lumo {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

constexpr int kBlock = 16384;

// The largest data chunk a WAV header can declare.
constexpr u64 kMaxDataBytes = 0xFFFFFFFFull - 58;

bool SameRate(double a, double b) { return a == b; }

// Interpolated value of channel buffer x at input position i + f, then the
// width gain; both steps truncate toward zero to 16 bits.
inline short16 Sample(const short16* x, i64 i, double f, double gain) {
    const double a = x[i];
    const short16 v = static_cast<short16>(f * (static_cast<double>(x[i + 1]) - a) + a);
    return static_cast<short16>(static_cast<double>(v) * gain);
}

// Builds output frames from one input block of e frames starting at input
// frame `start`, appending them to y after the `held` frames already there,
// until the block is used up (the next position lies on or past its last
// frame) or the buffers hold kBlock frames. Returns the new fill.
template <int In, int Out>
int Produce(short16* const* x, short16* const* y, int held, u64& n, double step, i64 start, int e, double gain) {
    if (step == 1.0 && gain == 1.0) {
        // Same rate and width: every position is whole (f = 0), so each
        // output frame is input frame n as it is, or the mean of its two
        // channels; the same values as the general loop, without the
        // arithmetic in double.
        const i64 first = static_cast<i64>(n) - start;
        const i64 room = static_cast<i64>(e - 1) - first;
        const int k = static_cast<int>(room < kBlock - held ? (room > 0 ? room : 0) : kBlock - held);
        const short16* l = x[0] + first;
        const short16* r = x[In == 2 ? 1 : 0] + first;
        for (int j = 0; j < k; ++j) {
            if constexpr (Out == 2) {
                y[0][held + j] = l[j];
                y[1][held + j] = r[j];
            } else {
                y[0][held + j] = In == 2 ? static_cast<short16>((static_cast<int>(l[j]) + r[j]) / 2) : l[j];
            }
        }
        n += static_cast<u64>(k);
        return held + k;
    }
    const double last = static_cast<double>(e - 1);
    const double s = static_cast<double>(start);
    while (held < kBlock) {
        const double p = static_cast<double>(n) * step;
        if (p - s >= last) break;
        const i64 whole = static_cast<i64>(p);
        const i64 i = whole - start;
        const double f = p - static_cast<double>(whole);  // p modulo 1, exactly
        const short16 l = Sample(x[0], i, f, gain);
        const short16 r = In == 2 ? Sample(x[1], i, f, gain) : l;
        if constexpr (Out == 2) {
            y[0][held] = l;
            y[1][held] = r;
        } else {
            y[0][held] = In == 2 ? static_cast<short16>((static_cast<int>(l) + r) / 2) : l;
        }
        ++held;
        ++n;
    }
    return held;
}

using Producer = int (*)(short16* const*, short16* const*, int, u64&, double, i64, int, double);

Producer PickProducer(int in, int out) {
    if (in == 2) return out == 2 ? &Produce<2, 2> : &Produce<2, 1>;
    return out == 2 ? &Produce<1, 2> : &Produce<1, 1>;
}

}  // namespace

// The conversion itself, shared with the pitch shift. It uses wave file
// objects of its own.
ulong32 ConvertFile(const char* input, const char* output, ushort16 channels, ushort16 bits, double rate) {
    if (ulong32 rc = Phase(kTextProcessing)) return rc;
    if (channels != 1 && channels != 2) return LUMO_CONVERT_CHANNELS;
    if (bits != 8 && bits != 16) return LUMO_CONVERT_BITS;

    WaveFile in;
    if (ulong32 rc = OpenInputFile(in, input)) return rc;
    // Inputs the frame builder cannot serve are refused before any output
    // exists: more than two channels, widths other than 8 and 16 bits, and a
    // rate of 0 on either side (the step would be infinite or zero).
    if (in.channels > 2) {
        in.Close();
        return LUMO_CONVERT_CHANNELS;
    }
    if (!Transfers(in)) {
        in.Close();
        return LUMO_CONVERT_BITS;
    }
    if (!(rate > 0.0) || !(in.sampleRate > 0.0)) {
        in.Close();
        return LUMO_CONVERT_RATE;
    }
    if (in.channels == channels && in.bitsPerSample == bits && SameRate(in.sampleRate, rate)) {
        in.Close();
        return LUMO_CONVERT_SAME;
    }

    const i64 frames = in.frames;
    const double step = 1.0 / (rate / in.sampleRate);
    // An output that no WAV header could describe is refused up front.
    const double outFrames = frames > 1 ? std::ceil(static_cast<double>(frames - 1) / step) : 0.0;
    if (outFrames * channels * (bits / 8) > static_cast<double>(kMaxDataBytes)) {
        in.Close();
        return LUMO_CONVERT_RATE;
    }

    WaveFile out;
    out.channels = channels;
    out.bitsPerSample = static_cast<short16>(bits);
    out.sampleRate = rate;
    out.frames = 0;
    if (output == nullptr || !out.Create(output)) {
        out.Close();
        in.Close();
        return LUMO_CREATE_OUTPUT;
    }

    const double gain = std::ldexp(1.0, bits - in.bitsPerSample);
    const int inChannels = in.channels;
    std::unique_ptr<short16[]> inBuf(platform::fault::AllocationFails()
                                         ? nullptr
                                         : new (std::nothrow) short16[static_cast<size_t>(kBlock + 1) * inChannels]);
    std::unique_ptr<short16[]> outBuf(platform::fault::AllocationFails()
                                          ? nullptr
                                          : new (std::nothrow) short16[static_cast<size_t>(kBlock) * channels]);
    if (!inBuf || !outBuf) {
        in.Close();
        out.Close();
        return LUMO_NO_MEMORY;
    }
    short16* x[2] = {inBuf.get(), inBuf.get() + (inChannels > 1 ? kBlock + 1 : 0)};
    short16* y[2] = {outBuf.get(), outBuf.get() + (channels > 1 ? kBlock : 0)};

    const Producer produce = PickProducer(inChannels, channels);
    u64 n = 0;        // output frames produced
    u64 written = 0;  // output frames stored
    int held = 0;     // output frames waiting in the buffers
    ulong32 error = 0;

    in.SeekFrame(0, 0, 0);
    for (i64 start = 0; start < frames && error == 0; start += kBlock) {
        if (Progress(static_cast<u64>(start) * 100 / static_cast<u64>(frames)) != 0) {
            error = LUMO_CANCELLED;
            break;
        }
        in.SeekFrame(0, start, 0);
        const int e = static_cast<int>(frames - start < kBlock + 1 ? frames - start : kBlock + 1);
        if (in.ReadChannels(e, x) != e) {
            error = LUMO_SHORT_READ;
            break;
        }
        for (;;) {
            held = produce(x, y, held, n, step, start, e, gain);
            if (held < kBlock) break;  // this input block is used up
            const int put = out.WriteChannels(held, y);
            if (put > 0) written += static_cast<u64>(put);
            held = 0;
            if (put != kBlock) {
                error = LUMO_SHORT_WRITE;
                break;
            }
        }
    }
    if (error == 0 && held > 0) {
        const int put = out.WriteChannels(held, y);
        if (put > 0) written += static_cast<u64>(put);
        if (put != held) error = LUMO_SHORT_WRITE;
    }

    // The header describes what reached the file (every frame produced, on
    // success).
    out.frames = static_cast<i64>(written);
    inBuf.reset();
    outBuf.reset();
    const bool inClosed = in.Close();
    const bool outClosed = out.Close();
    if (error != 0) return error;
    if (!inClosed) return LUMO_CLOSE_INPUT;
    if (!outClosed) return LUMO_CLOSE_OUTPUT;
    return 0;
}

namespace {

ulong32 PitchWorker(const char* input, const char* output, ushort16 ratio) {
    if (ratio == 0) return LUMO_CONVERT_RATE;
    WaveFile probe;
    if (ulong32 rc = OpenInputFile(probe, input)) return rc;
    const int channels = probe.channels;
    const int bits = probe.bitsPerSample;
    const double rate = probe.sampleRate;
    if (!probe.Close()) return LUMO_CLOSE_INPUT;

    const double rc = std::trunc((1000.0 / static_cast<double>(ratio)) * rate);
    const ulong32 converted =
        ConvertFile(input, output, static_cast<ushort16>(channels), static_cast<ushort16>(bits), rc);
    if (converted != 0) return converted;

    // The output plays at the input's own rate again.
    WaveFile out;
    if (!out.Open(output, 1)) {
        out.Close();
        return LUMO_OPEN_INPUT;
    }
    out.sampleRate = rate;
    const bool header = out.WriteHeader();
    const bool closed = out.Close();
    if (!header || !closed) return LUMO_CLOSE_OUTPUT;
    return 0;
}

}  // namespace
}  // namespace lumo

using namespace lumo;

PLATFORM_EXPORT ulong32 lumoTypeConversion(char* input, char* output, ushort16 channels, ushort16 bits, ulong32 rate) {
    char* ins[] = {input};
    char* outs[] = {output};
    return RunOperation({ins, outs}, {}, [&](CallRecord&) {
        return ConvertFile(input, output, channels, bits, static_cast<double>(rate));
    });
}

PLATFORM_EXPORT ulong32 lumoPitchShift(char* input, char* output, ushort16 ratio) {
    char* ins[] = {input};
    char* outs[] = {output};
    return RunOperation({ins, outs}, {}, [&](CallRecord&) { return PitchWorker(input, output, ratio); });
}

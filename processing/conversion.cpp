// Sample-format conversion (channels, width and rate in one pass, rates by
// linear interpolation) and the pitch shift built on it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/vector_clones.h"
#include "processing/call_frame.h"
#include "wavefile/wav_header.h"

namespace lumo {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Input frames a block advances by; a block holds one frame more, the
// neighbour that the interpolation of its last position needs.
constexpr int kBlock = 16384;

bool sameRate(double a, double b) { return a == b; }

// The conversion works on sample values in short16: 16-bit samples as
// stored, 8-bit ones as b - 128; an 8-bit output stores the low byte + 128.
inline short16 widen8(unsigned char b) { return static_cast<short16>(b - 128); }
inline unsigned char narrow8(short16 v) { return static_cast<unsigned char>((static_cast<unsigned>(v) & 0xFF) + 128); }

// Interpolated value at input position i + f of the channel that starts at x
// in frames In samples wide, then the width gain; both steps truncate toward
// zero to 16 bits.
template <int In>
inline short16 sample(const short16* x, i64 i, double f, double gain) {
    const double a = x[i * In];
    const short16 v = static_cast<short16>(f * (static_cast<double>(x[(i + 1) * In]) - a) + a);
    return static_cast<short16>(static_cast<double>(v) * gain);
}

// Stores one output frame from the values of its left and right channels
// (right = left for mono inputs): as it is, or the mean of the two.
template <int In, int Out>
inline void putFrame(short16* y, short16 l, short16 r) {
    if constexpr (Out == 2) {
        y[0] = l;
        y[1] = r;
    } else {
        y[0] = In == 2 ? static_cast<short16>((static_cast<int>(l) + r) / 2) : l;
    }
}

// dst[j] = (l + r) / 2 of stereo frame j of src, truncated toward zero: what
// putFrame<2, 1> stores. Each frame is read as one 32-bit word so that the
// loop runs in 32-bit lanes (the sum does not depend on which half is left).
// Built for each vector extension, chosen at load (integer arithmetic: the
// same values in every build).
PLATFORM_VECTOR_CLONES void downmixFrames(const short16* src, short16* dst, int k) {
    for (int j = 0; j < k; ++j) {
        std::int32_t w;
        std::memcpy(&w, src + 2 * j, sizeof w);
        const int a = static_cast<short16>(w);
        const int b = w >> 16;
        dst[j] = static_cast<short16>((a + b) / 2);
    }
}

// Builds output frames from one input block x of e interleaved frames
// starting at input frame `start`, appending them to y after the `held`
// frames already there, until the block is used up (the next position lies
// on or past its last frame) or y holds kBlock frames. Returns the new fill.
template <int In, int Out>
int produce(const short16* x, short16* y, int held, u64& n, double step, i64 start, int e, double gain) {
    if (step == 1.0 && gain == 1.0) {
        // Same rate and width: every position is whole (f = 0), so each
        // output frame is input frame n as it is, or the mean of its two
        // channels; the same values as the general loop, in one pass the
        // compiler vectorises.
        const i64 first = static_cast<i64>(n) - start;
        const i64 room = static_cast<i64>(e - 1) - first;
        const int k = static_cast<int>(room < kBlock - held ? (room > 0 ? room : 0) : kBlock - held);
        const short16* src = x + first * In;
        short16* dst = y + static_cast<i64>(held) * Out;
        if constexpr (In == 2 && Out == 1)
            downmixFrames(src, dst, k);
        else
            for (int j = 0; j < k; ++j) putFrame<In, Out>(dst + j * Out, src[j * In], src[j * In + In - 1]);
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
        const short16 l = sample<In>(x, i, f, gain);
        const short16 r = In == 2 ? sample<In>(x + 1, i, f, gain) : l;
        putFrame<In, Out>(y + static_cast<i64>(held) * Out, l, r);
        ++held;
        ++n;
    }
    return held;
}

using Producer = int (*)(const short16*, short16*, int, u64&, double, i64, int, double);

Producer pickProducer(int in, int out) {
    if (in == 2) return out == 2 ? &produce<2, 2> : &produce<2, 1>;
    return out == 2 ? &produce<1, 2> : &produce<1, 1>;
}

// The conversion, shared with the pitch shift, through the call's stream.
ulong32 convertFile(CallRecord& call, const char* input, const char* output, ushort16 channels, ushort16 bits,
                    double rate) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    if (channels != 1 && channels != 2) return LUMO_CONVERT_CHANNELS;
    if (bits != 8 && bits != 16) return LUMO_CONVERT_BITS;
    if (ulong32 rc = s.openInput(input)) return rc;

    // Inputs the frame builder cannot serve are refused before any output
    // exists: more than two channels, widths other than 8 and 16 bits, and a
    // rate of 0 on either side (the step would be infinite or zero).
    WaveFile& in = s.in();
    if (in.channels > 2) return s.abort(LUMO_CONVERT_CHANNELS);
    if (!transfers(in)) return s.abort(LUMO_CONVERT_BITS);
    if (!(rate > 0.0) || !(in.sampleRate > 0.0)) return s.abort(LUMO_CONVERT_RATE);
    if (in.channels == channels && in.bitsPerSample == bits && sameRate(in.sampleRate, rate))
        return s.abort(LUMO_CONVERT_SAME);

    const i64 frames = in.frames;
    const double step = 1.0 / (rate / in.sampleRate);
    // An output that no WAV header could describe is refused up front.
    const double outFrames = frames > 1 ? std::ceil(static_cast<double>(frames - 1) / step) : 0.0;
    // (The most data an output can hold: a file of at most kLargestWaveFile
    // bytes after the wave file object's header.)
    const auto maxDataBytes = static_cast<double>(kLargestWaveFile - wavhdr::headerSize(wavhdr::Form::Extended58));
    if (outFrames * channels * (bits / 8) > maxDataBytes) return s.abort(LUMO_CONVERT_RATE);

    const int inChannels = in.channels;
    const int inBits = in.bitsPerSample;
    // Input block (values, with its neighbour frame), output block (values)
    // and, when a side is 8-bit, the stored bytes of either.
    BlockBuffer xb, yb, stored;
    if (!xb.allocate(inChannels, 2, kBlock + 1) || !yb.allocate(channels, 2, kBlock) ||
        ((inBits == 8 || bits == 8) && !stored.allocate(std::max<int>(inChannels, channels), 1, kBlock + 1)))
        return s.abort(LUMO_NO_MEMORY);
    if (ulong32 rc = s.createOutput(output, OutputFormat{channels, bits, rate})) return rc;

    short16* const x = xb.s16();
    short16* const y = yb.s16();
    auto readFrames = [&](short16* dst, int m) -> ulong32 {
        if (m <= 0) return 0;
        if (inBits == 16) return s.read(m, dst);
        if (ulong32 rc = s.read(m, stored.u8())) return rc;
        const unsigned char* b = stored.u8();
        for (int j = 0; j < m * inChannels; ++j) dst[j] = widen8(b[j]);
        return 0;
    };
    auto writeFrames = [&](int m) -> ulong32 {
        if (bits == 16) return s.write(m, y);
        unsigned char* b = stored.u8();
        for (int j = 0; j < m * channels; ++j) b[j] = narrow8(y[j]);
        return s.write(m, b);
    };

    const double gain = std::ldexp(1.0, bits - inBits);
    const Producer produce = pickProducer(inChannels, channels);
    u64 n = 0;     // output frames produced
    int held = 0;  // output frames waiting in y
    int kept = 0;  // frames of the block already in x (the neighbour of the block before)
    for (i64 start = 0; start < frames; start += kBlock) {
        if (progress(static_cast<u64>(start) * 100 / static_cast<u64>(frames)) != 0) return s.abort(LUMO_CANCELLED);
        const int e = static_cast<int>(frames - start < kBlock + 1 ? frames - start : kBlock + 1);
        if (ulong32 rc = readFrames(x + static_cast<i64>(kept) * inChannels, e - kept)) return rc;
        for (;;) {
            held = produce(x, y, held, n, step, start, e, gain);
            if (held < kBlock) break;  // this input block is used up
            if (ulong32 rc = writeFrames(held)) return rc;
            held = 0;
        }
        // The block's last frame is the first of the next one.
        kept = e == kBlock + 1 ? 1 : 0;
        if (kept) std::memcpy(x, x + static_cast<i64>(kBlock) * inChannels, sizeof(short16) * inChannels);
    }
    if (held > 0) {
        if (ulong32 rc = writeFrames(held)) return rc;
    }
    // The header describes what reached the file (every frame produced).
    return s.finish();
}

ulong32 pitchWorker(CallRecord& call, const char* input, const char* output, ushort16 ratio) {
    if (ratio == 0) return LUMO_CONVERT_RATE;
    WaveFile& probe = call.file(0);
    if (ulong32 rc = openInputFile(probe, input)) return rc;
    const int channels = probe.channels;
    const int bits = probe.bitsPerSample;
    const double rate = probe.sampleRate;
    if (!probe.Close()) return LUMO_CLOSE_INPUT;

    const double rc = std::trunc((1000.0 / static_cast<double>(ratio)) * rate);
    const ulong32 converted =
        convertFile(call, input, output, static_cast<ushort16>(channels), static_cast<ushort16>(bits), rc);
    if (converted != 0) return converted;

    // The output plays at the input's own rate again.
    WaveFile& out = call.file(1);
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
    return runOperation({ins, outs}, {}, [&](CallRecord& call) {
        return convertFile(call, input, output, channels, bits, static_cast<double>(rate));
    });
}

PLATFORM_EXPORT ulong32 lumoPitchShift(char* input, char* output, ushort16 ratio) {
    char* ins[] = {input};
    char* outs[] = {output};
    return runOperation({ins, outs}, {}, [&](CallRecord& call) { return pitchWorker(call, input, output, ratio); });
}

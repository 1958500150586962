// The signal-processing primitives: the vector loops and conversions. The
// transforms are in fft_fftw.cpp (FFTW, the default) or fft_portable.cpp (our
// own radix-2 transform, used where FFTW is not available, as on Windows).
#include "nsp/nsp.h"
#include "nsp/rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

void nspcConjMirror(SCplx* data, int n, int lastBin) {
    const int half = n / 2;
    if (lastBin > half) lastBin = half;
    // Bins 1 ... min(lastBin, half - 1) and their mirrors never overlap. Each
    // value is handled as one 64-bit word (imaginary part in the high half,
    // whose sign bit the conjugate flips) so the reversed copy vectorises.
    const int pairs = std::min(lastBin, half - 1);
    static_assert(sizeof(SCplx) == sizeof(std::uint64_t));
    unsigned char* base = reinterpret_cast<unsigned char*>(data);
    constexpr std::uint64_t kImagSign = std::uint64_t{1} << 63;
    for (int k = 1; k <= pairs; ++k) {
        std::uint64_t w;
        std::memcpy(&w, base + sizeof(w) * static_cast<std::size_t>(k), sizeof(w));
        w ^= kImagSign;
        std::memcpy(base + sizeof(w) * static_cast<std::size_t>(n - k), &w, sizeof(w));
    }
    if (lastBin == half && half > 0) data[half].im = -data[half].im;
}

void nspsbMpy1(float factor, float* values, int count) {
    for (int i = 0; i < count; ++i) values[i] *= factor;
}

void nspsbMpy2(const float* source, float* destination, int count) {
    for (int i = 0; i < count; ++i) destination[i] *= source[i];
}

short16 nspwMax(const short16* values, int count) {
    short16 m = -32768;
    for (int i = 0; i < count; ++i) m = std::max(m, values[i]);
    return m;
}

short16 nspwMin(const short16* values, int count) {
    short16 m = 32767;
    for (int i = 0; i < count; ++i) m = std::min(m, values[i]);
    return m;
}

void nspsbIntToFloat(const void* source, float* destination, int count, int wordSize, int flags) {
    if (wordSize == 16) {
        const short16* s = static_cast<const short16*>(source);
        for (int i = 0; i < count; ++i) destination[i] = static_cast<float>(s[i]);
    } else if (wordSize == 32) {
        const int32* s = static_cast<const int32*>(source);
        for (int i = 0; i < count; ++i) destination[i] = static_cast<float>(s[i]);
    }
}

namespace {

// Limits v to [lo, hi]; NaN becomes 0. Written as selects so loops vectorise.
inline float clampOrZero(float v, float lo, float hi) {
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    return v == v ? v : 0.0f;
}

}  // namespace

void nspsbFloatToInt(const float* source, void* destination, int count, int wordSize, int flags) {
    const bool round = (flags & NSP_Round) != 0;
    if (wordSize == 16) {
        short16* d = static_cast<short16*>(destination);
        if (round) {
            // Rounded first, then limited: infinities and NaN pass the rounding
            // unchanged.
            for (int i = 0; i < count; ++i) {
                const float r = nsp::roundHalfEven(source[i]);
                d[i] = static_cast<short16>(static_cast<int>(clampOrZero(r, -32768.0f, 32767.0f)));
            }
        } else {
            for (int i = 0; i < count; ++i)
                d[i] = static_cast<short16>(static_cast<int>(clampOrZero(source[i], -32768.0f, 32767.0f)));
        }
    } else if (wordSize == 32) {
        int32* d = static_cast<int32*>(destination);
        for (int i = 0; i < count; ++i) {
            double v = source[i];
            if (v != v) v = 0.0;
            if (round) v = nsp::roundHalfEven(v);
            v = std::clamp(v, -2147483648.0, 2147483647.0);
            d[i] = static_cast<int32>(v);
        }
    }
}

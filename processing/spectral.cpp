// Shared machinery of the spectral operations (see spectral.h).
#include "processing/spectral.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX path is built where GCC keeps 32-byte stack alignment (ELF, as for
// platform/vector_clones.h); other targets take the SSE2 path.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#include <immintrin.h>
#define LUMO_ROUND_SUMS_AVX 1
#endif

#include "processing/call_frame.h"
#include "processing/lumo.h"
#include "platform/vector_clones.h"

namespace lumo::spectral {

void makeWindow(float* w, int length, double scale) {
    for (int i = 0; i < length; ++i)
        w[i] = static_cast<float>(scale * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / length)));
}

void completeSpectrum(SCplx* s, int n, int lastBin) { nspcConjMirror(s, n, lastBin); }

double loudLevel(ushort16 setting) { return 32768.0 * factorOfTenthsDb(-static_cast<double>(setting)); }

#if defined(LUMO_ROUND_SUMS_AVX)
namespace {

// Eight values at a time with AVX, whose rounding instruction rounds down
// exactly; the sum and the limits are those of roundToSample. Returns how many
// values it did.
__attribute__((target("avx"))) int roundSumsAvx(const float* a, const float* b, short16* out, int count) {
    const __m256d half = _mm256_set1_pd(0.5), lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256d y0 = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + i)), _mm256_cvtps_pd(_mm_loadu_ps(b + i)));
        __m256d y1 = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + i + 4)), _mm256_cvtps_pd(_mm_loadu_ps(b + i + 4)));
        y0 = _mm256_floor_pd(_mm256_min_pd(hi, _mm256_max_pd(lo, _mm256_add_pd(y0, half))));
        y1 = _mm256_floor_pd(_mm256_min_pd(hi, _mm256_max_pd(lo, _mm256_add_pd(y1, half))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm256_cvttpd_epi32(y0), _mm256_cvttpd_epi32(y1)));
    }
    return i;
}

bool haveAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

}  // namespace
#endif

void roundSums(const float* a, const float* b, short16* out, int count) {
    int i = 0;
#if defined(LUMO_ROUND_SUMS_AVX)
    if (haveAvx()) i = roundSumsAvx(a, b, out, count);
#endif
#if defined(__SSE2__)
    // Two lanes of roundToSample: maxpd(lo, y) is y < lo ? lo : y, minpd(hi, y)
    // is y > hi ? hi : y, and the truncated value less 1 where it lies above y.
    const __m128d half = _mm_set1_pd(0.5), lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0),
                  one = _mm_set1_pd(1.0);
    auto two = [&](__m128 av, __m128 bv) {
        __m128d y = _mm_add_pd(_mm_add_pd(_mm_cvtps_pd(av), _mm_cvtps_pd(bv)), half);
        y = _mm_min_pd(hi, _mm_max_pd(lo, y));
        const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(y));
        return _mm_cvttpd_epi32(_mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, y), one)));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128 av = _mm_loadu_ps(a + i), bv = _mm_loadu_ps(b + i);
        const __m128i four = _mm_unpacklo_epi64(two(av, bv), two(_mm_movehl_ps(av, av), _mm_movehl_ps(bv, bv)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(four, four));
    }
#endif
    for (; i < count; ++i) out[i] = roundToSample(static_cast<double>(a[i]) + b[i]);
}

namespace {

// Stereo frames into two float channels on the 16-bit scale; returns the
// largest magnitude. The peak is taken on the integer samples (exactly the
// float values' magnitudes), which lets the loops vectorise.
PLATFORM_VECTOR_CLONES int splitFrames16(const short16* p, int count, float* left, float* right) {
    int top = 0;
    for (int i = 0; i < count; ++i) {
        const int l = p[2 * i], r = p[2 * i + 1];
        left[i] = static_cast<float>(l);
        right[i] = static_cast<float>(r);
        top = std::max(top, std::max(l < 0 ? -l : l, r < 0 ? -r : r));
    }
    return top;
}

// The same for 8-bit frames: a byte b enters as (b - 128) × 256.
PLATFORM_VECTOR_CLONES int splitFrames8(const unsigned char* p, int count, float* left, float* right) {
    int top = 0;
    for (int i = 0; i < count; ++i) {
        const int l = (p[2 * i] - 128) * 256, r = (p[2 * i + 1] - 128) * 256;
        left[i] = static_cast<float>(l);
        right[i] = static_cast<float>(r);
        top = std::max(top, std::max(l < 0 ? -l : l, r < 0 ? -r : r));
    }
    return top;
}

// dst[i] = a[i] × b[i].
PLATFORM_VECTOR_CLONES void multiplyInto(const float* a, const float* b, float* dst, int count) {
    for (int i = 0; i < count; ++i) dst[i] = a[i] * b[i];
}

// Two channels of `count` samples into interleaved pairs.
PLATFORM_VECTOR_CLONES void interleave(const short16* left, const short16* right, short16* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

}  // namespace

ulong32 StereoReader::read(std::int64_t first, int count, float* left, float* right, double* peak) {
    if (count > s_.blockFrames()) return LUMO_SHORT_READ;
    if (!s_.in().SeekFrame(0, first, 0)) return LUMO_SEEK;
    const int bits = s_.in().bitsPerSample;
    if (bits != 8 && bits != 16) return LUMO_SHORT_READ;
    BlockBuffer& b = s_.buffer();
    if (ulong32 rc = s_.read(count, b.data.get())) return rc;
    *peak = bits == 16 ? splitFrames16(b.s16(), count, left, right) : splitFrames8(b.u8(), count, left, right);
    return 0;
}

RangeOla::RangeOla(const OlaSizes& sizes, const float* window, FirstBlock first, int completeTo)
    : sz_(sizes), window_(window), first_(first), completeTo_(completeTo) {
    // The plans first, while little memory is in use: planning is the
    // moment when most of FFTW's pages are resident (see nsp/README.md).
    nspsRealFftNip(nullptr, nullptr, sz_.order, NSP_Init | NSP_NaturalOrder);
    spec_.assign(static_cast<std::size_t>(sz_.n), SCplx{0.0f, 0.0f});
    time_.assign(static_cast<std::size_t>(sz_.n), 0.0f);
    for (int c = 0; c < 2; ++c) {
        tail_[c].assign(static_cast<std::size_t>(sz_.hop), 0.0f);
        for (auto& half : raw_[c]) half.assign(static_cast<std::size_t>(sz_.hop), 0.0f);
    }
    for (auto& p : planar_) p.assign(static_cast<std::size_t>(sz_.hop), 0);
    outBuf_.assign(static_cast<std::size_t>(sz_.hop) * 2, 0);
    taper_.resize(static_cast<std::size_t>(sz_.taper));
    for (int j = 0; j < sz_.taper; ++j)
        taper_[static_cast<std::size_t>(j)] =
            static_cast<float>(0.5 * (1.0 - std::cos(std::numbers::pi * j / sz_.taper)));
}

void RangeOla::windowFrame(const float* before, const float* now) {
    const int h = sz_.hop;
    float* t = time_.data();
    multiplyInto(before, window_, t, h);
    multiplyInto(now, window_ + h, t + h, h);
}

ulong32 RangeOla::survey(StereoReader& reader, std::int64_t first,
                         const std::function<void(int channel, const SCplx* spectrum)>& look) {
    const int h = sz_.hop;
    double peak = 0.0;
    if (ulong32 rc = reader.read(first, h, raw_[0][0].data(), raw_[1][0].data(), &peak)) return rc;
    if (ulong32 rc = reader.read(first + h, h, raw_[0][1].data(), raw_[1][1].data(), &peak)) return rc;
    for (int c = 0; c < 2; ++c) {
        windowFrame(raw_[c][0].data(), raw_[c][1].data());
        nspsRealFftNip(time_.data(), spec_.data(), sz_.order, NSP_Forw | NSP_LowerHalf | NSP_NaturalOrder);
        look(c, spec_.data());
    }
    return 0;
}

void RangeOla::overlapAdd(const SCplx* s, float* tail, float* scratch, short16* out, int frames) const {
    // Slot j < K is tapered by taper[j], slot M - j (0 < j < K) by taper[j];
    // the rest pass as they are.
    const int h = sz_.hop, m = sz_.frame, k = sz_.taper;
    const float* taper = taper_.data();
    const int rising = std::min(k, frames);
    for (int i = 0; i < rising; ++i) scratch[i] = s[i].re * taper[i];
    for (int i = rising; i < frames; ++i) scratch[i] = s[i].re;
    roundSums(tail, scratch, out, frames);
    const int falling = k > 0 ? m - k + 1 : m;
    for (int i = h; i < falling; ++i) tail[i - h] = s[i].re;
    for (int i = falling; i < m; ++i) tail[i - h] = s[i].re * taper[m - i];
}

ulong32 RangeOla::run(StereoReader& reader, Stream& out, std::int64_t start, std::int64_t end, double loud,
                      const PercentOf& percentOf, const Processor& process, std::uint64_t* written) {
    const int h = sz_.hop;
    const std::uint64_t total = static_cast<std::uint64_t>(end - start + 1);
    *written = 0;
    double heldPeakPrev = 0.0;
    int fresh = 0;  // the raw half that this block reads into
    for (std::int64_t p = start; p - h <= end; p += h) {
        if (progress(percentOf(static_cast<std::uint64_t>(p - start))) != 0) return LUMO_CANCELLED;
        const bool firstBlock = p == start;
        // The block's first half is what the previous block read (kept raw,
        // with its peak); only p ... p + H - 1 are read. The first block's
        // first half is empty or mirrored.
        float* now[2] = {raw_[0][fresh].data(), raw_[1][fresh].data()};
        float* before[2] = {raw_[0][fresh ^ 1].data(), raw_[1][fresh ^ 1].data()};
        fresh ^= 1;
        const std::int64_t readLast = std::min(end, p + h - 1);
        const int count = static_cast<int>(std::max<std::int64_t>(0, readLast - p + 1));
        double peak = 0.0;
        if (count > 0) {
            if (ulong32 rc = reader.read(p, count, now[0], now[1], &peak)) return rc;
        }
        for (int c = 0; c < 2; ++c) std::fill(now[c] + count, now[c] + h, 0.0f);
        const double heldPeak = peak;
        if (!firstBlock) peak = std::max(peak, heldPeakPrev);
        heldPeakPrev = heldPeak;
        if (firstBlock) {
            // Mirror: slot i < H takes slot M - 1 - i, i.e. now[H - 1 - i].
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < h; ++i) before[c][i] = first_ == FirstBlock::Mirror ? now[c][h - 1 - i] : 0.0f;
        }
        const bool isLoud = peak > loud;
        const int frames =
            firstBlock ? 0 : static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(h), total - *written));
        for (int c = 0; c < 2; ++c) {
            SCplx* s = spec_.data();
            windowFrame(before[c], now[c]);
            // The processor and the completion rewrite every bin above N/2.
            nspsRealFftNip(time_.data(), s, sz_.order, NSP_Forw | NSP_LowerHalf | NSP_NaturalOrder);
            if (isLoud)
                completeSpectrum(s, sz_.n, completeTo_);
            else
                process(c, s);
            // The back-transformed frame × N (only the real parts are used):
            // the inverse without its 1/N. Scaling by 1/N and back by N is
            // exact for every value whose scaled form stays a normal float;
            // the smaller ones (below 2^-112) are far too small to move a
            // rounded sample, whichever way they come out.
            nspcFft(s, sz_.order, NSP_Inv | NSP_Unscaled | NSP_NaturalOrder);
            // The transform input is free again until the next channel.
            overlapAdd(s, tail_[c].data(), time_.data(), planar_[c].data(), frames);
        }
        if (frames > 0) {
            interleave(planar_[0].data(), planar_[1].data(), outBuf_.data(), frames);
            if (ulong32 rc = out.write(frames, outBuf_.data())) return rc;
            *written += static_cast<std::uint64_t>(frames);
        }
    }
    return 0;
}

ulong32 openRangeFiles(Stream& s, const char* input, const char* output) {
    s.declareNothingOnAbort();
    if (ulong32 rc = s.openInput(input)) return rc;
    if (s.in().bitsPerSample != 8 && s.in().bitsPerSample != 16) return s.abort(LUMO_OPEN_INPUT);
    return s.createOutput(output, 16);
}

}  // namespace lumo::spectral

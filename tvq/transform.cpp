// The transform: a radix-2 FFT, the orthonormal MDCT built on a DCT-IV, the
// sine-slope windows and the placement of the sub-blocks of a block.
#include <cmath>
#include <map>
#include <memory>

#include "tvq/core.h"
#include "tvq/pinned_math.h"

namespace tvq {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// bits is the smallest power with 2^bits >= n, and rev_[i] is i with its low bits reversed (n = 8:
// 1 -> 4, 3 -> 6, 6 -> 3). tw_ holds the n/2 factors pinnedUnit(-2πk/n).
Fft::Fft(int n) : n_(n), rev_(n), tw_(n / 2) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        rev_[i] = r;
    }
    for (int k = 0; k < n / 2; ++k) tw_[k] = pinnedUnit(-2.0 * kPi * k / n);
}

namespace {
// x y with the products and sums of a complex multiply (Annex G's ac - bd,
// ad + bc), without its NaN/infinity fix-up path: the same value for finite
// operands, and no branch in the butterflies.
inline std::complex<double> times(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}
}  // namespace

void Fft::forward(std::complex<double>* d) const {
    // Swapping only when rev_[i] > i moves each pair once; swapping on both visits would undo the
    // permutation.
    for (int i = 0; i < n_; ++i)
        if (rev_[i] > i) std::swap(d[i], d[rev_[i]]);
    // In-place decimation in time, unnormalised. Stage len reads tw_[k * n/len], so len = 2 uses
    // only tw_[0] and len = n uses every entry.
    for (int len = 2; len <= n_; len <<= 1) {
        int half = len >> 1, step = n_ / len;
        for (int s = 0; s < n_; s += len) {
            for (int k = 0; k < half; ++k) {
                // t must be taken before either slot changes; the pair becomes (even + t, even -
                // t).
                const std::complex<double> t = times(d[s + k + half], tw_[k * step]);
                d[s + k + half] = d[s + k] - t;
                d[s + k] += t;
            }
        }
    }
}

// m must be even: the FFT, pre_ and post_ all have m/2 entries.
Mdct::Mdct(int m) : m_(m), fft_(m / 2), pre_(m / 2), post_(m / 2) {
    for (int r = 0; r < m / 2; ++r) pre_[r] = pinnedUnit(-kPi * r / m);
    for (int k = 0; k < m / 2; ++k) post_[k] = pinnedUnit(-kPi * (k + 0.25) / m);
}

// X_k = sum_n u_n cos(pi/m (n + 1/2)(k + 1/2)), through an m/2-point FFT.
void Mdct::dct4(double* u) const {
    // Packs u[2r] and u[m-1-2r] as one complex value (m = 8, r = 1: u[2] and u[5]). It rotates by
    // pre_, runs the m/2-point FFT, rotates by post_, and unpacks real parts to even slots and
    // negated imaginary parts to the mirrored odd slots.
    const int h = m_ / 2;
    // One growing buffer per thread: concurrent calls never share it, and it is never shrunk.
    thread_local std::vector<std::complex<double>> scratch;
    if (scratch.size() < static_cast<size_t>(h)) scratch.resize(h);
    std::complex<double>* buf = scratch.data();
    for (int r = 0; r < h; ++r) buf[r] = times(std::complex<double>(u[2 * r], u[m_ - 1 - 2 * r]), pre_[r]);
    fft_.forward(buf);
    for (int k = 0; k < h; ++k) {
        const std::complex<double> y = times(buf[k], post_[k]);
        u[2 * k] = y.real();
        u[m_ - 1 - 2 * k] = -y.imag();
    }
}

void Mdct::forward(const double* z, double* out) const {
    const int m = m_, h = m / 2;
    // Folds the 2m inputs to m. For m = 4: out = (-z5-z6, -z4-z7, z0-z3, z1-z2). out is written
    // while z is still read, so they must be separate arrays.
    for (int n = 0; n < h; ++n) out[n] = -z[3 * h - 1 - n] - z[3 * h + n];
    for (int n = h; n < m; ++n) out[n] = z[n - h] - z[3 * h - 1 - n];
    dct4(out);
    // Scaling by sqrt(2/m) makes the DCT-IV its own inverse, which inverse relies on.
    const double scale = std::sqrt(2.0 / m);
    for (int k = 0; k < m; ++k) out[k] *= scale;
}

void Mdct::inverse(const double* x, double* out) const {
    const int m = m_, h = m / 2;
    thread_local std::vector<double> scratch;
    if (scratch.size() < static_cast<size_t>(m)) scratch.resize(m);
    double* u = scratch.data();
    const double scale = std::sqrt(2.0 / m);
    for (int k = 0; k < m; ++k) u[k] = x[k] * scale;
    dct4(u);
    // Unfolds to 2m samples, overwriting out. For m = 4: u2, u3, -u3, -u2, -u1, -u0, -u0, -u1. The
    // windowing and overlap-add happen in synthesiseBlock.
    for (int n = 0; n < h; ++n) out[n] = u[h + n];
    for (int n = h; n < 3 * h; ++n) out[n] = -u[3 * h - 1 - n];
    for (int n = 3 * h; n < 2 * m; ++n) out[n] = -u[n - 3 * h];
}

const Mdct& mdctOfSize(int m) {
    static TableCache<int, Mdct> cache;
    // One Mdct per size, built on the first request and kept by the cache.
    return cache.get(m, [&] { return Mdct(m); });
}

namespace {
// The rising (sine) or falling (cosine) slope of a length, computed once: the
// windows of a rate share their few slope lengths.
const std::vector<double>& slopeOf(int length, bool falling) {
    static TableCache<int, std::vector<double>> cache;
    // The low bit keeps the rising and falling tables of one length apart: length 64 rising is key
    // 128, falling is key 129.
    return cache.get(2 * length + (falling ? 1 : 0), [&] {
        std::vector<double> v(length);
        for (int i = 0; i < length; ++i) {
            // Sampling at midpoints makes rise[i] equal fall[length-1-i] and rise[i]^2 + fall[i]^2
            // = 1 in exact arithmetic.
            const double t = kPi / 2.0 * (i + 0.5) / length;
            v[i] = falling ? pinnedCos(t) : pinnedSin(t);
        }
        return v;
    });
}
}  // namespace

void makeWindow(int m, int left, int right, double* w) {
    // The window covers 2m samples: zeros, then a rise centred on m/2, ones, a fall centred on
    // 3m/2, and zeros. For m = 256 and left = 32, the rise covers 112..143. A zero length gives a
    // step, and its null table is never read.
    const int lb = m / 2 - left / 2, rb = 3 * m / 2 - right / 2;
    const double* rise = left > 0 ? slopeOf(left, false).data() : nullptr;
    const double* fall = right > 0 ? slopeOf(right, true).data() : nullptr;
    for (int n = 0; n < 2 * m; ++n) {
        double v;
        if (n < lb)
            v = 0.0;
        else if (n < lb + left)
            v = rise[n - lb];
        else if (n < rb)
            v = 1.0;
        else if (n < rb + right)
            v = fall[n - rb];
        else
            v = 0.0;
        w[n] = v;
    }
}

namespace {
// Windows are cached per (m, left, right).
const std::vector<double>& windowOf(int m, int left, int right) {
    static TableCache<long long, std::vector<double>> cache;
    // The keys stay distinct while left and right are nonnegative and below 2^20.
    const long long key = (static_cast<long long>(m) << 40) | (static_cast<long long>(left) << 20) | right;
    return cache.get(key, [&] {
        std::vector<double> w(2 * m);
        makeWindow(m, left, right, w.data());
        return w;
    });
}

struct SubBlock {
    // m is the coefficient count; offset is where the sub-block's 2m-sample window starts in the
    // block's 2n samples.
    int m, offset, left, right;
};

int subBlocks(int n, int windowType, SubBlock* sb) {
    int bt = blockTypeOf(windowType);
    // An unknown window type is placed as short.
    if (bt < 0) bt = kShort;
    const int count = bt == kLong ? 1 : bt == kMedium ? 2 : 8;
    const int m = n / count;
    int left, right;
    slopesOf(windowType, n, &left, &right);
    for (int i = 0; i < count; ++i) {
        sb[i].m = m;
        // For n = 2048 short: m = 256 and offsets 896, 1152, …, the last window ending at 3200.
        // Long has offset 0 over all 2n samples. Neighbours overlap by m, and inner joints use
        // full m-length slopes.
        sb[i].offset = n / 2 + i * m - m / 2;
        sb[i].left = i == 0 ? left : m;
        sb[i].right = i == count - 1 ? right : m;
    }
    return count;
}
}  // namespace

void analyseBlock(int n, int windowType, const double* in, double* coeffs) {
    SubBlock sb[8];
    int count = subBlocks(n, windowType, sb);
    thread_local std::vector<double> z;
    // Only 2m of the 2n zeroed samples are used per sub-block; sub-block i fills coeffs[i*m, i*m +
    // m), n in all.
    z.assign(2 * n, 0.0);
    for (int i = 0; i < count; ++i) {
        const std::vector<double>& w = windowOf(sb[i].m, sb[i].left, sb[i].right);
        for (int t = 0; t < 2 * sb[i].m; ++t) z[t] = w[t] * in[sb[i].offset + t];
        mdctOfSize(sb[i].m).forward(z.data(), coeffs + i * sb[i].m);
    }
}

void synthesiseBlock(int n, int windowType, const double* coeffs, double* out) {
    SubBlock sb[8];
    int count = subBlocks(n, windowType, sb);
    thread_local std::vector<double> y;
    y.assign(2 * n, 0.0);
    for (int i = 0; i < count; ++i) {
        const std::vector<double>& w = windowOf(sb[i].m, sb[i].left, sb[i].right);
        mdctOfSize(sb[i].m).inverse(coeffs + i * sb[i].m, y.data());
        // Accumulates, so out must already hold the previous block's overlapping tail.
        for (int t = 0; t < 2 * sb[i].m; ++t) out[sb[i].offset + t] += w[t] * y[t];
    }
}

}  // namespace tvq

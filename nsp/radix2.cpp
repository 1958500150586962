// Iterative radix-2 decimation-in-time transform with per-order tables.
//
// Tables: for each order, the bit-reversal permutation and the N/2 twiddle
// factors e^(-2*pi*i*k/N), computed in double precision and stored as floats.
// They are made once (under a mutex, published through an atomic pointer) and
// kept for the life of the process, so a lookup is one atomic load and any
// thread may transform at any time.
#include "nsp/radix2.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nsp::radix2 {
namespace {

constexpr int kMaxOrder = 14;

struct Tables {
    std::vector<unsigned> reversed;  // bit-reversed index of each position
    std::vector<SCplx> twiddle;      // e^(-2*pi*i*k/N), k < N/2
};

std::atomic<Tables*> g_tables[kMaxOrder + 1];
std::mutex g_mutex;

Tables* make(int order) {
    const unsigned n = 1u << order;
    auto t = std::make_unique<Tables>();
    t->reversed.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        unsigned r = 0;
        for (int b = 0; b < order; ++b) r |= ((i >> b) & 1u) << (order - 1 - b);
        t->reversed[i] = r;
    }
    t->twiddle.resize(n / 2);
    const double step = -2.0 * 3.14159265358979323846 / static_cast<double>(n);
    for (unsigned k = 0; k < n / 2; ++k) {
        t->twiddle[k].re = static_cast<float>(std::cos(step * k));
        t->twiddle[k].im = static_cast<float>(std::sin(step * k));
    }
    return t.release();
}

const Tables* tablesFor(int order) {
    Tables* t = g_tables[order].load(std::memory_order_acquire);
    if (t) return t;
    std::lock_guard<std::mutex> lock(g_mutex);
    t = g_tables[order].load(std::memory_order_relaxed);
    if (!t) {
        t = make(order);
        g_tables[order].store(t, std::memory_order_release);
    }
    return t;
}

// The butterflies over data already in bit-reversed order. The inverse uses
// the conjugate twiddles.
void butterflies(SCplx* d, int order, const Tables& t, bool inverse) {
    const unsigned n = 1u << order;
    const float sign = inverse ? -1.0f : 1.0f;
    for (unsigned half = 1, stride = n / 2; half < n; half *= 2, stride /= 2) {
        for (unsigned start = 0; start < n; start += 2 * half) {
            for (unsigned j = 0; j < half; ++j) {
                const SCplx w = t.twiddle[j * stride];
                const float wi = sign * w.im;
                SCplx& a = d[start + j];
                SCplx& b = d[start + j + half];
                const float br = b.re * w.re - b.im * wi;
                const float bi = b.re * wi + b.im * w.re;
                b.re = a.re - br;
                b.im = a.im - bi;
                a.re += br;
                a.im += bi;
            }
        }
    }
}

}  // namespace

void prepare(int order) {
    if (order >= 1 && order <= kMaxOrder) tablesFor(order);
}

void realForward(const float* samples, SCplx* spectrum, int order) {
    if (order < 1 || order > kMaxOrder || !samples || !spectrum) return;
    const Tables& t = *tablesFor(order);
    const unsigned n = 1u << order;
    // The output array is the work area: the input goes there permuted, with
    // zero imaginary parts, and is transformed in place.
    for (unsigned i = 0; i < n; ++i) spectrum[t.reversed[i]] = SCplx{samples[i], 0.0f};
    butterflies(spectrum, order, t, false);
    // A real input's spectrum is exactly conjugate-symmetric; write the mirror
    // from the lower half so the two halves agree bit for bit.
    for (unsigned k = 1; k < n / 2; ++k) spectrum[n - k] = SCplx{spectrum[k].re, -spectrum[k].im};
    spectrum[0].im = 0.0f;
    spectrum[n / 2].im = 0.0f;
}

void complex(SCplx* data, int order, bool inverse, bool scaled) {
    if (order < 1 || order > kMaxOrder || !data) return;
    const Tables& t = *tablesFor(order);
    const unsigned n = 1u << order;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned r = t.reversed[i];
        if (r > i) std::swap(data[i], data[r]);
    }
    butterflies(data, order, t, inverse);
    if (inverse && scaled) {
        const float scale = 1.0f / static_cast<float>(n);
        for (unsigned i = 0; i < n; ++i) {
            data[i].re *= scale;
            data[i].im *= scale;
        }
    }
}

}  // namespace nsp::radix2

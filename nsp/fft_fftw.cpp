// The transforms of the signal-processing primitives, backed by FFTW in single
// precision.
//
// Plans: one per (kind, order, alignment), made with FFTW_ESTIMATE on first use
// and kept for the life of the process. A lookup is one atomic load; making a
// plan takes this library's mutex, and FFTW's planner is switched to its
// thread-safe mode, because another library of the same process (linked with
// its own copy of this code) may be planning on another thread at the same
// time. Executing a plan on new arrays is thread-safe in FFTW.
#include "nsp/nsp.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

constexpr int kMinOrder = 1;
constexpr int kMaxOrder = 14;

enum Kind { kRealForward = 0, kComplexForward = 1, kComplexInverse = 2, kKindCount = 3 };

// [kind][unaligned][order]
std::atomic<fftwf_plan> g_plans[kKindCount][2][kMaxOrder + 1];
std::mutex g_planMutex;
std::once_flag g_threadSafeOnce;

bool validOrder(int order) { return order >= kMinOrder && order <= kMaxOrder; }

fftwf_plan makePlan(Kind kind, int order, bool unaligned) {
    const int n = 1 << order;
    const unsigned flags = FFTW_ESTIMATE | (unaligned ? FFTW_UNALIGNED : 0u);
    // FFTW_ESTIMATE never touches the arrays; they only tell the planner the
    // alignment and whether the transform is in place.
    float* real = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* cplx = fftwf_alloc_complex(static_cast<size_t>(n));
    fftwf_plan plan = nullptr;
    if (real && cplx) {
        switch (kind) {
        case kRealForward: plan = fftwf_plan_dft_r2c_1d(n, real, cplx, flags); break;
        case kComplexForward: plan = fftwf_plan_dft_1d(n, cplx, cplx, FFTW_FORWARD, flags); break;
        case kComplexInverse: plan = fftwf_plan_dft_1d(n, cplx, cplx, FFTW_BACKWARD, flags); break;
        default: break;
        }
    }
    fftwf_free(real);
    fftwf_free(cplx);
    return plan;
}

// The plan of the slot, made when missing.
fftwf_plan planFor(Kind kind, int order, bool unaligned) {
    std::atomic<fftwf_plan>& slot = g_plans[kind][unaligned ? 1 : 0][order];
    fftwf_plan plan = slot.load(std::memory_order_acquire);
    if (plan) return plan;
    std::call_once(g_threadSafeOnce, [] { fftwf_make_planner_thread_safe(); });
    std::lock_guard<std::mutex> lock(g_planMutex);
    plan = slot.load(std::memory_order_relaxed);
    if (!plan) {
        plan = makePlan(kind, order, unaligned);
        slot.store(plan, std::memory_order_release);
    }
    return plan;
}

// The aligned plan may run only on arrays with the planner's SIMD alignment.
bool simdAligned(const void* p) { return fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(p))) == 0; }

void prepare(int order, bool withComplexForward) {
    planFor(kRealForward, order, false);
    planFor(kComplexInverse, order, false);
    if (withComplexForward) planFor(kComplexForward, order, false);
}

}  // namespace

void nspsRealFftNip(const float* samples, SCplx* spectrum, int order, int flags) {
    if (!validOrder(order)) return;
    if (flags & NSP_Init) {
        prepare(order, false);
        return;
    }
    if (!(flags & NSP_Forw) || !samples || !spectrum) return;
    const int n = 1 << order;
    const bool unaligned = !simdAligned(samples) || !simdAligned(spectrum);
    fftwf_plan plan = planFor(kRealForward, order, unaligned);
    if (!plan) return;
    fftwf_execute_dft_r2c(plan, const_cast<float*>(samples), reinterpret_cast<fftwf_complex*>(spectrum));
    // FFTW delivers bins 0 ... N/2; the rest is the conjugate mirror.
    if (!(flags & NSP_LowerHalf)) nspcConjMirror(spectrum, n, n / 2 - 1);
}

void nspcFft(SCplx* data, int order, int flags) {
    if (!validOrder(order)) return;
    if (flags & NSP_Init) {
        prepare(order, true);
        return;
    }
    if (!data) return;
    const bool inverse = (flags & NSP_Inv) != 0;
    if (!inverse && !(flags & NSP_Forw)) return;
    const int n = 1 << order;
    fftwf_plan plan = planFor(inverse ? kComplexInverse : kComplexForward, order, !simdAligned(data));
    if (!plan) return;
    fftwf_complex* d = reinterpret_cast<fftwf_complex*>(data);
    fftwf_execute_dft(plan, d, d);
    if (inverse && !(flags & NSP_Unscaled)) {
        const float scale = 1.0f / static_cast<float>(n);
        float* f = reinterpret_cast<float*>(data);
        for (int i = 0; i < 2 * n; ++i) f[i] *= scale;
    }
}

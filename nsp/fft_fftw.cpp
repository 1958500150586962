// The transforms of the signal-processing primitives, backed by FFTW in single
// precision.
//
// FFTW is opened on the first transform, not by the loader when a program
// starts: most runs of the commands and hosts never transform anything, and
// FFTW's thousand symbol relocations and two megabytes of pages were the
// largest part of their start-up. Where FFTW cannot be opened (a broken
// installation) the transforms run on our own radix-2 transform, the one the
// Windows builds use: the same conventions, agreeing to single-precision
// rounding, never a transform that silently does nothing.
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

#include "nsp/fft_backend.h"
#include "nsp/radix2.h"
#include "platform/shared_library.h"

namespace {

constexpr int kMinOrder = 1;
constexpr int kMaxOrder = 14;

enum Kind { kRealForward = 0, kComplexForward = 1, kComplexInverse = 2, kKindCount = 3 };

// [kind][unaligned][order]
std::atomic<fftwf_plan> g_plans[kKindCount][2][kMaxOrder + 1];
std::mutex g_planMutex;

bool validOrder(int order) { return order >= kMinOrder && order <= kMaxOrder; }

// The FFTW functions this file calls, resolved from the libraries on first use.
#define NSP_FFTW_FUNCTIONS(X) \
    X(fftwf_alloc_real)       \
    X(fftwf_alloc_complex)    \
    X(fftwf_free)             \
    X(fftwf_plan_dft_r2c_1d)  \
    X(fftwf_plan_dft_1d)      \
    X(fftwf_alignment_of)     \
    X(fftwf_execute_dft_r2c)  \
    X(fftwf_execute_dft)
// ... and from the threads library.
#define NSP_FFTW_THREADS_FUNCTIONS(X) X(fftwf_make_planner_thread_safe)

struct Fftw {
    NSP_FFTW_FUNCTIONS(PLATFORM_LIBRARY_FUNCTION)
    NSP_FFTW_THREADS_FUNCTIONS(PLATFORM_LIBRARY_FUNCTION)
};

std::string g_fftwLibrary = "libfftw3f.so.3";
std::string g_fftwThreadsLibrary = "libfftw3f_threads.so.3";

// Null when FFTW cannot be had; then the radix-2 transform serves.
const Fftw* fftw() {
    static const Fftw* const table = []() -> const Fftw* {
        static platform::SharedLibrary lib(g_fftwLibrary);
        static platform::SharedLibrary threads(g_fftwThreadsLibrary);
        static Fftw f;
#define NSP_RESOLVE(name) &&lib.resolve(f.name, #name)
#define NSP_RESOLVE_THREADS(name) &&threads.resolve(f.name, #name)
        const bool ok = true NSP_FFTW_FUNCTIONS(NSP_RESOLVE) NSP_FFTW_THREADS_FUNCTIONS(NSP_RESOLVE_THREADS);
#undef NSP_RESOLVE_THREADS
#undef NSP_RESOLVE
        if (!ok) return nullptr;
        // Before any plan: another copy of this code in the process may plan
        // at the same time (see above).
        f.fftwf_make_planner_thread_safe();
        return &f;
    }();
    return table;
}

fftwf_plan makePlan(const Fftw& f, Kind kind, int order, bool unaligned) {
    const int n = 1 << order;
    const unsigned flags = FFTW_ESTIMATE | (unaligned ? FFTW_UNALIGNED : 0u);
    // FFTW_ESTIMATE never touches the arrays; they only tell the planner the
    // alignment and whether the transform is in place.
    float* real = f.fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* cplx = f.fftwf_alloc_complex(static_cast<size_t>(n));
    fftwf_plan plan = nullptr;
    if (real && cplx) {
        switch (kind) {
        case kRealForward: plan = f.fftwf_plan_dft_r2c_1d(n, real, cplx, flags); break;
        case kComplexForward: plan = f.fftwf_plan_dft_1d(n, cplx, cplx, FFTW_FORWARD, flags); break;
        case kComplexInverse: plan = f.fftwf_plan_dft_1d(n, cplx, cplx, FFTW_BACKWARD, flags); break;
        default: break;
        }
    }
    f.fftwf_free(real);
    f.fftwf_free(cplx);
    return plan;
}

// The plan of the slot, made when missing.
fftwf_plan planFor(const Fftw& f, Kind kind, int order, bool unaligned) {
    std::atomic<fftwf_plan>& slot = g_plans[kind][unaligned ? 1 : 0][order];
    fftwf_plan plan = slot.load(std::memory_order_acquire);
    if (plan) return plan;
    std::lock_guard<std::mutex> lock(g_planMutex);
    plan = slot.load(std::memory_order_relaxed);
    if (!plan) {
        plan = makePlan(f, kind, order, unaligned);
        slot.store(plan, std::memory_order_release);
    }
    return plan;
}

// The aligned plan may run only on arrays with the planner's SIMD alignment.
bool simdAligned(const Fftw& f, const void* p) {
    return f.fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(p))) == 0;
}

void prepare(const Fftw& f, int order, bool withComplexForward) {
    planFor(f, kRealForward, order, false);
    planFor(f, kComplexInverse, order, false);
    if (withComplexForward) planFor(f, kComplexForward, order, false);
}

}  // namespace

namespace nsp {

const char* fftBackend() { return fftw() ? "FFTW" : "radix-2"; }

void setFftwLibrariesForTest(const char* library, const char* threadsLibrary) {
    g_fftwLibrary = library;
    g_fftwThreadsLibrary = threadsLibrary;
}

}  // namespace nsp

void nspsRealFftNip(const float* samples, SCplx* spectrum, int order, int flags) {
    if (!validOrder(order)) return;
    const Fftw* f = fftw();
    if (flags & NSP_Init) {
        if (f)
            prepare(*f, order, false);
        else
            nsp::radix2::prepare(order);
        return;
    }
    if (!(flags & NSP_Forw) || !samples || !spectrum) return;
    const int n = 1 << order;
    fftwf_plan plan = nullptr;
    if (f) plan = planFor(*f, kRealForward, order, !simdAligned(*f, samples) || !simdAligned(*f, spectrum));
    if (!plan) {
        nsp::radix2::realForward(samples, spectrum, order);
        return;
    }
    f->fftwf_execute_dft_r2c(plan, const_cast<float*>(samples), reinterpret_cast<fftwf_complex*>(spectrum));
    // FFTW delivers bins 0 ... N/2; the rest is the conjugate mirror.
    if (!(flags & NSP_LowerHalf)) nspcConjMirror(spectrum, n, n / 2 - 1);
}

void nspcFft(SCplx* data, int order, int flags) {
    if (!validOrder(order)) return;
    const Fftw* f = fftw();
    if (flags & NSP_Init) {
        if (f)
            prepare(*f, order, true);
        else
            nsp::radix2::prepare(order);
        return;
    }
    if (!data) return;
    const bool inverse = (flags & NSP_Inv) != 0;
    if (!inverse && !(flags & NSP_Forw)) return;
    const bool scaled = inverse && !(flags & NSP_Unscaled);
    fftwf_plan plan = nullptr;
    if (f) plan = planFor(*f, inverse ? kComplexInverse : kComplexForward, order, !simdAligned(*f, data));
    if (!plan) {
        nsp::radix2::complex(data, order, inverse, scaled);
        return;
    }
    fftwf_complex* d = reinterpret_cast<fftwf_complex*>(data);
    f->fftwf_execute_dft(plan, d, d);
    if (scaled) {
        const float scale = 1.0f / static_cast<float>(1 << order);
        float* v = reinterpret_cast<float*>(data);
        for (int i = 0; i < 2 << order; ++i) v[i] *= scale;
    }
}

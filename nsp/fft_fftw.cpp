// The transforms of the signal-processing primitives, backed by FFTW in single
// precision.
//
// Plans: one per (kind, order, alignment), made with FFTW_ESTIMATE on first use
// and kept for the life of the process. A lookup is one atomic load; making a
// plan takes this library's mutex, and FFTW's planner is switched to its
// thread-safe mode, because another library of the same process (linked with
// its own copy of this code) may be planning on another thread at the same
// time. Executing a plan on new arrays is thread-safe in FFTW.
//
// Making FFTW's first plan registers every solver the library holds, which
// reads code and tables spread over all of it (about 2 MiB resident, the
// largest part of a spectral effect's memory). Those pages are clean copies
// of the library file that are needed again only for planning; after a plan
// is made they are handed back to the kernel (see ReleasePlannerPages), and
// the few that executing a transform uses come back from the page cache.
#include "nsp/nsp.h"

#include <fftw3.h>

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {

constexpr int kMinOrder = 1;
constexpr int kMaxOrder = 14;

enum Kind { RealForward = 0, ComplexForward = 1, ComplexInverse = 2, KindCount = 3 };

// [kind][unaligned][order]
std::atomic<fftwf_plan> g_plans[KindCount][2][kMaxOrder + 1];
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
        case RealForward: plan = fftwf_plan_dft_r2c_1d(n, real, cplx, flags); break;
        case ComplexForward: plan = fftwf_plan_dft_1d(n, cplx, cplx, FFTW_FORWARD, flags); break;
        case ComplexInverse: plan = fftwf_plan_dft_1d(n, cplx, cplx, FFTW_BACKWARD, flags); break;
        default: break;
        }
    }
    fftwf_free(real);
    fftwf_free(cplx);
    return plan;
}

#if defined(__linux__)
// The segments of FFTW's shared object that are mapped read-only from the
// file and never written (not the relocated read-only part, whose pages are
// private copies): dropping their pages loses nothing, a later access reads
// them again from the page cache. Every thread may go on running FFTW code
// meanwhile.
int ReleaseSegments(dl_phdr_info* info, size_t, void* data) {
    // The object whose loaded segments hold FFTW's code (data: one of its
    // functions).
    const std::uintptr_t inside = reinterpret_cast<std::uintptr_t>(data);
    bool holds = false;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[k];
        if (ph.p_type == PT_LOAD && inside >= info->dlpi_addr + ph.p_vaddr &&
            inside < info->dlpi_addr + ph.p_vaddr + ph.p_memsz)
            holds = true;
    }
    if (!holds) return 0;
    const ElfW(Phdr)* relro = nullptr;
    for (int k = 0; k < info->dlpi_phnum; ++k)
        if (info->dlpi_phdr[k].p_type == PT_GNU_RELRO) relro = &info->dlpi_phdr[k];
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[k];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) || ph.p_memsz != ph.p_filesz) continue;
        if (relro && ph.p_vaddr < relro->p_vaddr + relro->p_memsz && relro->p_vaddr < ph.p_vaddr + ph.p_memsz) continue;
        // Whole pages inside the segment only.
        const std::uintptr_t from = (info->dlpi_addr + ph.p_vaddr + page - 1) & ~(page - 1);
        const std::uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    return 1;
}

// Hands back the pages of FFTW's code and read-only tables that planning
// touched. Nothing happens when FFTW is linked statically (no shared object
// of its own).
void ReleasePlannerPages() {
    Dl_info where, self;
    if (!dladdr(reinterpret_cast<void*>(&fftwf_plan_dft_1d), &where) ||
        !dladdr(reinterpret_cast<void*>(&ReleasePlannerPages), &self) || where.dli_fbase == self.dli_fbase)
        return;
    dl_iterate_phdr(ReleaseSegments, reinterpret_cast<void*>(&fftwf_plan_dft_1d));
}
#else
void ReleasePlannerPages() {}
#endif

// Set when a plan has been made since the pages were last handed back.
std::atomic<bool> g_planned{false};

void ReleaseAfterPlanning() {
    if (g_planned.exchange(false)) ReleasePlannerPages();
}

// The plan of the slot, made when missing; with `release`, planning's pages
// are handed back at once (a preparation call hands them back once for all
// its plans).
fftwf_plan planFor(Kind kind, int order, bool unaligned, bool release = true) {
    std::atomic<fftwf_plan>& slot = g_plans[kind][unaligned ? 1 : 0][order];
    fftwf_plan plan = slot.load(std::memory_order_acquire);
    if (plan) return plan;
    std::call_once(g_threadSafeOnce, [] { fftwf_make_planner_thread_safe(); });
    std::lock_guard<std::mutex> lock(g_planMutex);
    plan = slot.load(std::memory_order_relaxed);
    if (!plan) {
        plan = makePlan(kind, order, unaligned);
        slot.store(plan, std::memory_order_release);
        g_planned.store(true);
    }
    if (release) ReleaseAfterPlanning();
    return plan;
}

// The aligned plan may run only on arrays with the planner's SIMD alignment.
bool simdAligned(const void* p) { return fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(p))) == 0; }

void prepare(int order, bool withComplexForward) {
    planFor(RealForward, order, false, false);
    planFor(ComplexInverse, order, false, false);
    if (withComplexForward) planFor(ComplexForward, order, false, false);
    ReleaseAfterPlanning();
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
    fftwf_plan plan = planFor(RealForward, order, unaligned);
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
    fftwf_plan plan = planFor(inverse ? ComplexInverse : ComplexForward, order, !simdAligned(data));
    if (!plan) return;
    fftwf_complex* d = reinterpret_cast<fftwf_complex*>(data);
    fftwf_execute_dft(plan, d, d);
    if (inverse && !(flags & NSP_Unscaled)) {
        const float scale = 1.0f / static_cast<float>(n);
        float* f = reinterpret_cast<float*>(data);
        for (int i = 0; i < 2 * n; ++i) f[i] *= scale;
    }
}

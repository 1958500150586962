// A 4096-point real forward transform followed by a 4096-point complex inverse
// transform (what the equaliser and hiss removal do per channel and frame):
// through nsp, and through FFTW directly, both bare (no mirror, no scaling) and
// doing exactly what the nsp calls deliver.
#include "nsp/nsp.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kOrder = 12;
constexpr int kN = 1 << kOrder;

std::vector<float> signal() {
    std::vector<float> x(kN);
    for (int i = 0; i < kN; ++i) x[i] = 1000.0f * std::sin(0.05f * i) + 300.0f * std::sin(1.3f * i);
    return x;
}

void BM_NspPair(benchmark::State& state) {
    float* x = fftwf_alloc_real(kN);
    SCplx* spec = reinterpret_cast<SCplx*>(fftwf_alloc_complex(kN));
    const std::vector<float> s = signal();
    std::copy(s.begin(), s.end(), x);
    nspsRealFftNip(nullptr, nullptr, kOrder, 36);
    for (auto _ : state) {
        nspsRealFftNip(x, spec, kOrder, 33);
        nspcFft(spec, kOrder, 34);
        benchmark::DoNotOptimize(spec);
        benchmark::ClobberMemory();
    }
    fftwf_free(x);
    fftwf_free(spec);
}
// The machine is shared: the fastest of several repetitions is the figure
// least disturbed by other work.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_NspPair)->ComputeStatistics("min", fastest);

// The same results by hand: r2c, conjugate mirror, c2c backward, 1/N.
void fftwPair(benchmark::State& state, bool complete) {
    float* x = fftwf_alloc_real(kN);
    fftwf_complex* spec = fftwf_alloc_complex(kN);
    const std::vector<float> s = signal();
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(kN, x, spec, FFTW_ESTIMATE);
    fftwf_plan inv = fftwf_plan_dft_1d(kN, spec, spec, FFTW_BACKWARD, FFTW_ESTIMATE);
    std::copy(s.begin(), s.end(), x);
    for (auto _ : state) {
        fftwf_execute(fwd);
        if (complete) {
            for (int k = 1; k < kN / 2; ++k) {
                spec[kN - k][0] = spec[k][0];
                spec[kN - k][1] = -spec[k][1];
            }
        }
        fftwf_execute(inv);
        if (complete) {
            float* f = reinterpret_cast<float*>(spec);
            for (int i = 0; i < 2 * kN; ++i) f[i] *= 1.0f / kN;
        }
        benchmark::DoNotOptimize(spec);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(x);
    fftwf_free(spec);
}

void BM_FftwDirectSameResults(benchmark::State& state) { fftwPair(state, true); }
void BM_FftwDirectBare(benchmark::State& state) { fftwPair(state, false); }
BENCHMARK(BM_FftwDirectSameResults)->ComputeStatistics("min", fastest);
BENCHMARK(BM_FftwDirectBare)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();

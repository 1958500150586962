// The equaliser stage as playback drives it: a 10-minute stereo stream at
// 44100 Hz handed over in 1024-frame chunks, each call with room for 1024
// frames and called again without input while the stage asks for it. The
// "x_realtime" counter is audio seconds per CPU second on this one thread.
#include "recplay/eq_stage.h"
#include "recplay/orbi.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChunk = 1024;
constexpr int kMinutes = 10;

// One minute of a music-like stereo signal (a few partials, a slow envelope),
// played ten times over to make the stream.
const std::vector<short>& minute() {
    static const std::vector<short> m = [] {
        std::vector<short> v(2 * static_cast<std::size_t>(kRate) * 60);
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < v.size() / 2; ++i) {
            const double t = static_cast<double>(i) / kRate;
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 400;
            const double env = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.3 * t);
            const double s = env * (6000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                    3000 * std::sin(2 * std::numbers::pi * 554.4 * t) +
                                    1500 * std::sin(2 * std::numbers::pi * 3300 * t));
            v[2 * i] = static_cast<short>(s + noise);
            v[2 * i + 1] = static_cast<short>(0.8 * s - noise);
        }
        return v;
    }();
    return m;
}

void runStream(benchmark::State& state, bool boosted) {
    const std::vector<short>& m = minute();
    int gains[11] = {};
    if (boosted)
        for (int i = 0; i < 11; ++i) gains[i] = (i % 3 - 1) * 90;
    orbiEnableEQ(1);
    orbi::EqSetRate(kRate);
    orbiSetBandGains(gains);
    std::vector<short> chunk(2 * kChunk), dest(2 * kChunk);
    float slot[22];
    const int perMinute = static_cast<int>(m.size() / 2);
    std::int64_t out = 0;
    for (auto _ : state) {
        orbi::EqReset();
        for (int rep = 0; rep < kMinutes; ++rep)
            for (int at = 0; at < perMinute; at += kChunk) {
                const int n = std::min(kChunk, perMinute - at);
                std::copy(m.begin() + 2 * at, m.begin() + 2 * (at + n), chunk.begin());
                int more = 0;
                out += orbi::EqProcess(n, chunk.data(), kChunk, dest.data(), slot, &more);
                while (more) out += orbi::EqProcess(0, chunk.data(), kChunk, dest.data(), slot, &more);
                benchmark::DoNotOptimize(dest.data());
            }
    }
    benchmark::DoNotOptimize(out);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kMinutes) * 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EqStream10MinFlat(benchmark::State& state) { runStream(state, false); }
void BM_EqStream10MinGains(benchmark::State& state) { runStream(state, true); }

}  // namespace

BENCHMARK(BM_EqStream10MinFlat)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EqStream10MinGains)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();

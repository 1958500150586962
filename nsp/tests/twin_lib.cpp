// One of two small shared libraries, each with its own copy of the primitives
// linked in, as two deliverables loaded by one host would have. TWIN_ENTRY
// names this copy's entry point.
#include "nsp/nsp.h"

#include <cmath>
#include <vector>

// Runs forward and inverse transforms of every order, `rounds` times, and
// returns the largest round-trip error seen.
extern "C" PLATFORM_EXPORT double TWIN_ENTRY(int rounds, unsigned seed) {
    double worst = 0.0;
    for (int r = 0; r < rounds; ++r) {
        for (int order = 14; order >= 1; --order) {
            const int n = 1 << order;
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(static_cast<int>(seed >> 16) - 32768);
            }
            std::vector<SCplx> spec(static_cast<size_t>(n));
            nspsRealFftNip(x.data(), spec.data(), order, 33);
            nspcFft(spec.data(), order, 34);
            for (int i = 0; i < n; ++i)
                worst = std::fmax(worst, std::fabs(spec[static_cast<size_t>(i)].re - x[static_cast<size_t>(i)]));
        }
    }
    return worst;
}

/*
 * Counts milliseconds from a steady-clock origin that is set at static initialization. When a test
 * has installed a function, that function answers instead.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
std::atomic<ulong32 (*)()> g_override{nullptr};
}  // namespace

PLATFORM_EXPORT void SetClockForTesting(ulong32 (*clock)()) { g_override.store(clock); }

ulong32 clockMs() {
    if (auto fn = g_override.load()) return fn();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    // The cast keeps only the low 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
    return static_cast<ulong32>(ms.count());
}

}  // namespace platform

#include "platform/clock.h"

#include <chrono>

namespace platform {

namespace {
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
}

ulong32 ClockMs() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    return static_cast<ulong32>(ms.count());
}

}  // namespace platform

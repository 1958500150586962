/*
 * Keeps, for each operation, a countdown that arm sets and hit decrements, plus a shared count of
 * armed operations that lets shouldFail skip hit when nothing is armed. hit counts the call, then
 * takes one step off the countdown by compare-exchange. Concurrent callers therefore each consume
 * one step, and exactly one of them sees the step from 1 to 0.
 */
#include "platform/fault_injection.h"

namespace platform::fault {

namespace detail {

std::atomic<int> armedCount{0};

namespace {
constexpr int kOps = static_cast<int>(Op::Count);
// Per op: calls remaining until the failing one (0: disarmed), the code, and
// the calls seen since arming.
std::atomic<int> remaining[kOps];
std::atomic<ulong32> codes[kOps];
std::atomic<int> calls[kOps];
}  // namespace

bool hit(Op op, ulong32* code) {
    const int i = static_cast<int>(op);
    if (i < 0 || i >= kOps) return false;
    calls[i].fetch_add(1, std::memory_order_relaxed);
    int left = remaining[i].load(std::memory_order_relaxed);
    while (left > 0) {
        if (remaining[i].compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            // Only the call that moves the countdown from 1 to 0 fails; it also removes the op
            // from the armed count, leaving the op disarmed.
            if (left == 1) {
                armedCount.fetch_sub(1, std::memory_order_relaxed);
                if (code) *code = codes[i].load(std::memory_order_relaxed);
                return true;
            }
            return false;
        }
    }
    return false;
}

}  // namespace detail

void arm(Op op, int nth, ulong32 win32Code) {
    const int i = static_cast<int>(op);
    if (i < 0 || i >= static_cast<int>(Op::Count)) return;
    // Disarming first keeps armedCount from counting the same op twice when it is rearmed; an nth
    // below 1 leaves the op disarmed with its call count reset.
    disarm(op);
    detail::calls[i].store(0, std::memory_order_relaxed);
    if (nth < 1) return;
    detail::codes[i].store(win32Code, std::memory_order_relaxed);
    detail::remaining[i].store(nth, std::memory_order_relaxed);
    detail::armedCount.fetch_add(1, std::memory_order_relaxed);
}

void disarm(Op op) {
    const int i = static_cast<int>(op);
    if (i < 0 || i >= static_cast<int>(Op::Count)) return;
    if (detail::remaining[i].exchange(0, std::memory_order_relaxed) > 0)
        detail::armedCount.fetch_sub(1, std::memory_order_relaxed);
}

void disarmAll() {
    for (int i = 0; i < static_cast<int>(Op::Count); ++i) disarm(static_cast<Op>(i));
}

int callsSinceArm(Op op) {
    const int i = static_cast<int>(op);
    if (i < 0 || i >= static_cast<int>(Op::Count)) return 0;
    return detail::calls[i].load(std::memory_order_relaxed);
}

}  // namespace platform::fault

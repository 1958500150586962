// Test-only fault injection for the file layer: make the Nth call of one kind
// of file operation fail with a chosen Win32 error code.
//
//   platform::fault::arm(platform::fault::Op::Write, 3, 112);  // 3rd write: disk full
//   ... run the code under test ...
//   platform::fault::disarmAll();
//
// Counting starts at the arm call; the Nth call (1-based) fails once, then the
// op is disarmed again. A failing call does nothing to the file: create/open
// return kInvalidHandle, read/write transfer 0 bytes and return FALSE, seek
// returns kInvalidSetFilePointer, close returns FALSE but still releases the
// descriptor (so tests do not leak). The last error is set to the code.
//
// Alloc counts the libraries' large allocations, the ones sized by their
// input or documented with a "no memory" result (the wave file library's
// cache blocks, the processing block buffers and work arrays, the recorder's
// buffers and cache, the plug-in's codec buffers, the driver's temporary
// buffers); each such site asks allocationFails() first and behaves as if the
// allocation had failed when it answers true. Small bookkeeping allocations
// are not counted.
//
// When nothing is armed the check is one relaxed atomic load per call.
#pragma once

#include <atomic>

#include "platform/abi.h"

namespace platform::fault {

enum class Op { Read = 0, Write, Seek, Create, Open, Close, Alloc, Count };
// Create = CreateFileA with a disposition that may make a file (create new,
// create always, open always); Open = open existing / truncate existing.

void arm(Op op, int nth, ulong32 win32Code);
void disarm(Op op);
void disarmAll();

// Calls of the op seen while it was armed (the failing call included).
int callsSinceArm(Op op);

namespace detail {
extern std::atomic<int> armedCount;
bool hit(Op op, ulong32* code);
}  // namespace detail

// Used by the file layer: true when this call must fail; *code gets the error.
inline bool shouldFail(Op op, ulong32* code) {
    if (detail::armedCount.load(std::memory_order_relaxed) == 0) return false;
    return detail::hit(op, code);
}

// Asked by every counted allocation site: true when this allocation must
// fail (the code armed for Alloc is not used).
inline bool allocationFails() {
    ulong32 code = 0;
    return shouldFail(Op::Alloc, &code);
}

// Disarms everything when it goes out of scope.
struct ScopedDisarm {
    ScopedDisarm() = default;
    ScopedDisarm(const ScopedDisarm&) = delete;
    ScopedDisarm& operator=(const ScopedDisarm&) = delete;
    ~ScopedDisarm() { disarmAll(); }
};

}  // namespace platform::fault

// The codec's arithmetic is pinned to IEEE doubles rounded at every step (what
// x86-64 and SSE2 do). On 32-bit x86 built for the x87 FPU, whose registers
// keep 64-bit mantissas, a DoublePrecisionScope sets the FPU to round to 53
// bits for its lifetime, so the decoder's samples are the same bits there too.
// Elsewhere it does nothing.
#pragma once

namespace tvq {

#if defined(__i386__) && defined(__GNUC__) && !defined(__SSE2_MATH__)
class DoublePrecisionScope {
public:
    DoublePrecisionScope() {
        __asm__ volatile("fnstcw %0" : "=m"(saved_) : : "memory");
        unsigned short cw = static_cast<unsigned short>((saved_ & ~0x300u) | 0x200u);  // precision: double
        __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
    }
    ~DoublePrecisionScope() { __asm__ volatile("fldcw %0" : : "m"(saved_) : "memory"); }
    DoublePrecisionScope(const DoublePrecisionScope&) = delete;
    DoublePrecisionScope& operator=(const DoublePrecisionScope&) = delete;

private:
    unsigned short saved_ = 0;
};
// The work a scope guards goes into a function of its own that is not
// inlined, so the compiler cannot move it across the control-word change.
#define TVQ_GUARDED_WORK __attribute__((noinline))
#else
struct DoublePrecisionScope {};
#define TVQ_GUARDED_WORK
#endif

}  // namespace tvq

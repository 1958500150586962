// Float to integer rounding that gives the same answer on every FPU: every
// step is exact (a truncation and a subtraction that lose nothing), so neither
// x87's wider registers nor the rounding of intermediate sums can change it.
// Lumo, Orbi and the codec round samples through these, directly or through
// nspsbFloatToInt.
#pragma once

#include <cstdint>
#include <type_traits>

namespace nsp {

// The nearest integer to x, ties to even (what the default rounding mode of
// the FPU gives for a single rounding), as a value of x's own type. Values at
// or beyond 2^23 (2^52 for double) are integers already and come back as they
// are, as do infinities and NaN.
template <typename Real>
inline Real roundHalfEven(Real x) {
    using Whole = std::conditional_t<(sizeof(Real) > 4), std::int64_t, std::int32_t>;
    constexpr Real kExact = sizeof(Real) > 4 ? Real(4503599627370496.0) : Real(8388608.0);
    if (!(x < kExact && x > -kExact)) return x;
    const Whole whole = static_cast<Whole>(x);  // toward zero
    const Real t = static_cast<Real>(whole);
    const Real fraction = x - t;  // exact: x and t share their leading bits
    const Real size = fraction < 0 ? -fraction : fraction;
    const bool up = size > Real(0.5) || (size == Real(0.5) && (whole & 1) != 0);
    if (!up) return t;
    return fraction < 0 ? t - 1 : t + 1;
}

}  // namespace nsp

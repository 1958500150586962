// Double-double arithmetic (a value is hi + lo, |lo| <= ulp(hi) / 2) with
// Dekker's exact products and Knuth's exact sums. The codec is compiled with
// -ffp-contract=off, so no product is fused into a sum behind our back. On x87
// the FPU runs at double precision inside each function (fpu.h), so that every
// step rounds to a double there too.
#include "tvq/pinned_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "nsp/rounding.h"
#include "tvq/fpu.h"

namespace tvq {
namespace {

struct DD {
    double hi, lo;
};

// The double-double steps are inlined: each is a few operations, and a call
// cost as much again. The operations and their order are the same.
#define TVQ_DD_STEP inline __attribute__((always_inline))

TVQ_DD_STEP DD quickTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

TVQ_DD_STEP DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

TVQ_DD_STEP void split(double a, double& hi, double& lo) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

TVQ_DD_STEP DD twoProd(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

TVQ_DD_STEP DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

TVQ_DD_STEP DD neg(DD a) { return {-a.hi, -a.lo}; }

TVQ_DD_STEP DD mul(DD a, DD b) {
    DD p = twoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(p.hi, p.lo);
}

TVQ_DD_STEP DD mul(DD a, double b) {
    DD p = twoProd(a.hi, b);
    p.lo += a.lo * b;
    return quickTwoSum(p.hi, p.lo);
}

DD div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = add(a, neg(mul(b, q1)));
    const double q2 = r.hi / b.hi;
    r = add(r, neg(mul(b, q2)));
    const double q3 = r.hi / b.hi;
    return add(quickTwoSum(q1, q2), DD{q3, 0.0});
}

DD div(DD a, double b) { return div(a, DD{b, 0.0}); }

DD sqrt(DD a) {
    if (a.hi <= 0.0) return {0.0, 0.0};
    const double x = std::sqrt(a.hi);  // correctly rounded everywhere (IEEE)
    const DD r = add(a, neg(twoProd(x, x)));
    return quickTwoSum(x, r.hi / (2.0 * x));
}

// pi / 2 in three parts, and ln 2 in two.
constexpr double kPio2[3] = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110};
constexpr DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr double kTiny = 0x1p-112;  // series stop: terms below this relative size
constexpr int kMaxTerms = 60;       // bound for every series here (they need at most ~30)

// x - k pi/2 in double-double, k the nearest multiple.
DD reduceQuarter(double x, int& quadrant) {
    const double k = nsp::roundHalfEven(x / kPio2[0]);
    DD r = add(DD{x, 0.0}, neg(twoProd(k, kPio2[0])));
    r = add(r, neg(twoProd(k, kPio2[1])));
    r = add(r, DD{-k * kPio2[2], 0.0});
    // k mod 4 with k's sign, as fmod gives it (whole numbers below 2^52 by
    // integer division, which needs no library call).
    const double m = std::fabs(k) < 0x1p52 ? static_cast<double>(static_cast<long long>(k) % 4) : std::fmod(k, 4.0);
    quadrant = static_cast<int>(m < 0 ? m + 4.0 : m);
    return r;
}

// sin r (odd) or cos r (even) by their Taylor series, |r| <= about pi/4.
DD series(DD r, bool odd) {
    const DD r2 = neg(mul(r, r));
    DD term = odd ? r : DD{1.0, 0.0};
    DD sum = term;
    int n = odd ? 1 : 0;
    for (int i = 0; i < kMaxTerms; ++i) {
        term = div(mul(term, r2), static_cast<double>((n + 1) * (n + 2)));
        n += 2;
        sum = add(sum, term);
        if (std::fabs(term.hi) <= kTiny * std::fabs(sum.hi)) break;
    }
    return sum;
}

// The quick route to the same bits. The series above stop below 2^-112 of
// the sum and round each double-double step to about 2^-104, so their
// results lie within 2^-90 of the exact value (relative), and the double they
// return is the exact value's nearest unless that lies nearer than this to a
// midpoint between two doubles. The quick route evaluates the same value to
// within 2^-66 (the leading terms in double-double, the tail in doubles):
// wherever the value lies farther than both errors together (2^-64 here) from
// every midpoint, its nearest double is the one the series give. Elsewhere (a
// few calls in a thousand) the series are summed as before.
struct Quick {
    bool ok;
    double value;
};

// The nearest double of hi + lo (|lo| <= ulp(hi) / 2) if no midpoint lies
// within 2^-64 |hi| of it.
Quick roundSafely(DD v) {
    const double a = std::fabs(v.hi);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const std::uint64_t exponent = bits >> 52;  // a is finite and positive: no sign bit
    if (exponent <= 54 || exponent >= 0x7ff) return {false, 0.0};
    const std::uint64_t ulpBits = (exponent - 52) << 52, belowBits = (exponent - 53) << 52;
    double ulp = 0.0, below = 0.0;
    std::memcpy(&ulp, &ulpBits, sizeof ulp);
    std::memcpy(&below, &belowBits, sizeof below);
    if ((bits & ((std::uint64_t{1} << 52) - 1)) != 0) below = ulp;  // the step under a power of two is half
    const double t = v.hi > 0.0 ? v.lo : -v.lo;                     // the offset away from zero
    const double err = 0x1p-64 * a;
    if (!(t + err < ulp / 2.0 && t - err > -below / 2.0)) return {false, 0.0};
    return {true, v.hi + v.lo};
}

// 1 / k! for k < kQuickTerms, in double-double.
constexpr int kQuickTerms = 32;
const DD* inverseFactorials() {
    static const struct Table {
        DD v[kQuickTerms];
        Table() {
            v[0] = DD{1.0, 0.0};
            for (int k = 1; k < kQuickTerms; ++k) v[k] = div(v[k - 1], static_cast<double>(k));
        }
    } table;
    return table.v;
}

// sum_{n >= 0} (-1)^n z^n / (2n + first)! for z = r^2 <= (pi/4 + 2^-40)^2: the
// terms n < 5 in double-double, the rest (below 2^-25 together) in doubles.
DD evenSeries(DD z, int first) {
    const DD* inv = inverseFactorials();
    constexpr int kTop = 14;  // (pi/4)^30 / 30! < 2^-117
    double tail = 0.0;
    for (int n = kTop; n >= 5; --n) {
        const double c = (n & 1 ? -1.0 : 1.0) * inv[2 * n + first].hi;
        tail = tail * z.hi + c;
    }
    DD acc{tail, 0.0};
    for (int n = 4; n >= 0; --n) {
        const DD c = (n & 1) ? neg(inv[2 * n + first]) : inv[2 * n + first];
        acc = add(mul(acc, z), c);
    }
    return acc;
}

// |x| within a few pi and not tiny: the range where the bound above holds.
bool quickRange(double a) { return a >= 0x1p-20 && a <= 64.0; }

TVQ_GUARDED_WORK double sinCos(double x, bool wantSin) {
    if (!std::isfinite(x)) return x - x;  // NaN
    if (x == 0.0) return wantSin ? x : 1.0;
    int q = 0;
    const DD r = reduceQuarter(x, q);
    if (!wantSin) q = (q + 1) & 3;  // cos x = sin(x + pi/2)
    if (quickRange(std::fabs(x)) && std::fabs(r.hi) >= 0x1p-20) {
        const DD z = mul(r, r);
        DD v = (q & 1) ? evenSeries(z, 0) : mul(r, evenSeries(z, 1));
        if (q & 2) v = neg(v);
        const Quick quick = roundSafely(v);
        if (quick.ok) return quick.value;
    }
    DD v = (q & 1) ? series(r, false) : series(r, true);
    if (q & 2) v = neg(v);
    return v.hi + v.lo;
}

// atan of t, |t| <= 1: three halvings t / (1 + sqrt(1 + t^2)) bring it below
// tan(pi / 32), where the series converges fast; atan t = 8 atan h.
DD halveThrice(DD t) {
    for (int i = 0; i < 3; ++i) t = div(t, add(DD{1.0, 0.0}, sqrt(add(DD{1.0, 0.0}, mul(t, t)))));
    return t;
}

DD atanSeries(DD t) {
    const DD t2 = neg(mul(t, t));
    DD power = t, sum = t;
    for (int k = 1; k < kMaxTerms; ++k) {
        power = mul(power, t2);
        const DD term = div(power, static_cast<double>(2 * k + 1));
        sum = add(sum, term);
        if (std::fabs(term.hi) <= kTiny * std::fabs(sum.hi)) break;
    }
    return mul(sum, 8.0);
}

// The same series on the quick route (see roundSafely): the terms k < 3 in
// double-double, the rest (below 2^-26 of the sum together) in doubles.
DD atanQuickSeries(DD t) {
    static const DD third = div(DD{1.0, 0.0}, 3.0), fifth = div(DD{1.0, 0.0}, 5.0);
    const DD t2 = neg(mul(t, t));
    double tail = 0.0;
    for (int k = 17; k >= 3; --k) tail = tail * t2.hi + 1.0 / (2 * k + 1);  // tan(pi/32)^35 < 2^-116
    DD acc{tail, 0.0};
    acc = add(mul(acc, t2), fifth);
    acc = add(mul(acc, t2), third);
    acc = add(mul(acc, t2), DD{1.0, 0.0});
    return mul(mul(t, acc), 8.0);
}

TVQ_GUARDED_WORK double exp2Core(double x) {
    if (x != x) return x;
    if (x > 1024.0) return HUGE_VAL;
    if (x < -1100.0) return 0.0;
    const double n = nsp::roundHalfEven(x);
    const double f = x - n;  // exact, |f| <= 1/2
    if (f == 0.0) return std::ldexp(1.0, static_cast<int>(n));
    const DD y = mul(kLn2, f);
    {
        // The quick route (see roundSafely): |y| <= ln 2 / 2, the terms k < 6
        // in double-double, the rest (below 2^-18 together) in doubles.
        const DD* inv = inverseFactorials();
        constexpr int kTop = 24;  // (ln 2 / 2)^25 / 25! < 2^-118
        double tail = 0.0;
        for (int k = kTop; k >= 6; --k) tail = tail * y.hi + inv[k].hi;
        DD acc{tail, 0.0};
        for (int k = 5; k >= 0; --k) acc = add(mul(acc, y), inv[k]);
        const Quick quick = roundSafely(acc);
        if (quick.ok) return std::ldexp(quick.value, static_cast<int>(n));
    }
    DD term{1.0, 0.0}, sum{1.0, 0.0};
    for (int k = 1; k < kMaxTerms; ++k) {
        term = div(mul(term, y), static_cast<double>(k));
        sum = add(sum, term);
        if (std::fabs(term.hi) <= kTiny) break;
    }
    return std::ldexp(sum.hi + sum.lo, static_cast<int>(n));
}

TVQ_GUARDED_WORK double atanCore(double x) {
    if (x != x || x == 0.0) return x;
    const double a = std::fabs(x);
    DD r;
    if (std::isinf(a)) {
        r = DD{kPio2[0], kPio2[1]};
    } else {
        // atan a, or pi/2 - atan(1/a) above 1.
        const bool small = a <= 1.0;
        const DD h = halveThrice(small ? DD{a, 0.0} : div(DD{1.0, 0.0}, a));
        if (std::fabs(h.hi) >= 0x1p-20) {
            const DD quick = atanQuickSeries(h);
            const Quick rounded = roundSafely(small ? quick : add(DD{kPio2[0], kPio2[1]}, neg(quick)));
            if (rounded.ok) return x < 0 ? -rounded.value : rounded.value;
        }
        const DD v = atanSeries(h);
        r = small ? v : add(DD{kPio2[0], kPio2[1]}, neg(v));
    }
    const double v = r.hi + r.lo;
    return x < 0 ? -v : v;
}

}  // namespace

double pinnedSin(double x) {
    [[maybe_unused]] DoublePrecisionScope fpu;
    return sinCos(x, true);
}

double pinnedCos(double x) {
    [[maybe_unused]] DoublePrecisionScope fpu;
    return sinCos(x, false);
}

double pinnedExp2(double x) {
    [[maybe_unused]] DoublePrecisionScope fpu;
    return exp2Core(x);
}

double pinnedAtan(double x) {
    [[maybe_unused]] DoublePrecisionScope fpu;
    return atanCore(x);
}

}  // namespace tvq

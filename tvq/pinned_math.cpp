// Double-double arithmetic (a value is hi + lo, |lo| <= ulp(hi) / 2) with
// Dekker's exact products and Knuth's exact sums. The codec is compiled with
// -ffp-contract=off, so no product is fused into a sum behind our back. On x87
// the FPU runs at double precision inside each function (fpu.h), so that every
// step rounds to a double there too.
#include "tvq/pinned_math.h"

#include <cmath>

#include "nsp/rounding.h"
#include "tvq/fpu.h"

namespace tvq {
namespace {

struct DD {
    double hi, lo;
};

DD quickTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

void split(double a, double& hi, double& lo) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

DD twoProd(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

DD neg(DD a) { return {-a.hi, -a.lo}; }

DD mul(DD a, DD b) {
    DD p = twoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(p.hi, p.lo);
}

DD mul(DD a, double b) {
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
    const double k = nsp::RoundHalfEven(x / kPio2[0]);
    DD r = add(DD{x, 0.0}, neg(twoProd(k, kPio2[0])));
    r = add(r, neg(twoProd(k, kPio2[1])));
    r = add(r, DD{-k * kPio2[2], 0.0});
    const double m = std::fmod(k, 4.0);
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

TVQ_GUARDED_WORK double sinCos(double x, bool wantSin) {
    if (!std::isfinite(x)) return x - x;  // NaN
    if (x == 0.0) return wantSin ? x : 1.0;
    int q = 0;
    const DD r = reduceQuarter(x, q);
    if (!wantSin) q = (q + 1) & 3;  // cos x = sin(x + pi/2)
    DD v = (q & 1) ? series(r, false) : series(r, true);
    if (q & 2) v = neg(v);
    return v.hi + v.lo;
}

// atan of t, |t| <= 1: three halvings t / (1 + sqrt(1 + t^2)) bring it below
// tan(pi / 32), where the series converges fast.
DD atanSmall(DD t) {
    for (int i = 0; i < 3; ++i) t = div(t, add(DD{1.0, 0.0}, sqrt(add(DD{1.0, 0.0}, mul(t, t)))));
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

TVQ_GUARDED_WORK double exp2Core(double x) {
    if (x != x) return x;
    if (x > 1024.0) return HUGE_VAL;
    if (x < -1100.0) return 0.0;
    const double n = nsp::RoundHalfEven(x);
    const double f = x - n;  // exact, |f| <= 1/2
    if (f == 0.0) return std::ldexp(1.0, static_cast<int>(n));
    const DD y = mul(kLn2, f);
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
    if (a <= 1.0) {
        r = atanSmall(DD{a, 0.0});
    } else if (std::isinf(a)) {
        r = DD{kPio2[0], kPio2[1]};
    } else {
        r = add(DD{kPio2[0], kPio2[1]}, neg(atanSmall(div(DD{1.0, 0.0}, a))));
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

// The primitives against a direct DFT in double precision, and the vector and
// conversion routines against their stated rules.
#include "nsp/nsp.h"
#include "nsp/rounding.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using cd = std::complex<double>;

// A linear congruential generator: the unsigned state wraps modulo 2^32, and next() reads it as a
// signed 32-bit value divided by 2^31, giving [-1, 1). The same seed always gives the same
// sequence, so a failing case can be reproduced. Seed 0, for example, first gives s = 1013904223,
// about 0.472.
struct Lcg {
    std::uint32_t s;
    explicit Lcg(std::uint32_t seed) : s(seed) {}
    float next() {  // -1 ... 1
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(s)) / 2147483648.0f;
    }
};

// n values in [-1000, 1000). The tests add the order to the seed so that each order gets different
// data.
std::vector<float> randomReal(int n, std::uint32_t seed) {
    Lcg g(seed);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = 1000.0f * g.next();
    return v;
}

// X[k] = sum x[t] e^{sign 2 pi i k t / N}
cd directBin(const std::vector<cd>& x, int k, int sign) {
    const size_t n = x.size();
    cd acc = 0;
    for (size_t t = 0; t < n; ++t) {
        // k*t is reduced modulo n before the phase is formed, which keeps the argument of cos and
        // sin inside [0, 2*pi). At n = 16384, k = t = 16383, the unreduced product is about 2.7e8,
        // a phase near 1e5 radians where double precision loses digits.
        const double ph = sign * 2.0 * std::numbers::pi * static_cast<double>((static_cast<size_t>(k) * t) % n) / n;
        acc += x[t] * cd(std::cos(ph), std::sin(ph));
    }
    return acc;
}

// Every bin's magnitude is at most the sum of |x|, so the allowed error is taken relative to that
// sum. The 1e-6 floor covers an all-zero input. For 1024 values averaging |500|, the sum is about
// 512000 and tol is about 1.02.
double tolerance(const std::vector<cd>& x) {
    double sum = 0;
    for (const cd& v : x) sum += std::abs(v);
    return 2e-6 * sum + 1e-6;
}

// Bins to compare: all of them for small orders, a spread sample for large ones.
std::vector<int> binsToCheck(int n) {
    std::vector<int> bins;
    if (n <= 1024) {
        for (int k = 0; k < n; ++k) bins.push_back(k);
    } else {
        // The fixed list covers DC, the first bins, both neighbours of n/2 and the top bins that
        // only the mirror writes. The stride adds about 13 more; at n = 4096 it is 315, giving 5,
        // 320, ..., 3785. Duplicates only repeat a check.
        for (int k : {0, 1, 2, 3, n / 4 + 1, n / 2 - 1, n / 2, n / 2 + 1, n - 2, n - 1}) bins.push_back(k);
        for (int k = 5; k < n; k += n / 13) bins.push_back(k);
    }
    return bins;
}

// Flags 33 are NSP_Forw | NSP_NaturalOrder. The output is prefilled with 12345 so that any bin the
// transform fails to write shows up. Up to n = 1024 every upper-half bin is checked too.
TEST(NspFft, RealForwardMatchesDirectDftInEveryBin) {
    for (int order : {1, 2, 3, 4, 7, 10, 12, 14}) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        std::vector<float> x = randomReal(n, 100u + static_cast<unsigned>(order));
        const std::vector<float> keep = x;
        std::vector<SCplx> out(static_cast<size_t>(n), SCplx{12345.f, 12345.f});
        nspsRealFftNip(x.data(), out.data(), order, 33);
        EXPECT_EQ(x, keep) << "the input must stay as it was";
        std::vector<cd> xc(x.begin(), x.end());
        const double tol = tolerance(xc);
        for (int k : binsToCheck(n)) {
            const cd want = directBin(xc, k, -1);
            ASSERT_NEAR(out[static_cast<size_t>(k)].re, want.real(), tol) << "bin " << k;
            ASSERT_NEAR(out[static_cast<size_t>(k)].im, want.imag(), tol) << "bin " << k;
        }
    }
}

TEST(NspFft, ComplexInverseMatchesDirectDftWithOneOverNOrUnscaled) {
    for (int order : {1, 2, 3, 5, 8, 10, 12, 14}) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        std::vector<float> re = randomReal(n, 7u + static_cast<unsigned>(order));
        std::vector<float> im = randomReal(n, 900u + static_cast<unsigned>(order));
        std::vector<SCplx> data(static_cast<size_t>(n));
        std::vector<cd> xc(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            data[static_cast<size_t>(i)] = {re[static_cast<size_t>(i)], im[static_cast<size_t>(i)]};
            xc[static_cast<size_t>(i)] = cd(re[static_cast<size_t>(i)], im[static_cast<size_t>(i)]);
        }
        std::vector<SCplx> unscaled = data;
        // 34 is NSP_Inv | NSP_NaturalOrder. The expected value uses the +1 exponent and is divided
        // by n, so the tolerance is divided by n as well.
        nspcFft(data.data(), order, 34);
        nspcFft(unscaled.data(), order, NSP_Inv | NSP_Unscaled | NSP_NaturalOrder);
        const double tol = tolerance(xc) / n;
        for (int k : binsToCheck(n)) {
            const cd want = directBin(xc, k, +1) / static_cast<double>(n);
            ASSERT_NEAR(data[static_cast<size_t>(k)].re, want.real(), tol) << "index " << k;
            ASSERT_NEAR(data[static_cast<size_t>(k)].im, want.imag(), tol) << "index " << k;
        }
        // Without the 1/N: exactly N times the scaled result.
        for (int k = 0; k < n; ++k) {
            // Exact equality holds because n is a power of two: scaling by 1/n and multiplying by
            // n are both exact in float, barring subnormals.
            ASSERT_EQ(unscaled[static_cast<size_t>(k)].re, data[static_cast<size_t>(k)].re * n) << "index " << k;
            ASSERT_EQ(unscaled[static_cast<size_t>(k)].im, data[static_cast<size_t>(k)].im * n) << "index " << k;
        }
    }
}

// A forward transform, unscaled, then an inverse one with 1/N should give back the real input with
// imaginary parts near zero. On values up to 1000, 5e-3 leaves room for float rounding over 14
// stages.
TEST(NspFft, ForwardThenInverseGivesBackTheInputForEveryOrder) {
    for (int order = 1; order <= 14; ++order) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        const std::vector<float> x = randomReal(n, 31u * static_cast<unsigned>(order));
        std::vector<SCplx> spec(static_cast<size_t>(n));
        nspsRealFftNip(x.data(), spec.data(), order, 33);
        nspcFft(spec.data(), order, 34);
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(spec[static_cast<size_t>(i)].re, x[static_cast<size_t>(i)], 5e-3) << i;
            ASSERT_NEAR(spec[static_cast<size_t>(i)].im, 0.0f, 5e-3) << i;
        }
    }
}

// 36 is NSP_Init | NSP_NaturalOrder. Null pointers must be accepted for every order, because a
// preparation call only builds tables.
TEST(NspFft, PreparationTouchesNothingAndTransformsWorkAfterIt) {
    for (int order = 1; order <= 14; ++order) nspsRealFftNip(nullptr, nullptr, order, 36);
    // A preparation call with arrays present leaves them alone.
    std::vector<float> x = randomReal(64, 5);
    std::vector<SCplx> spec(64, SCplx{7.f, 8.f});
    nspsRealFftNip(x.data(), spec.data(), 6, 36);
    for (const SCplx& c : spec) ASSERT_TRUE(c.re == 7.f && c.im == 8.f);
    nspsRealFftNip(x.data(), spec.data(), 6, 33);
    std::vector<cd> xc(x.begin(), x.end());
    EXPECT_NEAR(spec[3].re, directBin(xc, 3, -1).real(), tolerance(xc));
    // Orders outside 1 ... 14 do nothing.
    std::vector<SCplx> untouched(4, SCplx{1.f, 2.f});
    // Order 0 and order 15 fall outside 1 ... 14, so both calls must return early and leave the 1,
    // 2 values in place.
    nspsRealFftNip(x.data(), untouched.data(), 0, 33);
    nspcFft(untouched.data(), 15, 34);
    for (const SCplx& c : untouched) EXPECT_TRUE(c.re == 1.f && c.im == 2.f);
}

TEST(NspFft, MisalignedArraysGiveTheSameResultsAsAlignedOnes) {
    const int order = 12, n = 1 << order;
    const std::vector<float> x = randomReal(n, 77);
    std::vector<SCplx> aligned(static_cast<size_t>(n));
    nspsRealFftNip(x.data(), aligned.data(), order, 33);

    // Shift both arrays by one float so they lose their SIMD alignment.
    std::vector<float> xbuf(static_cast<size_t>(n) + 1);
    std::copy(x.begin(), x.end(), xbuf.begin() + 1);
    std::vector<float> sbuf(2 * static_cast<size_t>(n) + 1);
    // The pointer sits one float past an 8-byte boundary. Each SCplx is then only 4-byte aligned,
    // and any SIMD path has to cope with that.
    SCplx* shifted = reinterpret_cast<SCplx*>(sbuf.data() + 1);
    nspsRealFftNip(xbuf.data() + 1, shifted, order, 33);
    for (int k = 0; k < n; ++k) {
        // The comparison uses a tolerance rather than equality, so the aligned and shifted runs
        // may round differently.
        ASSERT_NEAR(shifted[k].re, aligned[static_cast<size_t>(k)].re, 0.25) << k;
        ASSERT_NEAR(shifted[k].im, aligned[static_cast<size_t>(k)].im, 0.25) << k;
    }
    nspcFft(shifted, order, 34);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(shifted[i].re, x[static_cast<size_t>(i)], 5e-3) << i;
}

// Bins n - k take the conjugate of bins k = 1 ... lastBin and nothing else
// moves: bin 0, the unmirrored middle, and (only at lastBin n/2) the sign of
// bin n/2's imaginary part; a lastBin past n/2 stops at n/2.
TEST(NspVector, ConjugateMirrorWritesOnlyTheMirroredBins) {
    // lastBin 3 writes bins 13, 14 and 15 with the conjugates of 3, 2 and 1; bin 13 becomes {4,
    // 35}. lastBin 12 is taken as 8, so it mirrors bins 9 ... 15 and negates bin 8's imaginary
    // part, from -85 to 85.
    constexpr int kN = 16;
    for (int lastBin : {0, 3, 7, 8, 12}) {
        SCplx d[kN];
        for (int k = 0; k < kN; ++k) d[k] = {float(k + 1), float(-10 * k - 5)};
        nspcConjMirror(d, kN, lastBin);
        const int top = std::min(lastBin, kN / 2);
        for (int k = 0; k < kN; ++k) {
            SCplx want = {float(k + 1), float(-10 * k - 5)};
            // Bin n/2 is its own mirror, so it is left out of the swap; the next line handles its
            // sign instead.
            if (k >= kN - top && k != kN / 2) want = {float(kN - k + 1), float(10 * (kN - k) + 5)};
            if (k == kN / 2 && top == kN / 2) want.im = -want.im;
            EXPECT_EQ(d[k].re, want.re) << lastBin << " bin " << k;
            EXPECT_EQ(d[k].im, want.im) << lastBin << " bin " << k;
        }
    }
}

TEST(NspVector, MultipliesInPlace) {
    std::vector<float> v = {1.f, -2.f, 3.5f, 0.f, 4.f};
    // count 4 must leave the fifth value, 4, untouched.
    nspsbMpy1(2.f, v.data(), 4);
    EXPECT_EQ(v, (std::vector<float>{2.f, -4.f, 7.f, 0.f, 4.f}));  // count respected
    const std::vector<float> w = {0.5f, 0.5f, 2.f, 9.f, 3.f};
    nspsbMpy2(w.data(), v.data(), 5);
    EXPECT_EQ(v, (std::vector<float>{1.f, -2.f, 14.f, 0.f, 12.f}));
}

// The table holds both extremes of short16. With count 0 each function returns its starting value.
// The offset of 3 restricts the search to {0, -5}.
TEST(NspVector, MaxAndMinOverTheWholeRange) {
    const std::vector<short16> v = {3, -32768, 32767, 0, -5, 100};
    EXPECT_EQ(nspwMax(v.data(), 6), 32767);
    EXPECT_EQ(nspwMin(v.data(), 6), -32768);
    EXPECT_EQ(nspwMax(v.data(), 1), 3);
    EXPECT_EQ(nspwMin(v.data() + 3, 2), -5);
    EXPECT_EQ(nspwMax(v.data(), 0), -32768);
    EXPECT_EQ(nspwMin(v.data(), 0), 32767);
}

// A float's 24-bit significand holds every short16 exactly. Integral floats have no fraction, so
// truncation and rounding must both give the original value back.
TEST(NspConvert, EveryShortSurvivesTheRoundTripExactly) {
    std::vector<short16> all(65536), back(65536);
    for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<short16>(i - 32768);
    std::vector<float> f(65536);
    nspsbIntToFloat(all.data(), f.data(), 65536, 16, 0);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(f[static_cast<size_t>(i)], static_cast<float>(i - 32768));
    for (int flags : {0, static_cast<int>(NSP_Round)}) {
        nspsbFloatToInt(f.data(), back.data(), 65536, 16, flags);
        EXPECT_EQ(back, all) << flags;
    }
}

TEST(NspConvert, FloatToShortRoundsOrTruncatesAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in;
        short16 rounded;
        short16 truncated;
    };
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. 32767.5 rounds to 32768, which
    // the clamp then brings back to 32767. -32767.5 rounds to -32768 but truncates to -32767.
    // 0.49999997f is the float just below 0.5.
    const std::vector<Case> cases = {
        {0.4f, 0, 0},
        {0.5f, 0, 0},
        {0.49999997f, 0, 0},
        {0.6f, 1, 0},
        {1.5f, 2, 1},
        {2.5f, 2, 2},
        {-0.5f, 0, 0},
        {-1.5f, -2, -1},
        {-1.9f, -2, -1},
        {1.9f, 2, 1},
        {32766.5f, 32766, 32766},
        {32767.4f, 32767, 32767},
        {32767.6f, 32767, 32767},
        {40000.f, 32767, 32767},
        {1e20f, 32767, 32767},
        {inf, 32767, 32767},
        {-32768.4f, -32768, -32768},
        {-32769.f, -32768, -32768},
        {-1e20f, -32768, -32768},
        {-inf, -32768, -32768},
        {nan, 0, 0},
        // Both sides of every half, which a rounding done in wider registers
        // (x87) gets wrong.
        {-2.5f, -2, -2},
        {3.5f, 4, 3},
        {-3.5f, -4, -3},
        {0.50000006f, 1, 0},
        {-0.50000006f, -1, 0},
        {-0.49999997f, 0, 0},
        {2.4999998f, 2, 2},
        {2.5000002f, 3, 2},
        {32767.5f, 32767, 32767},
        {-32767.5f, -32768, -32767},
        {-32768.5f, -32768, -32768},
    };
    std::vector<float> in;
    for (const Case& c : cases) in.push_back(c.in);
    // Repeat so that both the vector loop and its tail see every case.
    const size_t reps = 5;
    std::vector<float> many;
    for (size_t r = 0; r < reps; ++r) many.insert(many.end(), in.begin(), in.end());
    std::vector<short16> rounded(many.size()), truncated(many.size());
    nspsbFloatToInt(many.data(), rounded.data(), static_cast<int>(many.size()), 16, NSP_Round);
    nspsbFloatToInt(many.data(), truncated.data(), static_cast<int>(many.size()), 16, 0);
    for (size_t i = 0; i < many.size(); ++i) {
        // i modulo the case count maps each repeated value back to its expected results.
        const Case& c = cases[i % cases.size()];
        EXPECT_EQ(rounded[i], c.rounded) << "rounding " << c.in;
        EXPECT_EQ(truncated[i], c.truncated) << "truncating " << c.in;
    }
}

// The 32-bit path widens to double before rounding and clamping. So 2147483648.f saturates at
// 2147483647, and 8388607.5f, still below 2^23, rounds to the even 8388608.
TEST(NspConvert, FloatToInt32RoundsHalvesToEvenAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float in;
        std::int32_t rounded;
    } cases[] = {
        {0.5f, 0},
        {1.5f, 2},
        {2.5f, 2},
        {-0.5f, 0},
        {-1.5f, -2},
        {-2.5f, -2},
        {0.49999997f, 0},
        {-0.50000006f, -1},
        {4194304.5f, 4194304},
        {4194305.5f, 4194306},
        {8388607.5f, 8388608},
        {-8388607.5f, -8388608},
        {16777216.f, 16777216},
        {1e9f, 1000000000},
        {2147483648.f, 2147483647},
        {-2147483648.f, -2147483647 - 1},
        {3e9f, 2147483647},
        {-3e9f, -2147483647 - 1},
        {nan, 0},
    };
    for (const auto& c : cases) {
        std::int32_t out = 7;
        // out starts at 7 so that a call that writes nothing cannot pass for a result of 0.
        nspsbFloatToInt(&c.in, &out, 1, 32, NSP_Round);
        EXPECT_EQ(out, c.rounded) << c.in;
    }
}

TEST(NspConvert, RoundHalfEvenIsExactAtTheEdgesOfEachWidth) {
    // Doubles: halves just below 2^52, where the fraction's last bit is 1/2.
    EXPECT_EQ(nsp::roundHalfEven(4503599627370495.5), 4503599627370496.0);
    EXPECT_EQ(nsp::roundHalfEven(-4503599627370494.5), -4503599627370494.0);
    EXPECT_EQ(nsp::roundHalfEven(4503599627370497.0), 4503599627370497.0);
    // 0.49999999999999994 is the largest double below 0.5, so it must round to 0, not up.
    EXPECT_EQ(nsp::roundHalfEven(0.49999999999999994), 0.0);
    EXPECT_EQ(nsp::roundHalfEven(-1.5000000000000002), -2.0);
    // Floats: values at 2^23 and beyond are integers already.
    EXPECT_EQ(nsp::roundHalfEven(8388607.5f), 8388608.0f);
    EXPECT_EQ(nsp::roundHalfEven(8388609.0f), 8388609.0f);
    EXPECT_EQ(nsp::roundHalfEven(-1e30f), -1e30f);
    EXPECT_TRUE(std::isinf(nsp::roundHalfEven(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(nsp::roundHalfEven(std::numeric_limits<float>::quiet_NaN())));
}

TEST(NspConvert, UnsupportedWordSizeWritesNothing) {
    const std::vector<float> f = {1.f, 2.f};
    std::vector<short16> out = {-7, -7};
    // Word size 8 is neither 16 nor 32, so nothing is written. The following 32-bit call on the
    // same input shows the values themselves convert.
    nspsbFloatToInt(f.data(), out.data(), 2, 8, NSP_Round);
    EXPECT_EQ(out, (std::vector<short16>{-7, -7}));
    std::vector<std::int32_t> wide(2);
    nspsbFloatToInt(f.data(), wide.data(), 2, 32, NSP_Round);
    EXPECT_EQ(wide, (std::vector<std::int32_t>{1, 2}));
}

}  // namespace

// The codec's own sin, cos, 2^x and atan: correctly rounded, hence the same
// bits on every platform, whatever its C library does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "tvq/pinned_math.h"

namespace {

const double kPi = 3.14159265358979323846;

// FNV-1a over the bytes of each result: one figure that pins many results
// bit for bit.
struct ResultHash {
    std::uint64_t value = 1469598103934665603ull;
    void add(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            value ^= (bits >> (8 * i)) & 0xff;
            value *= 1099511628211ull;
        }
    }
};

// The arguments the codec uses: transform twiddles and window slopes, LSP
// angles, envelope grid points, power and bark gains, bark edges.
std::vector<double> angles() {
    std::vector<double> a;
    for (int n : {16, 128, 256, 2048}) {
        for (int k = 0; k < n; ++k) a.push_back(-2.0 * kPi * k / n);
        for (int k = 0; k < n / 2; ++k) a.push_back(-kPi * (k + 0.25) / n);
    }
    for (int i = 0; i <= 1000; ++i) a.push_back(i * 0.0031416);  // 0 ... pi
    for (double x : {1e-9, 0.5, 1.0, 6.28, 100.0, 1000.5}) {
        a.push_back(x);
        a.push_back(-x);
    }
    return a;
}

std::vector<double> exponents() {
    std::vector<double> e;
    for (int q = 1; q < 256; ++q) e.push_back((q - 64) / 8.0);
    for (int q = 0; q < 16; ++q) e.push_back(-q / 2.0);
    for (int q = 0; q < 8; ++q) e.push_back(-3.25 + 0.65 * q);
    for (int i = -300; i <= 300; ++i) e.push_back(i * 0.0137);
    return e;
}

std::vector<double> slopes() {
    std::vector<double> s;
    for (int f = 0; f <= 24000; f += 37) {
        s.push_back(0.00076 * f);
        s.push_back((f / 7500.0) * (f / 7500.0));
    }
    for (double x : {-1.0, -0.75, 1.0, 1e-12, 1e12, -3.5, 0.999999, 1.000001}) s.push_back(x);
    return s;
}

// The reference: glibc's long double function where long double is wider
// than double (x87's 64-bit mantissa). A value counts as correctly
// rounded when it is the double nearest the reference; references within
// 1/64 ulp of a midpoint between two doubles are too close to judge.
void expectCorrectlyRounded(const char* name, const std::function<double(double)>& ours,
                            const std::function<long double(long double)>& reference, const std::vector<double>& args) {
#ifndef __GLIBC__
    // mingw's long double sin and cos are x87's fsin and fcos, wrong in the
    // last bits near multiples of pi: no reference there.
    GTEST_SKIP() << "no accurate long double functions in this C library";
#endif
    if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no wider long double here";
    int judged = 0;
    for (double x : args) {
        const long double ref = reference(x);
        const double nearest = static_cast<double>(ref);
        const long double ulp = std::nextafter(std::fabs(nearest), HUGE_VAL) - std::fabs(nearest);
        const long double fromMid = std::fabs(std::fabs(ref - nearest) - ulp / 2);
        if (ulp > 0 && fromMid < ulp / 64) continue;
        ++judged;
        EXPECT_EQ(ours(x), nearest) << name << "(" << x << ")";
    }
    EXPECT_GT(judged, static_cast<int>(args.size()) / 2) << name;
}

TEST(PinnedMath, CorrectlyRounded) {
    expectCorrectlyRounded(
        "sin", tvq::pinnedSin, [](long double x) { return sinl(x); }, angles());
    expectCorrectlyRounded(
        "cos", tvq::pinnedCos, [](long double x) { return cosl(x); }, angles());
    expectCorrectlyRounded(
        "exp2", tvq::pinnedExp2, [](long double x) { return exp2l(x); }, exponents());
    expectCorrectlyRounded(
        "atan", tvq::pinnedAtan, [](long double x) { return atanl(x); }, slopes());
}

TEST(PinnedMath, ExactCasesAndEdges) {
    EXPECT_EQ(tvq::pinnedSin(0.0), 0.0);
    EXPECT_TRUE(std::signbit(tvq::pinnedSin(-0.0)));
    EXPECT_EQ(tvq::pinnedCos(0.0), 1.0);
    EXPECT_EQ(tvq::pinnedExp2(0.0), 1.0);
    EXPECT_EQ(tvq::pinnedExp2(-8.0), 1.0 / 256);
    EXPECT_EQ(tvq::pinnedExp2(24.0), 16777216.0);
    EXPECT_EQ(tvq::pinnedExp2(0.5), std::sqrt(2.0));  // sqrt is correctly rounded too
    EXPECT_EQ(tvq::pinnedExp2(2000.0), HUGE_VAL);
    EXPECT_EQ(tvq::pinnedExp2(-2000.0), 0.0);
    EXPECT_EQ(tvq::pinnedAtan(0.0), 0.0);
    EXPECT_EQ(tvq::pinnedAtan(HUGE_VAL), 0x1.921fb54442d18p+0);
    EXPECT_EQ(tvq::pinnedAtan(1.0), 0x1.921fb54442d18p-1);  // pi / 4
    EXPECT_EQ(tvq::pinnedAtan(-1.0), -0x1.921fb54442d18p-1);
    for (double nan : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_TRUE(std::isnan(tvq::pinnedSin(nan)));
        EXPECT_TRUE(std::isnan(tvq::pinnedCos(nan)));
    }
    EXPECT_TRUE(std::isnan(tvq::pinnedExp2(std::nan(""))));
    EXPECT_TRUE(std::isnan(tvq::pinnedAtan(std::nan(""))));
}

// The same bits on every platform: a checksum over many results, pinned from
// an x86-64 build and checked on i386 (SSE2 and x87) and Windows builds alike.
// The arguments are binary fractions, exact however wide the FPU computes them.
TEST(PinnedMath, SameBitsEverywhere) {
    ResultHash h;
    auto mix = [&](double v) { h.add(v); };
    for (int k = -7000; k <= 7000; ++k) {
        const double x = k / 1024.0;
        mix(tvq::pinnedSin(x));
        mix(tvq::pinnedCos(x));
        mix(tvq::pinnedExp2(x / 16));
        mix(tvq::pinnedAtan(x));
    }
    EXPECT_EQ(h.value, 7204279455855278550ull);
}

// The quick evaluation gives way to the full series wherever a result lies
// near a midpoint between two doubles: pinned over arguments of every bit
// pattern (not binary fractions alone), from the build that summed the series
// for every call.
TEST(PinnedMath, QuickRouteGivesTheSeriesBits) {
    ResultHash h;
    auto mix = [&](double v) { h.add(v); };
    std::uint64_t state = 12345;
    for (int i = 0; i < 40000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double k = static_cast<double>(state >> 11);  // below 2^53: the arguments are exact
        mix(tvq::pinnedSin(k * 0x1p-49 - 8.0));
        mix(tvq::pinnedCos(k * 0x1p-49 - 8.0));
        mix(tvq::pinnedExp2(k * 0x1p-47 - 32.0));
        mix(tvq::pinnedAtan(k * 0x1p-45 - 128.0));
        mix(tvq::pinnedAtan(k * 0x1p-52 - 1.0));
    }
    EXPECT_EQ(h.value, 13448599046485412527ull);
}

}  // namespace

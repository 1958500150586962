// The portable radix-2 backend (used on Windows) held against the FFTW
// backend of this build, for every order, both directions and the real
// transform, on random data. The two must agree to single-precision rounding.
#include "nsp/fft_backend.h"
#include "nsp/nsp.h"
#include "nsp/radix2.h"
#include "nsp/tests/random_floats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using nsp::test::randomFloats;

// Largest difference between the two spectra, relative to the largest
// magnitude of the reference.
double relativeError(const std::vector<SCplx>& got, const std::vector<SCplx>& want) {
    double peak = 1e-30, diff = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
        peak = std::max(peak, std::hypot(double(want[i].re), double(want[i].im)));
        diff = std::max(diff, std::hypot(double(got[i].re) - want[i].re, double(got[i].im) - want[i].im));
    }
    return diff / peak;
}

TEST(Radix2Backend, RealForwardMatchesFftwAtEveryOrder) {
#ifndef _WIN32
    // Otherwise the comparisons below would hold radix-2 against itself.
    ASSERT_EQ(std::string(nsp::fftBackend()), "FFTW");
#endif
    for (int order = 1; order <= 14; ++order) {
        const size_t n = size_t{1} << order;
        const std::vector<float> x = randomFloats(n, 7u + order);
        std::vector<SCplx> ours(n, SCplx{-9.0f, -9.0f}), theirs(n);
        nsp::radix2::realForward(x.data(), ours.data(), order);
        nspsRealFftNip(x.data(), theirs.data(), order, NSP_Forw | NSP_NaturalOrder);
        EXPECT_LT(relativeError(ours, theirs), 2e-6 * order) << "order " << order;
        // The mirror half is exact and the DC and Nyquist bins are real.
        for (size_t k = 1; k < n / 2; ++k) {
            ASSERT_EQ(ours[n - k].re, ours[k].re) << order << " bin " << k;
            ASSERT_EQ(ours[n - k].im, -ours[k].im) << order << " bin " << k;
        }
        EXPECT_EQ(ours[0].im, 0.0f);
        EXPECT_EQ(ours[n / 2].im, 0.0f);
    }
}

TEST(Radix2Backend, ComplexBothDirectionsMatchFftw) {
    for (int order = 1; order <= 14; ++order) {
        const size_t n = size_t{1} << order;
        const std::vector<float> f = randomFloats(2 * n, 99u * order);
        std::vector<SCplx> input(n);
        for (size_t i = 0; i < n; ++i) input[i] = SCplx{f[2 * i], f[2 * i + 1]};
        for (int flags : {int{NSP_Forw}, int{NSP_Inv}, NSP_Inv | NSP_Unscaled}) {
            const bool inverse = (flags & NSP_Inv) != 0;
            std::vector<SCplx> ours = input, theirs = input;
            nsp::radix2::complex(ours.data(), order, inverse, (flags & NSP_Unscaled) == 0);
            nspcFft(theirs.data(), order, flags | NSP_NaturalOrder);
            EXPECT_LT(relativeError(ours, theirs), 2e-6 * order) << "order " << order << " flags " << flags;
        }
        // Forward then inverse gives the input back.
        std::vector<SCplx> round = input;
        nsp::radix2::complex(round.data(), order, false);
        nsp::radix2::complex(round.data(), order, true);
        EXPECT_LT(relativeError(round, input), 2e-6 * order) << "round trip, order " << order;
    }
}

TEST(Radix2Backend, OrdersOutsideTheRangeTouchNothing) {
    std::vector<SCplx> data(32768, SCplx{1.0f, 2.0f});
    const std::vector<float> x(32768, 3.0f);
    for (int order : {0, -1, 15}) {
        nsp::radix2::complex(data.data(), order, false);
        nsp::radix2::realForward(x.data(), data.data(), order);
    }
    for (const SCplx& c : data) ASSERT_TRUE(c.re == 1.0f && c.im == 2.0f);
}

}  // namespace

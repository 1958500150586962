// Where FFTW cannot be opened (a broken installation), the transforms must
// still transform: the entry points fall back to our own radix-2 transform,
// with its exact results, rather than return leaving the output untouched.
// This process is made to look for FFTW under a name that does not exist
// before its first transform.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nsp/fft_backend.h"
#include "nsp/nsp.h"
#include "nsp/radix2.h"
#include "nsp/tests/random_floats.h"

namespace {

using nsp::test::randomFloats;

bool same(const std::vector<SCplx>& a, const std::vector<SCplx>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].re != b[i].re || a[i].im != b[i].im) return false;
    return true;
}

TEST(FftFallback, WithoutFftwEveryTransformIsTheRadix2One) {
    nsp::setFftwLibrariesForTest("libfftw3f-not-installed.so.3", "libfftw3f_threads-not-installed.so.3");
    ASSERT_EQ(std::string(nsp::fftBackend()), "radix-2");
    for (int order = 1; order <= 14; ++order) {
        const size_t n = size_t{1} << order;
        const std::vector<float> x = randomFloats(2 * n, 5u + order);

        nspsRealFftNip(nullptr, nullptr, order, NSP_Init);
        std::vector<SCplx> got(n, SCplx{-9.0f, -9.0f}), want(n);
        nspsRealFftNip(x.data(), got.data(), order, NSP_Forw | NSP_NaturalOrder);
        nsp::radix2::realForward(x.data(), want.data(), order);
        EXPECT_TRUE(same(got, want)) << "real forward, order " << order;

        std::vector<SCplx> input(n);
        for (size_t i = 0; i < n; ++i) input[i] = SCplx{x[2 * i], x[2 * i + 1]};
        for (int flags : {int{NSP_Forw}, int{NSP_Inv}, NSP_Inv | NSP_Unscaled}) {
            const bool inverse = (flags & NSP_Inv) != 0;
            std::vector<SCplx> a = input, b = input;
            nspcFft(a.data(), order, flags | NSP_NaturalOrder);
            nsp::radix2::complex(b.data(), order, inverse, (flags & NSP_Unscaled) == 0);
            EXPECT_TRUE(same(a, b)) << "complex, order " << order << " flags " << flags;
        }
    }
}

}  // namespace

// The transforms of the signal-processing primitives over our own radix-2
// transform (radix2.cpp): the backend where FFTW is not available.
#include "nsp/fft_backend.h"
#include "nsp/nsp.h"
#include "nsp/radix2.h"

const char* nsp::fftBackend() { return "radix-2"; }

void nsp::setFftwLibrariesForTest(const char*, const char*) {}

void nspsRealFftNip(const float* samples, SCplx* spectrum, int order, int flags) {
    if (flags & NSP_Init) {
        nsp::radix2::prepare(order);
        return;
    }
    if (!(flags & NSP_Forw)) return;
    nsp::radix2::realForward(samples, spectrum, order);
}

void nspcFft(SCplx* data, int order, int flags) {
    if (flags & NSP_Init) {
        nsp::radix2::prepare(order);
        return;
    }
    const bool inverse = (flags & NSP_Inv) != 0;
    if (!inverse && !(flags & NSP_Forw)) return;
    nsp::radix2::complex(data, order, inverse, (flags & NSP_Unscaled) == 0);
}

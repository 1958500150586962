// Our own radix-2 transform: the portable backend of the FFTs, for builds
// where FFTW is not available (Windows). It follows the conventions of nsp.h
// (N = 2^order, order 1 ... 14; forward unscaled, inverse scaled by 1/N,
// natural order). Linux builds compile it too, so that a test can hold it
// against the FFTW backend.
#pragma once

#include "nsp/nsp.h"

namespace nsp::radix2 {

// Real forward transform: N floats in, N complex values out (the upper half
// the conjugate mirror of the lower). samples and spectrum must not overlap.
void realForward(const float* samples, SCplx* spectrum, int order);

// Complex transform of N values in place; inverse includes the factor 1/N
// unless `scaled` is false.
void complex(SCplx* data, int order, bool inverse, bool scaled = true);

// Makes the order's tables now (they are otherwise made on first use).
void prepare(int order);

}  // namespace nsp::radix2

// Signal-processing primitives: the real and complex FFTs, vector multiplies,
// minimum and maximum, and integer/float conversions that the processing
// library and the recording/playback library take from an outside
// signal-processing library.
//
// Conventions the callers rely on (N = 2^order, order 1 ... 14):
// - nspsRealFftNip forward: unscaled, bin k at index k, all N complex outputs
//   written (the upper half is the conjugate mirror of the lower half).
// - nspcFft inverse: includes the factor 1/N, natural order, in place, so a
//   forward transform followed by an inverse one gives back the input.
// - Complex values are pairs of floats, real part first.
// - Every call runs on the caller's thread; the transform plans are made once
//   per order and direction (on first use, or at a preparation call) and are
//   shared by every thread of the process.
#pragma once

#include "platform/abi.h"

struct SCplx {
    float re;
    float im;
};

// Flag words of the transforms (the callers pass the sums 33, 34 and 36).
enum : int {
    NSP_Forw = 1,           // forward transform, unscaled
    NSP_Inv = 2,            // inverse transform, scaled by 1/N
    NSP_Init = 4,           // prepare the tables for the order; no data is touched
    NSP_NaturalOrder = 32,  // results in natural order (always the case here)
    NSP_Unscaled = 64,      // with NSP_Inv: leave out the factor 1/N
    NSP_LowerHalf = 256,    // with a real forward transform: bins above N/2 may be left unwritten
};

// Flag word of nspsbFloatToInt: round to the nearest integer (ties to even)
// instead of truncating toward zero. Both ways saturate at the word's range.
enum : int { NSP_Round = 128 };

// Real forward FFT: `samples` holds N floats, `spectrum` receives N complex
// values. With NSP_Init (and null pointers) only prepares the order's tables.
// The two arrays must not overlap; `samples` is left unchanged. With
// NSP_LowerHalf only bins 0 ... N/2 are promised (for callers that complete
// the upper half themselves after changing the lower one).
void nspsRealFftNip(const float* samples, SCplx* spectrum, int order, int flags);

// Complex FFT of N values in place: NSP_Forw unscaled, NSP_Inv with 1/N
// (without it when NSP_Unscaled is added); NSP_Init prepares the order's tables.
void nspcFft(SCplx* data, int order, int flags);

// The conjugate mirror of a spectrum of n values: data[n - k] becomes the
// complex conjugate of data[k] for k = 1 ... lastBin (lastBin = n / 2 negates
// bin n/2's own imaginary part; values above n / 2 are taken as n / 2).
void nspcConjMirror(SCplx* data, int n, int lastBin);

// values[i] *= factor for i < count.
void nspsbMpy1(float factor, float* values, int count);
// destination[i] *= source[i] for i < count.
void nspsbMpy2(const float* source, float* destination, int count);

// Largest / smallest of count 16-bit values. With count <= 0 they return the
// neutral value of the fold (-32768 for the maximum, 32767 for the minimum).
short16 nspwMax(const short16* values, int count);
short16 nspwMin(const short16* values, int count);

// Integer to float, exact. wordSize 16 reads short16 values, 32 reads int32
// values; any other word size converts nothing. flags are not used.
void nspsbIntToFloat(const void* source, float* destination, int count, int wordSize, int flags);

// Float to integer. wordSize 16 writes short16 values, 32 writes int32 values;
// any other word size converts nothing. Values beyond the word's range
// saturate at its limits (never wrap); NaN becomes 0. Fractions are truncated
// toward zero, or rounded to the nearest integer (ties to even) with NSP_Round.
void nspsbFloatToInt(const float* source, void* destination, int count, int wordSize, int flags);

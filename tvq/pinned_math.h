// The transcendental functions the codec's tables and envelopes use, computed
// by this library instead of the C library: sin, cos, 2^x and atan of a double,
// correctly rounded (evaluated in double-double arithmetic, about 106 bits, then
// rounded once). The C libraries of the platforms the plug-in ships for differ
// in the last bit of these functions, and a file must decode to the same
// samples everywhere; these use only IEEE double +, -, *, / and sqrt, so they
// give the same bits on every machine that evaluates doubles as doubles (SSE2,
// never x87's wider registers; see the top README).
#pragma once

#include <complex>

namespace tvq {

double pinnedSin(double x);
double pinnedCos(double x);
double pinnedExp2(double x);
double pinnedAtan(double x);
// (cos t, sin t), like std::polar(1.0, t).
inline std::complex<double> pinnedUnit(double t) { return {pinnedCos(t), pinnedSin(t)}; }

}  // namespace tvq

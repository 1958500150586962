// Spectral envelope: LSP quantiser rules, LSP <-> LPC conversion, the LPC
// envelope on the coded band, the power and bark-band correction values, and
// the per-channel envelope reconstruction shared by decoder and encoder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "tvq/core.h"
#include "tvq/envelope.h"
#include "tvq/pinned_math.h"

namespace tvq {

namespace {
constexpr double kPi = 3.14159265358979323846;

// 2^f(q) for every index q of a quantiser, built once: the values the
// quantisers use a frame are few, and pinnedExp2 is slow.
template <int Count, typename F>
const double* exp2Table(F exponent) {
    static const std::vector<double> table = [&] {
        std::vector<double> t(Count);
        for (int q = 0; q < Count; ++q) t[q] = pinnedExp2(exponent(q));
        return t;
    }();
    return table.data();
}
const double* lspGapFactors() {
    return exp2Table<8>([](int q) { return -3.25 + 0.65 * q; });
}
}  // namespace

void orderLsp(int p, double* lsp) {
    const double delta = 0.02 * kPi / (p + 1);
    double lo = 0.0;
    for (int i = 0; i < p; ++i) {
        if (!(lsp[i] >= lo + delta)) lsp[i] = lo + delta;  // also catches NaN
        lo = lsp[i];
    }
    double hi = kPi;
    for (int i = p - 1; i >= 0; --i) {
        if (lsp[i] > hi - delta) lsp[i] = hi - delta;
        hi = lsp[i];
    }
}

void decodeLsp(int p, int inter, const int32* q, const double* prev, double* lsp) {
    const double gbar = kPi / (p + 1);
    if (!inter) {
        const double* factor = lspGapFactors();
        double w = 0.0;
        for (int i = 0; i < p; ++i) {
            w += gbar * factor[q[i] & 7];
            lsp[i] = w;
        }
    } else {
        for (int i = 0; i < p; ++i) {
            double mu = (i + 1) * gbar;
            lsp[i] = mu + 0.7 * (prev[i] - mu) + ((q[i] & 7) - 3.5) * 0.16 * gbar;
        }
    }
    orderLsp(p, lsp);
}

void lspToLpc(int p, const double* lsp, double* a) {
    double pp[kMaxLpc + 3] = {1.0}, qq[kMaxLpc + 3] = {1.0};
    int np = 0, nq = 0;  // current degrees
    for (int i = 0; i < p; ++i) {
        double* poly = (i % 2 == 0) ? pp : qq;
        int& deg = (i % 2 == 0) ? np : nq;
        double c = -2.0 * pinnedCos(lsp[i]);
        // multiply by (1 + c z^-1 + z^-2)
        poly[deg + 2] = 0.0;
        poly[deg + 1] = 0.0;
        for (int k = deg + 2; k >= 0; --k) {
            double v = poly[k];
            if (k >= 1) v += c * poly[k - 1];
            if (k >= 2) v += poly[k - 2];
            poly[k] = v;
        }
        deg += 2;
    }
    // P = pp (1 + z^-1), Q = qq (1 - z^-1); A = (P + Q) / 2.
    for (int k = 0; k <= p; ++k) {
        double pk = pp[k] + (k >= 1 ? pp[k - 1] : 0.0);
        double qk = qq[k] - (k >= 1 ? qq[k - 1] : 0.0);
        a[k] = 0.5 * (pk + qk);
    }
}

namespace {
constexpr int kRootGrid = 256;

// C(w) = c[h] + 2 sum_{k<h} c[k] cos((h - k) w), h = p / 2, given x = cos w.
double symEvalAt(const double* c, int h, double x) {
    double s = c[h], tPrev = 1.0, tCur = x;  // cos(j w) by the Chebyshev recurrence
    for (int j = 1; j <= h; ++j) {
        s += 2.0 * c[h - j] * tCur;
        const double tNext = 2.0 * x * tCur - tPrev;
        tPrev = tCur;
        tCur = tNext;
    }
    return s;
}

// The cosines of the search grid's points, built once.
const double* gridCosines() {
    static const std::vector<double> table = [] {
        std::vector<double> t(kRootGrid + 1);
        for (int g = 0; g <= kRootGrid; ++g) t[g] = pinnedCos(kPi * g / kRootGrid);
        return t;
    }();
    return table.data();
}

// A bound on how far C(w) evaluated with any cosine within 2^-45 of the exact
// one, and with double rounding on the way, can lie from C(w) evaluated with
// pinnedCos: the derivative of cos(j w) in x is at most j^2, the recurrence's
// rounding grows no faster, and the factor 1e-12 leaves a wide margin over both.
double signMargin(const double* c, int h) {
    double s = std::fabs(c[h]);
    for (int j = 1; j <= h; ++j) s += 2.0 * std::fabs(c[h - j]) * (static_cast<double>(j) * j + 1.0);
    return 1e-12 * s;
}

// C(w), or a value of the same sign as C(w) with pinnedCos: only the signs
// decide the roots, and the C library's cosine decides them wherever the value
// stands clear of zero; near a root the pinned cosine does.
double symSignAt(const double* c, int h, double w, double margin) {
    const double fast = symEvalAt(c, h, std::cos(w));
    if (std::fabs(fast) > margin) return fast;  // NaN and infinities fall through
    return symEvalAt(c, h, pinnedCos(w));
}

int findRoots(const double* c, int h, double* roots, int maxRoots) {
    const double* gridCos = gridCosines();
    const double margin = signMargin(c, h);
    int count = 0;
    double w0 = 0.0, v0 = symEvalAt(c, h, gridCos[0]);
    for (int g = 1; g <= kRootGrid && count < maxRoots; ++g) {
        double w1 = kPi * g / kRootGrid, v1 = symEvalAt(c, h, gridCos[g]);
        if ((v0 <= 0.0 && v1 > 0.0) || (v0 >= 0.0 && v1 < 0.0)) {
            double lo = w0, hi = w1, vlo = v0;
            for (int it = 0; it < 30; ++it) {
                double mid = 0.5 * (lo + hi), vm = symSignAt(c, h, mid, margin);
                if ((vlo <= 0.0) == (vm <= 0.0)) {
                    lo = mid;
                    vlo = vm;
                } else
                    hi = mid;
            }
            roots[count++] = 0.5 * (lo + hi);
        }
        w0 = w1;
        v0 = v1;
    }
    return count;
}
}  // namespace

bool lpcToLsp(int p, const double* a, double* lsp) {
    double ext[kMaxLpc + 2];
    for (int i = 0; i <= p; ++i) ext[i] = a[i];
    ext[p + 1] = 0.0;
    double p1[kMaxLpc + 1], q1[kMaxLpc + 1];
    for (int i = 0; i <= p; ++i) {
        double pi = ext[i] + ext[p + 1 - i], qi = ext[i] - ext[p + 1 - i];
        p1[i] = pi - (i > 0 ? p1[i - 1] : 0.0);
        q1[i] = qi + (i > 0 ? q1[i - 1] : 0.0);
    }
    const int h = p / 2;
    double rp[kMaxLpc], rq[kMaxLpc];
    if (findRoots(p1, h, rp, h) != h || findRoots(q1, h, rq, h) != h) return false;
    for (int i = 0; i < h; ++i) {
        lsp[2 * i] = rp[i];
        lsp[2 * i + 1] = rq[i];
    }
    for (int i = 1; i < p; ++i)
        if (!(lsp[i] > lsp[i - 1])) return false;
    return true;
}

namespace {
// e^{-i pi (k + 1/2) / bins} for every bin k, real and imaginary parts apart,
// padded with zeros to a multiple of eight bins.
struct Rotations {
    std::vector<double> re, im;
};
const Rotations& binRotations(int bins) {
    static TableCache<int, Rotations> cache;
    return cache.get(bins, [&] {
        Rotations z;
        z.re.assign((bins + 7) / 8 * 8, 0.0);
        z.im.assign(z.re.size(), 0.0);
        for (int k = 0; k < bins; ++k) {
            const std::complex<double> u = pinnedUnit(-kPi * (k + 0.5) / bins);
            z.re[k] = u.real();
            z.im[k] = u.imag();
        }
        return z;
    });
}

typedef double D4 __attribute__((vector_size(32)));

// |A(z)|^2 at eight bins from k: Horner's rule in plain real arithmetic (the
// same products and sums as a complex multiply, without its NaN/infinity
// fix-up path), four bins to a vector, two vectors in flight.
PLATFORM_VECTOR_CLONES void lpcPower8(int p, const double* a, const double* zr, const double* zi, double* power) {
    D4 re[2], im[2], cr[2], ci[2];
    for (int h = 0; h < 2; ++h) {
        std::memcpy(&cr[h], zr + 4 * h, sizeof cr[h]);
        std::memcpy(&ci[h], zi + 4 * h, sizeof ci[h]);
        re[h] = D4{} + a[p];
        im[h] = D4{};
    }
    for (int i = p - 1; i >= 0; --i)
        for (int h = 0; h < 2; ++h) {
            const D4 r = re[h] * cr[h] - im[h] * ci[h];
            const D4 m = re[h] * ci[h] + im[h] * cr[h];
            re[h] = r + a[i];
            im[h] = m;
        }
    for (int h = 0; h < 2; ++h) {
        const D4 sq = re[h] * re[h] + im[h] * im[h];
        std::memcpy(power + 4 * h, &sq, sizeof sq);
    }
}
}  // namespace

void lpcEnvelope(int p, const double* a, int bins, double* env) {
    const Rotations& z = binRotations(bins);
    for (int k0 = 0; k0 < bins; k0 += 8) {
        double power[8];
        lpcPower8(p, a, z.re.data() + k0, z.im.data() + k0, power);
        for (int k = k0; k < std::min(bins, k0 + 8); ++k) {
            const double mag = std::sqrt(power[k - k0]);
            env[k] = 1.0 / (mag > 1e-9 ? mag : 1e-9);
        }
    }
}

double powerValue(int q) {
    const double* table = exp2Table<256>([](int i) { return (i - 64) / 8.0; });
    return q <= 0 ? 0.0 : q < 256 ? table[q] : pinnedExp2((q - 64) / 8.0);
}
double subPowerFactor(int q) {
    return exp2Table<16>([](int i) { return -i / 2.0; })[q & 15];
}
double barkValue(int q, double h, int ar) { return (ar ? 0.5 * h : 0.0) + ((q & 3) - 1.5) * 0.42; }

void resetChannel(const Layout& l, ChannelState& st) {
    st = ChannelState();
    const double gbar = kPi / (l.lpcOrder + 1);
    for (int i = 0; i < l.lpcOrder; ++i) st.lsp[i] = (i + 1) * gbar;
    st.barkType = -1;
}

void decodeEnvelope(const Layout& l, int bt, const TvqFrameIndex& idx, int ch, ChannelState& st, double* env,
                    double* lpcEnv, bool lpcEnvKnown) {
    const BlockLayout& b = l.block[bt];
    const int p = l.lpcOrder, S = b.subFrames, Ks = b.binsPerSub, B = b.bark;
    const int32* lsp = idx.lsp[ch];
    double w[kMaxLpc], a[kMaxLpc + 1];
    decodeLsp(p, lsp[0] & 1, lsp + 2, st.lsp, w);
    for (int i = 0; i < p; ++i) st.lsp[i] = w[i];
    double local[kMaxFrame];
    double* elpc = lpcEnv ? lpcEnv : local;
    if (!(lpcEnv && lpcEnvKnown)) {
        lspToLpc(p, w, a);
        lpcEnvelope(p, a, Ks, elpc);
    }

    const int32* pw = idx.power + (b.subPowers + 1) * ch;
    const double g = powerValue(pw[0] & 255);
    for (int s = 0; s < S; ++s) {
        double gs = b.subPowers ? g * subPowerFactor(pw[1 + s]) : g;
        double* e = env + s * Ks;
        if (B == 0) {
            for (int k = 0; k < Ks; ++k) e[k] = gs * elpc[k];
            continue;
        }
        const int32* q = idx.fwShort + (ch * S + s) * B;
        const int ar = idx.fwAr[ch * S + s] & 1;
        const bool haveHistory = st.barkType == bt;
        for (int band = 0; band < B; ++band) {
            double v = barkValue(q[band], haveHistory ? st.bark[band] : 0.0, ar);
            st.bark[band] = v;
            double f = gs * pinnedExp2(v);
            for (int k = b.barkEdges[band]; k < b.barkEdges[band + 1]; ++k) e[k] = f * elpc[k];
        }
        st.barkType = bt;
    }
}

}  // namespace tvq

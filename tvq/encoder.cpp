// The encoder: block-type decision, transform, stereo decision, envelope
// analysis and quantisation, and the shape search. Everything here is free to
// change without a format change; it only has to produce valid indexes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tvq/codec.h"

namespace tvq {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxPulsePositions = 64;
constexpr int kMaxCandidates = 64;
constexpr int kNoiseSetMinDim = 10;

int clampInt(long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : static_cast<int>(v); }

// Levinson-Durbin: autocorrelation r[0..p] -> a[0..p]; false if unstable.
bool levinson(int p, const double* r, double* a) {
    double tmp[kMaxLpc + 1];
    a[0] = 1.0;
    for (int i = 1; i <= p; ++i) a[i] = 0.0;
    double err = r[0];
    if (!(err > 0.0)) return false;
    for (int i = 1; i <= p; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        double k = -acc / err;
        if (!(std::fabs(k) < 1.0)) return false;
        for (int j = 0; j <= i; ++j) tmp[j] = a[j];
        for (int j = 1; j < i; ++j) a[j] = tmp[j] + k * tmp[i - j];
        a[i] = k;
        err *= 1.0 - k * k;
        if (!(err > 0.0)) return false;
    }
    return true;
}

// Eight float lanes (GCC vector extensions: one AVX register, two SSE ones, or
// plain scalars; every lane is its own IEEE float either way).
typedef float F8 __attribute__((vector_size(32)));
typedef int I8 __attribute__((vector_size(32)));
// These helpers never leave this file, so the vector calling convention's
// difference between AVX and earlier builds cannot matter.
#pragma GCC diagnostic ignored "-Wpsabi"
inline F8 load8(const float* p) {
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline I8 load8(const int* p) {
    I8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Correlation c[j] = sum_t a[t] T[t][j] and energy e[j] = sum_t wt[t] T2[t][j]
// of B groups of eight dense entries from j0 over d coordinates, the sums in
// registers.
template <int B>
__attribute__((always_inline)) inline void denseBlock(const float* T, const float* T2, int stride, int d, int j0,
                                                      const float* a, const float* wt, float* c, float* e) {
    F8 cs[B] = {}, es[B] = {};
    for (int t = 0; t < d; ++t) {
        const size_t row = static_cast<size_t>(t) * stride + j0;
        const F8 at = F8{} + a[t], wtt = F8{} + wt[t];
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) {
            cs[b] += at * load8(T + row + 8 * b);
            es[b] += wtt * load8(T2 + row + 8 * b);
        }
    }
    std::memcpy(c + j0, cs, sizeof cs);
    std::memcpy(e + j0, es, sizeof es);
}

// c and e above for every dense entry j < nd, thirty-two at a time, then
// eight; entries past nd (up to the next multiple of eight) get an infinite
// energy.
PLATFORM_VECTOR_CLONES void denseScores(const float* T, const float* T2, int stride, int d, int nd, const float* a,
                                        const float* wt, float* c, float* e) {
    int j0 = 0;
    for (; j0 + 32 <= nd; j0 += 32) denseBlock<4>(T, T2, stride, d, j0, a, wt, c, e);
    for (; j0 < nd; j0 += 8) denseBlock<1>(T, T2, stride, d, j0, a, wt, c, e);
    for (int j = nd; j < j0; ++j) e[j] = std::numeric_limits<float>::infinity();
}

constexpr int kLaneIndex[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// B groups of eight entries from j0 of crossScores below: their cross terms,
// and in lane k of m[q] / at[q] (group b goes to q = b mod 4) the first index
// holding the lowest D seen in that lane. The sums stay in registers.
template <int B>
__attribute__((always_inline)) inline void crossBlock(const float* T, int stride, int rows, int d, int j0,
                                                      const float* f, const float* c, const float* e, float* x, F8* m,
                                                      I8* at) {
    F8 xw[B] = {};
    const float* row = T + static_cast<size_t>(rows) * stride + j0;
    for (int t = 0; t < d; ++t, row += stride) {
        const F8 ft = F8{} + f[t];
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) xw[b] += ft * load8(row + 8 * b);
    }
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        const int j = j0 + 8 * b;
        std::memcpy(x + j, &xw[b], sizeof xw[b]);
        const I8 diff = reinterpret_cast<I8>(load8(c + j) - xw[b]);
        const F8 dk = load8(e + j) - 2.0f * reinterpret_cast<F8>(diff & 0x7fffffff);  // |diff|
        const int q = b & 3;
        const I8 lower = dk < m[q];  // the first of equal values stays
        m[q] = lower ? dk : m[q];
        at[q] = lower ? load8(kLaneIndex) + j : at[q];
    }
}

// Cross terms x[j] = sum_t f[t] T[rows + t][j] over d rows of the transposed
// book, then D[j] = e[j] - 2 |c[j] - x[j]|, for the entries j < nd (stride
// wide rows, a multiple of 8). Returns the first entry holding the lowest D,
// or -1 when no D is below infinity (padding entries have an infinite energy
// and never win); *lowest is that D. Sixty-four entries at a time keep eight
// independent sums in flight, then thirty-two, then eight; lane k of block q
// meets its entries in ascending order.
PLATFORM_VECTOR_CLONES int crossScores(const float* T, int stride, int rows, int d, int nd, const float* f,
                                       const float* c, const float* e, float* x, float* lowest) {
    constexpr int kBlocks = 4;
    F8 m[kBlocks];
    I8 at[kBlocks];
    for (int b = 0; b < kBlocks; ++b) {
        m[b] = F8{} + std::numeric_limits<float>::infinity();
        at[b] = I8{} - 1;
    }
    int j0 = 0;
    for (; j0 + 16 * kBlocks <= nd; j0 += 16 * kBlocks)
        crossBlock<2 * kBlocks>(T, stride, rows, d, j0, f, c, e, x, m, at);
    for (; j0 + 8 * kBlocks <= nd; j0 += 8 * kBlocks) crossBlock<kBlocks>(T, stride, rows, d, j0, f, c, e, x, m, at);
    for (; j0 < nd; j0 += 8) crossBlock<1>(T, stride, rows, d, j0, f, c, e, x, m, at);
    // Over the lanes in use: the lowest, then the first entry holding it (a
    // lane holds an entry exactly when its lowest is finite).
    const int used = nd < 8 * kBlocks ? (nd + 7) / 8 : kBlocks;
    F8 lows = m[0];
    for (int b = 1; b < used; ++b) lows = m[b] < lows ? m[b] : lows;
    float low = lows[0];
    for (int k = 1; k < 8; ++k) low = lows[k] < low ? lows[k] : low;
    *lowest = low;
    if (!(low < std::numeric_limits<float>::infinity())) return -1;
    I8 firsts = I8{} + std::numeric_limits<int>::max();
    for (int b = 0; b < used; ++b) firsts = m[b] == low && at[b] < firsts ? at[b] : firsts;
    int first = firsts[0];
    for (int k = 1; k < 8; ++k) first = firsts[k] < first ? firsts[k] : first;
    return first;
}

constexpr int kErrorBins = 64;

// The energy of one channel's coded bins in a block (x: S x m, sub-frame major).
double codedEnergy(const BlockLayout& b, const double* x) {
    double e = 0.0;
    for (int s = 0; s < b.subFrames; ++s)
        for (int k = 0; k < b.binsPerSub; ++k) e += x[s * b.transform + k] * x[s * b.transform + k];
    return e;
}

// cos(pi (k + 1/2) / bins) for every bin k, computed once per bin count.
const double* binCosines(int bins) {
    static TableCache<int, std::vector<double>> cache;
    return cache
        .get(bins,
             [&] {
                 std::vector<double> c(bins);
                 for (int k = 0; k < bins; ++k) c[k] = std::cos(kPi * (k + 0.5) / bins);
                 return c;
             })
        .data();
}

// The squared log distance between the reference envelope e0 (kErrorBins
// bins) and the envelope of the LPC polynomial a.
double logSpectralError(int p, const double* e0, const double* a) {
    double e1[kErrorBins];
    lpcEnvelope(p, a, kErrorBins, e1);
    double s = 0.0;
    for (int k = 0; k < kErrorBins; ++k) {
        double d = std::log(e1[k] / e0[k]);
        s += d * d;
    }
    return s;
}
}  // namespace

EncoderOptions EncoderOptions::forMode(int mode) {
    EncoderOptions o;
    switch (mode) {
    case 4:
        o.candidates = 2;
        o.closedLoopLsp = false;
        o.pulsePositions = 0;
        o.noiseCandidates[0] = 4;
        o.noiseCandidates[1] = 2;
        o.shiftBudget = o.powerBudget = 0;
        o.noiseGateDb = 0.0;
        o.pitchCandidates = 1;
        o.pitchGainSpread = 0;
        o.pitchRefine = 0;
        break;
    case 32:
        o.candidates = 8;
        o.trialStereo = true;
        o.trialPower = true;
        o.pulsePositions = 2;
        o.noiseCandidates[0] = 32;
        o.noiseCandidates[1] = 8;
        o.noiseBudget = 0;
        o.pitchCandidates = 3;
        break;
    default: break;  // 264 and 16: the defaults
    }
    return o;
}

void Encoder::reset(const Layout& l, const EncoderOptions& options) {
    layout_ = l;
    opt_ = options;
    for (int c = 0; c < kMaxChannels; ++c) {
        resetChannel(l, st_[c]);
        hist_[c].assign(3 * l.frameSize, 0.0);
        coeffs_[c].assign(l.frameSize, 0.0);
        coded_[c].assign(l.frameSize, 0.0);
        env_[c].assign(l.frameSize, 0.0);
    }
    prevType_ = curType_ = kLong;
    frame_ = 0;
    kept_.assign(2 * kMaxShapes + 2 * kMaxPitchVectors, 0);
    best_.fields.clear();
    best_.fields.reserve(2 * kMaxShapes + 2 * kMaxSubFrames * (kMaxBark + 10) + 4 * (kMaxLpc + 2) + 16);
    meanPower_.assign(kMaxFrame, 0.0);
    lpcEnv_.assign(kMaxFrame, 0.0);
    books_.clear();
    picks_.assign(kMaxShapes, Pick{});
    terms_.assign(kMaxChannels * kMaxFrame, 0.0);
    for (int bt = 0; bt < 3; ++bt) {
        const BlockLayout& lb = l.block[bt];
        allW0_[bt].assign(lb.shape0Bits, lb.shape0Bits + lb.shapes);
        allW1_[bt].assign(lb.shape1Bits, lb.shape1Bits + lb.shapes);
        allW0_[bt].insert(allW0_[bt].end(), lb.pitchShape0Bits, lb.pitchShape0Bits + lb.pitchVectors);
        allW1_[bt].insert(allW1_[bt].end(), lb.pitchShape1Bits, lb.pitchShape1Bits + lb.pitchVectors);
    }
    periodicEnv_.assign(kMaxFrame, 0.0);
    periodicRest_.assign(kMaxFrame, 0.0);
    periodicTarget_.assign(kMaxFrame, 0.0);
    threads_ = opt_.threads > 0 ? std::min(opt_.threads, 2) : std::thread::hardware_concurrency() >= 2 ? 2 : 1;
    if (threads_ < 2) release();
}

bool Encoder::shareSearch(int positions, const int* candidates) const {
    return threads_ >= 2 && positions * (candidates[0] + candidates[1]) >= opt_.shareFrom;
}

template <typename F>
void Encoder::forEachCodedField(TvqFrameIndex& idx, int bt, F f) const {
    const BlockLayout& b = layout_.block[bt];
    const int C = layout_.channels, S = b.subFrames;
    f(idx.shape, 2 * b.shapes);
    f(idx.fwShort, C * S * b.bark);
    f(idx.fwAr, C * S);
    f(idx.power, C * (b.subPowers + 1));
    for (int c = 0; c < 2; ++c) f(idx.lsp[c], 2 + layout_.lpcOrder);
    if (b.highBands > 0)
        for (int c = 0; c < C; ++c) f(idx.pb[c], S * b.highBands);
    if (b.pitchVectors > 0) {
        f(idx.pitchCodebook, 2 * b.pitchVectors);
        f(idx.pitchIndex, C);
        f(idx.pitchGain, C);
    }
}

void Encoder::keepTrial(TvqFrameIndex& idx, int bt, bool ms, const ChannelState* st) {
    best_.held = true;
    best_.ms = ms;
    best_.powerOffset = powerOffset_;
    best_.barkShift = barkShift_;
    best_.set = lastSet_;
    best_.pitchIndex = idx.pitchIndex[0];
    best_.pitchGain = idx.pitchGain[0];
    best_.fields.clear();
    forEachCodedField(idx, bt, [&](const int32* p, int n) { best_.fields.insert(best_.fields.end(), p, p + n); });
    for (int c = 0; c < layout_.channels; ++c) best_.st[c] = st[c];
}

void Encoder::restoreTrial(TvqFrameIndex& idx, int bt) {
    std::size_t at = 0;
    forEachCodedField(idx, bt, [&](int32* p, int n) {
        std::copy(best_.fields.begin() + static_cast<std::ptrdiff_t>(at),
                  best_.fields.begin() + static_cast<std::ptrdiff_t>(at + n), p);
        at += static_cast<std::size_t>(n);
    });
    for (int c = 0; c < layout_.channels; ++c) st_[c] = best_.st[c];
}

int Encoder::detectNextType() const {
    const int N = layout_.frameSize, G = N / 16;
    const double floorEnergy = G * 100.0;
    double worst = 0.0;
    for (int c = 0; c < layout_.channels; ++c) {
        const double* h = hist_[c].data();
        double e[41];
        for (int i = 16; i <= 40; ++i) {
            double s = 0.0;
            for (int n = i * G; n < (i + 1) * G; ++n) {
                double d = h[n] - h[n - 1];
                s += d * d;
            }
            e[i] = s;
        }
        for (int i = 24; i <= 40; ++i) {
            double mean = 0.0;
            for (int j = i - 8; j < i; ++j) mean += e[j];
            mean /= 8.0;
            double ratio = e[i] / (mean + floorEnergy);
            if (ratio > worst) worst = ratio;
        }
    }
    // With a periodic component, which only long and medium blocks carry,
    // longer blocks pay more often.
    const bool periodic = layout_.block[kLong].pitchVectors > 0 && opt_.pitchCandidates > 0;
    const double shortRatio = periodic ? opt_.periodicShortRatio : opt_.shortRatio;
    const double mediumRatio = periodic ? opt_.periodicMediumRatio : opt_.mediumRatio;
    return worst >= shortRatio ? kShort : worst >= mediumRatio ? kMedium : kLong;
}

void Encoder::encode(const float* in, TvqFrameIndex& idx) {
    const int N = layout_.frameSize, C = layout_.channels;
    if (N == 0) return;
    for (int c = 0; c < C; ++c) {
        double* h = hist_[c].data();
        std::memmove(h, h + N, sizeof(double) * 2 * N);
        for (int i = 0; i < N; ++i) h[2 * N + i] = in[c * N + i];
    }
    const int next = opt_.blockSwitching ? detectNextType() : kLong;
    const int bt = curType_;
    const int wtype = windowTypeFor(prevType_, bt, next);
    for (int c = 0; c < C; ++c) analyseBlock(N, wtype, hist_[c].data(), coeffs_[c].data());

    idx.windowType = wtype;
    idx.blockType = bt;
    for (int c = 0; c < 2; ++c) {
        std::memset(idx.segmentSwitch[c], 0, sizeof(int32) * 64);
        std::memset(idx.bandFlag[c], 0, sizeof(int32) * 64);
        std::memset(idx.intensity[c], 0, sizeof(int32) * 64);
        idx.pitchIndex[c] = idx.pitchGain[c] = 0;
    }

    bool ms = false;
    double plainErr = -1.0;  // coded error of the chosen stereo mode at power offset 0, once known
    best_.held = false;
    if (C == 2) {
        if (opt_.trialStereo) {
            ChannelState trial[2] = {st_[0], st_[1]};
            double eLR = encodeChannels(idx, bt, false, trial);
            keepTrial(idx, bt, false, trial);
            trial[0] = st_[0];
            trial[1] = st_[1];
            double eMS = encodeChannels(idx, bt, true, trial);
            ms = eMS < eLR;
            if (ms) keepTrial(idx, bt, true, trial);
            plainErr = ms ? eMS : eLR;
        } else {
            const BlockLayout& b = layout_.block[bt];
            double sumLR = 0.0, sumMS = 0.0;
            for (int s = 0; s < b.subFrames; ++s) {
                const int bands = b.bark > 0 ? b.bark : 1;
                for (int band = 0; band < bands; ++band) {
                    int k0 = b.bark > 0 ? b.barkEdges[band] : 0;
                    int k1 = b.bark > 0 ? b.barkEdges[band + 1] : b.binsPerSub;
                    double el = 0, er = 0, em = 0, es = 0;
                    for (int k = k0; k < k1; ++k) {
                        double l = coeffs_[0][s * b.transform + k], r = coeffs_[1][s * b.transform + k];
                        el += l * l;
                        er += r * r;
                        em += 0.25 * (l + r) * (l + r);
                        es += 0.25 * (l - r) * (l - r);
                    }
                    const double n = k1 - k0;
                    sumLR += n * std::log2((el / n + 1.0) * (er / n + 1.0));
                    sumMS += n * std::log2((em / n + 1.0) * (es / n + 1.0));
                }
            }
            ms = sumMS < sumLR;
        }
    }
    // The envelope's scale judged by the real coded error: the neighbouring
    // power indexes and the bark levels chosen for targets moved up or down,
    // where the encoder has the time. Lowering the bark levels suits frames
    // the shapes code coarsely (noise-like, at low rates), raising them some
    // voiced ones.
    struct Scale {
        int power;
        double bark;
    } scales[5] = {{0, 0.0}};
    int nScales = 1;
    if (opt_.trialPower || (opt_.powerBudget > 0 && withinBudget(opt_.powerBudget))) {
        scales[nScales++] = {-1, 0.0};
        scales[nScales++] = {1, 0.0};
    }
    if (layout_.block[bt].bark > 0 && opt_.shiftBudget > 0 && withinBudget(opt_.shiftBudget))
        for (double shift : {opt_.barkDown, opt_.barkUp})
            if (shift != 0.0) scales[nScales++] = {0, shift};
    powerOffset_ = 0;
    barkShift_ = 0.0;
    if (nScales > 1) {
        double bestErr = 1e300;
        Scale bestScale = scales[0];
        for (int i = 0; i < nScales; ++i) {
            ChannelState trial[kMaxChannels];
            for (int c = 0; c < C; ++c) trial[c] = st_[c];
            powerOffset_ = scales[i].power;
            barkShift_ = scales[i].bark;
            // Outside quality mode the other scales keep the codebook set and
            // the periodic component the frame chose first: trying them all
            // again would cost more than it gains.
            shapeSet_ = i > 0 && !opt_.trialPower ? best_.set : -1;
            pitchKept_ = i > 0 && !opt_.trialPower ? best_.pitchIndex : -1;
            gainKept_ = best_.pitchGain;
            const bool known = i == 0 && plainErr >= 0.0;
            const double e = known ? plainErr : encodeChannels(idx, bt, ms, trial);
            if (e < bestErr) {
                bestErr = e;
                bestScale = scales[i];
                if (!known) keepTrial(idx, bt, ms, trial);
            }
        }
        powerOffset_ = bestScale.power;
        barkShift_ = bestScale.bark;
        shapeSet_ = -1;
        pitchKept_ = -1;
    }
    // The winning trial is what coding the frame again would give.
    if (best_.held && best_.ms == ms && best_.powerOffset == powerOffset_ && best_.barkShift == barkShift_)
        restoreTrial(idx, bt);
    else
        encodeChannels(idx, bt, ms, st_);
    powerOffset_ = 0;
    barkShift_ = 0.0;
    prevType_ = bt;
    curType_ = next;
    ++frame_;
}

double Encoder::encodeChannels(TvqFrameIndex& idx, int bt, bool ms, ChannelState* st) {
    const int N = layout_.frameSize, C = layout_.channels;
    if (ms) {
        for (int i = 0; i < N; ++i) {
            coded_[0][i] = 0.5 * (coeffs_[0][i] + coeffs_[1][i]);
            coded_[1][i] = 0.5 * (coeffs_[0][i] - coeffs_[1][i]);
        }
    } else {
        for (int c = 0; c < C; ++c) coded_[c] = coeffs_[c];
    }
    for (int c = 0; c < C; ++c) {
        chooseEnvelope(idx, bt, c, coded_[c].data(), st[c]);
        chooseHighBand(idx, bt, c, coded_[c].data());
    }
    idx.lsp[0][1] = ms ? 1 : 0;
    idx.lsp[1][1] = 0;
    double* X[kMaxChannels] = {coded_[0].data(), coded_[1].data()};
    double* E[kMaxChannels] = {env_[0].data(), env_[1].data()};
    const double err =
        layout_.block[bt].pitchVectors > 0 ? codePeriodic(idx, bt, X, E) : codeShapes(idx, bt, false, X, E);
    return ms ? 2.0 * err : err;
}

double Encoder::searchSet(TvqFrameIndex& idx, int bt, int set, bool withPitch, const SearchPlan& plan, double* const* X,
                          double* const* E) {
    if (!withPitch) return searchShapes(idx, bt, set, plan, X, E);
    // The block's vectors and the periodic component's as one plain interleave.
    const BlockLayout& b = layout_.block[bt];
    const int V = b.shapes, n = b.pitchVectors;
    const VectorGroup g{V + n,
                        layout_.channels * layout_.codedBins,
                        allW0_[bt].data(),
                        allW1_[bt].data(),
                        books_.of(layout_, bt, set, true),
                        nullptr};
    int32 out0[kMaxShapes + kMaxPitchVectors], out1[kMaxShapes + kMaxPitchVectors];
    const double err = searchGroup(g, bt, plan, X, E, out0, out1);
    std::copy(out0, out0 + V, idx.shape);
    std::copy(out1, out1 + V, idx.shape + V);
    std::copy(out0 + V, out0 + V + n, idx.pitchCodebook);
    std::copy(out1 + V, out1 + V + n, idx.pitchCodebook + n);
    return err;
}

double Encoder::codeShapes(TvqFrameIndex& idx, int bt, bool withPitch, double* const* X, double* const* E) {
    const int C = layout_.channels;
    const SearchPlan plain{{opt_.candidates, opt_.candidates}, opt_.pulsePositions};
    const NoiseTrial noiseTrial = tryNoiseSet(bt);
    // Where the noise set is tried only on poor frames, with the first set's
    // candidate counts: its own would cost a quarter more time for a third
    // more gain.
    const SearchPlan noise = noiseTrial == kNoiseWhenPoor
                                 ? plain
                                 : SearchPlan{{opt_.noiseCandidates[0], opt_.noiseCandidates[1]}, opt_.pulsePositions};
    if (noiseTrial != kNoiseNever && shapeSet_ == 1) {
        const double noiseErr = searchSet(idx, bt, 1, withPitch, noise, X, E);
        idx.lsp[C - 1][1] = 1;
        lastSet_ = 1;
        return noiseErr;
    }
    double err = searchSet(idx, bt, 0, withPitch, plain, X, E);
    idx.lsp[C - 1][1] = 0;
    lastSet_ = 0;
    bool tryNoise = noiseTrial == kNoiseAlways && shapeSet_ < 0;
    if (noiseTrial == kNoiseWhenPoor && shapeSet_ < 0) {
        double energy = 0.0;
        for (int c = 0; c < C; ++c) energy += codedEnergy(layout_.block[bt], X[c]);
        tryNoise = err * std::pow(10.0, opt_.noiseGateDb / 10.0) > energy;
    }
    if (tryNoise) {
        // The noise set as well; the lower coded error wins the frame.
        const int V = layout_.block[bt].shapes, n = layout_.block[bt].pitchVectors;
        std::copy(idx.shape, idx.shape + 2 * V, kept_.begin());
        std::copy(idx.pitchCodebook, idx.pitchCodebook + 2 * n, kept_.begin() + 2 * V);
        const double noiseErr = searchSet(idx, bt, 1, withPitch, noise, X, E);
        if (noiseErr < err) {
            err = noiseErr;
            idx.lsp[C - 1][1] = 1;
            lastSet_ = 1;
        } else {
            std::copy(kept_.begin(), kept_.begin() + 2 * V, idx.shape);
            std::copy(kept_.begin() + 2 * V, kept_.begin() + 2 * V + 2 * n, idx.pitchCodebook);
        }
    }
    return err;
}

int Encoder::pickFundamentals(int bt, const double* X, int* best, int most) const {
    const BlockLayout& b = layout_.block[bt];
    const int K = layout_.codedBins, top = (1 << layout_.pitchIndexBits) - 1;
    double total = 0.0;
    for (int s = 0; s < b.subFrames; ++s)
        for (int k = 0; k < b.binsPerSub; ++k) total += X[s * b.transform + k] * X[s * b.transform + k];
    if (!(total > 0.0)) return 0;
    const double mean = total / K;
    double scores[kMaxCandidates];
    int count = 0;
    int bins[kMaxCombBins];
    for (int q = 1; q <= top; ++q) {
        const int n = combBins(layout_, bt, q, bins);
        double e = 0.0;
        for (int i = 0; i < n; ++i) e += X[bins[i]] * X[bins[i]];
        const double score = e - opt_.pitchPenalty * n * mean;
        if (!(score > 0.0)) continue;
        int at = count;
        while (at > 0 && scores[at - 1] < score) --at;
        if (at >= most) continue;
        if (count < most) ++count;
        for (int i = count - 1; i > at; --i) {
            scores[i] = scores[i - 1];
            best[i] = best[i - 1];
        }
        scores[at] = score;
        best[at] = q;
    }
    return count;
}

double Encoder::codePeriodic(TvqFrameIndex& idx, int bt, double* const* X, double* const* E) {
    const BlockLayout& b = layout_.block[bt];
    const int V = b.shapes, n = b.pitchVectors, N = layout_.frameSize;
    const int topGain = (1 << layout_.pitchGainBits) - 1;
    std::vector<int32>& keep = periodicKept_;
    keep.clear();
    double best = std::numeric_limits<double>::infinity();
    int bestSet = 0;
    auto save = [&] {
        keep.assign(idx.shape, idx.shape + 2 * V);
        keep.insert(keep.end(), idx.pitchCodebook, idx.pitchCodebook + 2 * n);
        keep.push_back(idx.pitchIndex[0]);
        keep.push_back(idx.pitchGain[0]);
        keep.push_back(idx.lsp[0][1]);
        bestSet = lastSet_;
    };
    // Without the component (its vectors then join the others), unless an
    // earlier trial of the frame chose one.
    if (pitchKept_ <= 0) {
        idx.pitchIndex[0] = idx.pitchGain[0] = 0;
        best = codeShapes(idx, bt, true, X, E);
        save();
        if (pitchKept_ == 0) return best;
    }
    int fundamentals[kMaxCandidates] = {pitchKept_};
    const int tries =
        pitchKept_ > 0 ? 1 : pickFundamentals(bt, X[0], fundamentals, std::min(opt_.pitchCandidates, kMaxCandidates));
    double* envG = periodicEnv_.data();
    double* rest = periodicRest_.data();
    double* target = periodicTarget_.data();
    double* const envGs[kMaxChannels] = {envG, envG};
    double* const rests[kMaxChannels] = {rest, rest};
    double* const targets[kMaxChannels] = {target, target};
    const SearchPlan plan{{opt_.noiseCandidates[0], opt_.noiseCandidates[1]}, opt_.pulsePositions};
    // The frame with the component at fundamental q and gain g: the
    // component is searched, the other vectors code what it leaves, and with
    // refine passes the component is searched again on what those leave.
    // Returns the lowest coded error of the passes (infinite without a comb).
    auto tryComb = [&](int q, int g, int passes) {
        int bins[kMaxCombBins];
        const int count = combBins(layout_, bt, q, bins);
        double lowest = std::numeric_limits<double>::infinity();
        if (count < n) return lowest;
        const Codebook* books[2 * kMaxPitchVectors];
        combBooks(b, count, books);
        const VectorGroup comb{n, count, b.pitchShape0Bits, b.pitchShape1Bits, books, bins};
        const double gain = pitchGainValue(g);
        for (int k = 0; k < layout_.codedBins; ++k) envG[k] = gain * E[0][k];  // S x K_s values
        idx.pitchIndex[0] = q;
        idx.pitchGain[0] = g;
        searchGroup(comb, bt, plan, X, envGs, idx.pitchCodebook, idx.pitchCodebook + n);
        for (int pass = 0; pass <= passes; ++pass) {
            if (pass > 0) {
                const VectorGroup others{
                    V, layout_.codedBins, b.shape0Bits, b.shape1Bits, books_.of(layout_, bt, lastSet_), nullptr};
                std::fill(rest, rest + N, 0.0);
                applyVectors(layout_, b, others, idx.shape, idx.shape + V, 1.0, E, rests, true);
                for (int k = 0; k < N; ++k) target[k] = X[0][k] - rest[k];
                searchGroup(comb, bt, plan, targets, envGs, idx.pitchCodebook, idx.pitchCodebook + n);
            }
            std::fill(rest, rest + N, 0.0);
            applyVectors(layout_, b, comb, idx.pitchCodebook, idx.pitchCodebook + n, gain, E, rests, true);
            for (int k = 0; k < N; ++k) target[k] = X[0][k] - rest[k];
            const double err = codeShapes(idx, bt, false, targets, E);
            lowest = std::min(lowest, err);
            if (err < best) {
                best = err;
                save();
            }
        }
        return lowest;
    };
    if (pitchKept_ > 0) {
        tryComb(pitchKept_, gainKept_, opt_.pitchRefine);
    } else {
        // The likeliest fundamentals at the gain index nearest to the comb's
        // flattened RMS over pitchScale, then the best one's neighbouring
        // gains, then its refinement.
        int bestQ = 0, bestG = 0;
        double bestOn = std::numeric_limits<double>::infinity();
        auto consider = [&](int q, int g) {
            const double e = tryComb(q, g, 0);
            if (e < bestOn) {
                bestOn = e;
                bestQ = q;
                bestG = g;
            }
        };
        for (int i = 0; i < tries; ++i) {
            const int q = fundamentals[i];
            int bins[kMaxCombBins];
            const int count = combBins(layout_, bt, q, bins);
            double sum = 0.0;
            for (int j = 0; j < count; ++j) {
                const double e = E[0][bins[j] / b.transform * b.binsPerSub + bins[j] % b.transform];
                const double x = e > 0.0 ? X[0][bins[j]] / e : 0.0;
                sum += x * x;
            }
            const double rms = count > 0 ? std::sqrt(sum / count) : 0.0;
            consider(q, rms > 0.0 ? clampInt(std::lround(2.0 * std::log2(rms / opt_.pitchScale)), 0, topGain) : 0);
        }
        if (bestQ > 0) {
            const int q = bestQ, g0 = bestG;
            for (int g = std::max(0, g0 - opt_.pitchGainSpread); g <= std::min(topGain, g0 + opt_.pitchGainSpread); ++g)
                if (g != g0) consider(q, g);
            if (opt_.pitchRefine > 0) tryComb(bestQ, bestG, opt_.pitchRefine);
        }
    }
    if (keep.empty()) {  // nothing was coded (no comb, or a NaN error): without the component
        pitchKept_ = 0;
        const double off = codePeriodic(idx, bt, X, E);
        pitchKept_ = -1;
        return off;
    }
    std::copy(keep.begin(), keep.begin() + 2 * V, idx.shape);
    std::copy(keep.begin() + 2 * V, keep.begin() + 2 * V + 2 * n, idx.pitchCodebook);
    idx.pitchIndex[0] = keep[2 * V + 2 * n];
    idx.pitchGain[0] = keep[2 * V + 2 * n + 1];
    idx.lsp[0][1] = keep[2 * V + 2 * n + 2];
    lastSet_ = bestSet;
    return best;
}

bool Encoder::withinBudget(long positionsPerSecond) const {
    const long positions = static_cast<long>(layout_.channels) * layout_.codedBins;
    return positionsPerSecond <= 0 ||
           positions * layout_.row->sampleRate <= positionsPerSecond * static_cast<long>(layout_.frameSize);
}

Encoder::NoiseTrial Encoder::tryNoiseSet(int bt) const {
    if (layout_.revision < 2 || opt_.noiseCandidates[0] <= 0 || opt_.noiseCandidates[1] <= 0) return kNoiseNever;
    // Only long vectors: at 10 or more coordinates the pulses of the first set
    // leave noise poorly coded, while shorter vectors code it well enough.
    if (layout_.channels * layout_.codedBins < kNoiseSetMinDim * layout_.block[bt].shapes) return kNoiseNever;
    // Trying the noise set makes the encoder about three times slower: on
    // every frame only where the encoder has that time to spare, elsewhere
    // only on the frames the first set codes poorly.
    if (withinBudget(opt_.noiseBudget)) return kNoiseAlways;
    return opt_.noiseGateDb > 0.0 ? kNoiseWhenPoor : kNoiseNever;
}

void Encoder::chooseEnvelope(TvqFrameIndex& idx, int bt, int c, const double* X, ChannelState& st) {
    const BlockLayout& b = layout_.block[bt];
    const int p = layout_.lpcOrder, S = b.subFrames, m = b.transform, Ks = b.binsPerSub, B = b.bark;
    const bool refresh = frame_ % 16 == 0;
    int32* lspIdx = idx.lsp[c];
    int32* pw = idx.power + (b.subPowers + 1) * c;
    int32* fq = idx.fwShort + c * S * B;
    int32* ar = idx.fwAr + c * S;

    if (!(codedEnergy(b, X) > 1e-12)) {
        lspIdx[0] = 0;
        for (int i = 0; i < p; ++i) lspIdx[2 + i] = 5;
        for (int i = 0; i <= b.subPowers; ++i) pw[i] = 0;
        for (int i = 0; i < S * B; ++i) fq[i] = 1;
        for (int s = 0; s < S; ++s) ar[s] = 0;
        decodeEnvelope(layout_, bt, idx, c, st, env_[c].data());
        return;
    }

    // LPC fit of the mean power spectrum.
    double* P = meanPower_.data();
    double mean = 0.0;
    for (int k = 0; k < Ks; ++k) {
        double v = 0.0;
        for (int s = 0; s < S; ++s) v += X[s * m + k] * X[s * m + k];
        P[k] = v / S;
        mean += P[k];
    }
    mean /= Ks;
    double r[kMaxLpc + 1] = {};
    const double* binCos = binCosines(Ks);
    for (int k = 0; k < Ks; ++k) {
        const double pk = P[k] + 1e-4 * mean;  // a -40 dB floor: deep valleys stay in the envelope
        const double c1 = binCos[k];
        double cPrev = 1.0, cCur = c1;
        r[0] += pk;
        for (int t = 1; t <= p; ++t) {
            r[t] += pk * cCur;
            double cNext = 2.0 * c1 * cCur - cPrev;
            cPrev = cCur;
            cCur = cNext;
        }
    }
    for (int t = 1; t <= p; ++t) {
        double x = 2.0 * kPi * 0.002 * t;
        r[t] *= std::exp(-0.5 * x * x);
    }
    r[0] *= 1.0001;
    double a[kMaxLpc + 1], target[kMaxLpc];
    bool fitted = levinson(p, r, a) && lpcToLsp(p, a, target);
    if (!fitted) {
        for (int i = 0; i < p; ++i) target[i] = st.lsp[i];
        lspToLpc(p, target, a);
    }

    // LSP quantisation: intra (chained gaps) and inter (prediction).
    const double gbar = kPi / (p + 1);
    int32 qIntra[kMaxLpc], qInter[kMaxLpc];
    double wIntra[kMaxLpc], wInter[kMaxLpc];
    double prevW = 0.0;
    for (int i = 0; i < p; ++i) {
        double gap = target[i] - prevW;
        if (gap < 1e-6) gap = 1e-6;
        int q = clampInt(std::lround((std::log2(gap / gbar) + 3.25) / 0.65), 0, 7);
        qIntra[i] = q;
        prevW += gbar * std::exp2(-3.25 + 0.65 * q);
    }
    for (int i = 0; i < p; ++i) {
        double mu = (i + 1) * gbar;
        double pred = mu + 0.7 * (st.lsp[i] - mu);
        qInter[i] = clampInt(std::lround((target[i] - pred) / (0.16 * gbar) + 3.5), 0, 7);
    }
    decodeLsp(p, 0, qIntra, st.lsp, wIntra);
    decodeLsp(p, 1, qInter, st.lsp, wInter);
    bool inter = false;
    double aIntra[kMaxLpc + 1], aInter[kMaxLpc + 1];
    bool lpcKnown = false;  // aIntra and aInter hold the two candidates' polynomials
    if (!refresh) {
        if (opt_.closedLoopLsp) {
            double e0[kErrorBins];
            lpcEnvelope(p, a, kErrorBins, e0);
            lspToLpc(p, wIntra, aIntra);
            lspToLpc(p, wInter, aInter);
            lpcKnown = true;
            inter = logSpectralError(p, e0, aInter) < logSpectralError(p, e0, aIntra);
        } else {
            double e0 = 0.0, e1 = 0.0;
            for (int i = 0; i < p; ++i) {
                e0 += (wIntra[i] - target[i]) * (wIntra[i] - target[i]);
                e1 += (wInter[i] - target[i]) * (wInter[i] - target[i]);
            }
            inter = e1 < e0;
        }
    }
    lspIdx[0] = inter ? 1 : 0;
    for (int i = 0; i < p; ++i) lspIdx[2 + i] = inter ? qInter[i] : qIntra[i];
    double aq[kMaxLpc + 1];
    if (lpcKnown)
        std::copy(inter ? aInter : aIntra, (inter ? aInter : aIntra) + p + 1, aq);
    else
        lspToLpc(p, inter ? wInter : wIntra, aq);
    double* elpc = lpcEnv_.data();
    lpcEnvelope(p, aq, Ks, elpc);

    // Power: the loudest sub-frame, then sub-powers below it.
    double g[kMaxSubFrames], gmax = 0.0;
    for (int s = 0; s < S; ++s) {
        double v = 0.0;
        for (int k = 0; k < Ks; ++k) {
            double x = X[s * m + k] / elpc[k];
            v += x * x;
        }
        g[s] = std::sqrt(v / Ks);
        gmax = std::max(gmax, g[s]);
    }
    const int q0 = clampInt(std::lround(8.0 * std::log2(gmax) + 64.0) + powerOffset_, 1, 255);
    pw[0] = q0;
    const double gq = powerValue(q0);
    double gs[kMaxSubFrames];
    for (int s = 0; s < S; ++s) {
        if (b.subPowers) {
            int qs = g[s] > 0.0 ? clampInt(std::lround(2.0 * std::log2(gq / g[s])), 0, 15) : 15;
            pw[1 + s] = qs;
            gs[s] = gq * subPowerFactor(qs);
        } else {
            gs[s] = gq;
        }
    }

    // Bark-band correction, following the decoder's history rule.
    double hist[kMaxBark];
    int histType = st.barkType;
    for (int i = 0; i < kMaxBark; ++i) hist[i] = st.bark[i];
    for (int s = 0; s < S && B > 0; ++s) {
        const bool have = histType == bt;
        double tv[kMaxBark];
        for (int band = 0; band < B; ++band) {
            double v = 0.0;
            const int k0 = b.barkEdges[band], k1 = b.barkEdges[band + 1];
            for (int k = k0; k < k1; ++k) {
                double x = X[s * m + k] / (gs[s] * elpc[k]);
                v += x * x;
            }
            v /= (k1 - k0);
            tv[band] = v > 1e-30 ? 0.5 * std::log2(v) + barkShift_ : -50.0;
        }
        int32 qa[kMaxBark], qn[kMaxBark];
        double errA = 0.0, errN = 0.0;
        for (int band = 0; band < B; ++band) {
            const double h = have ? hist[band] : 0.0;
            qn[band] = clampInt(std::lround(tv[band] / 0.42 + 1.5), 0, 3);
            qa[band] = clampInt(std::lround((tv[band] - 0.5 * h) / 0.42 + 1.5), 0, 3);
            double dn = barkValue(qn[band], h, 0) - tv[band], da = barkValue(qa[band], h, 1) - tv[band];
            errN += dn * dn;
            errA += da * da;
        }
        const int useAr = have && !(refresh && s == 0) && errA < errN ? 1 : 0;
        ar[s] = useAr;
        for (int band = 0; band < B; ++band) {
            const int q = useAr ? qa[band] : qn[band];
            fq[s * B + band] = q;
            hist[band] = barkValue(q, have ? hist[band] : 0.0, useAr);
        }
        histType = bt;
    }
    if (B == 0)
        for (int s = 0; s < S; ++s) ar[s] = 0;
    decodeEnvelope(layout_, bt, idx, c, st, env_[c].data(), elpc, true);
}

void Encoder::chooseHighBand(TvqFrameIndex& idx, int bt, int c, const double* X) const {
    const BlockLayout& b = layout_.block[bt];
    if (b.highBands <= 0) return;
    const int m = b.transform, top = (1 << b.highBits) - 1;
    const double step = highBandStep(b.highBits), offset = opt_.highBandDb / (20.0 * std::log10(2.0));
    for (int s = 0; s < b.subFrames; ++s) {
        const double ref = highBandReference(b, env_[c].data(), s);
        for (int band = 0; band < b.highBands; ++band) {
            int k0, k1;
            highBandRange(b, band, &k0, &k1);
            double e = 0.0;
            for (int k = k0; k < k1; ++k) e += X[s * m + k] * X[s * m + k];
            const double rms = std::sqrt(e / (k1 - k0));
            // The nearest level on the log scale; below half a step under the
            // lowest one nothing is filled.
            int q = 0;
            if (ref > 0.0 && rms > 0.0)
                q = clampInt(std::lround((std::log2(rms / ref) + offset - 8.0 / 3.0) / step) + top, 0, top);
            idx.pb[c][s * b.highBands + band] = q;
        }
    }
}

// What one shape search shares between its vectors.
struct Encoder::ShapeJob {
    const BlockLayout* block;
    const VectorGroup* group;      // the vectors searched
    const Codebook* const* books;  // two per vector
    double* const* X;
    double* const* env;
    int candidates[2], pulsePositions;
    // The squared error of each coordinate with the chosen pair, vector by
    // vector (vector v's d values from vectorStart(M, V, v)), so that the
    // two threads seldom write to the same cache line.
    double* terms;
};

// A second thread for the shape search. It waits for a search, takes vectors
// from the same counter as the calling thread until none is left, and waits
// again; it lives until the encoder is released. Which thread searches which
// vector changes nothing: every vector's search reads only shared inputs and
// writes only its own pick.
class Encoder::SearchThread {
public:
    SearchThread() : thread_([this] { serve(); }) {}
    ~SearchThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // Runs body(v) for every v < count on this thread and the helper; returns
    // when every call has returned.
    template <typename F>
    void forEach(int count, const F& body) {
        count_ = count;
        body_ = [](const void* f, int v) { (*static_cast<const F*>(f))(v); };
        bodyArg_ = &body;
        next_.store(0, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_ = true;
        }
        wake_.notify_one();
        take();
        std::unique_lock<std::mutex> lock(mutex_);
        if (posted_)
            posted_ = false;  // the helper never got to it: nothing of it runs
        else
            done_.wait(lock, [this] { return !running_; });
    }

private:
    void take() {
        // A few neighbouring vectors at a time: their picks and errors lie
        // side by side.
        constexpr int kTake = 4;
        for (int v0; (v0 = next_.fetch_add(kTake, std::memory_order_relaxed)) < count_;)
            for (int v = v0; v < std::min(v0 + kTake, count_); ++v) body_(bodyArg_, v);
    }
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return posted_ || quit_; });
            if (quit_) return;
            posted_ = false;
            running_ = true;
            lock.unlock();
            take();
            lock.lock();
            running_ = false;
            done_.notify_one();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool posted_ = false, running_ = false, quit_ = false;
    int count_ = 0;
    std::atomic<int> next_{0};
    void (*body_)(const void*, int) = nullptr;
    const void* bodyArg_ = nullptr;
    std::thread thread_;  // last: started once the members above exist
};

Encoder::Encoder() = default;
Encoder::~Encoder() = default;

void Encoder::release() { helper_.reset(); }

double Encoder::searchShapes(TvqFrameIndex& idx, int bt, int set, const SearchPlan& plan, double* const* X,
                             double* const* env) {
    const BlockLayout& b = layout_.block[bt];
    const VectorGroup g{b.shapes,     layout_.channels * layout_.codedBins, b.shape0Bits,
                        b.shape1Bits, books_.of(layout_, bt, set),          nullptr};
    return searchGroup(g, bt, plan, X, env, idx.shape, idx.shape + b.shapes);
}

double Encoder::searchGroup(const VectorGroup& g, int bt, const SearchPlan& plan, double* const* X, double* const* env,
                            int32* out0, int32* out1) {
    const BlockLayout& b = layout_.block[bt];
    const int V = g.count, M = g.positions;
    const ShapeJob job{&b,
                       &g,
                       g.books,
                       X,
                       env,
                       {std::min(kMaxCandidates, std::max(1, plan.candidates[0])),
                        std::min(kMaxCandidates, std::max(1, plan.candidates[1]))},
                       std::min(kMaxPulsePositions, std::max(0, plan.pulsePositions)),
                       terms_.data()};
    auto one = [&](int v) { picks_[v] = searchVector(job, v); };
    if (shareSearch(M, job.candidates) && !helper_) {
        try {
            helper_ = std::make_unique<SearchThread>();
        } catch (...) {
            threads_ = 1;  // no thread to be had (a host's limit): the calling thread does it all
        }
    }
    if (helper_ && shareSearch(M, job.candidates)) {
        helper_->forEach(V, one);
    } else {
        for (int v = 0; v < V; ++v) one(v);
    }
    // The indexes, and the coded error summed vector by vector in order.
    double err = 0.0;
    for (int v = 0; v < V; ++v) {
        const int wbits[2] = {g.w0[v], g.w1[v]};
        const Pick& pick = picks_[v];
        int32* out[2] = {out0, out1};
        for (int bk = 0; bk < 2; ++bk) out[bk][v] = (pick.sign[bk] < 0 ? (1 << (wbits[bk] - 1)) : 0) | pick.j[bk];
        const int d = vectorDim(M, V, v);
        const double* terms = terms_.data() + vectorStart(M, V, v);
        for (int t = 0; t < d; ++t) err += terms[t];
    }
    return err;
}

Encoder::Pick Encoder::searchVector(const ShapeJob& job, int v) const {
    const BlockLayout& b = *job.block;
    const int S = b.subFrames, m = b.transform, Ks = b.binsPerSub;
    const int C = layout_.channels, V = job.group->count, M = job.group->positions;
    const int candidates0 = job.candidates[0], candidates1 = job.candidates[1];
    const int pulsePositions = job.pulsePositions;
    double* const* X = job.X;
    double* const* env = job.env;
    const double wexp = 2.0 * opt_.gamma;
    double x[64], w[64], Ev[64], Xv[64], r[64];
    float cd[2][256], ed[2][256];  // correlation and energy of every dense entry
    const int d = vectorDim(M, V, v);
    for (int t = 0; t < d; ++t) {
        Place pl{0, 0, 0};
        if (job.group->bins) {
            pl.sub = job.group->bins[v + t * V] / m;
            pl.bin = job.group->bins[v + t * V] % m;
        } else
            pl = shapePlace(layout_.revision, C, S, V, v, t);
        const int c = pl.channel, k = pl.bin, s = pl.sub;
        Xv[t] = X[c][s * m + k];
        Ev[t] = env[c][s * Ks + k];
        if (Ev[t] > 0.0) {
            x[t] = Xv[t] / Ev[t];
            w[t] = wexp == 2.0 ? Ev[t] * Ev[t] : std::pow(Ev[t], wexp);
        } else {
            x[t] = 0.0;
            w[t] = 0.0;
        }
    }
    const Codebook* const* book = job.books + 2 * v;
    // Stage 1: the best few entries of each book on their own, scored by
    // 2|c| - e. For pulse entries only the nearest level per position
    // can be among the best.
    struct Candidate {
        double s, c, e;  // score, correlation, energy
        int j;
    } top[2][kMaxCandidates];
    bool unordered[2] = {false, false};  // a NaN score is held: places are found by a plain scan
    // The two best single pulses of each book on the target (error term,
    // entry, position, sign): a pulse of the other book leaves every other
    // position's target as it is.
    struct Lone {
        double D;
        int j, pos, sign;
    } lone[2][2];
    int topCount[2] = {0, 0};
    for (int bk = 0; bk < 2; ++bk) {
        const Codebook& cb = *book[bk];
        int& n = topCount[bk];
        const int candidates = bk ? candidates1 : candidates0;
        // The list stays ordered by falling score, a new entry after every
        // held one with the same or a higher score; a full list takes only
        // a higher score than its last.
        auto offer = [&](int j, double c, double e) {
            const double sc = 2.0 * std::fabs(c) - e;
            Candidate* list = top[bk];
            if (n == candidates && !(list[n - 1].s < sc)) return;
            int at = n;
            if (sc != sc || unordered[bk]) {
                while (at > 0 && list[at - 1].s < sc) --at;
                unordered[bk] = unordered[bk] || sc != sc;
            } else {
                int lo = 0;
                while (lo < at) {
                    const int mid = (lo + at) / 2;
                    if (list[mid].s >= sc)
                        lo = mid + 1;
                    else
                        at = mid;
                }
            }
            if (at >= candidates) return;
            if (n < candidates) ++n;
            std::memmove(list + at + 1, list + at, sizeof(Candidate) * static_cast<size_t>(n - 1 - at));
            list[at] = Candidate{sc, c, e, j};
        };
        lone[bk][0].D = lone[bk][1].D = 1e300;
        if (cb.levels > 0) {
            for (int pos = 0; pos < d; ++pos) {
                const int l = cb.nearestLevel(std::fabs(x[pos]));
                const double amp = cb.amp[l];
                const double c = amp * w[pos] * x[pos], e = amp * amp * w[pos];
                offer(l * d + pos, c, e);
                const Lone here{e - 2.0 * std::fabs(c), l * d + pos, pos, x[pos] >= 0.0 ? 1 : -1};
                if (here.D < lone[bk][0].D) {
                    lone[bk][1] = lone[bk][0];
                    lone[bk][0] = here;
                } else if (here.D < lone[bk][1].D) {
                    lone[bk][1] = here;
                }
            }
        }
        // Dense entries: all correlations at once over the transposed book.
        const int P = cb.pulses(), nd = cb.dense();
        float* cf = cd[bk] + P;
        float* ef = ed[bk] + P;
        float a[64], wt[64];
        for (int t = 0; t < d; ++t) {
            a[t] = static_cast<float>(w[t] * x[t]);
            wt[t] = static_cast<float>(w[t]);
        }
        // Eight entries at a time, their sums held in registers.
        denseScores(cb.denseT.data(), cb.denseT2.data(), cb.denseStride, d, nd, a, wt, cf, ef);
        for (int jj = 0; jj < nd; ++jj) offer(P + jj, cf[jj], ef[jj]);
    }
    // Stage 2: for every candidate, search the other book in full on the
    // residual.
    double best = 1e300;
    int bj[2] = {0, 0}, bs[2] = {1, 1};
    // Entry ja of book a with its best sign (c, e: its correlation and
    // energy), completed by the best entry of the other book.
    auto complement = [&](int a, int ja, double c, double e) {
        const int o = 1 - a;
        const Codebook& A = *book[a];
        const Codebook& B = *book[o];
        const double sa = c >= 0.0 ? 1.0 : -1.0;
        const double base = -2.0 * std::fabs(c) + e;
        const float* rowA = &A.values[static_cast<size_t>(ja) * d];
        const bool aPulse = ja < A.pulses();
        const int posA = aPulse ? ja % d : 0;
        const double wA = aPulse ? A.amp[ja / d] * w[posA] : 0.0;
        auto take = [&](double D, int jb, int sb) {
            if (D < best) {
                best = D;
                bj[a] = ja;
                bs[a] = sa > 0 ? 1 : -1;
                bj[o] = jb;
                bs[o] = sb;
            }
        };
        if (B.levels > 0 && aPulse) {
            const Lone& other = lone[o][lone[o][0].pos == posA ? 1 : 0];
            if (other.D < 1e300) take(base + other.D, other.j, other.sign);
            const double rv = x[posA] - sa * rowA[posA], av = std::fabs(rv);
            const int l = B.nearestLevel(av);
            const double amp = B.amp[l];
            take(base + w[posA] * (amp * amp - 2.0 * amp * av), l * d + posA, rv >= 0.0 ? 1 : -1);
        } else if (B.levels > 0) {
            for (int t = 0; t < d; ++t) r[t] = x[t] - sa * rowA[t];
            for (int pos = 0; pos < d; ++pos) {
                const double av = std::fabs(r[pos]);
                const int l = B.nearestLevel(av);
                const double amp = B.amp[l];
                take(base + w[pos] * (amp * amp - 2.0 * amp * av), l * d + pos, r[pos] >= 0.0 ? 1 : -1);
            }
        }
        const int P = B.pulses(), nd = B.dense();
        if (nd > 0) {
            // Cross terms with every dense entry of the other book, eight
            // entries at a time, and the best of them.
            const float* cb = cd[o] + P;
            const float* eb = ed[o] + P;
            float f[64];
            if (aPulse) {
                f[0] = static_cast<float>(sa * wA);
            } else {
                for (int t = 0; t < d; ++t) f[t] = static_cast<float>(sa * w[t] * rowA[t]);
            }
            float cross[264], lowest;
            const int bestJ = aPulse
                                  ? crossScores(B.denseT.data(), B.denseStride, posA, 1, nd, f, cb, eb, cross, &lowest)
                                  : crossScores(B.denseT.data(), B.denseStride, 0, d, nd, f, cb, eb, cross, &lowest);
            if (bestJ >= 0) take(base + lowest, P + bestJ, cb[bestJ] - cross[bestJ] >= 0.0f ? 1 : -1);
        }
    };
    for (int a = 0; a < 2; ++a)
        for (int ci = 0; ci < topCount[a]; ++ci) complement(a, top[a][ci].j, top[a][ci].c, top[a][ci].e);
    // The pulses of the strongest positions at the levels around the
    // nearest one: with the other book adding to the same position, the
    // best pair often holds a pulse that is not the best one on its own.
    if (pulsePositions > 0) {
        int strongest[kMaxPulsePositions];
        int count = 0;
        for (int t = 0; t < d; ++t) {
            const double g = w[t] * x[t] * x[t];
            int at = count;
            while (at > 0 && w[strongest[at - 1]] * x[strongest[at - 1]] * x[strongest[at - 1]] < g) --at;
            if (at >= pulsePositions) continue;
            if (count < pulsePositions) ++count;
            for (int i = count - 1; i > at; --i) strongest[i] = strongest[i - 1];
            strongest[at] = t;
        }
        for (int a = 0; a < 2; ++a) {
            const Codebook& cb = *book[a];
            if (cb.levels == 0) continue;
            for (int i = 0; i < count; ++i) {
                const int pos = strongest[i];
                const int l0 = cb.nearestLevel(std::fabs(x[pos]));
                const int lo = std::max(0, l0 - opt_.pulseLevels), hi = std::min(cb.levels - 1, l0 + opt_.pulseLevels);
                for (int l = lo; l <= hi; ++l) {
                    if (l == l0) continue;  // the nearest level competed in stage 1
                    const double amp = cb.amp[l];
                    complement(a, l * d + pos, amp * w[pos] * x[pos], amp * amp * w[pos]);
                }
            }
        }
    }
    const float* r0 = &book[0]->values[static_cast<size_t>(bj[0]) * d];
    const float* r1 = &book[1]->values[static_cast<size_t>(bj[1]) * d];
    for (int t = 0; t < d; ++t) {
        double y = bs[0] * static_cast<double>(r0[t]) + bs[1] * static_cast<double>(r1[t]);
        double e = Xv[t] - y * Ev[t];
        job.terms[vectorStart(M, V, v) + t] = e * e;
    }
    return Pick{{bj[0], bj[1]}, {bs[0], bs[1]}};
}

}  // namespace tvq

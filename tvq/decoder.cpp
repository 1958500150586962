// Frame decoding. This file, with the envelope, codebook and transform rules it
// calls, is the definition of the format.
#include <cmath>
#include <cstring>

#include "tvq/codec.h"
#include "tvq/pinned_math.h"

namespace tvq {

// Revision 2 and later take the codebook set from the low bit of the last channel's lsp[..][1];
// earlier revisions always use set 0. In stereo, channel 0's lsp[0][1] holds the mid/side flag
// instead, which is why the set bit sits on the last channel.
int codebookSet(const Layout& l, const TvqFrameIndex& idx) {
    return l.revision >= 2 ? idx.lsp[l.channels - 1][1] & 1 : 0;
}

// Splits bins binsPerSub..topPerSub into highBands ranges by integer division, and neighbouring
// bands share an edge so the ranges tile without gaps. For example, binsPerSub 100, topPerSub 130
// and 4 bands give 100-107, 107-115, 115-122 and 122-130.
void highBandRange(const BlockLayout& b, int band, int* begin, int* end) {
    const int width = b.topPerSub - b.binsPerSub;
    *begin = b.binsPerSub + width * band / b.highBands;
    *end = b.binsPerSub + width * (band + 1) / b.highBands;
}

// RMS of the envelope (packed S x Ks) over sub-frame s's last eight coded bins, or fewer when Ks
// is smaller; it is 0 when Ks is 0.
double highBandReference(const BlockLayout& b, const double* env, int s) {
    const int Ks = b.binsPerSub, n = Ks < 8 ? Ks : 8;
    double sum = 0.0;
    for (int k = Ks - n; k < Ks; ++k) sum += env[s * Ks + k] * env[s * Ks + k];
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

// The step is given in octaves: 4 bits give 32/48 = 2/3 octave and 3 bits give 32/24 = 4/3.
double highBandStep(int bits) { return 32.0 / (3 << bits); }

double highBandLevel(int q, int bits, double ref) {
    // Steps of 32 / (3 * 2^bits) octaves (4 dB for 4 bits, 8 dB for 3), the
    // top index 8/3 octaves (+16 dB) above the reference.
    const int top = (1 << bits) - 1;
    // With 4 bits, top is 15: q = 15 gives ref * 2^(8/3), and q = 14 gives ref * 2^2.
    q &= top;
    // Index 0 leaves the band empty.
    if (q == 0) return 0.0;
    return ref * pinnedExp2((q - top) * highBandStep(bits) + 8.0 / 3.0);
}

void fillHighBand(const Layout& l, int bt, const TvqFrameIndex& idx, int ch, const double* env, double* coeffs) {
    const BlockLayout& b = l.block[bt];
    // Blocks without high bands keep their coefficients untouched.
    if (b.highBands <= 0) return;
    const int S = b.subFrames, m = b.transform;
    // The noise is drawn afresh for every frame from the frame's own indexes,
    // so decoding that starts at any frame gives the same samples.
    std::uint64_t seed = (static_cast<std::uint64_t>(idx.power[(b.subPowers + 1) * ch] & 255) << 40) ^
                         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(idx.shape[0])) << 8) ^
                         static_cast<std::uint64_t>(ch * 16 + bt);
    double noise[kMaxFrame];
    for (int s = 0; s < S; ++s) {
        const double ref = highBandReference(b, env, s);
        for (int band = 0; band < b.highBands; ++band) {
            int k0, k1;
            highBandRange(b, band, &k0, &k1);
            const double level = highBandLevel(idx.pb[ch][s * b.highBands + band], b.highBits, ref);
            double sum = 0.0;
            for (int k = k0; k < k1; ++k) {
                // The top 53 bits give a uniform value in [0, 1), which the next line maps to [-1,
                // 1).
                const double u = static_cast<double>(splitMix(seed) >> 11) * 0x1.0p-53;
                noise[k] = 2.0 * u - 1.0;
                sum += noise[k] * noise[k];
            }
            // Normalises the draw so the band's squared sum is exactly level^2 * (k1 - k0), i.e.
            // its RMS equals level. An all-zero draw gives silence.
            const double scale = sum > 0.0 ? level * std::sqrt((k1 - k0) / sum) : 0.0;
            for (int k = k0; k < k1; ++k) coeffs[s * m + k] = scale * noise[k];
        }
    }
}

// q = 1 gives a spacing of 352, and each further 192 steps doubles it, so q = 193 gives 704.
int combSpacing(int q) { return static_cast<int>(352.0 * pinnedExp2((q - 1) / 192.0)); }

// Each gain step multiplies by sqrt(2), about 3 dB.
double pitchGainValue(int g) { return pinnedExp2(0.5 * g); }

// Lists two adjacent bins per harmonic per sub-frame as s * m + k, with harmonics interleaved
// across sub-frames. It returns the count, which is 0 when q <= 0.
int combBins(const Layout& l, int bt, int q, int* bins) {
    if (q <= 0) return 0;
    const BlockLayout& b = l.block[bt];
    const int S = b.subFrames, Ks = b.binsPerSub, m = b.transform;
    // Harmonic h lies at h * D / 64 long-block bins, h * D / 128 medium ones.
    const int shift = 6 + (S == 2 ? 1 : S == 8 ? 3 : 0), D = combSpacing(q);
    int count = 0;
    for (int h = 1; h <= kCombHarmonics && count + 2 * S <= kMaxCombBins; ++h) {
        // Subtracting half a bin, in shifted units, selects the bin whose centre is at or below
        // the harmonic plus the one above it. For a long block with D = 352 and h = 1, this gives
        // (352 - 32) >> 6 = 5, so bins 5 and 6.
        const int k = (h * D - (32 << (shift - 6))) >> shift;  // bin k's centre is at k + 1/2
        // Both bins must lie within the sub-frame's coded bins; higher harmonics only move further
        // out.
        if (k + 1 >= Ks) break;
        for (int s = 0; s < S; ++s) {
            bins[count++] = s * m + k;
            bins[count++] = s * m + k + 1;
        }
    }
    return count;
}

// Gives each pitch vector two books sized by its share of count. Vectors with no coordinates get
// null books, which applyVectors skips.
void combBooks(const BlockLayout& b, int count, const Codebook** books) {
    for (int v = 0; v < b.pitchVectors; ++v) {
        const int d = vectorDim(count, b.pitchVectors, v);
        books[2 * v] = d > 0 ? &codebook(d, b.pitchShape0Bits[v], 2) : nullptr;
        books[2 * v + 1] = d > 0 ? &codebook(d, b.pitchShape1Bits[v], 3) : nullptr;
    }
}

// Each coordinate is the sum of one entry from each of the vector's two books, each entry signed
// by bit w-1 of its index, then scaled by the envelope at its place. A width of 0 drops that book.
// With accumulate, the result is scaled by gain and added; otherwise it overwrites and gain is
// ignored.
void applyVectors(const Layout& l, const BlockLayout& b, const VectorGroup& g, const int32* i0s, const int32* i1s,
                  double gain, double* const* env, double* const* coeffs, bool accumulate) {
    const int C = l.channels, S = b.subFrames, m = b.transform, Ks = b.binsPerSub, V = g.count;
    for (int v = 0; v < V; ++v) {
        const int d = vectorDim(g.positions, V, v);
        if (d == 0) continue;
        const int w0 = g.w0[v], w1 = g.w1[v];
        const Codebook& c0 = *g.books[2 * v];
        const Codebook& c1 = *g.books[2 * v + 1];
        const int32 i0 = i0s[v], i1 = i1s[v];
        const float* r0 = w0 > 0 ? &c0.values[static_cast<size_t>(i0 & (c0.entries - 1)) * d] : nullptr;
        const float* r1 = w1 > 0 ? &c1.values[static_cast<size_t>(i1 & (c1.entries - 1)) * d] : nullptr;
        const double s0 = w0 > 0 && ((i0 >> (w0 - 1)) & 1) ? -1.0 : 1.0;
        const double s1 = w1 > 0 && ((i1 >> (w1 - 1)) & 1) ? -1.0 : 1.0;
        for (int t = 0; t < d; ++t) {
            double y = (r0 ? s0 * r0[t] : 0.0) + (r1 ? s1 * r1[t] : 0.0);
            int c = 0, k, s = 0;
            if (g.bins) {
                // Comb positions hold coordinate t of vector v at v + t * V. They carry no
                // channel, so they always land in channel 0.
                s = g.bins[v + t * V] / m;
                k = g.bins[v + t * V] % m;
            } else {
                const Place pl = shapePlace(l.revision, C, S, V, v, t);
                c = pl.channel;
                k = pl.bin;
                s = pl.sub;
            }
            // The envelope is packed with stride Ks, while the coefficients use the transform
            // stride m.
            const double value = accumulate ? gain * y * env[c][s * Ks + k] : y * env[c][s * Ks + k];
            if (accumulate)
                coeffs[c][s * m + k] += value;
            else
                coeffs[c][s * m + k] = value;
        }
    }
}

void reconstructBlock(const Layout& l, ShapeBooks& books, const TvqFrameIndex& idx, ChannelState* st,
                      double* const* coeffs) {
    const int bt = blockTypeOf(idx.windowType);
    const BlockLayout& b = l.block[bt];
    const int N = l.frameSize, K = l.codedBins;
    const int C = l.channels;
    // Thread-local scratch, so decoders on different threads do not share envelopes.
    thread_local double env[kMaxChannels][kMaxFrame];
    for (int c = 0; c < C; ++c) {
        decodeEnvelope(l, bt, idx, c, st[c], env[c]);
        // Zeroing first means positions that no vector or high band writes decode as silence, and
        // the accumulating passes below start from zero.
        std::memset(coeffs[c], 0, sizeof(double) * N);
    }
    const int M = C * K;
    const int set = codebookSet(l, idx);
    double* const envs[kMaxChannels] = {env[0], env[1]};
    const int n = b.pitchVectors;
    if (n == 0) {
        const VectorGroup g{b.shapes, M, b.shape0Bits, b.shape1Bits, books.of(l, bt, set), nullptr};
        applyVectors(l, b, g, idx.shape, idx.shape + b.shapes, 1.0, envs, coeffs, false);
    } else {
        const int V = b.shapes;
        const int q = idx.pitchIndex[0] & ((1 << l.pitchIndexBits) - 1);
        // Pitch index 0 means the vectors are searched together in books.of(..., true), matching
        // the encoder's searchSet with withPitch.
        if (q == 0) {
            // No periodic component: its vectors join the others.
            int32 i0[kMaxShapes + kMaxPitchVectors], i1[kMaxShapes + kMaxPitchVectors];
            int32 w0[kMaxShapes + kMaxPitchVectors], w1[kMaxShapes + kMaxPitchVectors];
            for (int v = 0; v < V; ++v) {
                i0[v] = idx.shape[v];
                i1[v] = idx.shape[V + v];
                w0[v] = b.shape0Bits[v];
                w1[v] = b.shape1Bits[v];
            }
            for (int v = 0; v < n; ++v) {
                i0[V + v] = idx.pitchCodebook[v];
                i1[V + v] = idx.pitchCodebook[n + v];
                w0[V + v] = b.pitchShape0Bits[v];
                w1[V + v] = b.pitchShape1Bits[v];
            }
            const VectorGroup g{V + n, M, w0, w1, books.of(l, bt, set, true), nullptr};
            applyVectors(l, b, g, i0, i1, 1.0, envs, coeffs, false);
        } else {
            int bins[kMaxCombBins];
            const int count = combBins(l, bt, q, bins);
            const Codebook* comb[2 * kMaxPitchVectors];
            combBooks(b, count, comb);
            const VectorGroup pg{n, count, b.pitchShape0Bits, b.pitchShape1Bits, comb, bins};
            const double gain = pitchGainValue(idx.pitchGain[0] & ((1 << l.pitchGainBits) - 1));
            // The comb is added first, then the ordinary shapes are added on top, mirroring the
            // encoder, which codes the shapes on what the comb leaves.
            applyVectors(l, b, pg, idx.pitchCodebook, idx.pitchCodebook + n, gain, envs, coeffs, true);
            const VectorGroup g{V, M, b.shape0Bits, b.shape1Bits, books.of(l, bt, set), nullptr};
            applyVectors(l, b, g, idx.shape, idx.shape + V, 1.0, envs, coeffs, true);
        }
    }
    // The high band covers bins from binsPerSub upward, which the shapes never touch.
    for (int c = 0; c < C; ++c) fillHighBand(l, bt, idx, c, env[c], coeffs[c]);
    // The encoder codes mid = (L + R) / 2 and side = (L - R) / 2, so L = mid + side and R = mid -
    // side over all N coefficients.
    if (C == 2 && (idx.lsp[0][1] & 1)) {
        for (int i = 0; i < N; ++i) {
            double mid = coeffs[0][i], side = coeffs[1][i];
            coeffs[0][i] = mid + side;
            coeffs[1][i] = mid - side;
        }
    }
}

// Resets every channel slot, not only the layout's channels. block_ holds the 2N synthesis output,
// and clearing books_ forces codebooks to be rebuilt for the new layout.
void Decoder::reset(const Layout& l) {
    layout_ = l;
    for (int c = 0; c < kMaxChannels; ++c) {
        resetChannel(l, st_[c]);
        coeffs_[c].assign(l.frameSize, 0.0);
    }
    block_.assign(2 * l.frameSize, 0.0);
    books_.clear();
}

// out is planar: channel c's N samples start at c * N.
void Decoder::decode(const TvqFrameIndex& idx, float* out) {
    const int N = layout_.frameSize, C = layout_.channels;
    if (N == 0) return;
    // A negative block type emits the stored overlap and clears it, so a second null block in a
    // row outputs zeros.
    if (blockTypeOf(idx.windowType) < 0) {
        // Null block: nothing coded; the overlap continues, predictors stay.
        for (int c = 0; c < C; ++c) {
            for (int i = 0; i < N; ++i) {
                out[c * N + i] = static_cast<float>(st_[c].tail[i]);
                st_[c].tail[i] = 0.0;
            }
        }
        return;
    }
    double* coeffs[kMaxChannels] = {coeffs_[0].data(), coeffs_[1].data()};
    reconstructBlock(layout_, books_, idx, st_, coeffs);
    for (int c = 0; c < C; ++c) {
        // Cleared before each channel, since synthesis writes into the buffer.
        std::fill(block_.begin(), block_.end(), 0.0);
        synthesiseBlock(N, idx.windowType, coeffs[c], block_.data());
        for (int i = 0; i < N; ++i) {
            // Overlap-add: the first half joins the previous tail, and the second half is kept as
            // the next tail.
            out[c * N + i] = static_cast<float>(st_[c].tail[i] + block_[i]);
            st_[c].tail[i] = block_[N + i];
        }
    }
}

}  // namespace tvq

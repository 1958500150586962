// Frame decoding. This file, with the envelope, codebook and transform rules it
// calls, is the definition of the format.
#include <cmath>
#include <cstring>

#include "tvq/codec.h"
#include "tvq/pinned_math.h"

namespace tvq {

int codebookSet(const Layout& l, const TvqFrameIndex& idx) {
    return l.revision >= 2 ? idx.lsp[l.channels - 1][1] & 1 : 0;
}

void highBandRange(const BlockLayout& b, int band, int* begin, int* end) {
    const int width = b.topPerSub - b.binsPerSub;
    *begin = b.binsPerSub + width * band / b.highBands;
    *end = b.binsPerSub + width * (band + 1) / b.highBands;
}

double highBandReference(const BlockLayout& b, const double* env, int s) {
    const int Ks = b.binsPerSub, n = Ks < 8 ? Ks : 8;
    double sum = 0.0;
    for (int k = Ks - n; k < Ks; ++k) sum += env[s * Ks + k] * env[s * Ks + k];
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

double highBandStep(int bits) { return 32.0 / (3 << bits); }

double highBandLevel(int q, int bits, double ref) {
    // Steps of 32 / (3 * 2^bits) octaves (4 dB for 4 bits, 8 dB for 3), the
    // top index 8/3 octaves (+16 dB) above the reference.
    const int top = (1 << bits) - 1;
    q &= top;
    if (q == 0) return 0.0;
    return ref * pinnedExp2((q - top) * highBandStep(bits) + 8.0 / 3.0);
}

void fillHighBand(const Layout& l, int bt, const TvqFrameIndex& idx, int ch, const double* env, double* coeffs) {
    const BlockLayout& b = l.block[bt];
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
                const double u = static_cast<double>(splitMix(seed) >> 11) * 0x1.0p-53;
                noise[k] = 2.0 * u - 1.0;
                sum += noise[k] * noise[k];
            }
            const double scale = sum > 0.0 ? level * std::sqrt((k1 - k0) / sum) : 0.0;
            for (int k = k0; k < k1; ++k) coeffs[s * m + k] = scale * noise[k];
        }
    }
}

void reconstructBlock(const Layout& l, ShapeBooks& books, const TvqFrameIndex& idx, ChannelState* st,
                      double* const* coeffs) {
    const int bt = blockTypeOf(idx.windowType);
    const BlockLayout& b = l.block[bt];
    const int N = l.frameSize, K = l.codedBins, S = b.subFrames, m = b.transform, Ks = b.binsPerSub;
    const int C = l.channels;
    thread_local double env[kMaxChannels][kMaxFrame];
    for (int c = 0; c < C; ++c) {
        decodeEnvelope(l, bt, idx, c, st[c], env[c]);
        std::memset(coeffs[c], 0, sizeof(double) * N);
    }
    const int V = b.shapes, M = C * K;
    const Codebook* const* vectorBooks = books.of(l, bt, codebookSet(l, idx));
    for (int v = 0; v < V; ++v) {
        const int d = vectorDim(M, V, v);
        const int w0 = b.shape0Bits[v], w1 = b.shape1Bits[v];
        const Codebook& c0 = *vectorBooks[2 * v];
        const Codebook& c1 = *vectorBooks[2 * v + 1];
        const int32 i0 = idx.shape[v], i1 = idx.shape[V + v];
        const float* r0 = w0 > 0 ? &c0.values[static_cast<size_t>(i0 & (c0.entries - 1)) * d] : nullptr;
        const float* r1 = w1 > 0 ? &c1.values[static_cast<size_t>(i1 & (c1.entries - 1)) * d] : nullptr;
        const double s0 = w0 > 0 && ((i0 >> (w0 - 1)) & 1) ? -1.0 : 1.0;
        const double s1 = w1 > 0 && ((i1 >> (w1 - 1)) & 1) ? -1.0 : 1.0;
        for (int t = 0; t < d; ++t) {
            double y = (r0 ? s0 * r0[t] : 0.0) + (r1 ? s1 * r1[t] : 0.0);
            const Place pl = placeOf(v + t * V, C, S);
            const int c = pl.channel, k = pl.bin, s = pl.sub;
            coeffs[c][s * m + k] = y * env[c][s * Ks + k];
        }
    }
    for (int c = 0; c < C; ++c) fillHighBand(l, bt, idx, c, env[c], coeffs[c]);
    if (C == 2 && (idx.lsp[0][1] & 1)) {
        for (int i = 0; i < N; ++i) {
            double mid = coeffs[0][i], side = coeffs[1][i];
            coeffs[0][i] = mid + side;
            coeffs[1][i] = mid - side;
        }
    }
}

void Decoder::reset(const Layout& l) {
    layout_ = l;
    for (int c = 0; c < kMaxChannels; ++c) {
        resetChannel(l, st_[c]);
        coeffs_[c].assign(l.frameSize, 0.0);
    }
    block_.assign(2 * l.frameSize, 0.0);
    books_.clear();
}

void Decoder::decode(const TvqFrameIndex& idx, float* out) {
    const int N = layout_.frameSize, C = layout_.channels;
    if (N == 0) return;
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
        std::fill(block_.begin(), block_.end(), 0.0);
        synthesiseBlock(N, idx.windowType, coeffs[c], block_.data());
        for (int i = 0; i < N; ++i) {
            out[c * N + i] = static_cast<float>(st_[c].tail[i] + block_[i]);
            st_[c].tail[i] = block_[N + i];
        }
    }
}

}  // namespace tvq

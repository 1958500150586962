// Shape codebooks: pulse entries (one signed pulse of a level at a position)
// and dense entries (integer-generated unit-variance noise), built lazily per
// (dimension, width, book) and cached. Books 0 and 1 are the first set (the
// only one of revision 1); books 2 and 3 are the noise set of revision 2,
// richer in dense entries for noise-like frames.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "tvq/core.h"
#include "tvq/pinned_math.h"

namespace tvq {

namespace {
// Entries n = 2^(w-1). The first levels × d entries are pulses; the rest are dense. With d=8 and
// w=7, n=64: book 0 has 8 levels and all 64 entries are pulses, book 1 has 4 levels (32 pulses, 32
// dense), and book 2 has all 64 dense.
Codebook build(int d, int w, int book) {
    Codebook built;
    Codebook* cb = &built;
    cb->dim = d;
    cb->bits = w;
    cb->entries = w >= 1 ? 1 << (w - 1) : 0;
    const int n = cb->entries;
    // Pulse levels: the first set's shape0 n/d, shape1 n/(2d); the noise set's
    // shape0 none (all dense), its shape1 n/(2d).
    int levels = 0;
    // Testing d > 0 first keeps n / d from dividing by zero.
    if (d > 0) levels = book == 0 ? n / d : book == 2 ? 0 : n / (2 * d);
    cb->levels = levels;
    const double base = book == 1 ? -0.25 : -0.5;
    const double single = book == 1 ? 0.25 : 0.0;
    // Levels span four octaves from 2^base. For book 0 with 8 levels that is 2^-0.5 to 2^3.5 in
    // steps of 4/7 octave. A single level is 2^single.
    for (int l = 0; l < levels; ++l)
        cb->amp.push_back(levels == 1 ? pinnedExp2(single) : pinnedExp2(base + 4.0 * l / (levels - 1)));
    for (int l = 0; l + 1 < levels; ++l) cb->mids.push_back(0.5 * (cb->amp[l] + cb->amp[l + 1]));
    if (levels > 1) {
        // The top 16 bits of a double (sign, exponent, four mantissa bits) rise with the value for
        // positive numbers. The amplitudes are powers of two, so every mid is positive.
        // levelFrom[key - levelKey] therefore holds the first level whose upper mid is not below
        // the smallest value with that key.
        auto keyOf = [](double v) {
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            return static_cast<int>(bits >> 48);
        };
        cb->levelKey = keyOf(cb->mids.front());
        for (int key = cb->levelKey; key <= keyOf(cb->mids.back()); ++key) {
            const std::uint64_t low = static_cast<std::uint64_t>(key) << 48;
            double from;
            std::memcpy(&from, &low, sizeof from);
            int below = 0;
            while (below + 1 < levels && cb->mids[below] < from) ++below;
            cb->levelFrom.push_back(static_cast<std::uint16_t>(below));
        }
    }
    cb->values.assign(static_cast<size_t>(n) * d, 0.0f);
    for (int l = 0; l < levels; ++l)
        for (int pos = 0; pos < d; ++pos) cb->values[(l * d + pos) * d + pos] = static_cast<float>(cb->amp[l]);
    const double rate = 2.0 * w / d;
    // rate is 2w / d. For w=7 and d=8 that is 1.75, giving sigma ≈ 0.8 × √(1 − 2^-3.5) ≈ 0.76.
    const double sigma = (book >= 2 ? 0.85 : 0.8) * std::sqrt(1.0 - pinnedExp2(-2.0 * rate));
    // Seeded from (d, w, book) alone, so a book's dense entries come out the same whatever order
    // books are built in.
    std::uint64_t state =
        (static_cast<std::uint64_t>(d) << 16) | (static_cast<std::uint64_t>(w) << 8) | static_cast<std::uint64_t>(book);
    for (int j = levels * d; j < n; ++j) {
        for (int t = 0; t < d; ++t) {
            std::uint64_t r = splitMix(state);
            // Four 16-bit fields sum to a mean of 131070 with standard deviation 2 × 65536/√12 ≈
            // 37837.2. Subtracting and dividing gives roughly Gaussian, unit-variance values.
            long sum = static_cast<long>(r & 0xFFFF) + static_cast<long>((r >> 16) & 0xFFFF) +
                       static_cast<long>((r >> 32) & 0xFFFF) + static_cast<long>(r >> 48);
            cb->values[static_cast<size_t>(j) * d + t] = static_cast<float>(sigma * ((sum - 131070) / 37837.23));
        }
    }
    const int nd = n - levels * d;
    // Rounded up to a multiple of 8: 5 dense entries get stride 8, and the extra columns stay
    // zero.
    const int stride = (nd + 7) / 8 * 8;
    cb->denseStride = stride;
    cb->denseT.assign(static_cast<size_t>(stride) * d, 0.0f);
    cb->denseT2.assign(cb->denseT.size(), 0.0f);
    // Stored coordinate-major, so one coordinate of every dense entry is contiguous. denseT2 holds
    // the squares.
    for (int jj = 0; jj < nd; ++jj)
        for (int t = 0; t < d; ++t) {
            const float v = cb->values[static_cast<size_t>(levels * d + jj) * d + t];
            cb->denseT[static_cast<size_t>(t) * stride + jj] = v;
            cb->denseT2[static_cast<size_t>(t) * stride + jj] = v * v;
        }
    return built;
}
}  // namespace

const Codebook& codebook(int dim, int bits, int book) {
    static TableCache<int, Codebook> cache;
    // The key packs the three arguments into bit fields; they stay distinct while bits and book
    // are below 256.
    return cache.get((dim << 16) | (bits << 8) | book, [&] { return build(dim, bits, book); });
}

// of() checks only ready_, so a new layout needs clear() before its books are asked for.
void ShapeBooks::clear() {
    for (int bt = 0; bt < 6; ++bt)
        for (int set = 0; set < 2; ++set) {
            books_[bt][set].clear();
            ready_[bt][set] = false;
        }
}

const Codebook* const* ShapeBooks::of(const Layout& l, int bt, int set, bool withPitch) {
    // Slots 0–2 are the block types without pitch vectors and 3–5 the same with them.
    const int slot = bt + (withPitch ? 3 : 0);
    std::vector<const Codebook*>& books = books_[slot][set];
    if (!ready_[slot][set]) {
        const BlockLayout& b = l.block[bt];
        const int M = l.channels * l.codedBins, extra = withPitch ? b.pitchVectors : 0, V = b.shapes + extra;
        // Two books per vector: [2v] shape0 and [2v+1] shape1. Set 0 takes books 0/1 and set 1
        // takes 2/3.
        books.reserve(2 * static_cast<std::size_t>(V));
        for (int v = 0; v < V; ++v) {
            const int d = vectorDim(M, V, v);
            const bool pitch = v >= b.shapes;
            books.push_back(&codebook(d, pitch ? b.pitchShape0Bits[v - b.shapes] : b.shape0Bits[v], 2 * set));
            books.push_back(&codebook(d, pitch ? b.pitchShape1Bits[v - b.shapes] : b.shape1Bits[v], 2 * set + 1));
        }
        ready_[slot][set] = true;
    }
    // The vector is not changed again until clear(), so the returned pointer stays valid until
    // then.
    return books.data();
}

// FNV-1a over each value's bytes, low byte first. Only values is covered, not the transposed
// copies.
std::uint32_t codebookChecksum(const Codebook& b) {
    std::uint32_t h = 2166136261u;
    for (float v : b.values) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        for (int i = 0; i < 4; ++i) {
            h ^= (u >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    }
    return h;
}

}  // namespace tvq

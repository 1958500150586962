// The transform (perfect reconstruction over every legal block sequence, the
// fast MDCT against its definition) and the envelope quantisers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tvq/core.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// For sizes 64 and 256, a random block of 2m samples goes through the fast forward transform and
// is compared with the direct cosine sum scaled by sqrt(2/m). The fast inverse is then compared
// with the transposed sum. The tolerance is 1e-7 on inputs of up to ±1000.
TEST(Transform, FastMdctMatchesTheDefinition) {
    for (int m : {64, 256}) {
        std::mt19937 rng(m);
        std::uniform_real_distribution<double> u(-1000, 1000);
        std::vector<double> z(2 * m), fast(m), back(2 * m);
        for (double& v : z) v = u(rng);
        tvq::mdctOfSize(m).forward(z.data(), fast.data());
        for (int k = 0; k < m; ++k) {
            double ref = 0.0;
            for (int n = 0; n < 2 * m; ++n) ref += z[n] * std::cos(kPi / m * (n + 0.5 + m / 2.0) * (k + 0.5));
            ref *= std::sqrt(2.0 / m);
            ASSERT_NEAR(fast[k], ref, 1e-7) << "m " << m << " k " << k;
        }
        // The inverse is checked against the transposed definition, not against z: one block alone
        // does not give its input back, because its aliasing cancels only in the overlap-add
        // tested below.
        tvq::mdctOfSize(m).inverse(fast.data(), back.data());
        for (int n = 0; n < 2 * m; ++n) {
            double ref = 0.0;
            for (int k = 0; k < m; ++k) ref += fast[k] * std::cos(kPi / m * (n + 0.5 + m / 2.0) * (k + 0.5));
            ASSERT_NEAR(back[n], ref * std::sqrt(2.0 / m), 1e-7) << "m " << m << " n " << n;
        }
    }
}

// Analyses and resynthesises a block sequence; every fully overlapped sample
// comes back.
double worstReconstructionError(int N, const std::vector<int>& types) {
    // x holds one block more than there are types, so that block j can read its 2N samples
    // starting at j*N. Each synthesised block is added into y at the same offset.
    const size_t blocks = types.size();
    std::mt19937 rng(N);
    std::uniform_real_distribution<double> u(-32768, 32767);
    std::vector<double> x((blocks + 1) * N), y((blocks + 1) * N, 0.0), coeffs(N);
    for (double& v : x) v = u(rng);
    for (size_t j = 0; j < blocks; ++j) {
        // The window depends on the neighbouring block types, and a missing neighbour at either
        // end counts as long.
        const int prev = j > 0 ? types[j - 1] : tvq::kLong, next = j + 1 < blocks ? types[j + 1] : tvq::kLong;
        const int w = tvq::windowTypeFor(prev, types[j], next);
        tvq::analyseBlock(N, w, x.data() + j * N, coeffs.data());
        tvq::synthesiseBlock(N, w, coeffs.data(), y.data() + j * N);
    }
    double worst = 0.0;
    // Only samples N to blocks*N have both overlapping halves summed. For example, N = 512 with 81
    // blocks checks samples 512 through 41471.
    for (size_t i = N; i < blocks * N; ++i) worst = std::max(worst, std::fabs(y[i] - x[i]));
    return worst;
}

TEST(Transform, PerfectReconstructionForEveryLegalBlockSequence) {
    // Every ordered triple of block types appears in this sequence.
    std::vector<int> types;
    // The 27 triples written one after another give 81 blocks, so every ordered triple of the
    // types 0 to 2 occurs as three consecutive blocks.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c) types.insert(types.end(), {a, b, c});
    for (int N : {512, 1024, 2048}) EXPECT_LT(worstReconstructionError(N, types), 1e-3) << N;
}

TEST(Quantisers, LspRulesKeepOrderAndGaps) {
    for (int p : {12, 16}) {
        // The uniform spacing is gbar = π/(p+1), and delta is 2% of it. For p = 16 that gives gbar
        // ≈ 0.1848 and delta ≈ 0.0037.
        const double gbar = kPi / (p + 1), delta = 0.02 * gbar;
        int32 q[16];
        double prev[16], lsp[16];
        for (int i = 0; i < p; ++i) q[i] = 5, prev[i] = (i + 1) * gbar;
        // With mode 0 and every index 5, uniform previous LSPs must decode unchanged.
        tvq::decodeLsp(p, 0, q, prev, lsp);
        for (int i = 0; i < p; ++i) EXPECT_NEAR(lsp[i], (i + 1) * gbar, 1e-12);
        // Extreme and random indexes, intra and inter, from hostile predictors.
        std::mt19937 rng(p);
        for (int trial = 0; trial < 200; ++trial) {
            for (int i = 0; i < p; ++i) {
                // Trials 0 to 7 set every index to the trial number, and the later trials draw
                // indexes from 0 to 7. The predictors cycle through all 3.1, all 0.0 and random
                // values in [0, π).
                q[i] = trial < 8 ? trial : static_cast<int32>(rng() % 8);
                prev[i] = trial % 3 == 0 ? 3.1 : (trial % 3 == 1 ? 0.0 : (rng() % 1000) * kPi / 1000);
            }
            for (int inter = 0; inter < 2; ++inter) {
                tvq::decodeLsp(p, inter, q, prev, lsp);
                EXPECT_GE(lsp[0], delta - 1e-12);
                for (int i = 1; i < p; ++i) EXPECT_GE(lsp[i] - lsp[i - 1], delta - 1e-12);
                EXPECT_LE(lsp[p - 1], kPi - delta + 1e-12);
            }
        }
    }
}

TEST(Quantisers, LspAndLpcConvertBothWays) {
    const int p = 16;
    double lsp[16], a[17], back[16];
    // The offsets of at most 0.05 are well under the gap of about 0.185, so the LSPs stay ordered.
    for (int i = 0; i < p; ++i) lsp[i] = (i + 1) * kPi / (p + 1) + 0.05 * std::sin(1.7 * i);
    tvq::lspToLpc(p, lsp, a);
    EXPECT_DOUBLE_EQ(a[0], 1.0);
    ASSERT_TRUE(tvq::lpcToLsp(p, a, back));
    for (int i = 0; i < p; ++i) EXPECT_NEAR(back[i], lsp[i], 1e-6) << i;
    // Uniform LSPs give a flat envelope.
    for (int i = 0; i < p; ++i) lsp[i] = (i + 1) * kPi / (p + 1);
    tvq::lspToLpc(p, lsp, a);
    std::vector<double> env(64);
    tvq::lpcEnvelope(p, a, 64, env.data());
    for (double e : env) EXPECT_NEAR(e, 1.0, 1e-9);
}

TEST(Quantisers, PowerSubPowerAndBarkValues) {
    // Index 0 gives exactly zero. Index 64 gives 1 and 72 gives 2, so eight steps double the
    // value, and each step is 20·log10(2)/8 ≈ 0.7526 dB.
    EXPECT_EQ(tvq::powerValue(0), 0.0);
    EXPECT_DOUBLE_EQ(tvq::powerValue(64), 1.0);
    EXPECT_DOUBLE_EQ(tvq::powerValue(72), 2.0);
    EXPECT_NEAR(20 * std::log10(tvq::powerValue(101) / tvq::powerValue(100)), 0.7526, 1e-4);
    EXPECT_DOUBLE_EQ(tvq::subPowerFactor(0), 1.0);
    // The factor halves every two steps: 2^(-q/2), so 15 gives 2^-7.5.
    EXPECT_DOUBLE_EQ(tvq::subPowerFactor(2), 0.5);
    EXPECT_DOUBLE_EQ(tvq::subPowerFactor(15), std::exp2(-7.5));
    const double expected[4] = {-0.63, -0.21, 0.21, 0.63};
    for (int q = 0; q < 4; ++q) {
        // The four levels are symmetric about zero at scale 1, and a third argument of 1 shifts
        // each one by 0.5.
        EXPECT_NEAR(tvq::barkValue(q, 1.0, 0), expected[q], 1e-12);
        EXPECT_NEAR(tvq::barkValue(q, 1.0, 1), expected[q] + 0.5, 1e-12);
    }
}

}  // namespace

namespace {

// The pulse level search against its definition: the number of midpoints
// between levels that lie below the value, at and beside every midpoint and
// level and at the awkward values.
TEST(Quantisers, NearestPulseLevelCountsTheMidpointsBelow) {
    int books = 0;
    for (int dim : {2, 5, 9, 16, 31})
        for (int bits = 4; bits <= 12; ++bits)
            for (int book = 0; book < 4; ++book) {
                const tvq::Codebook& cb = tvq::codebook(dim, bits, book);
                if (cb.levels < 2) continue;
                ++books;
                // NaN compares false against every midpoint, so the expected count for it is 0. A
                // value exactly on a midpoint is not above it, so a tie goes to the lower level.
                std::vector<double> values = {0.0, -0.0, 1e-300, 1e300, HUGE_VAL, std::nan("")};
                for (double v : cb.mids)
                    for (double at : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL), v * 1.03, v * 0.97})
                        values.push_back(at);
                for (double a : cb.amp) values.push_back(a);
                for (double v : values) {
                    int below = 0;
                    for (double m : cb.mids) below += v > m ? 1 : 0;
                    EXPECT_EQ(cb.nearestLevel(v), below)
                        << "dim " << dim << " bits " << bits << " book " << book << " value " << v;
                }
            }
    // This keeps the skip of codebooks with fewer than two levels from leaving the test with
    // almost nothing to check.
    EXPECT_GT(books, 20);
}

}  // namespace

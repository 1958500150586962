// The equaliser stage driven directly, as the engines call it: framing and
// delivery, the flush, transparency with flat gains, band levels and edges,
// the gain curve, clipping, and backlogs that must not overwrite anything.
#include "recplay/eq_stage.h"
#include "recplay/orbi.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace ts = testing_support;
using orbi::EqProcess;

namespace {

constexpr int kBands = orbi::kBands;

void setGains(int all) {
    std::array<int, kBands> g;
    g.fill(all);
    orbiSetBandGains(g.data());
}

// Feeds a stream to the stage in chunks of `chunk` frames with that much room,
// calling again without input while the stage asks for it, and collects the
// output (interleaved).
struct Runner {
    std::vector<short> out;
    float slot[2 * kBands];
    int calls = 0;

    int call(int n, const short* chunk, int room, int* more) {
        std::vector<short> buf(2 * static_cast<std::size_t>(std::max(room, 0)) + 2, 0x5555);
        std::vector<short> in(chunk ? chunk : buf.data(), chunk ? chunk + 2 * std::max(n, 0) : buf.data());
        const int c = EqProcess(n, in.data(), room, buf.data(), slot, more);
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * c);
        ++calls;
        return c;
    }
    void feed(const std::vector<short>& s, int chunk) {
        const int frames = static_cast<int>(s.size() / 2);
        for (int at = 0; at < frames; at += chunk) {
            const int n = std::min(chunk, frames - at);
            int more = 0;
            call(n, s.data() + 2 * at, chunk, &more);
            while (more) call(0, nullptr, chunk, &more);
        }
    }
    void flush(int frames, int room) {
        int more = 0;
        while (static_cast<int>(out.size() / 2) < frames) call(-1, nullptr, room, &more);
    }
};

class Eq : public ::testing::Test {
protected:
    void SetUp() override {
        orbiEnableEQ(1);
        orbi::EqSetRate(44100);
        setGains(0);
        orbi::EqReset();
    }
};

// A sine of the given amplitude exactly on FFT bin `bin` (interleaved stereo,
// both channels alike), rounded to integers.
std::vector<short> binSine(int frames, int bin, double rate, double amplitude) {
    auto v = ts::sine(static_cast<std::uint32_t>(frames), 2, rate, bin * rate / 4096.0, amplitude, 0.3);
    return std::vector<short>(v.begin(), v.end());
}

// The slot of the second processed frame (the first fully windowed one).
std::array<float, 2 * kBands> levelsOf(const std::vector<short>& s) {
    Runner r;
    r.feed(std::vector<short>(s.begin(), s.begin() + 2 * 6000), 2000);
    std::array<float, 2 * kBands> l;
    std::copy(std::begin(r.slot), std::end(r.slot), l.begin());
    return l;
}

}  // namespace

TEST_F(Eq, ReadOutBeforeAnyAudioAndInTenths) {
    int levels[2][11];
    std::fill(&levels[0][0], &levels[0][0] + 22, 7);
    EXPECT_EQ(orbiGetBandLevel(levels), 0u);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kBands; ++i) EXPECT_EQ(levels[ch][i], -1200);

    float slot[22];
    orbi::clearBandLevels(slot);
    slot[0] = 5.87f;     // truncated toward zero
    slot[1] = -119.99f;  // just above the floor
    slot[2] = -0.05f;
    slot[11] = -3.21f;
    slot[21] = 12.0f;
    orbi::EqPublishLevels(slot);
    EXPECT_EQ(orbiGetBandLevel(levels), 0u);
    EXPECT_EQ(levels[0][0], 58);
    EXPECT_EQ(levels[0][1], -1199);
    EXPECT_EQ(levels[0][2], 0);
    EXPECT_EQ(levels[0][3], -1200);
    EXPECT_EQ(levels[1][0], -32);
    EXPECT_EQ(levels[1][10], 120);
    EXPECT_EQ(orbiGetBandLevel(nullptr), 0u);
    EXPECT_EQ(orbiSetBandGains(nullptr), 0u);
}

TEST_F(Eq, SwitchedOffPassesThrough) {
    orbiEnableEQ(0);
    struct Case {
        int n, room, result;
        bool silent;
    } cases[] = {{3, 8, 3, false}, {-1, 5, 5, true}, {0, 7, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<short> chunk(16), dest(16, 0x5555);
        for (int i = 0; i < 16; ++i) chunk[i] = static_cast<short>(100 + i);
        float slot[22];
        std::fill(std::begin(slot), std::end(slot), 3.0f);
        int more = 1;
        EXPECT_EQ(EqProcess(c.n, chunk.data(), c.room, dest.data(), slot, &more), c.result);
        EXPECT_EQ(more, 0);
        for (float l : slot) EXPECT_EQ(l, -120.0f);
        for (int i = 0; i < 16; ++i) {
            short want = 0x5555;
            if (c.silent && i < 2 * c.room) want = 0;
            if (c.n > 0 && i < 2 * c.n) want = chunk[i];
            EXPECT_EQ(dest[i], want) << i;
        }
    }
}

TEST_F(Eq, FirstOutputAfter4000FramesThenAtMost2000PerCall) {
    auto s = ts::noise(20000, 2, 8000);
    const short* p = s.data();
    Runner r;
    int more = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.call(1000, p + 2000 * i, 4096, &more), 0);
        EXPECT_EQ(more, 0);
    }
    EXPECT_EQ(r.call(1000, p + 6000, 4096, &more), 2000);  // 4000 in: the first frame
    EXPECT_EQ(more, 0);
    // 4096 more: 6096 waiting, one frame taken, 4096 still waiting: come back.
    EXPECT_EQ(r.call(4096, p + 8000, 4096, &more), 2000);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(r.call(0, nullptr, 4096, &more), 2000);
    EXPECT_EQ(more, 0);
    // Less room than is ready: what is left over is asked for with the flag.
    EXPECT_EQ(r.call(2000, p + 2 * 8096, 500, &more), 500);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(r.call(0, nullptr, 4096, &more), 1500);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(r.call(0, nullptr, 4096, &more), 0);  // 2096 waiting: nothing to do
}

TEST_F(Eq, FlushPadsWithSilenceAndProcessesAFrame) {
    auto s = ts::noise(1000, 2, 10000);
    Runner r;
    int more = 0;
    EXPECT_EQ(r.call(1000, s.data(), 4096, &more), 0);
    EXPECT_EQ(r.call(-1, nullptr, 4096, &more), 2000);  // 3000 silent frames added
    EXPECT_EQ(r.call(-1, nullptr, 4096, &more), 2000);
    ASSERT_EQ(r.out.size(), 8000u);
    for (int t = 16; t < 1000; ++t)
        for (int ch = 0; ch < 2; ++ch) ASSERT_NEAR(r.out[2 * t + ch], s[2 * t + ch], 3) << t;
    for (int t = 1000; t < 4000; ++t) ASSERT_EQ(r.out[2 * t], 0) << t;
}

TEST_F(Eq, FlatGainsGiveTheInputBackAfterTheFadeIn) {
#ifdef HOUSE_SANITIZE
    const int frames = 24000;
#else
    const int frames = 120000;
#endif
    auto m = ts::musicLike(frames, 2, 44100);
    std::vector<short> s(m.begin(), m.end());
    for (int chunk : {1024, 4096, 441}) {
        SCOPED_TRACE(chunk);
        orbi::EqReset();
        Runner r;
        r.feed(s, chunk);
        // A caller coming back once more without input collects the frame
        // that exactly 4000 waiting frames make (the flag asks only for more).
        int more = 0;
        do r.call(0, nullptr, chunk, &more);
        while (more);
        // Latency: 2000 frames plus the part of a hop not yet complete.
        const int delivered = static_cast<int>(r.out.size() / 2);
        EXPECT_EQ(delivered, (frames / 2000 - 1) * 2000);
        int worst = 0;
        for (int t = 0; t < delivered; ++t)
            for (int ch = 0; ch < 2; ++ch) {
                const int x = s[2 * t + ch];
                const int want = t < 16 ? static_cast<int>(x * t / 16.0f) : x;
                worst = std::max(worst, std::abs(r.out[2 * t + ch] - want));
            }
        EXPECT_LE(worst, 3);
    }
}

TEST_F(Eq, BandEdgesAndLevelsOfASineOnABin) {
    struct RateCase {
        std::uint32_t rate;
        std::array<int, kBands> edges;
    } rates[] = {{44100, {2, 4, 8, 16, 32, 65, 131, 262, 525, 1050, 2048}},
                 {48000, {1, 3, 7, 15, 30, 60, 120, 241, 482, 965, 2048}}};
    for (const RateCase& rc : rates) {
        SCOPED_TRACE(rc.rate);
        orbi::EqSetRate(rc.rate);
        std::array<int, kBands> edges;
        orbi::EqBandEdges(edges.data());
        EXPECT_EQ(edges, rc.edges);
        for (int band = 0; band < kBands; ++band) {
            const int lowest = band == 0 ? 1 : rc.edges[band - 1] + 1;
            const int highest = std::min(rc.edges[band], 2047);
            for (int bin : {lowest, highest}) {
                SCOPED_TRACE(bin);
                orbi::EqReset();
                auto l = levelsOf(binSine(6000, bin, rc.rate, 32767));
                for (int ch = 0; ch < 2; ++ch)
                    for (int j = 0; j < kBands; ++j) {
                        if (j == band)
                            EXPECT_NEAR(l[ch * kBands + j], 5.8, 0.3) << j;
                        else
                            EXPECT_LT(l[ch * kBands + j], 2.8) << j;
                    }
            }
        }
    }
    orbi::EqSetRate(44100);
    orbi::EqReset();
    for (float l : levelsOf(std::vector<short>(12000, 0))) EXPECT_EQ(l, -120.0f);
}

TEST_F(Eq, EmptyBandsAtAHighRateReadTheFloor) {
    // At 192 kHz the two lowest bands hold no bin at all.
    orbi::EqSetRate(192000);
    std::array<int, kBands> edges;
    orbi::EqBandEdges(edges.data());
    EXPECT_EQ(edges[0], 0);
    EXPECT_EQ(edges[1], 0);
    auto l = levelsOf(binSine(6000, 1, 192000, 32767));
    EXPECT_EQ(l[0], -120.0f);
    EXPECT_EQ(l[1], -120.0f);
    EXPECT_NEAR(l[2], 5.8, 0.4);
}

TEST_F(Eq, GainCurveAnchorsLimitsAndTheNextFrame) {
    struct RateCase {
        std::uint32_t rate;
        std::array<int, kBands> anchors;
    } rates[] = {{44100, {1, 2, 5, 11, 23, 46, 92, 185, 371, 743, 2048}},
                 {48000, {1, 2, 5, 10, 21, 42, 85, 170, 341, 682, 2048}}};
    const float f12 = std::pow(10.0f, 0.6f);  // +12 dB
    for (const RateCase& rc : rates) {
        SCOPED_TRACE(rc.rate);
        orbi::EqSetRate(rc.rate);
        for (int i = 0; i < kBands; ++i) {
            SCOPED_TRACE(i);
            std::array<int, kBands> g{};
            g[i] = 120;
            orbiSetBandGains(g.data());
            const float* c = orbi::EqGainCurve();
            const int a = rc.anchors[i];
            EXPECT_EQ(std::max_element(c, c + 2049) - c, a);
            EXPECT_NEAR(c[a], f12, 1e-5);
            const int prev = i == 0 ? -1 : rc.anchors[i - 1];
            if (prev >= 0) {
                EXPECT_FLOAT_EQ(c[prev], 1.0f);
            }
            if (i < kBands - 1) {
                EXPECT_FLOAT_EQ(c[rc.anchors[i + 1]], 1.0f);
            }
            // Linear in amplitude between anchors.
            const int mid = prev + (a - prev) / 2;
            EXPECT_NEAR(c[mid], 1.0f + (f12 - 1.0f) * (mid - prev) / (a - prev), 1e-5);
        }
    }
    orbi::EqSetRate(44100);
    // Beyond ±18 dB the gain is held at ±18 dB.
    for (int sign : {1, -1}) {
        setGains(180 * sign);
        std::vector<float> at18(orbi::EqGainCurve(), orbi::EqGainCurve() + 2049);
        EXPECT_NEAR(at18[1000], std::pow(10.0f, 0.9f * sign), 1e-4);
        setGains(250 * sign);
        EXPECT_TRUE(std::equal(at18.begin(), at18.end(), orbi::EqGainCurve()));
    }

    // A new curve applies from the next frame processed: the band level of a
    // 1 kHz tone drops by 18 dB from there on.
    setGains(0);
    orbi::EqReset();
    auto s = binSine(8000, 92, 44100, 20000);
    Runner r;
    r.feed(std::vector<short>(s.begin(), s.begin() + 12000), 2000);  // two frames
    const float before = r.slot[6];
    setGains(-180);
    r.feed(std::vector<short>(s.begin() + 12000, s.begin() + 16000), 2000);
    EXPECT_NEAR(r.slot[6], before - 18.0f, 0.05);
}

TEST_F(Eq, BoostedLoudBandSaturatesInsteadOfWrapping) {
    int g[kBands] = {0, 0, 0, 0, 0, 0, 180, 0, 0, 0, 0};
    orbiSetBandGains(g);
    auto s = binSine(20000, 92, 44100, 20000);  // ~1 kHz at the band's anchor
    Runner r;
    r.feed(s, 1024);
    int atTop = 0, atBottom = 0;
    for (std::size_t i = 2 * 4000; i < r.out.size(); ++i) {
        const int x = s[i], y = r.out[i];
        if (y == 32767) ++atTop;
        if (y == -32768) ++atBottom;
        if (std::abs(x) > 1000) {
            ASSERT_EQ(x > 0, y > 0) << i;
            ASSERT_GE(std::abs(y), 7000) << i;
        }
    }
    EXPECT_GT(atTop, 1000);
    EXPECT_GT(atBottom, 1000);
}

TEST_F(Eq, BacklogsNeverOverwriteUnreadAudio) {
    auto n = ts::noise(40000, 2, 9000);
    std::vector<short> s(n.begin(), n.end());
    int more = 0;

    // One chunk larger than the input rings: what does not fit is not taken.
    Runner big;
    big.call(20000, s.data(), 2000, &more);
    EXPECT_EQ(more, 1);
    while (more) big.call(0, nullptr, 2000, &more);
    big.flush(16384 + 4000, 2000);
    for (int t = 16; t < 16384; ++t) ASSERT_NEAR(big.out[2 * t], s[2 * t], 3) << t;
    for (int t = 16384; t < 16384 + 2000; ++t) ASSERT_EQ(big.out[2 * t], 0) << t;

    // A caller that takes nothing for a long while: frames stop being
    // processed before the output rings would wrap onto what is unread, and
    // input stops being taken once the input rings are full.
    orbi::EqReset();
    Runner stuck;
    for (int i = 0; i < 20; ++i) stuck.call(2000, s.data() + 2 * 2000 * i, 0, &more);
    EXPECT_TRUE(stuck.out.empty());
    do stuck.call(0, nullptr, 2000, &more);
    while (more);
    const int taken = static_cast<int>(stuck.out.size() / 2);
    EXPECT_GE(taken, 16384);
    for (int t = 16; t < taken; ++t) ASSERT_NEAR(stuck.out[2 * t], s[2 * t], 3) << t;
}

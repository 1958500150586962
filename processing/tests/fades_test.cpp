// Fade in, fade out, cross-fade and mix through the exports.
#include <unistd.h>

#include <cmath>
#include <functional>

#include "processing/tests/lumo_test_util.h"

namespace {
using namespace lumo_test;
constexpr ulong32 kEnd = 0xFFFFFFFFu;

class Fades : public LumoTest {
protected:
    void SetUp() override {
        LumoTest::SetUp();
        a = path("a.wav");
        b = path("b.wav");
        out = path("out.wav");
    }
    ts::WavData result() {
        auto w = ts::readWav(out);
        EXPECT_TRUE(w.ok);
        return w;
    }
    std::string a, b, out;
};

TEST_F(Fades, FadeOutNumbers) {
    ts::writeWav(a, 1, 16, 8000, std::vector<int>(10, 10000));
    // Depth 0 is the identity; the output ends with the fade.
    ASSERT_EQ(lumoFadeOut(CPath(a), CPath(out), 2, 4, 0), 0u);
    EXPECT_EQ(result().samples, std::vector<int>(6, 10000));
    // 20 dB over two frames: gains 1 and 10^-0.5.
    ASSERT_EQ(lumoFadeOut(CPath(a), CPath(out), 3, 2, 200), 0u);
    EXPECT_EQ(result().samples, (std::vector<int>{10000, 10000, 10000, 10000, 3162}));
    // The fade must fit the file.
    ::unlink(out.c_str());
    EXPECT_EQ(lumoFadeOut(CPath(a), CPath(out), 8, 3, 200), 0x10004u);
    EXPECT_FALSE(ts::fileExists(out));
}

TEST_F(Fades, FadeInNumbers) {
    // 8-bit: gains 0.1 and 10^-0.5 on a stored 0xFF (127 centred).
    ts::writeWav(a, 1, 8, 8000, std::vector<int>(10, 127));
    ASSERT_EQ(lumoFadeIn(CPath(a), CPath(out), 4, 2, 200), 0u);
    const auto bytes = ts::readFile(out);
    ASSERT_EQ(bytes.size(), 58u + 6);  // starts at frame 4
    EXPECT_EQ(bytes[58], 140);
    EXPECT_EQ(bytes[59], static_cast<int>(std::pow(10.0, -0.5) * 127 + 128));
    for (int i = 2; i < 6; ++i) EXPECT_EQ(bytes[58 + i], 0xFF);
    // Negative 16-bit values truncate toward zero, in both channels.
    ts::writeWav(a, 2, 16, 8000, {-10001, 5000, -10001, 5000, -10001, 5000});
    ASSERT_EQ(lumoFadeIn(CPath(a), CPath(out), 0, 2, 200), 0u);
    EXPECT_EQ(result().samples, (std::vector<int>{-1000, 500, static_cast<int>(std::pow(10.0, -0.5) * -10001),
                                                  static_cast<int>(std::pow(10.0, -0.5) * 5000), -10001, 5000}));
    ::unlink(out.c_str());
    EXPECT_EQ(lumoFadeIn(CPath(a), CPath(out), 0, 4, 200), 0x10004u);
    EXPECT_FALSE(ts::fileExists(out));
}

TEST_F(Fades, CrossFadeNumbers) {
    ts::writeWav(a, 1, 16, 8000, std::vector<int>(10, 20000));
    ts::writeWav(b, 1, 16, 8000, std::vector<int>(10, 20000));
    // Both flags 0: the overlap adds at full level and clips.
    ASSERT_EQ(lumoCrossFade(CPath(a), CPath(b), CPath(out), 6, kEnd, 4, 0, 0), 0u);
    auto w = result();
    ASSERT_EQ(w.frames(), 6u + 4 + 1);
    for (int k = 6; k < 10; ++k) EXPECT_EQ(w.samples[k], 32767) << k;

    // Flags 1 and 1: the first overlap frame is all first input (+0.5, then
    // truncation toward zero).
    ts::writeWav(a, 2, 16, 8000, {100, -100, 100, -100, 100, -100, 100, -100});
    ts::writeWav(b, 2, 16, 8000, {7, 7, 7, 7, 7, 7, 7, 7});
    ASSERT_EQ(lumoCrossFade(CPath(a), CPath(b), CPath(out), 2, 3, 2, 1, 1), 0u);
    w = result();
    ASSERT_EQ(w.frames(), 2u + 2 + 1);
    EXPECT_EQ(framesBetween(w.samples, 2, 2, 2), (std::vector<int>{100, -99}));
    // Second overlap frame: c = cos(pi/2) ~ 0, half of each.
    const double c = std::cos(3.14159265 / 2);
    auto v = [&](int s1, int s2) {
        return static_cast<int>(static_cast<float>(s1 * (1 + c) / 2 + s2 * (1 - c) / 2 + 0.5));
    };
    EXPECT_EQ(framesBetween(w.samples, 2, 3, 3), (std::vector<int>{v(100, 7), v(-100, 7)}));
    EXPECT_EQ(framesBetween(w.samples, 2, 4, 4), (std::vector<int>{7, 7}));

    // 8-bit clipping at 127 / -128 around 128.
    ts::writeWav(a, 1, 8, 8000, {100, -100, 100});
    ts::writeWav(b, 1, 8, 8000, {100, -100, 100});
    ASSERT_EQ(lumoCrossFade(CPath(a), CPath(b), CPath(out), 0, 2, 2, 0, 0), 0u);
    EXPECT_EQ(result().samples, (std::vector<int>{127, -128, 100}));
}

TEST_F(Fades, TwoInputsMustAgree) {
    struct Case {
        int channels2, bits2;
        std::uint32_t rate2;
        ulong32 code;
    };
    const std::vector<Case> cases = {
        {2, 16, 44100, 0x10007},
        {1, 16, 48000, 0x10008},
        {1, 8, 44100, 0x10009},
    };
    ts::writeWav(a, 1, 16, 44100, std::vector<int>(100, 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ts::writeWav(b, c.channels2, c.bits2, c.rate2, std::vector<int>(100 * c.channels2, 5));
        ::unlink(out.c_str());
        EXPECT_EQ(lumoCrossFade(CPath(a), CPath(b), CPath(out), 10, kEnd, 5, 1, 1), c.code);
        EXPECT_FALSE(ts::fileExists(out));
        EXPECT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), 0, 0, 0, 0, kEnd), c.code);
        EXPECT_FALSE(ts::fileExists(out));
    }
    // Positions outside the first input.
    ts::writeWav(b, 1, 16, 44100, std::vector<int>(100, 5));
    EXPECT_EQ(lumoCrossFade(CPath(a), CPath(b), CPath(out), 96, kEnd, 5, 1, 1), 0x10005u);
    EXPECT_FALSE(ts::fileExists(out));
    EXPECT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), 100, 0, 0, 0, kEnd), 0x10005u);
    EXPECT_EQ(result().frames(), 0u);  // the mix checks after creating its output
    EXPECT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), 0, 100, 0, 0, kEnd), 0x10005u);
}

TEST_F(Fades, MixPlacesTheSecondInputAtTheOffset) {
    const auto s1 = framePattern(20, 2);
    std::vector<int> s2(16 * 2);
    for (size_t i = 0; i < s2.size(); ++i) s2[i] = static_cast<int>(i) * 3 - 40;
    ts::writeWav(a, 2, 16, 8000, s1);
    ts::writeWav(b, 2, 16, 8000, s2);
    auto mixed = [&](int frame, int ch, double g1, double g2, int offset) {
        const int x = frame < 20 ? s1[frame * 2 + ch] : 0;
        const int j = frame - offset;
        const int y = j >= 0 && j < 16 ? s2[j * 2 + ch] : 0;
        const float v = static_cast<float>(x * g1 + y * g2 + 0.5);
        return v > 32767 ? 32767 : v < -32768 ? -32768 : static_cast<int>(v);
    };
    struct Case {
        ulong32 offset, start;
        int gain1, gain2;
        ulong32 length;
        int firstFrame, endFrame;  // produced range of the first input's frame numbers
        int placedAt;              // -1: second input ignored
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0, kEnd, 0, 20, 0},
        {10, 5, -60, 0, kEnd, 5, 26, 10},  // runs past the first input with the second alone
        {10, 12, 0, 60, 4, 12, 16, 10},
        {kEnd, 3, -200, 0, kEnd, 3, 20, -1},  // second input ignored
        {kEnd, 3, 0, 0, 5, 3, 8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.start));
        ASSERT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), c.offset, c.start, c.gain1, c.gain2, c.length), 0u);
        const auto w = result();
        const double g1 = std::pow(10.0, c.gain1 / 200.0), g2 = std::pow(10.0, c.gain2 / 200.0);
        std::vector<int> expected;
        for (int f = c.firstFrame; f < c.endFrame; ++f)
            for (int ch = 0; ch < 2; ++ch)
                expected.push_back(c.placedAt < 0 ? mixed(f, ch, g1, 0, 0) : mixed(f, ch, g1, g2, c.placedAt));
        EXPECT_EQ(w.samples, expected);
    }
}

// Mono and 8-bit files mix frame by frame.
TEST_F(Fades, MixOfMonoAndEightBitFiles) {
    ts::writeWav(a, 1, 16, 8000, {1000, 2000, 3000, 4000});
    ts::writeWav(b, 1, 16, 8000, {1, 2, 3, 4});
    ASSERT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), 1, 0, 0, 0, kEnd), 0u);
    EXPECT_EQ(result().samples, (std::vector<int>{1000, 2001, 3002, 4003, 4}));
    ts::writeWav(a, 2, 8, 8000, {100, -100, 10, -10});
    ts::writeWav(b, 2, 8, 8000, {100, -100, 5, -5});
    ASSERT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), 0, 0, 0, 0, kEnd), 0u);
    EXPECT_EQ(result().samples, (std::vector<int>{127, -128, 15, -14}));
}

TEST_F(Fades, MixReportsOnlyWhenThePercentChanges) {
    ts::writeWav(a, 2, 16, 8000, framePattern(3000, 2));
    ts::writeWav(b, 2, 16, 8000, framePattern(3000, 2));
    ASSERT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), 0, 0, 0, 0, kEnd), 0u);
    auto p = recorder().percents();
    ASSERT_FALSE(p.empty());
    p.erase(p.begin());  // the frame's own report
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i);
    EXPECT_EQ(p, expected);
}

// Output frame counts of every operation of this family.
TEST_F(Fades, OutputFrameCounts) {
    ts::writeWav(a, 2, 16, 8000, framePattern(1000, 2));
    ts::writeWav(b, 2, 16, 8000, framePattern(600, 2));
    struct Case {
        const char* what;
        std::function<ulong32()> call;
        std::uint32_t frames;
    };
    const std::vector<Case> cases = {
        {"fade-out S+L", [&] { return lumoFadeOut(CPath(a), CPath(out), 300, 200, 100); }, 500},
        {"fade-in F-S", [&] { return lumoFadeIn(CPath(a), CPath(out), 300, 200, 100); }, 700},
        {"fade-in F-S, fade to the end", [&] { return lumoFadeIn(CPath(a), CPath(out), 800, 200, 100); }, 200},
        {"cross-fade P1+N+(F2-P2)", [&] { return lumoCrossFade(CPath(a), CPath(b), CPath(out), 900, 100, 50, 1, 1); },
         900 + 50 + 500},
        {"cross-fade to the second's end",
         [&] { return lumoCrossFade(CPath(a), CPath(b), CPath(out), 900, kEnd, 50, 1, 1); }, 900 + 50 + 1},
        {"mix O+F2 past F1", [&] { return lumoMix(CPath(a), CPath(b), CPath(out), 700, 100, 0, 0, kEnd); }, 1300 - 100},
        {"mix within F1", [&] { return lumoMix(CPath(a), CPath(b), CPath(out), 100, 0, 0, 0, kEnd); }, 1000},
        {"mix length", [&] { return lumoMix(CPath(a), CPath(b), CPath(out), 100, 50, 0, 0, 25); }, 25},
        {"mix silent second", [&] { return lumoMix(CPath(a), CPath(b), CPath(out), kEnd, 50, 0, 0, kEnd); }, 950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(), 0u);
        EXPECT_EQ(result().frames(), c.frames);
    }
}

// A cancelled cross-fade or mix still finishes its output: a valid file with
// the frames written, and 0x10002.
TEST_F(Fades, CancelFinishesTheOutput) {
    const auto sa = framePattern(40000, 2);
    ts::writeWav(a, 2, 16, 8000, sa);
    ts::writeWav(b, 2, 16, 8000, framePattern(40000, 2));
    // Refuse the worker's second report (the second block of phase 1) and
    // every one after it: each later phase makes one report and nothing else.
    refuse(4, 3, true);
    ASSERT_EQ(lumoCrossFade(CPath(a), CPath(b), CPath(out), 30000, kEnd, 1000, 1, 1), 0x10002u);
    auto w = result();
    EXPECT_EQ(w.samples, framesBetween(sa, 2, 0, 16383));
    EXPECT_EQ(recorder().stages(), (std::vector<int>{0, 2, 5, 4, 7, 4, 4, 4, 4, 6, 3, 1}));

    // Refused once only: the later phases still do nothing (their input
    // positions no longer line up).
    recorder() = Recorder{};
    refuse(4, 3);
    ASSERT_EQ(lumoCrossFade(CPath(a), CPath(b), CPath(out), 30000, kEnd, 1000, 1, 1), 0x10002u);
    EXPECT_EQ(result().frames(), 16384u);

    recorder() = Recorder{};
    refuse(4, 3);
    ASSERT_EQ(lumoMix(CPath(a), CPath(b), CPath(out), 0, 0, -60, -60, kEnd), 0x10002u);
    w = result();
    EXPECT_EQ(w.frames(), 400u);  // frames 0..399 made before 1% was refused
}

}  // namespace

// The gain, level and spectral subcommands of `lumo` end to end: argument
// forms (decibels, output patterns and lists, presets, ranges as times) and the
// messages for inputs an operation cannot take.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/testing.h"

namespace {
namespace ts = testing_support;

// BUILD_ROOT is fixed at compile time, so the tests run the freshly built binary rather than one
// found on PATH.
const std::string kLumo = std::string(BUILD_ROOT) + "/tools/lumo/lumo";

// The binary path is single-quoted for the shell, and stderr is merged into the captured text so
// the checks can search error messages. The tests compare the result against the exit statuses 0,
// 1 and 2.
int runLumo(const std::string& args, std::string* output = nullptr) {
    return ts::runCommand("'" + kLumo + "' " + args + " 2>&1", output);
}

// The largest absolute sample over all channels. It starts at 0, so an empty file gives 0.
int peakOf(const std::vector<int>& v) {
    int p = 0;
    for (int s : v) p = std::max(p, std::abs(s));
    return p;
}

class LumoDsp : public ::testing::Test {
protected:
    std::string q(const std::string& name) const { return "'" + dir.file(name) + "'"; }
    ts::TempDir dir;
};

TEST_F(LumoDsp, GainAndLevelCommands) {
    ts::writeWav16(dir.file("a.wav"), 2, 8000, ts::sine(4000, 2, 8000, 440, 8000));
    ts::writeWav16(dir.file("b.wav"), 2, 8000, ts::sine(4000, 2, 8000, 330, 30000));
    std::string out;
    ASSERT_EQ(runLumo("gain " + q("a.wav") + " " + q("g.wav") + " --db -6 -q", &out), 0) << out;
    // -6 dB scales by 10^(-6/20), about 0.501, so the peak of 8000 should land near 4008, within 3
    // for rounding.
    EXPECT_NEAR(peakOf(ts::readWav(dir.file("g.wav")).samples), 8000 * 0.501, 3);

    // Outputs by pattern ({dir}/{name}-level.wav by default) and by list.
    ASSERT_EQ(runLumo("level " + q("a.wav") + " " + q("b.wav") + " -q", &out), 0) << out;
    EXPECT_NEAR(peakOf(ts::readWav(dir.file("a-level.wav")).samples), 8000 * 3, 3);  // 30000 / 8000 = 3
    ASSERT_EQ(runLumo("level-manual " + q("a.wav") + " " + q("b.wav") + " -o " + q("x.wav") + " " + q("y.wav") +
                          " --target-db -6 -q",
                      &out),
              0)
        << out;
    // A target of -6 dB is 10^(-0.3) of full scale, about 16422, for both inputs whatever their
    // own peaks.
    EXPECT_NEAR(peakOf(ts::readWav(dir.file("x.wav")).samples), 32767 * std::pow(10.0, -0.3), 3);
    EXPECT_NEAR(peakOf(ts::readWav(dir.file("y.wav")).samples), 32767 * std::pow(10.0, -0.3), 3);
    // {n} numbers the inputs from 1, so a.wav gives a.p1.wav and b.wav gives b.p2.wav.
    ASSERT_EQ(runLumo("power " + q("a.wav") + " " + q("b.wav") + " --pattern " + q("{name}.p{n}.wav") + " -q", &out), 0)
        << out;
    EXPECT_TRUE(ts::readWav(dir.file("a.p1.wav")).ok);
    EXPECT_TRUE(ts::readWav(dir.file("b.p2.wav")).ok);

    // Two inputs with a single -o output is a usage error, exit 2.
    EXPECT_EQ(runLumo("level " + q("a.wav") + " " + q("b.wav") + " -o " + q("x.wav"), &out), 2);
    EXPECT_NE(out.find("one output per input"), std::string::npos) << out;
    // A missing input is a runtime failure, exit 1, reported with the system's reason.
    EXPECT_EQ(runLumo("level " + q("a.wav") + " " + q("missing.wav") + " -q", &out), 1);
    EXPECT_NE(out.find("missing.wav: no such file or directory"), std::string::npos) << out;
}

TEST_F(LumoDsp, SpectralCommands) {
    ts::writeWav16(dir.file("s.wav"), 2, 44100, ts::musicLike(9000, 2, 44100));
    std::string out;
    ASSERT_EQ(runLumo("eq " + q("s.wav") + " " + q("e.wav") + " --preset bass -q", &out), 0) << out;
    // eq writes the whole file; it takes no range.
    EXPECT_EQ(ts::readWav(dir.file("e.wav")).frames(), 9000u);
    ASSERT_EQ(runLumo("eq " + q("s.wav") + " " + q("f.wav") + " --gains 0,0,0,0,0,0,0,0,0,0,0 -q", &out), 0) << out;
    // Three gains instead of eleven, and an unknown preset on the next line, are both usage
    // errors, exit 2.
    EXPECT_EQ(runLumo("eq " + q("s.wav") + " " + q("f.wav") + " --gains 1,2,3", &out), 2);
    EXPECT_EQ(runLumo("eq " + q("s.wav") + " " + q("f.wav") + " --preset nothing", &out), 2);

    ASSERT_EQ(runLumo("dehiss " + q("s.wav") + " " + q("h.wav") + " --from 0.05 --to 0.15 -q", &out), 0) << out;
    EXPECT_EQ(ts::readWav(dir.file("h.wav")).frames(), 4410u);  // 2205 ... 6614
    // Without --from and --to the range is the whole file, so all 9000 frames come back.
    ASSERT_EQ(runLumo("dehum " + q("s.wav") + " " + q("m.wav") + " --depth 20 --loud-db 6 -q", &out), 0) << out;
    EXPECT_EQ(ts::readWav(dir.file("m.wav")).frames(), 9000u);

    // Inputs the operations cannot take are refused (exit 1) with a message naming what they are.
    ts::writeWav(dir.file("mono.wav"), 1, 16, 44100, std::vector<int>(1000, 5));
    ts::writeWav(dir.file("eight.wav"), 2, 8, 44100, std::vector<int>(2000, 5));
    // The 8-bit stereo file passes the channel test but fails eq's bit-depth test, and the message
    // names both.
    EXPECT_EQ(runLumo("eq " + q("eight.wav") + " " + q("z.wav"), &out), 1);
    EXPECT_NE(out.find("8-bit, 2 channels: eq works on 16-bit stereo"), std::string::npos) << out;
    EXPECT_EQ(runLumo("dehum " + q("mono.wav") + " " + q("z.wav"), &out), 1);
    EXPECT_NE(out.find("1 channel: dehum works on stereo"), std::string::npos) << out;
    // Both refusals happen before runOperation, so the output file is never created.
    EXPECT_FALSE(ts::fileExists(dir.file("z.wav")));
}

}  // namespace

// The harmel command run as a user runs it.
#include <gtest/gtest.h>

#include <string>

#include "testing/testing.h"

namespace {

using testing_support::TempDir;
using testing_support::runCommand;

const std::string kHarmel = std::string(BUILD_ROOT) + "/tools/harmel/harmel -q";

TEST(HarmelCliTest, ExportInfoImportAndRefusals)
{
    TempDir dir;
    testing_support::writeWav16(dir.file("in.wav"), 1, 22050, testing_support::musicLike(22050, 1, 22050));
    std::string out;
    ASSERT_EQ(runCommand(kHarmel + " export " + dir.file("in.wav") + " " + dir.file("a.vqf") +
                             " --rate 22050 --bitrate 24 --channels 1 --mode quality --title 'A title' --author Me",
                         &out),
              0)
        << out;
    ASSERT_EQ(runCommand(kHarmel + " info " + dir.file("a.vqf"), &out), 0) << out;
    EXPECT_NE(out.find("rate     22050 Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("channels 1"), std::string::npos) << out;
    EXPECT_NE(out.find("title    A title"), std::string::npos) << out;
    EXPECT_NE(out.find("author   Me"), std::string::npos) << out;

    ASSERT_EQ(runCommand(kHarmel + " import " + dir.file("a.vqf") + " " + dir.file("b.wav"), &out), 0) << out;
    auto wav = testing_support::readWav(dir.file("b.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 22050u);
    EXPECT_EQ(wav.frames(), 22u * 1024u);  // 21 full frames of 1024 and the remainder frame

    ASSERT_EQ(runCommand(kHarmel + " snr " + dir.file("in.wav") + " " + dir.file("b.wav"), &out), 0) << out;
    EXPECT_EQ(out.rfind("SNR ", 0), 0u) << out;

    ASSERT_EQ(runCommand(kHarmel + " play --raw " + dir.file("a.vqf") + " | wc -c", &out), 0) << out;
    EXPECT_EQ(std::stoul(out), 22u * 1024u * 2u / 8192u * 8192u);

    // Invalid combinations are refused with the list of valid ones.
    EXPECT_NE(runCommand(kHarmel + " export " + dir.file("in.wav") + " " + dir.file("c.vqf") +
                             " --rate 44100 --bitrate 128 --channels 1 2>&1",
                         &out),
              0);
    EXPECT_NE(out.find("--channels 1 --rate 44100 --bitrate 40 48 64 80 96"), std::string::npos) << out;
    EXPECT_FALSE(testing_support::fileExists(dir.file("c.vqf")));

    EXPECT_NE(runCommand(kHarmel + " info " + dir.file("in.wav") + " 2>&1", &out), 0);
    EXPECT_NE(out.find("not a readable VQF"), std::string::npos) << out;
    EXPECT_NE(runCommand(kHarmel + " --plugin /nonexistent/libharmel.so info x.vqf 2>&1", &out), 0);
}

}  // namespace

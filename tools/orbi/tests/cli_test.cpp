// The orbi command's checks before a device is opened: files it cannot
// play are refused naming what they are, a file cut short is played as far
// as it goes with a warning, a recording folder that cannot take the files
// is refused with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/testing.h"

namespace {

namespace ts = testing_support;
const std::string kOrbi = std::string(BUILD_ROOT) + "/tools/orbi/orbi";

TEST(OrbiCliTest, RefusalsNameTheFileAndTheReason) {
    ts::TempDir dir;
    const std::string d = "'" + dir.path() + "/";
    ASSERT_EQ(ts::runCommand("sox -n -r 44100 -c 2 -b 24 " + d + "s24.wav' synth 0.1 sine 440"), 0);
    ts::writeWav16(dir.file("mono.wav"), 1, 44100, std::vector<std::int16_t>(100, 1));
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"play s24.wav", "s24.wav: 24-bit PCM in an extensible header, 2 channels: orbi plays 16-bit stereo PCM"},
        {"play mono.wav", "mono.wav: 16-bit PCM, 1 channel: orbi plays 16-bit stereo PCM"},
        {"play missing.wav", "cannot open missing.wav: no such file or directory"},
        {"play folder", "cannot open folder: is a directory"},
        {"record nowhere/take --seconds 1", "the folder nowhere does not exist"},
        {"record folder/x.001/take --seconds 1", "does not exist"},
        {"record mono.wav/take --seconds 1", "not a directory: mono.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        // No sound device is needed: every case stops before one is opened.
        EXPECT_EQ(ts::runCommand(
                      "cd '" + dir.path() + "' && ORBI_AUDIO=sim '" + kOrbi + "' " + c.args + " 2>&1 </dev/null", &out),
                  1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_FALSE(ts::fileExists(dir.file("nowhere")));
}

}  // namespace

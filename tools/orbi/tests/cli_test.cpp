// The orbi command's checks before a device is opened: files it cannot
// play are refused naming what they are, a file cut short is played as far
// as it goes with a warning, a recording folder that cannot take the files
// is refused with the reason. Then the device choice, the runs on the
// simulated device with no terminal, and the numbered recording files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// Runs orbi in `dir` with the given environment and arguments; the exit
// status, with standard output and error in *out.
int orbi(const ts::TempDir& dir, const std::string& env, const std::string& args, std::string* out) {
    return ts::runCommand("cd '" + dir.path() + "' && " + env + " timeout 60 '" + kOrbi + "' " + args + " 2>&1", out);
}

TEST(OrbiCliTest, SimulatedDeviceRunsWithoutATerminalAndDevicesAreChosenByName) {
    ts::TempDir dir;
    ts::writeWav16(dir.file("tone.wav"), 2, 44100, ts::sine(22050, 2, 44100, 440, 8000));
    // The same samples under the extensible header SoX writes.
    const auto tone = ts::sine(22050, 2, 44100, 440, 8000);
    ts::writeFile(dir.file("tone-ext.wav"),
                  ts::makeWavExtensible(2, 16, 44100, std::vector<int>(tone.begin(), tone.end())));
    const struct {
        std::string args;
        int status;
        std::vector<const char*> says;
    } cases[] = {
        // No one drives the simulated clock: the device plays in real time.
        {"play tone.wav </dev/null", 0, {"played: tone.wav"}},
        {"play tone.wav <&-", 0, {"played: tone.wav"}},
        {"play tone-ext.wav </dev/null", 0, {"played: tone-ext.wav"}},
        {"play - <tone.wav", 0, {"played: standard input"}},
        {"play - </dev/null", 1, {"standard input: not a RIFF/WAVE file"}},
        {"play tone.wav -D default -q </dev/null", 0, {}},
        {"devices", 0, {"playback:\ndefault\n    Simulated output device", "capture:\ndefault\n    Simulated input"}},
        {"play tone.wav -D nosuch </dev/null", 1, {"no output device named \"nosuch\" (orbi devices lists them)"}},
        {"play tone.wav --device=hw:9,9 </dev/null", 1, {"no output device named \"hw:9,9\""}},
        {"record take -D nosuch --seconds 1 </dev/null", 1, {"no input device named \"nosuch\""}},
        {"record take --seconds 1.5x </dev/null", 2, {"\"1.5x\" is not a time"}},
        {"record take --split-seconds -1 </dev/null", 2, {"\"-1\" is not a time"}},
        {"record take --cache-seconds 1s5 </dev/null", 2, {"\"1s5\" is not a time"}},
        {"record take --seconds 0.25 </dev/null", 0, {"take.001.wav  0:00.250"}},
        {"record take --seconds 4410s --cache-seconds 0 --frames 441 </dev/null", 0, {"take.001.wav  0:00.100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(orbi(dir, "ORBI_AUDIO=sim", c.args, &out), c.status) << out;
        for (const char* text : c.says) EXPECT_NE(out.find(text), std::string::npos) << out;
    }
    // The refused recordings made nothing; the one that ran left its file
    // under its final name only.
    // It holds the length asked for, though the recorder wrote its cache too.
    EXPECT_EQ(ts::readWav(dir.file("take.001.wav")).frames(), 4410u);
    EXPECT_FALSE(ts::fileExists(dir.file("take.001")));
    EXPECT_FALSE(ts::fileExists(dir.file("take.002.wav")));
}

// ALSA's file plugin feeds a tone, a gap, a tone and a long silence: the
// recording splits at the gap into BASE.001.wav and BASE.002.wav (as lumo
// split names its tracks), stops by itself, and the files joined are the
// input. Times are given in both of SoX's forms.
TEST(OrbiCliTest, RecordingSplitsIntoNumberedWavFiles) {
    ts::TempDir dir;
    std::vector<std::int16_t> input = ts::sine(13230, 2, 44100, 330, 8000);
    input.resize(input.size() + 2 * 26460, 0);
    const std::vector<std::int16_t> second = ts::sine(8820, 2, 44100, 523, 8000);
    input.insert(input.end(), second.begin(), second.end());
    input.resize(input.size() + 2 * 132300, 0);
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()),
                                    reinterpret_cast<const std::uint8_t*>(input.data() + input.size()));
    ts::writeFile(dir.file("in.raw"), bytes);
    ts::useAlsaFilePlugin(dir.path(), dir.file("out.raw"), dir.file("in.raw"));
    std::filesystem::create_directory(dir.file("takes"));
    const struct {
        const char* base;
        std::string stem;
    } series[] = {{"takes/take", "takes/take"}, {"takes/song.wav", "takes/song"}};
    for (const auto& [base, stem] : series) {
        SCOPED_TRACE(base);
        std::string out;
        ASSERT_EQ(orbi(dir, "ORBI_AUDIO=alsa",
                       std::string("record ") + base +
                           " --split-level 40 --split-seconds 0.4 --stop-level 40 --stop-seconds 88200s </dev/null",
                       &out),
                  0)
            << out;
        std::vector<int> joined;
        for (int n = 1; n <= 2; ++n) {
            const std::string name = dir.file(stem + ".00" + std::to_string(n) + ".wav");
            EXPECT_NE(out.find(stem + ".00" + std::to_string(n) + ".wav"), std::string::npos) << out;
            const ts::WavData w = ts::readWav(name);
            ASSERT_TRUE(w.ok) << name;
            joined.insert(joined.end(), w.samples.begin(), w.samples.end());
            EXPECT_FALSE(ts::fileExists(dir.file(stem + ".00" + std::to_string(n))));
        }
        EXPECT_FALSE(ts::fileExists(dir.file(stem + ".003.wav")));
        ASSERT_LE(joined.size(), input.size());
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), input.begin()));
        EXPECT_GT(joined.size(), 2u * (13230 + 8820));
    }
}

}  // namespace

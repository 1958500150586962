// The `lumo` command end to end: real files in, real files out, exit
// statuses and messages (Ctrl-C and hostile files: cli_hostile_test.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace {
namespace ts = testing_support;

const std::string kLumo = std::string(BUILD_ROOT) + "/tools/lumo/lumo";

int runLumo(const std::string& args, std::string* output = nullptr) {
    return ts::runCommand("'" + kLumo + "' " + args, output);
}

// Returns frames [first, end) of interleaved samples; with 2 channels, frames 6000..16000 are
// elements 12000..32000. end must not exceed the frame count.
std::vector<int> framesOf(const std::vector<int>& v, int channels, std::uint32_t first, std::uint32_t end) {
    return std::vector<int>(v.begin() + static_cast<long>(first) * channels,
                            v.begin() + static_cast<long>(end) * channels);
}

class LumoCommand : public ::testing::Test {
protected:
    std::string q(const std::string& name) const { return "'" + dir.file(name) + "'"; }
    ts::TempDir dir;
};

TEST_F(LumoCommand, OperationsOnARealFile) {
    // 2 s at 8000 Hz; the info line below expects 2 channels and 16000 frames.
    ASSERT_EQ(runLumo("generate " + q("a.wav") + " --duration 2 --rate 8000"), 0);
    std::string out;
    ASSERT_EQ(runLumo("info " + q("a.wav"), &out), 0);
    EXPECT_NE(out.find("PCM 16-bit, 2 channels, 8000 Hz, 16000 frames (0:02.000)"), std::string::npos) << out;
    const auto a = ts::readWav(dir.file("a.wav"));
    ASSERT_TRUE(a.ok);

    // Times and frame numbers mix; --to is the first frame kept.
    ASSERT_EQ(runLumo("delete " + q("a.wav") + " " + q("b.wav") + " --from 0:00.5 --to 6000s", &out), 0) << out;
    auto b = ts::readWav(dir.file("b.wav"));
    std::vector<int> expected = framesOf(a.samples, 2, 0, 4000);
    const auto tail = framesOf(a.samples, 2, 6000, 16000);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(b.samples, expected);

    // 1 s is frame 8000, and 0.25 s is 2000 frames, so frames 8000..9999 are kept.
    ASSERT_EQ(runLumo("extract " + q("a.wav") + " " + q("c.wav") + " --from 1 --length 0.25 -q", &out), 0) << out;
    EXPECT_EQ(ts::readWav(dir.file("c.wav")).samples, framesOf(a.samples, 2, 8000, 10000));

    ASSERT_EQ(runLumo("crossfade " + q("a.wav") + " " + q("c.wav") + " " + q("d.wav") + " --length 100s", &out), 0)
        << out;
    // a plus c less the 100-frame overlap: 16000 + 2000 - 100 = 17900.
    EXPECT_EQ(ts::readWav(dir.file("d.wav")).frames(), 16000u - 100 + 100 + 2000 - 100);

    ASSERT_EQ(runLumo("mix " + q("a.wav") + " " + q("c.wav") + " " + q("e.wav") + " --offset 15000s --gain2 -6", &out),
              0)
        << out;
    // c's 2000 frames placed at frame 15000 end at 17000, past a's 16000.
    EXPECT_EQ(ts::readWav(dir.file("e.wav")).frames(), 17000u);
}

TEST_F(LumoCommand, ExitStatusAndOneLineOfEnglish) {
    // 100s means 100 frames, so --from 50s --to 500s reaches past the end.
    ASSERT_EQ(runLumo("generate " + q("a.wav") + " --duration 100s --rate 8000"), 0);
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Status 1 marks failures involving files or audio, and 2 marks a bad command line; an empty
    // message is always found, so frobnicate checks only the status.
    const std::vector<Case> cases = {
        {"delete " + q("missing.wav") + " " + q("o.wav") + " --from 0s --to 5s", 1, "no such file or directory"},
        {"delete " + q("a.wav") + " " + q("a.wav") + " --from 0s --to 5s", 1, "the same file"},
        {"extract " + q("a.wav") + " " + q("o.wav") + " --from 50s --to 500s", 1, "lies past the end of"},
        {"mute " + q("a.wav") + " " + q("o.wav") + " --from 10s --to 15s --ramp 3s", 1, "does not fit"},
        {"delete " + q("a.wav") + " " + q("nowhere/o.wav") + " --from 0s --to 5s", 1, "does not exist"},
        {"delete " + q("a.wav") + " " + q("o.wav") + " --from 10s --to 5s", 2, "empty"},
        {"delete " + q("a.wav") + " " + q("o.wav") + " --from 1:xx", 2, "is not a time"},
        {"frobnicate", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(runLumo(c.args, &out), c.status);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// A command line naming a subcommand builds only the family registered under
// that name: every subcommand the full list shows must be found that way.
TEST_F(LumoCommand, EverySubcommandIsBuiltFromItsOwnName) {
    std::string list;
    ASSERT_EQ(runLumo("--help", &list), 0);
    const std::size_t at = list.find("Subcommands:");
    ASSERT_NE(at, std::string::npos) << list;
    std::vector<std::string> names = {"generate"};  // hidden from the list
    // Walks the lines after "Subcommands:"; unindented or blank lines are skipped, and the first
    // word of each indented line is taken as a name.
    for (std::size_t p = list.find('\n', at); p != std::string::npos && p + 1 < list.size();
         p = list.find('\n', p + 1)) {
        const std::size_t start = list.find_first_not_of(' ', p + 1);
        if (start == std::string::npos || start == p + 1) continue;
        names.push_back(list.substr(start, list.find(' ', start) - start));
    }
    // At least 20 names, counting generate, shows the parsing found the list.
    ASSERT_GE(names.size(), 20u) << list;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_EQ(runLumo(name + " --help", &out), 0) << out;
        // Each subcommand's help must show its own usage line.
        EXPECT_NE(out.find("lumo " + name + " [OPTIONS]"), std::string::npos) << out;
    }
}

}  // namespace

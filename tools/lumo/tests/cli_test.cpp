// The `lumo` command end to end: real files in, real files out, exit
// statuses and messages, and Ctrl-C while an operation runs.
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

int Lumo(const std::string& args, std::string* output = nullptr) {
    return ts::runCommand("'" + kLumo + "' " + args, output);
}

std::vector<int> Frames(const std::vector<int>& v, int channels, std::uint32_t first, std::uint32_t end) {
    return std::vector<int>(v.begin() + static_cast<long>(first) * channels, v.begin() + static_cast<long>(end) * channels);
}

class LumoCommand : public ::testing::Test {
protected:
    std::string q(const std::string& name) const { return "'" + dir.file(name) + "'"; }
    ts::TempDir dir;
};

TEST_F(LumoCommand, OperationsOnARealFile) {
    ASSERT_EQ(Lumo("generate " + q("a.wav") + " --duration 2s --rate 8000"), 0);
    std::string out;
    ASSERT_EQ(Lumo("info " + q("a.wav"), &out), 0);
    EXPECT_NE(out.find("PCM 16-bit, 2 channels, 8000 Hz, 16000 frames (0:02.000)"), std::string::npos) << out;
    const auto a = ts::readWav(dir.file("a.wav"));
    ASSERT_TRUE(a.ok);

    // Times and frame numbers mix; --to is the first frame kept.
    ASSERT_EQ(Lumo("delete " + q("a.wav") + " " + q("b.wav") + " --from 0:00.5 --to 6000", &out), 0) << out;
    auto b = ts::readWav(dir.file("b.wav"));
    std::vector<int> expected = Frames(a.samples, 2, 0, 4000);
    const auto tail = Frames(a.samples, 2, 6000, 16000);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(b.samples, expected);

    ASSERT_EQ(Lumo("extract " + q("a.wav") + " " + q("c.wav") + " --from 1s --length 0.25s -q", &out), 0) << out;
    EXPECT_EQ(ts::readWav(dir.file("c.wav")).samples, Frames(a.samples, 2, 8000, 10000));

    ASSERT_EQ(Lumo("crossfade " + q("a.wav") + " " + q("c.wav") + " " + q("d.wav") + " --length 100", &out), 0)
        << out;
    EXPECT_EQ(ts::readWav(dir.file("d.wav")).frames(), 16000u - 100 + 100 + 2000 - 100);

    ASSERT_EQ(Lumo("mix " + q("a.wav") + " " + q("c.wav") + " " + q("e.wav") + " --offset 15000 --gain2 -6", &out),
              0)
        << out;
    EXPECT_EQ(ts::readWav(dir.file("e.wav")).frames(), 17000u);
}

TEST_F(LumoCommand, ExitStatusAndOneLineOfEnglish) {
    ASSERT_EQ(Lumo("generate " + q("a.wav") + " --duration 100 --rate 8000"), 0);
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"delete " + q("missing.wav") + " " + q("o.wav") + " --from 0 --to 5", 1, "file not found"},
        {"delete " + q("a.wav") + " " + q("a.wav") + " --from 0 --to 5", 1, "is it one of the inputs?"},
        {"extract " + q("a.wav") + " " + q("o.wav") + " --from 50 --to 500", 1, "runs past the end of the input"},
        {"mute " + q("a.wav") + " " + q("o.wav") + " --from 10 --to 15 --ramp 3", 1, "does not fit"},
        {"delete " + q("a.wav") + " " + q("nowhere/o.wav") + " --from 0 --to 5", 1, "folder not found"},
        {"delete " + q("a.wav") + " " + q("o.wav") + " --from 10 --to 5", 2, "empty"},
        {"delete " + q("a.wav") + " " + q("o.wav") + " --from 1:xx", 2, "not a frame count or time"},
        {"frobnicate", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(Lumo(c.args, &out), c.status);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// Ctrl-C while an operation runs: the next progress report is refused, the
// operation stops cleanly, the output is a valid WAV holding what was
// written, and the command exits with 130.
TEST_F(LumoCommand, InterruptCancelsCleanly) {
    ts::writeWav(dir.file("tiny.wav"), 1, 8, 8000, std::vector<int>(10, 3));
    const std::string output = dir.file("long.wav");
    const std::string log = dir.file("stderr.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        // Two thousand million silent frames: far longer than this test waits.
        execl(kLumo.c_str(), "lumo", "insert-silence", dir.file("tiny.wav").c_str(), output.c_str(), "--length",
              "2000000000", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until it is writing, then interrupt it.
    struct stat st {};
    for (int i = 0; i < 500 && (::stat(output.c_str(), &st) != 0 || st.st_size < (4 << 20)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGINT);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "lumo did not stop after SIGINT";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::string err;
    ts::runCommand("cat '" + log + "'", &err);
    EXPECT_NE(err.find("cancelled"), std::string::npos) << err;

    // A valid file: header and data agree, silence after the ten input frames.
    const auto bytes = ts::readFile(output);
    ASSERT_GE(bytes.size(), 58u);
    const std::uint32_t frames = ts::getLE32(bytes.data() + 46);
    EXPECT_EQ(ts::getLE32(bytes.data() + 54), frames);
    EXPECT_EQ(bytes.size(), 58u + frames);
    EXPECT_GT(frames, 10u);
    EXPECT_LT(frames, 2000000010u);
    EXPECT_EQ(bytes[58 + 10], 0x80);
    EXPECT_EQ(bytes.back(), 0x80);
}

}  // namespace

// The `lumo` command with hostile inputs and outputs: every case leaves its
// inputs as they were, and its output complete or absent (an existing file
// of that name untouched, no temporary left), with the reason on stderr.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace {
namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

const std::string kLumo = std::string(BUILD_ROOT) + "/tools/lumo/lumo";

class LumoHostile : public ::testing::Test {
public:
    std::string q(const std::string& name) const { return "'" + dir.file(name) + "'"; }
    // Files whose names start with "." (the output helper's temporaries).
    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (!n.empty() && n[0] == '.') names.push_back(n);
        }
        return names;
    }
    ts::TempDir dir;
};

const Bytes kExisting = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

TEST_F(LumoHostile, RefusedBeforeTheOutputIsTouched) {
    // 100 frames of 16-bit stereo at 8000 Hz, and the same cut short.
    ts::writeWav16(dir.file("a.wav"), 2, 8000, ts::sine(100, 2, 8000, 440, 8000));
    Bytes cut = ts::readFile(dir.file("a.wav"));
    cut.resize(44 + 160);
    ts::writeFile(dir.file("cut.wav"), cut);
    // Formats lumo does not process, as another tool writes them.
    ASSERT_EQ(ts::runCommand("sox -n -r 8000 -c 2 -b 24 " + q("s24.wav") + " synth 0.1 sine 440"), 0);
    ASSERT_EQ(ts::runCommand("sox -n -r 8000 -c 2 -b 32 " + q("s32.wav") + " synth 0.1 sine 440"), 0);
    ASSERT_EQ(ts::runCommand("sox -n -r 8000 -c 1 -e floating-point -b 32 " + q("f32.wav") + " synth 0.1 sine 440"), 0);
    ASSERT_EQ(ts::runCommand("sox -n -r 8000 -c 1 -e mu-law " + q("ulaw.wav") + " synth 0.1 sine 440"), 0);
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_TRUE(ts::makeSymlink(dir.file("a.wav"), dir.file("link.wav")));
    std::filesystem::create_hard_link(dir.file("a.wav"), dir.file("hard.wav"));

    struct Case {
        std::string args;  // the output is o.wav unless the case names another
        std::string message;
    };
    const std::vector<Case> cases = {
        {"mix a.wav a.wav o.wav --offset 101s", "--offset 101 frames (0:00.013) lies past the end of"},
        {"mix a.wav a.wav o.wav --start 300s",
         "--start 300 frames (0:00.038) lies past the end of the mix (100 frames"},
        {"fade-in a.wav o.wav --start 100s --length 10s", "--start 100 frames (0:00.013) lies past the end"},
        {"fade-out a.wav o.wav --start 120s --length 10s", "--start 120 frames"},
        {"extract a.wav o.wav --from 100s", "--from 100 frames (0:00.013) lies past the end"},
        {"extract a.wav o.wav --from 10s --to 200s", "--to 200 frames (0:00.025) lies past the end"},
        {"dehiss a.wav o.wav --from 150s", "--from 150 frames"},
        {"insert-silence a.wav o.wav --length 4294967294s", "more than a WAV file can describe"},
        {"gain cut.wav o.wav --db -3",
         "cut.wav: the file is truncated (its data chunk declares 100 frames but the file holds 40)"},
        {"fade-in cut.wav o.wav --length 10s", "the file is truncated"},
        {"gain s24.wav o.wav --db -3", "s24.wav: 24-bit PCM: lumo handles 8- and 16-bit PCM"},
        {"fade-in s24.wav o.wav --length 10s", "24-bit PCM: lumo handles 8- and 16-bit"},
        {"extract s24.wav o.wav --from 0s --to 10s", "24-bit PCM: lumo handles 8- and 16-bit"},
        {"gain s32.wav o.wav --db -3", "32-bit PCM: lumo handles 8- and 16-bit"},
        {"gain f32.wav o.wav --db -3", "32-bit float: lumo handles 8- and 16-bit"},
        {"gain ulaw.wav o.wav --db -3", "mu-law: lumo handles 8- and 16-bit"},
        {"mix a.wav s24.wav o.wav", "24-bit PCM"},
        {"gain missing.wav o.wav --db -3", "missing.wav: no such file or directory"},
        {"gain folder o.wav --db -3", "folder: is a directory"},
        {"gain a.wav folder --db -3", "folder: is a directory"},
        {"gain a.wav nowhere/o.wav --db -3", "does not exist"},
        {"gain a.wav link.wav --db -3", "the same file"},
        {"gain a.wav hard.wav --db -3", "the same file"},
        {"crossfade a.wav a.wav ./a.wav --length 10s", "the same file"},
        {"level a.wav -o hard.wav", "the same file"},
    };
    const Bytes input = ts::readFile(dir.file("a.wav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ts::writeFile(dir.file("o.wav"), kExisting);
        std::string out;
        const int status = ts::runCommand("cd '" + dir.path() + "' && '" + kLumo + "' " + c.args + " -q 2>&1", &out);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(ts::readFile(dir.file("o.wav")), kExisting);
        EXPECT_EQ(ts::readFile(dir.file("a.wav")), input);
        EXPECT_FALSE(ts::fileExists(dir.file("nowhere")));
        EXPECT_TRUE(hiddenFiles().empty());
    }

    // What is refused is still described.
    std::string out;
    ASSERT_EQ(ts::runCommand("'" + kLumo + "' info " + q("s24.wav"), &out), 0) << out;
    EXPECT_NE(out.find("PCM 24-bit (extensible header), 2 channels, 8000 Hz, 800 frames"), std::string::npos) << out;
    ASSERT_EQ(ts::runCommand("'" + kLumo + "' info " + q("cut.wav"), &out), 0) << out;
    EXPECT_NE(out.find("truncated: the file holds 40 frames"), std::string::npos) << out;
}

// A disk that fills up: the file-size limit of the process stands in for it
// (writes past it fail with EFBIG, which the file layer reports as a full
// disk). No output is left and an existing file keeps its content.
TEST_F(LumoHostile, FullDiskLeavesNoOutput) {
    ts::writeWav16(dir.file("a.wav"), 2, 44100, ts::noise(44100 * 3, 2, 8000));  // 529 KB
    const Bytes input = ts::readFile(dir.file("a.wav"));
    for (const std::string op : {"gain a.wav o.wav --db -3", "extract a.wav o.wav --from 0s", "dehiss a.wav o.wav",
                                 "insert-silence a.wav o.wav --at 0s --length 2"}) {
        SCOPED_TRACE(op);
        ts::writeFile(dir.file("o.wav"), kExisting);
        std::string out;
        // 256 blocks of 512 bytes (dash) or 1 KiB (bash): far less than the output.
        const int status = ts::runCommand(
            "cd '" + dir.path() + "' && trap '' XFSZ && ulimit -f 256 && exec '" + kLumo + "' " + op + " -q 2>&1",
            &out);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("no space left on device"), std::string::npos) << out;
        EXPECT_NE(out.find("no output written"), std::string::npos) << out;
        EXPECT_EQ(ts::readFile(dir.file("o.wav")), kExisting);
        EXPECT_EQ(ts::readFile(dir.file("a.wav")), input);
        EXPECT_TRUE(hiddenFiles().empty());
    }
}

// Runs lumo with `args` in the test folder, sends `signals` Ctrl-C presses
// once `ready` holds plus `delay`, and checks the promise: the command either
// finished (exit 0, a complete output) or was cancelled (130 or killed by
// SIGINT) with the old output untouched, and no temporary stays behind.
void expectCleanInterrupt(const LumoHostile& t, const std::string& folder, const std::vector<const char*>& args,
                          int signals, const std::function<bool()>& ready, std::chrono::microseconds delay) {
    const std::string out = folder + "/o.wav";
    ts::writeFile(out, kExisting);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) _exit(126);
        const int fd = ::open("/dev/null", O_WRONLY);
        if (fd >= 0) dup2(fd, 2);
        std::vector<char*> argv{const_cast<char*>("lumo")};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execv(kLumo.c_str(), argv.data());
        _exit(127);
    }
    for (int i = 0; i < 3000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(delay);
    for (int k = 0; k < signals; ++k) {
        ::kill(child, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "lumo did not stop after SIGINT";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        // Finished before the interrupt arrived: the output is complete.
        EXPECT_TRUE(ts::readWav(out).ok);
    } else {
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 130) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT))
            << "status " << status;
        EXPECT_EQ(ts::readFile(out), kExisting);
    }
    EXPECT_TRUE(t.hiddenFiles().empty());
}

// Ctrl-C: the operation stops at its next progress report, exits with 130
// and leaves no output (an existing file keeps its content, no temporary
// stays behind); a second Ctrl-C ends the command at once, also without a
// trace.
TEST_F(LumoHostile, InterruptLeavesNoOutput) {
    ts::writeWav(dir.file("tiny.wav"), 1, 8, 8000, std::vector<int>(10, 3));
    ts::writeWav16(dir.file("song.wav"), 2, 44100, ts::noise(44100 * 20, 2, 8000));
    struct Case {
        std::vector<const char*> args;
        int signals;  // Ctrl-C presses
    };
    const std::vector<Case> cases = {
        // Two thousand million silent frames: far longer than this test waits.
        {{"insert-silence", "tiny.wav", "o.wav", "--length", "2000000000s"}, 1},
        {{"insert-silence", "tiny.wav", "o.wav", "--length", "2000000000s"}, 2},
        {{"dehiss", "song.wav", "o.wav"}, 1},
        {{"dehum", "song.wav", "o.wav"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args[0]) + " x" + std::to_string(c.signals));
        // Once its temporary output is being written.
        expectCleanInterrupt(
            *this, dir.path(), c.args, c.signals, [&] { return !hiddenFiles().empty(); },
            std::chrono::milliseconds(50));
    }
}

// A Ctrl-C at any moment of a short run, from start-up to the last byte and
// the exit: the files always agree with the exit status (a press as the
// outputs are committed must neither leave a temporary nor report a cancel
// after the old file was replaced).
TEST_F(LumoHostile, InterruptAtAnyMomentAgreesWithTheExitStatus) {
    ts::writeWav16(dir.file("short.wav"), 2, 44100, ts::noise(44100 / 2, 2, 8000));
    const std::vector<const char*> args = {"dehiss", "short.wav", "o.wav"};
    ts::writeFile(dir.file("o.wav"), kExisting);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(ts::runCommand("cd '" + dir.path() + "' && '" + kLumo + "' dehiss short.wav o.wav -q"), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    constexpr int kSteps = 24;
    for (int step = 0; step <= kSteps; ++step) {
        const auto delay = whole * step * 5 / (kSteps * 4);  // 0 to 1.25 times a whole run
        SCOPED_TRACE("Ctrl-C after " + std::to_string(delay.count()) + " us");
        expectCleanInterrupt(
            *this, dir.path(), args, 1, [] { return true; }, delay);
    }
}

}  // namespace

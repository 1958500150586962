// The tarrow command under hostile input, run as a user runs it: each case
// gives its exit code and message, leaves every input byte for byte as it was
// and leaves no output behind (or a valid one where the command succeeds).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace {

using testing_support::fileExists;
using testing_support::runCommand;

const std::string kTarrow = std::string(BUILD_ROOT) + "/tools/tarrow/tarrow";

std::uint64_t checksum(const std::string& path) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : testing_support::readFile(path)) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::string replaced(std::string s, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
}

// True when a tiny tmpfs can be mounted in a private mount namespace (the
// full-disk and read-only cases); the cases skip otherwise.
bool canMountTmpfs() {
    static const int ok = runCommand("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1");
    return ok == 0;
}

// An audio track of the given length.
std::vector<std::int16_t> tone(int seconds, int seed) {
    std::vector<std::int16_t> s(std::size_t(44100) * 2 * seconds);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t((i * (37 + seed)) % 20000 - 10000);
    return s;
}

class TarrowHostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir;
        const std::string d = dir_->path();
        testing_support::writeWav16(d + "/a.wav", 2, 44100, tone(5, 0));
        testing_support::writeWav16(d + "/b.wav", 2, 44100, tone(5, 1));
        std::string out;
        // A closed two-track disc and an appendable one.
        ASSERT_EQ(
            runCommand(kTarrow + " write --dao --image " + d + "/disc.cue " + d + "/a.wav " + d + "/b.wav 2>&1", &out),
            0)
            << out;
        ASSERT_EQ(runCommand(kTarrow + " write --multisession --image " + d + "/open.cue " + d + "/a.wav 2>&1", &out),
                  0)
            << out;
        // The same data with the last 100 blocks unreadable, as a disc that
        // fails in the middle of a rip.
        std::ofstream(d + "/runout.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    REM RUNOUT 100\n"
                                            "    INDEX 01 00:00:00\n";
        testing_support::writeWav(d + "/mono22.wav", 1, 16, 22050, std::vector<int>(22050, 100));
        testing_support::writeFile(d + "/text.wav", std::vector<std::uint8_t>(100, 'x'));
        testing_support::writeFile(d + "/empty.iso", {});
        ASSERT_EQ(::mkdir((d + "/folder").c_str(), 0755), 0);
        ASSERT_EQ(::symlink((d + "/disc.bin").c_str(), (d + "/link.bin").c_str()), 0);
        ASSERT_EQ(::link((d + "/disc.bin").c_str(), (d + "/hard.bin").c_str()), 0);
        // 80 minutes of audio (sparse): more than a disc holds.
        ASSERT_TRUE(testing_support::writeSparseWav16(d + "/long.wav", 2, 44100, 80u * 60 * 44100 * 4, {1, 2}));
        // 9 GiB of data (sparse): more than any disc holds.
        testing_support::writeFile(d + "/big.iso", {1});
        ASSERT_EQ(::truncate((d + "/big.iso").c_str(), 9ll << 30), 0);
        // A file far larger than any cue sheet.
        testing_support::writeFile(d + "/huge.cue", {'R', 'E', 'M'});
        ASSERT_EQ(::truncate((d + "/huge.cue").c_str(), 3ll << 30), 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testing_support::TempDir* dir_;
};
testing_support::TempDir* TarrowHostile::dir_ = nullptr;

TEST_F(TarrowHostile, RefusedWithTheCauseAndNothingTouched) {
    struct Case {
        const char* args;  // {d} = the fixture folder
        int exit;
        const char* message;
        const char* absent;  // an output that must not exist afterwards ("" none)
    };
    const Case cases[] = {
        // write: usage, inputs, output location, disc state
        {"write {d}/a.wav", 2, "--image <disc.cue>", ""},
        {"write --image '' {d}/a.wav", 2, "--image <disc.cue>", ""},
        {"write --image {d}/new.cue {d}/folder", 1, "{d}/folder: is a directory", "{d}/new.cue"},
        {"write --image {d}/new.cue {d}/a.wav {d}/missing.wav", 1, "{d}/missing.wav: no such file or directory",
         "{d}/new.cue"},
        {"write --image {d}/new.cue {d}/mono22.wav", 1, "16-bit stereo PCM at 44100 Hz", "{d}/new.cue"},
        {"write --image {d}/new.cue {d}/text.wav", 1, "{d}/text.wav: not a RIFF/WAVE file", "{d}/new.cue"},
        {"write --image {d}/new.cue {d}/empty.iso", 1, "{d}/empty.iso: is empty", "{d}/new.cue"},
        {"write --image {d}/nowhere/new.cue {d}/a.wav", 1, "the folder {d}/nowhere does not exist", "{d}/nowhere"},
        {"write --image {d}/folder {d}/a.wav", 1, "{d}/folder: is a directory", ""},
        {"write --image {d}/a.wav {d}/a.wav", 1, "{d}/a.wav is the input {d}/a.wav (the same file)", ""},
        {"write --image {d}/disc.cue {d}/a.wav", 1, "the disc is closed", ""},
        {"write --image {d}/new.cue {d}/long.wav", 1, "not enough free space on the disc", "{d}/new.cue"},
        {"write --image {d}/new.cue {d}/big.iso", 1, "{d}/big.iso: 9663676416 bytes, more than a disc holds",
         "{d}/new.cue"},
        // info: images that are no cue sheet
        {"info --image {d}/folder", 1, "{d}/folder: is a directory", ""},
        {"info --image /dev/zero", 1, "/dev/zero: not a regular file", ""},
        {"info --image {d}/huge.cue", 1, "too large for a cue sheet", ""},
        {"info --image {d}/a.wav", 1, "{d}/a.wav: not a cue sheet", ""},
        {"info --image {d}/missing.cue", 1, "{d}/missing.cue: no such file or directory", ""},
        // read: the output is one of the image's files
        {"read --image {d}/disc.cue --track 2 {d}/disc.bin", 1, "(the same file); choose another output name", ""},
        {"read --image {d}/disc.cue --track 2 {d}/disc.cue", 1, "(the same file); choose another output name", ""},
        {"read --image {d}/disc.cue --track 2 {d}/./disc.bin", 1, "(the same file); choose another output name", ""},
        {"read --image {d}/disc.cue --track 2 {d}/link.bin", 1, "(the same file); choose another output name", ""},
        {"read --image {d}/disc.cue --track 2 {d}/hard.bin", 1, "(the same file); choose another output name", ""},
        // read: tracks the disc does not hold, a failure mid-track, bad places
        {"read --image {d}/disc.cue --track 0 {d}/out.wav", 1, "no track 0: the disc holds tracks 1 to 2",
         "{d}/out.wav"},
        {"read --image {d}/disc.cue --track 3 {d}/out.wav", 1, "no track 3: the disc holds tracks 1 to 2",
         "{d}/out.wav"},
        {"read --image {d}/runout.cue --track 1 {d}/out.wav", 1, "audio read of track 1 at block", "{d}/out.wav"},
        {"read --image {d}/disc.cue --track 1 {d}/nowhere/out.wav", 1, "the folder {d}/nowhere does not exist",
         "{d}/nowhere"},
        {"read --image {d}/disc.cue --track 1 {d}/folder", 1, "{d}/folder: is a directory", ""},
    };
    const std::string d = dir_->path();
    const char* inputs[] = {"a.wav", "b.wav", "disc.cue", "disc.bin", "open.cue", "open.bin", "runout.cue"};
    std::map<std::string, std::uint64_t> before;
    for (const char* f : inputs) before[f] = checksum(d + "/" + f);
    for (const Case& c : cases) {
        const std::string args = replaced(c.args, "{d}", d);
        SCOPED_TRACE(args);
        std::string out;
        EXPECT_EQ(runCommand(kTarrow + " " + args + " 2>&1", &out), c.exit) << out;
        EXPECT_NE(out.find(replaced(c.message, "{d}", d)), std::string::npos) << out;
        EXPECT_EQ(out.find("SCSI"), std::string::npos) << "advice for a drive that is a file: " << out;
        if (*c.absent) {
            EXPECT_FALSE(fileExists(replaced(c.absent, "{d}", d)));
        }
        for (const char* f : inputs) EXPECT_EQ(checksum(d + "/" + f), before[f]) << f << " changed";
    }
    std::string listing;
    runCommand("ls -A " + d, &listing);
    EXPECT_EQ(listing.find(".out.wav"), std::string::npos) << "a temporary was left: " << listing;
    EXPECT_EQ(listing.find(".new.cue"), std::string::npos) << "a temporary was left: " << listing;
}

// A rip replaces an existing file with the whole track.
TEST_F(TarrowHostile, ReadReplacesAnExistingOutputWithTheWholeTrack) {
    const std::string d = dir_->path();
    testing_support::writeFile(d + "/old.wav", std::vector<std::uint8_t>(10, 1));
    std::string out;
    ASSERT_EQ(runCommand(kTarrow + " read --image " + d + "/disc.cue --track 2 " + d + "/old.wav 2>&1", &out), 0)
        << out;
    const auto wav = testing_support::readWav(d + "/old.wav");
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.dataBytes, 375u * 2352) << "5 s padded to whole blocks";
    const auto b = tone(5, 1);
    ASSERT_GE(wav.samples.size(), b.size());
    for (std::size_t i = 0; i < b.size(); i += 997) ASSERT_EQ(wav.samples[i], b[i]) << i;
}

// Appending a session writes the new image beside the old one: on a disc
// without room for it the old image stays exactly as it was, and nothing is
// left behind.
TEST_F(TarrowHostile, AppendingASessionReplacesTheImageOnlyWhenComplete) {
    if (!canMountTmpfs()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string d = dir_->path();
    const std::string script = "set -e; m=" + d +
                               "/mnt; mkdir -p $m; mount -t tmpfs -o size=1600k tmpfs $m; "
                               "cp " +
                               d + "/open.cue " + d +
                               "/open.bin $m/; "
                               "if " +
                               kTarrow + " write --image $m/open.cue " + d +
                               "/b.wav >$m/../append.log 2>&1; then echo WROTE; fi; "
                               "cmp $m/open.bin " +
                               d + "/open.bin && cmp $m/open.cue " + d + "/open.cue && echo INTACT; ls -A $m";
    std::string out;
    ASSERT_EQ(runCommand("unshare -rm sh -c '" + script + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("WROTE"), std::string::npos) << out;
    EXPECT_NE(out.find("INTACT"), std::string::npos) << out;
    EXPECT_NE(out.find("open.bin\nopen.cue\n"), std::string::npos) << "only the old image remains: " << out;
    std::string log;
    runCommand("cat " + d + "/append.log", &log);
    EXPECT_NE(log.find("no space left on device"), std::string::npos) << log;
}

// A session appended to an image: track 1 keeps its own length (375 blocks,
// not up to the second session's first track) and rips whole.
TEST_F(TarrowHostile, AppendedImageKeepsTheFirstSessionsTrack) {
    const std::string d = dir_->path();
    std::string out;
    runCommand("cp " + d + "/open.cue " + d + "/two.cue; sed -i s/open.bin/two.bin/ " + d + "/two.cue; cp " + d +
               "/open.bin " + d + "/two.bin");
    ASSERT_EQ(runCommand(kTarrow + " write --image " + d + "/two.cue " + d + "/b.wav 2>&1", &out), 0) << out;
    ASSERT_EQ(runCommand(kTarrow + " info --image " + d + "/two.cue 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("2 session(s), 2 track(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("    1        1  0        375 "), std::string::npos) << out;
    ASSERT_EQ(runCommand(kTarrow + " read --image " + d + "/two.cue --track 1 " + d + "/one.wav 2>&1", &out), 0) << out;
    const auto wav = testing_support::readWav(d + "/one.wav");
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames(), 375u * 588);
    const auto a = tone(5, 0);
    ASSERT_GE(wav.samples.size(), a.size());
    for (std::size_t i = 0; i < a.size(); i += 997) ASSERT_EQ(wav.samples[i], a[i]) << i;
}

// A rip onto a full disk or into a read-only folder, a burn whose image
// would go into a read-only folder: the reason in words, exit 1, no output
// and no temporary left (the burn refused before it starts).
TEST_F(TarrowHostile, OutputsOntoAFullDiskOrIntoAReadOnlyFolder) {
    if (!canMountTmpfs()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string d = dir_->path();
    struct Case {
        const char* mountOptions;
        std::string args;
        const char* message;
    } cases[] = {
        {"size=64k", "read --image " + d + "/disc.cue --track 1 $m/out.wav", "no space left on device"},
        {"size=64k,ro", "read --image " + d + "/disc.cue --track 1 $m/out.wav", "read-only file system"},
        {"size=64k,ro", "write --image $m/new.cue " + d + "/a.wav", "read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " on " + c.mountOptions);
        const std::string script = "m=" + d + "/mnt; mkdir -p $m; mount -t tmpfs -o " + c.mountOptions +
                                   " tmpfs $m || exit 9; " + kTarrow + " " + c.args +
                                   "; echo exit=$?; ls -A $m; echo end";
        std::string out;
        ASSERT_EQ(runCommand("unshare -rm sh -c '" + script + "' 2>&1", &out), 0) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("exit=1\nend"), std::string::npos) << "an output or a temporary was left: " << out;
    }
}

}  // namespace

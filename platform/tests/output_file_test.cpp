// Outputs through a temporary: commit, discard, same-file and folder
// refusals, outputs that are devices, cleanup from a signal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/output_file.h"
#include "testing/testing.h"

using platform::OutputFile;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Names are sorted so comparisons do not depend on folder order. Any leftover temporary shows up
// as an extra name.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(OutputFile, CommitRenamesTheTemporaryOverTheDestination) {
    TempDir dir;
    const std::string dest = dir.file("out.wav");
    testing_support::writeFile(dest, Bytes{'o', 'l', 'd'});
#if !defined(_WIN32)
    ::chmod(dest.c_str(), 0640);
#endif
    OutputFile out;
    std::string why;
    // The second argument lists input paths that the output must not be; an empty list means none.
    ASSERT_TRUE(out.open(dest, {}, &why)) << why;
    EXPECT_NE(out.path(), dest);
    // The temporary has its own name but sits in the destination's folder, so the commit is a
    // rename within one file system.
    EXPECT_EQ(std::filesystem::path(out.path()).parent_path(), std::filesystem::path(dest).parent_path());
    testing_support::writeFile(out.path(), Bytes{'n', 'e', 'w', '!'});
    // Until the commit the destination keeps its old content.
    EXPECT_EQ(testing_support::readFile(dest), (Bytes{'o', 'l', 'd'}));
    ASSERT_TRUE(out.commit(&why)) << why;
    EXPECT_EQ(testing_support::readFile(dest), (Bytes{'n', 'e', 'w', '!'}));
    // Only out.wav remains: the temporary was renamed onto it, not copied.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.wav"});
#if !defined(_WIN32)
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The commit carries over the replaced file's 0640 mode bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permission bits";
#endif
}

TEST(OutputFile, UncommittedOutputsLeaveNothingAndTheOldFileIntact) {
    TempDir dir;
    const std::string dest = dir.file("out.wav");
    testing_support::writeFile(dest, Bytes{'o', 'l', 'd'});
    std::string why;
    {
        // Leaving scope without commit removes the temporary and leaves the old file untouched.
        OutputFile out;  // destroyed without commit
        ASSERT_TRUE(out.open(dest, {}, &why)) << why;
        testing_support::writeFile(out.path(), Bytes{'h', 'a', 'l', 'f'});
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(testing_support::readFile(dest), (Bytes{'o', 'l', 'd'}));

    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("new.wav"), {}, &why)) << why;
    // discard removes the temporary, so a later commit has nothing to rename and fails.
    out.discard();
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.wav"});
    EXPECT_FALSE(out.commit(&why));

    // Removed from under the object (as a signal handler does): the commit
    // fails with the reason and the destination is left alone.
    ASSERT_TRUE(out.open(dest, {}, &why)) << why;
    platform::removePendingOutputs();
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.wav"});
    EXPECT_FALSE(out.commit(&why));
    // The reason includes the system's text for the missing temporary.
    EXPECT_NE(why.find("no such file or directory"), std::string::npos) << why;
    EXPECT_EQ(testing_support::readFile(dest), (Bytes{'o', 'l', 'd'}));
}

TEST(OutputFile, RefusesAnInputAsOutputBeforeCreatingAnything) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const Bytes content{'k', 'e', 'e', 'p'};
    testing_support::writeFile(in, content);
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_TRUE(testing_support::makeSymlink(in, dir.file("link.wav"), true));
    std::error_code ec;
    std::filesystem::create_hard_link(in, dir.file("hard.wav"), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Five spellings of in: the plain name, "/./", "sub/..", a symlink and a hard link. All must
    // be refused by file identity. in is the second input listed, so the check goes past the first
    // entry.
    const std::string spellings[] = {in, dir.path() + "/./in.wav", dir.path() + "/sub/../in.wav", dir.file("link.wav"),
                                     dir.file("hard.wav")};
    for (const std::string& out : spellings) {
        OutputFile f;
        std::string why;
        EXPECT_FALSE(f.open(out, {dir.file("other.wav"), in}, &why)) << out;
        EXPECT_NE(why.find("the same file"), std::string::npos) << why;
        // An empty path shows that no temporary was created before the refusal.
        EXPECT_TRUE(f.path().empty());
        EXPECT_EQ(testing_support::readFile(in), content) << out;
    }
    // Same file named relative to the current folder ("./x").
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::string why;
    // A relative output and input are resolved against the current folder. That folder is switched
    // to dir for the check and then restored.
    EXPECT_FALSE(platform::checkOutputPath("./in.wav", {"in.wav"}, &why));
    std::filesystem::current_path(cwd);
    // Only the test's own files are left, and no temporaries.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"hard.wav", "in.wav", "link.wav", "sub"}));
}

TEST(OutputFile, OutputLocationsThatCannotWork) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        std::string out;
        const char* says;
    } cases[] = {
        {"", "no output file named"},
        {dir.file("folder"), "is a directory"},
        {dir.file("missing/out.wav"), "does not exist"},
        {dir.file("folder/../missing/out.wav"), "does not exist"},
    };
    // Each refusal is matched by a substring of its reason.
    for (const auto& c : cases) {
        OutputFile f;
        std::string why;
        EXPECT_FALSE(f.open(c.out, {}, &why)) << c.out;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.out << ": " << why;
    }
#if !defined(_WIN32)
    // A folder that takes no new files (root writes anywhere: skipped).
    if (::geteuid() != 0) {
        ::chmod(dir.file("folder").c_str(), 0555);
        OutputFile f;
        std::string why;
        EXPECT_FALSE(f.open(dir.file("folder/out.wav"), {}, &why));
        EXPECT_NE(why.find("permission denied"), std::string::npos) << why;
        ::chmod(dir.file("folder").c_str(), 0755);
    }
    // A device is written in place; nothing is renamed over it or removed.
    OutputFile f;
    std::string why;
    // A device is opened in place: path() is the device itself, the commit succeeds, and it stays
    // a character device.
    ASSERT_TRUE(f.open("/dev/null", {}, &why)) << why;
    EXPECT_EQ(f.path(), "/dev/null");
    EXPECT_TRUE(f.commit(&why)) << why;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
}

#if !defined(_WIN32)
TEST(OutputFile, FatalSignalRemovesPendingTemporaries) {
    // A child process is forked per signal so the raised signal ends only the child.
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::installOutputCleanup(true);
            OutputFile a, b;
            std::string why;
            // Exit code 3 marks a failed open, so that case shows up in the status check.
            if (!a.open(dir.file("a.wav"), {}, &why) || !b.open(dir.file("b.wav"), {}, &why)) ::_exit(3);
            testing_support::writeFile(a.path(), Bytes(1000, 1));
            std::raise(sig);
            ::_exit(4);  // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must die by the same signal, not exit, and its folder must be empty. Both
        // temporaries, the written one and the empty one, are gone.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_TRUE(listing(dir.path()).empty());
    }
}
#endif

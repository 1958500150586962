// Shortcut (.lnk) resolution from files built byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include "platform/win32/windows_api.h"
#endif
#include "platform/shortcut.h"
#include "platform/tests/shortcut_builder.h"
#include "testing/testing.h"

using platform::parseShortcut;
using platform::resolveShortcut;
using shortcut_builder::Link;

namespace {

// Parses a shortcut held in memory. Relative targets resolve against the folder "/base".
std::string parse(const std::vector<std::uint8_t>& b, const std::string& folder = "/base") {
    return parseShortcut(b.data(), b.size(), folder);
}

}  // namespace

// The match ignores case, must be the last extension, and needs the dot; a null name gives false.
TEST(Shortcut, RecognisesLnkInAnyCase) {
    EXPECT_TRUE(platform::isShortcutPath("a.lnk"));
    EXPECT_TRUE(platform::isShortcutPath("dir/Song.LNK"));
    EXPECT_TRUE(platform::isShortcutPath(".Lnk"));
    EXPECT_FALSE(platform::isShortcutPath("a.lnk.wav"));
    EXPECT_FALSE(platform::isShortcutPath("lnk"));
    EXPECT_FALSE(platform::isShortcutPath(nullptr));
}

// In these cases a base path and its suffix are joined with a backslash unless the base already
// ends in '/'. LinkInfo is preferred over a relative path. A relative path has its backslashes
// turned into '/' and is appended to the folder with "." and ".." kept. UTF-16 is converted to
// UTF-8, so the unit 0x00E9 becomes two bytes. Drive, drive-relative and UNC paths, bad UTF-16, an
// embedded NUL, or 260 or more characters give "".
TEST(Shortcut, TargetsFromLinkInfoAndRelativePath) {
    struct Case {
        const char* what;
        Link link;
        std::string expect;
    } cases[] = {
        {"local base path", {false, "/music/a.wav", "", "", "", false, {}}, "/music/a.wav"},
        {"id list skipped", {true, "/music/a.wav", "", "", "", false, {}}, "/music/a.wav"},
        {"base + suffix", {true, "/music", "b.wav", "", "", false, {}}, "/music\\b.wav"},
        {"base ending in separator + suffix", {false, "/music/", "b.wav", "", "", false, {}}, "/music/b.wav"},
        {"link info wins over relative path", {false, "/x/y.wav", "", "", "..\\other.wav", false, {}}, "/x/y.wav"},
        {"relative ansi", {false, "", "", "", ".\\sub\\c.wav", false, {}}, "/base/./sub/c.wav"},
        {"relative after name", {true, "", "", "My song", "c.wav", false, {}}, "/base/c.wav"},
        {"relative unicode after name", {false, "", "", "N", "..\\d.wav", true, {}}, "/base/../d.wav"},
        {"unicode non-ascii", {false, "", "", "", "", true, {0x00E9, '.', 'w'}}, "/base/\xC3\xA9.w"},
        {"drive path cannot exist here", {false, "C:\\Music\\a.wav", "", "", "", false, {}}, ""},
        {"drive relative path", {false, "", "", "", "D:\\a.wav", false, {}}, ""},
        {"unc path", {false, "\\\\server\\share\\a.wav", "", "", "", false, {}}, ""},
        {"no target at all", {true, "", "", "name only", "", false, {}}, ""},
        {"unpaired surrogate", {false, "", "", "", "", true, {'a', 0xD800, 'b'}}, ""},
        {"embedded nul", {false, "", "", "", "", true, {'a', 0, 'b'}}, ""},
        {"260 characters do not fit", {false, "/" + std::string(259, 'x'), "", "", "", false, {}}, ""},
        {"259 characters fit",
         {false, "/" + std::string(258, 'x'), "", "", "", false, {}},
         "/" + std::string(258, 'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(shortcut_builder::build(c.link)), c.expect) << c.what;
}

TEST(Shortcut, EveryTruncationFailsCleanly) {
    // One link uses LinkInfo; the other uses a UTF-16 name and relative path. For each, every
    // proper prefix, down to the empty buffer, must parse to "".
    for (const Link& l : {Link{true, "/m/a.wav", "", "", "", false, {}}, Link{true, "", "", "nm", "r.wav", true, {}}}) {
        const auto full = shortcut_builder::build(l);
        ASSERT_NE(parse(full), "");
        for (std::size_t n = 0; n < full.size(); ++n) {
            // The cast to long makes the iterator offset a signed difference.
            std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
            EXPECT_EQ(parse(cut), "") << "cut at " << n;
        }
    }
}

// Starts from one good build and changes a single field per case, using the offsets recorded in
// Layout.
TEST(Shortcut, HostileFieldsGiveEmptyTarget) {
    shortcut_builder::Layout lay;
    const auto good = shortcut_builder::build({true, "/m/a.wav", "", "", "", false, {}}, &lay);
    ASSERT_EQ(parse(good), "/m/a.wav");
    using Patch = void (*)(std::vector<std::uint8_t>&, const shortcut_builder::Layout&);
    const struct {
        const char* what;
        Patch patch;
    } cases[] = {
        {"header size", [](auto& b, auto&) { b[0] = 0x4D; }},
        {"class id", [](auto& b, auto&) { b[19] ^= 1; }},
        {"id list size beyond the file",
         [](auto& b, auto& l) {
             // A 16-bit size of 0xFFFF runs the ID list past the end of the buffer.
             b[l.idListAt] = 0xFF;
             b[l.idListAt + 1] = 0xFF;
         }},
        {"link info size beyond the file",
         [](auto& b, auto& l) { shortcut_builder::set32(b, l.linkInfoAt, 0x7FFFFFF0); }},
        {"link info size below its header", [](auto& b, auto& l) { shortcut_builder::set32(b, l.linkInfoAt, 8); }},
        {"link info header size beyond link info",
         [](auto& b, auto& l) { shortcut_builder::set32(b, l.linkInfoAt + 4, 0x10000); }},
        {"base path offset beyond link info",
         [](auto& b, auto& l) { shortcut_builder::set32(b, l.linkInfoAt + 16, 0xFFFFFFF0); }},
        {"suffix offset beyond link info",
         [](auto& b, auto& l) { shortcut_builder::set32(b, l.linkInfoAt + 24, 0x80000000); }},
        {"unterminated base path",
         [](auto& b, auto& l) {
             // LinkInfo ends inside "/m/a.wav"; no suffix.
             const std::uint32_t base = shortcut_builder::get32(b, l.linkInfoAt + 16);
             shortcut_builder::set32(b, l.linkInfoAt + 24, 0);
             // The LinkInfo size now ends three bytes into the base path, so its terminating NUL
             // falls outside LinkInfo. The zeroed suffix offset leaves no suffix to fall back on.
             shortcut_builder::set32(b, l.linkInfoAt, base + 3);
         }},
    };
    for (const auto& c : cases) {
        auto b = good;
        c.patch(b, lay);
        EXPECT_EQ(parse(b), "") << c.what;
    }
    // A relative path whose count runs past the end.
    auto rel = shortcut_builder::build({false, "", "", "", "abc.wav", true, {}}, &lay);
    // Raising the low byte of the UTF-16 count to 0xFF asks for far more units than the buffer
    // holds.
    rel[lay.stringDataAt] = 0xFF;
    EXPECT_EQ(parse(rel), "");
    // Garbage of every small size never crashes.
    std::vector<std::uint8_t> junk;
    for (int i = 0; i < 300; ++i) {
        // i * 37 + 11 gives fixed, varied bytes. Every length from 1 to 300 is parsed.
        junk.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        EXPECT_EQ(parse(junk), "");
    }
}

#if !defined(_WIN32)
// On POSIX the file is read and parsed here, and a relative target resolves against the shortcut's
// own folder.
TEST(Shortcut, ResolvesFromFileAgainstItsFolder) {
    testing_support::TempDir dir;
    const std::string lnk = dir.file("Song.LNK");
    testing_support::writeFile(lnk, shortcut_builder::build({true, "", "", "", ".\\target.wav", true, {}}));
    EXPECT_EQ(resolveShortcut(lnk.c_str()), dir.path() + "/./target.wav");
    EXPECT_EQ(resolveShortcut(dir.file("missing.lnk").c_str()), "");
    EXPECT_EQ(resolveShortcut(dir.path().c_str()), "") << "a folder is no shortcut";
}
#else
// Windows: the system's shell link object reads the shortcut, on a thread
// whose COM the host initialised (the test programs' main does).
namespace {

// An empty file made through the ANSI entry point, so a name is taken in
// the ANSI code page as the hosts give it.
void touch(const std::string& path) {
    // The handle is closed at once, so an empty file exists under the given name.
    const HANDLE h =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << ::GetLastError();
    ::CloseHandle(h);
}

}  // namespace

TEST(Shortcut, ResolvesThroughTheShellLinkObject) {
    testing_support::TempDir dir;
    const std::string folder = testing_support::systemPath(dir.path());
    // Targets in the ANSI code page: a plain name and a code page 932 one
    // (the bytes of "テスト", which also round-trip through code page 1252).
    for (const std::string name : {std::string("target.wav"), std::string("\x83\x65\x83\x58\x83\x67.wav")}) {
        const std::string target = folder + "\\" + name;
        touch(target);
        const std::string lnk = dir.file("Song.LNK");
        ASSERT_TRUE(testing_support::writeShortcut(lnk, target));
        // The name returned must match the target byte for byte in the ANSI code page.
        EXPECT_EQ(resolveShortcut(lnk.c_str()), target);
    }
    // A shortcut to a file that is gone still names it; the open decides.
    const std::string gone = folder + "\\gone.wav";
    touch(gone);
    ASSERT_TRUE(testing_support::writeShortcut(dir.file("gone.lnk"), gone));
    // The target is removed after the shortcut is written; resolving still returns its name.
    std::remove(gone.c_str());
    EXPECT_EQ(resolveShortcut(dir.file("gone.lnk").c_str()), gone);

    // A few bytes after 'L' are too short to be a shell link, so it resolves to "".
    testing_support::writeFile(dir.file("broken.lnk"), {'L', 0, 0, 0, 1, 2, 3});
    const struct {
        const char* what;
        std::string path;
    } empty[] = {
        {"missing shortcut", dir.file("missing.lnk")},
        {"a folder", dir.path()},
        {"not a shell link", dir.file("broken.lnk")},
        {"longer than 259 characters", folder + "\\" + std::string(300, 'x') + ".lnk"},
        {"empty path", ""},
    };
    for (const auto& c : empty) EXPECT_EQ(resolveShortcut(c.path.c_str()), "") << c.what;
    EXPECT_EQ(resolveShortcut(nullptr), "");
}

TEST(Shortcut, NothingResolvesOnAThreadWithoutCom) {
    testing_support::TempDir dir;
    const std::string target = dir.file("target.wav");
    testing_support::writeFile(target, {'R', 'I', 'F', 'F'});
    ASSERT_TRUE(testing_support::writeShortcut(dir.file("a.lnk"), target));
    ASSERT_NE(resolveShortcut(dir.file("a.lnk").c_str()), "");
    std::string seen = "not run";
    // A new std::thread has no COM set up, so it gets "" even though the same shortcut resolved on
    // the main thread.
    std::thread plain([&] { seen = resolveShortcut(dir.file("a.lnk").c_str()); });
    plain.join();
    EXPECT_EQ(seen, "") << "the library never initialises COM itself";
}
#endif

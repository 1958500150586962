// The Win32-style file layer: results, file pointer and Win32 error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "testing/testing.h"

using namespace platform;
using testing_support::TempDir;

namespace {

// Opens an existing file for reading only, letting others read it too. Every failing call in these
// tests returns kInvalidHandle and leaves the reason for GetLastError.
FileHandle openRead(const std::string& p) {
    return CreateFileA(p.c_str(), kGenericRead, kFileShareRead, kOpenExisting, kFileAttributeNormal);
}
// Opens for reading and writing with no sharing. The default kCreateAlways empties an existing
// file, as the truncation test shows. Passing kCreateNew instead makes an existing file a refusal.
FileHandle createRW(const std::string& p, ulong32 disposition = kCreateAlways) {
    return CreateFileA(p.c_str(), kGenericRead | kGenericWrite, 0, disposition, kFileAttributeNormal);
}

}  // namespace

// Several errno values share one Win32 code: EACCES, EPERM and EISDIR all give 5, and ENOSPC and
// EDQUOT both give 112. The mapping is therefore many-to-one and cannot be reversed.
TEST(Files, ErrnoTableGivesWin32Codes) {
    const struct {
        int err;
        ulong32 code;
    } cases[] = {
        {0, 0},        {ENOENT, 2},     {ENOTDIR, 3}, {EMFILE, 4},  {EACCES, 5},  {EPERM, 5},    {EISDIR, 5},
        {EBADF, 6},    {ENOMEM, 8},     {EROFS, 19},  {EEXIST, 80}, {EINVAL, 87}, {ENOSPC, 112}, {ENAMETOOLONG, 206},
#ifndef _WIN32  // not in the Windows C run time's errno set
        {EDQUOT, 112}, {EHOSTDOWN, 31},
#endif
    };
    // The streamed errno is printed only when a row fails, so the failing row is named.
    for (const auto& c : cases) EXPECT_EQ(win32ErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(Files, OpenFailuresReportWin32Codes) {
    TempDir dir;
    // Clearing the last error first means the code checked below can only come from this open, not
    // from an earlier test.
    SetLastError(0);
    EXPECT_EQ(openRead(dir.file("missing.wav")), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);

    // On POSIX both opens fail with ENOENT, yet they must give different codes. A missing last
    // name is file not found (2), while a missing folder on the way is path not found (3). The
    // layer must therefore tell the cases apart beyond the plain errno table.
    EXPECT_EQ(openRead(dir.file("no-such-folder/x.wav")), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorPathNotFound) << "a missing folder is 3, not 2";
}

TEST(Files, MissingFolderComponentAndOtherCodes) {
    TempDir dir;
    // The regular file serves two roles: a bogus folder component, and an existing target for the
    // create-new refusal.
    testing_support::writeFile(dir.file("plain"), {1, 2, 3});
    // A path through a regular file: ENOTDIR -> path not found.
    EXPECT_EQ(openRead(dir.file("plain/x")), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
    // A folder cannot be opened as a file.
    EXPECT_EQ(openRead(dir.path()), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    // Create-new over an existing file.
    EXPECT_EQ(createRW(dir.file("plain"), kCreateNew), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorFileExists);
    // Empty name.
    EXPECT_EQ(openRead(""), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
    // Invalid handles.
    ulong32 n = 99;
    char buf[4];
    EXPECT_FALSE(ReadFile(kInvalidHandle, buf, 4, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    // A null handle is refused with the same code as kInvalidHandle.
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(Files, WriteToFullDeviceIsDiskFull) {
    // /dev/full accepts the open, but every write fails with ENOSPC, which the table maps to disk
    // full (112). Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    FileHandle h = CreateFileA("/dev/full", kGenericWrite, 0, kOpenExisting, kFileAttributeNormal);
    ASSERT_NE(h, kInvalidHandle);
    char buf[4096] = {};
    ulong32 n = 7;
    EXPECT_FALSE(WriteFile(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), kErrorDiskFull);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Files, ReadWriteSeekRoundTrip) {
    TempDir dir;
    const std::string p = dir.file("a.bin");
    FileHandle h = createRW(p);
    ASSERT_NE(h, kInvalidHandle);
    ulong32 n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdefgh", 8, &n));
    EXPECT_EQ(n, 8u);
    // SetFilePointer returns the new position; here it fits in the low 32 bits.
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, kFileBegin), 2u);
    char buf[16] = {};
    // Asking for 16 bytes with 6 left is a short read: success with n = 6.
    ASSERT_TRUE(ReadFile(h, buf, 16, &n));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::string(buf, 6), "cdefgh");
    // At the end: success with 0 bytes.
    ASSERT_TRUE(ReadFile(h, buf, 16, &n));
    EXPECT_EQ(n, 0u);
    // The file is 8 bytes long, so -3 from the end lands at 5, and -1 from there lands at 4.
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, kFileEnd), 5u);
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, kFileCurrent), 4u);
    // Negative result: refused, pointer unchanged.
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, kFileCurrent), kInvalidSetFilePointer);
    EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, kFileCurrent), 4u);
    // 64-bit pointer through the high part, past 4 GiB (sparse, no data written).
    int32 high = 1;
    // With a 64-bit position, a low part equal to kInvalidSetFilePointer can be a valid result.
    // Callers then tell success by the last error, which is why a success must reset the preset 77
    // to 0.
    SetLastError(77);
    EXPECT_EQ(SetFilePointer(h, 16, &high, kFileBegin), 16u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), 0u) << "success with a high part clears the last error";
    // Moving the pointer past the end does not grow the file; only a write would.
    EXPECT_EQ(getFileSize64(h), 8);
    EXPECT_TRUE(CloseHandle(h));

    EXPECT_TRUE(DeleteFileA(p.c_str()));
    EXPECT_FALSE(testing_support::fileExists(p));
    // A second delete of the same name reports file not found.
    EXPECT_FALSE(DeleteFileA(p.c_str()));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    // Asked to delete a folder, DeleteFileA refuses with access denied instead of removing it.
    EXPECT_FALSE(DeleteFileA(dir.path().c_str()));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

// Callers tidy up failed outputs with DeleteFileA; an output that names a
// device or a pipe must survive that (as root, unlinking /dev/full would
// remove the device node for the whole machine).
TEST(Files, DeleteRefusesDevicesAndPipesAndRemovesOnlyALink) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: FIFOs and device nodes in the file system";
#else
    testing_support::TempDir dir;
    const std::string fifo = dir.file("pipe");
    // A FIFO stands in for a non-regular file that DeleteFileA must leave alone.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(DeleteFileA(fifo.c_str()));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_TRUE(testing_support::fileExists(fifo));

    const std::string target = dir.file("target");
    const std::string link = dir.file("link");
    testing_support::writeFile(target, {1, 2, 3});
    // Deleting a symlink removes only the link; the file it points to stays.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(DeleteFileA(link.c_str()));
    EXPECT_TRUE(testing_support::fileExists(target));
#endif
}

TEST(Files, CreateAlwaysTruncatesAndReadOnlyRefusesWrites) {
    TempDir dir;
    const std::string p = dir.file("t.bin");
    // Prefilling 100 bytes makes the truncation visible as a size of 0.
    testing_support::writeFile(p, std::vector<std::uint8_t>(100, 7));
    FileHandle h = createRW(p);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_EQ(getFileSize64(h), 0);
    CloseHandle(h);
    h = openRead(p);
    ASSERT_NE(h, kInvalidHandle);
    ulong32 n = 5;
    // A write through a read-only handle fails with n reset to 0. The reported code differs by
    // platform, as the two branches below show.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n));
    EXPECT_EQ(n, 0u);
#ifdef _WIN32
    EXPECT_EQ(GetLastError(), kErrorAccessDenied) << "the system's code for a handle opened for reading";
#else
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle) << "EBADF on a read-only descriptor";
#endif
    CloseHandle(h);
}

// GetDiskFreeSpaceA reports sizes as 32-bit cluster counts and byte sizes. getDiskFreeBytes gives
// 64-bit byte totals directly.
TEST(Files, FreeSpace) {
    TempDir dir;
    ulong32 spc = 0, bps = 0, freeC = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(dir.path().c_str(), &spc, &bps, &freeC, &total));
    EXPECT_GT(spc, 0u);
    EXPECT_GT(bps, 0u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeC, total);
    std::uint64_t avail = 0, size = 0;
    ASSERT_TRUE(getDiskFreeBytes(dir.path().c_str(), &avail, &size));
    EXPECT_GT(size, 0u);
    EXPECT_LE(avail, size);
    // A folder that does not exist gives path not found, as for opens.
    EXPECT_FALSE(GetDiskFreeSpaceA(dir.file("missing/dir").c_str(), &spc, &bps, &freeC, &total));
    EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(Files, SameFileComparesIdentityNotSpelling) {
    TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    testing_support::writeFile(a, {1});
    testing_support::writeFile(b, {1});
    EXPECT_TRUE(sameFile(a.c_str(), a.c_str()));
    // A spelling with "/./" names the same file, so the comparison does not rely on string
    // equality.
    EXPECT_TRUE(sameFile(a.c_str(), (dir.path() + "/./a.wav").c_str()));
    EXPECT_FALSE(sameFile(a.c_str(), b.c_str())) << "equal content is not the same file";
    // A hard link shares the file's identity, so it counts as the same file despite a different
    // name.
    std::filesystem::create_hard_link(a, dir.file("hard.wav"));
    EXPECT_TRUE(sameFile(a.c_str(), dir.file("hard.wav").c_str()));
    // The symlink check runs only when the helper reports that it could make the link.
    if (testing_support::makeSymlink(a, dir.file("soft.wav"))) {
        EXPECT_TRUE(sameFile(dir.file("soft.wav").c_str(), a.c_str()));
    }
    // A missing path never matches anything, not even the same missing path (next line).
    EXPECT_FALSE(sameFile(a.c_str(), dir.file("missing.wav").c_str()));
    EXPECT_FALSE(sameFile(dir.file("missing.wav").c_str(), dir.file("missing.wav").c_str()));
}

TEST(FaultInjection, FailsTheNthCallOnceWithTheChosenCode) {
    fault::ScopedDisarm guard;
    TempDir dir;
    FileHandle h = createRW(dir.file("f.bin"));
    ASSERT_NE(h, kInvalidHandle);
    // Count 3 lets the first two writes after arming succeed and fails the third with the chosen
    // code.
    fault::arm(fault::Op::Write, 3, kErrorDiskFull);
    ulong32 n = 0;
    EXPECT_TRUE(WriteFile(h, "a", 1, &n));
    EXPECT_TRUE(WriteFile(h, "b", 1, &n));
    EXPECT_FALSE(WriteFile(h, "c", 1, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), kErrorDiskFull);
    EXPECT_TRUE(WriteFile(h, "d", 1, &n)) << "a fault fires once";
    // The file holds "a", "b" and "d": the failed write of "c" stored nothing.
    EXPECT_EQ(getFileSize64(h), 3);

    // A count of 1 fails the very next call of that kind.
    fault::arm(fault::Op::Seek, 1, kErrorSeek);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, kFileBegin), kInvalidSetFilePointer);
    EXPECT_EQ(GetLastError(), kErrorSeek);
    fault::arm(fault::Op::Read, 1, kErrorReadFault);
    char buf[4];
    EXPECT_FALSE(ReadFile(h, buf, 4, &n));
    EXPECT_EQ(GetLastError(), kErrorReadFault);
    fault::arm(fault::Op::Close, 1, kErrorInvalidHandle);
    EXPECT_FALSE(CloseHandle(h));

    // Opening an existing file counts as Open, while createRW counts as Create. Each kind has its
    // own counter.
    fault::arm(fault::Op::Open, 1, kErrorSharingViolation);
    EXPECT_EQ(openRead(dir.file("f.bin")), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    // With count 2, g.bin is created and h.bin fails. The failed create leaves no file behind, and
    // callsSinceArm counts both calls.
    fault::arm(fault::Op::Create, 2, kErrorAccessDenied);
    FileHandle ok = createRW(dir.file("g.bin"));
    EXPECT_NE(ok, kInvalidHandle);
    CloseHandle(ok);
    EXPECT_EQ(createRW(dir.file("h.bin")), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_FALSE(testing_support::fileExists(dir.file("h.bin")));
    EXPECT_EQ(fault::callsSinceArm(fault::Op::Create), 2);

    // disarmAll cancels a pending arm, so all six reads succeed. The first three read f.bin's 3
    // bytes, and the last three succeed with 0 bytes at the end.
    fault::arm(fault::Op::Read, 5, kErrorReadFault);
    fault::disarmAll();
    FileHandle r = openRead(dir.file("f.bin"));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(ReadFile(r, buf, 1, &n));
    CloseHandle(r);
}

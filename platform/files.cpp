// POSIX backend of the Win32-style file layer.
//
// A handle is the file descriptor plus one, so that 0 (a null handle) and
// kInvalidHandle (-1) never name a descriptor.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/fault_injection.h"

namespace platform {

namespace {

// Per-thread last error: every failing call below sets it, and successful calls leave it as it
// was, except SetFilePointer with a high part, which sets success.
thread_local ulong32 t_lastError = 0;

// Undoes the plus-one encoding: a value of 0 or below, or above INT_MAX, gives -1, so null and
// kInvalidHandle never reach a system call.
int fdOf(FileHandle h) {
    auto v = reinterpret_cast<std::intptr_t>(h);
    if (v <= 0 || v > INT_MAX) return -1;
    return static_cast<int>(v - 1);
}

FileHandle handleOf(int fd) { return reinterpret_cast<FileHandle>(static_cast<std::intptr_t>(fd) + 1); }

void setFromErrno(int err) { t_lastError = win32ErrorFromErrno(err); }

// Win32 tells a missing file (2) from a missing folder on the way to it (3);
// POSIX says ENOENT for both. Looks at the parent folder to decide.
void setFromErrnoForPath(int err, const char* path) {
    // Only ENOENT with a path is refined. Trailing slashes are stripped, and the parent (the text
    // before the last slash, or "/" for a top-level name) is checked; if it is missing or not a
    // folder, the code is 3. A bare name without a slash keeps 2.
    if (err == ENOENT && path != nullptr) {
        std::string p(path);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        const std::size_t slash = p.find_last_of('/');
        if (slash != std::string::npos) {
            const std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
            struct stat st;
            if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                t_lastError = kErrorPathNotFound;
                return;
            }
        }
    }
    setFromErrno(err);
}

// Consumes one step of the op's fault countdown; when it fires, the armed code becomes the last
// error and the caller returns its failure value without touching the file.
bool injected(fault::Op op) {
    ulong32 code = 0;
    if (fault::shouldFail(op, &code)) {
        t_lastError = code;
        return true;
    }
    return false;
}

}  // namespace

ulong32 GetLastError() { return t_lastError; }
void SetLastError(ulong32 code) { t_lastError = code; }

FileHandle CreateFileA(const char* path, ulong32 desiredAccess, ulong32 shareMode, ulong32 creationDisposition,
                       ulong32 flagsAndAttributes) {
    (void)shareMode;
    (void)flagsAndAttributes;
    // Dispositions that may make a file count as Create faults, the rest as Open faults; the
    // injection check comes before any argument check.
    const bool creates =
        creationDisposition == kCreateNew || creationDisposition == kCreateAlways || creationDisposition == kOpenAlways;
    if (injected(creates ? fault::Op::Create : fault::Op::Open)) return kInvalidHandle;
    if (path == nullptr || path[0] == '\0') {
        // Win32 reports an empty name as "path not found".
        t_lastError = kErrorPathNotFound;
        return kInvalidHandle;
    }
    // O_CLOEXEC keeps the descriptor out of child processes; access without the write bit, zero
    // access included, opens read-only.
    int flags = O_CLOEXEC;
    const bool wantRead = (desiredAccess & kGenericRead) != 0;
    const bool wantWrite = (desiredAccess & kGenericWrite) != 0;
    if (wantRead && wantWrite)
        flags |= O_RDWR;
    else if (wantWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (creationDisposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default: t_lastError = kErrorInvalidParameter; return kInvalidHandle;
    }
    // Truncating dispositions without write access are refused before open, so a read-only open
    // never truncates.
    if ((flags & O_TRUNC) && !wantWrite) {
        t_lastError = kErrorInvalidParameter;
        return kInvalidHandle;
    }
    int fd;
    do {
        // Mode 0666 is narrowed by the process umask; the open is retried when a signal interrupts
        // it.
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setFromErrnoForPath(errno, path);
        return kInvalidHandle;
    }
    // Opening a folder read-only succeeds on POSIX; Win32 refuses it.
    struct stat st;
    // The descriptor is closed before failing, so a refused folder does not leak it.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        t_lastError = kErrorAccessDenied;
        return kInvalidHandle;
    }
    // This is only a hint to the kernel: its result is ignored, and the call is skipped where the
    // constant is not defined.
    if (flagsAndAttributes & kFileFlagSequentialScan) {
#ifdef POSIX_FADV_SEQUENTIAL
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
    return handleOf(fd);
}

// Loops until n bytes are read or end of file, so true with fewer bytes means end of file was
// reached; on an error, bytesRead still reports what arrived before it.
bool ReadFile(FileHandle h, void* buffer, ulong32 n, ulong32* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (injected(fault::Op::Read)) return false;
    const int fd = fdOf(h);
    if (fd < 0) {
        t_lastError = kErrorInvalidHandle;
        return false;
    }
    if (n > 0 && buffer == nullptr) {
        t_lastError = kErrorInvalidParameter;
        return false;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    ulong32 done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            setFromErrno(errno);
            if (bytesRead) *bytesRead = done;
            return false;
        }
        if (r == 0) break;
        done += static_cast<ulong32>(r);
    }
    if (bytesRead) *bytesRead = done;
    return true;
}

// Keeps writing until all n bytes are accepted, continuing after partial writes; on failure,
// bytesWritten tells how much reached the file.
bool WriteFile(FileHandle h, const void* buffer, ulong32 n, ulong32* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (injected(fault::Op::Write)) return false;
    const int fd = fdOf(h);
    if (fd < 0) {
        t_lastError = kErrorInvalidHandle;
        return false;
    }
    if (n > 0 && buffer == nullptr) {
        t_lastError = kErrorInvalidParameter;
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(buffer);
    ulong32 done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            setFromErrno(errno);
            if (bytesWritten) *bytesWritten = done;
            return false;
        }
        if (r == 0) {  // nothing accepted and no error: treat as a full device
            t_lastError = kErrorDiskFull;
            if (bytesWritten) *bytesWritten = done;
            return false;
        }
        done += static_cast<ulong32>(r);
    }
    if (bytesWritten) *bytesWritten = done;
    return true;
}

// newPosition may be null; on success it gets the absolute offset that lseek reports.
bool SetFilePointerEx(FileHandle h, std::int64_t distance, std::int64_t* newPosition, ulong32 moveMethod) {
    if (injected(fault::Op::Seek)) return false;
    const int fd = fdOf(h);
    if (fd < 0) {
        t_lastError = kErrorInvalidHandle;
        return false;
    }
    int whence;
    switch (moveMethod) {
    case kFileBegin: whence = SEEK_SET; break;
    case kFileCurrent: whence = SEEK_CUR; break;
    case kFileEnd: whence = SEEK_END; break;
    default: t_lastError = kErrorInvalidParameter; return false;
    }
    // A move to a negative position is refused with its own code; lseek would
    // say EINVAL.
    if (whence != SEEK_SET || distance < 0) {
        off_t base = 0;
        if (whence == SEEK_CUR) {
            base = ::lseek(fd, 0, SEEK_CUR);
        } else if (whence == SEEK_END) {
            struct stat st;
            base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
        }
        if (base < 0) {
            setFromErrno(errno);
            return false;
        }
        // With distance -80 from the end of a 50-byte file, the target is -30, so the call fails
        // here and lseek is never called.
        if (static_cast<std::int64_t>(base) + distance < 0) {
            t_lastError = kErrorNegativeSeek;
            return false;
        }
    }
    off_t r = ::lseek(fd, static_cast<off_t>(distance), whence);
    if (r < 0) {
        setFromErrno(errno);
        return false;
    }
    if (newPosition) *newPosition = static_cast<std::int64_t>(r);
    return true;
}

// With a high part, the two 32-bit halves form one 64-bit distance: high 1 and low 0 give
// 4294967296. Without one, a low part of -10 moves back 10 bytes.
ulong32 SetFilePointer(FileHandle h, int32 distanceLow, int32* distanceHigh, ulong32 moveMethod) {
    std::int64_t distance;
    if (distanceHigh)
        distance =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                                      static_cast<std::uint32_t>(distanceLow));
    else
        distance = distanceLow;  // sign-extended, as Win32 does without a high part
    std::int64_t pos = 0;
    if (!SetFilePointerEx(h, distance, &pos, moveMethod)) return kInvalidSetFilePointer;
    // With a high part, the upper half of the new position is written back and the last error is
    // set to success, which a caller can check alongside the returned low half.
    if (distanceHigh) {
        *distanceHigh = static_cast<int32>(static_cast<std::uint64_t>(pos) >> 32);
        t_lastError = kErrorSuccess;
    } else if (pos > 0xFFFFFFFFll) {
        // The position does not fit the 32-bit result; Win32 refuses the
        // move in that case.
        t_lastError = kErrorInvalidParameter;
        return kInvalidSetFilePointer;
    }
    return static_cast<ulong32>(pos);
}

// Size comes from fstat; the result is -1 on a bad handle or an fstat failure, with the last error
// set.
std::int64_t getFileSize64(FileHandle h) {
    const int fd = fdOf(h);
    if (fd < 0) {
        t_lastError = kErrorInvalidHandle;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        setFromErrno(errno);
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

// The injection check runs first, but the descriptor is still closed when it fires, so injected
// close failures leak nothing.
bool CloseHandle(FileHandle h) {
    const int fd = fdOf(h);
    ulong32 code = 0;
    const bool inject = fault::shouldFail(fault::Op::Close, &code);
    if (fd < 0) {
        t_lastError = inject ? code : kErrorInvalidHandle;
        return false;
    }
    // close() releases the descriptor even when it reports an error.
    const int r = ::close(fd);
    const int err = errno;
    if (inject) {
        t_lastError = code;
        return false;
    }
    // EINTR counts as success: the descriptor is released anyway, so nothing is left to retry.
    if (r != 0 && err != EINTR) {
        setFromErrno(err);
        return false;
    }
    return true;
}

bool DeleteFileA(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        t_lastError = kErrorPathNotFound;
        return false;
    }
    struct stat st;
    // Only files go: a folder, a device (/dev/null, /dev/full), a pipe or a
    // socket is refused with 5, as the Windows call refuses devices. A
    // symbolic link is removed itself, never its target.
    if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        t_lastError = kErrorAccessDenied;
        return false;
    }
    // An unlink failure is mapped like an open failure, so a missing parent folder gives 3 rather
    // than 2.
    if (::unlink(path) != 0) {
        setFromErrnoForPath(errno, path);
        return false;
    }
    return true;
}

// A null or empty path means the current folder. Free space is f_bavail times the fragment size,
// with the block size used when the fragment size is zero.
bool getDiskFreeBytes(const char* path, std::uint64_t* freeBytesAvailable, std::uint64_t* totalBytes) {
    struct statvfs vfs;
    const char* p = (path == nullptr || path[0] == '\0') ? "." : path;
    if (::statvfs(p, &vfs) != 0) {
        setFromErrnoForPath(errno, p);
        return false;
    }
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (freeBytesAvailable) *freeBytesAvailable = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    if (totalBytes) *totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
    return true;
}

bool GetDiskFreeSpaceA(const char* rootPath, ulong32* sectorsPerCluster, ulong32* bytesPerSector,
                       ulong32* numberOfFreeClusters, ulong32* totalNumberOfClusters) {
    struct statvfs vfs;
    const char* p = (rootPath == nullptr || rootPath[0] == '\0') ? "." : rootPath;
    if (::statvfs(p, &vfs) != 0) {
        setFromErrnoForPath(errno, p);
        return false;
    }
    // Report 512-byte sectors grouped into clusters of the file system's
    // fragment size, so that the product of the four figures is the space.
    std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (unit == 0) unit = 512;
    // Sectors are 512 bytes when the unit is a multiple of 512; otherwise the whole unit is one
    // sector. A 4096-byte unit gives 512-byte sectors, 8 per cluster; a 1000-byte unit gives one
    // 1000-byte sector per cluster.
    const ulong32 sector = unit >= 512 && unit % 512 == 0 ? 512u : static_cast<ulong32>(unit);
    const ulong32 perCluster = static_cast<ulong32>(unit / sector);
    // Cluster counts above 32 bits saturate at 0xFFFFFFFF rather than wrap, so a huge volume
    // reports too little space, never a small wrong figure.
    auto clamp = [](std::uint64_t v) { return static_cast<ulong32>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
    if (sectorsPerCluster) *sectorsPerCluster = perCluster;
    if (bytesPerSector) *bytesPerSector = sector;
    if (numberOfFreeClusters) *numberOfFreeClusters = clamp(vfs.f_bavail);
    if (totalNumberOfClusters) *totalNumberOfClusters = clamp(vfs.f_blocks);
    return true;
}

// Without the replace flag, any existing target, even a dangling link (lstat does not follow it),
// refuses the move with already exists; with the flag, rename replaces the target. Errors are
// mapped against the new name's folder.
bool MoveFileExA(const char* existingName, const char* newName, ulong32 flags) {
    if (existingName == nullptr || newName == nullptr || existingName[0] == '\0' || newName[0] == '\0') {
        t_lastError = kErrorPathNotFound;
        return false;
    }
    struct stat st;
    if ((flags & kMoveFileReplaceExisting) == 0 && ::lstat(newName, &st) == 0) {
        t_lastError = kErrorAlreadyExists;
        return false;
    }
    if (::rename(existingName, newName) != 0) {
        setFromErrnoForPath(errno, newName);
        return false;
    }
    return true;
}

// Compares device and inode after following links, so two names of one file, hard links included,
// compare equal; a missing path gives false.
bool sameFile(const char* pathA, const char* pathB) {
    if (pathA == nullptr || pathB == nullptr || pathA[0] == '\0' || pathB[0] == '\0') return false;
    struct stat a, b;
    if (::stat(pathA, &a) != 0) return false;
    if (::stat(pathB, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace platform

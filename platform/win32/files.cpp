// The file services on Windows: a thin pass-through to the system's own
// functions, which already have this layer's contract (handles, 32-bit counts,
// Win32 error codes in the thread's last error). What is added here is what
// the POSIX backend promises beyond the bare calls: fault injection for
// tests, "path not found" for an empty name, 6 for closing an invalid handle,
// a last error of 0 after a successful high-part seek, and free-space and
// same-file queries that take any folder or file.
#include "platform/win32/windows_api.h"

#include <string>

#include "platform/fault_injection.h"
#include "platform/files.h"

namespace platform {

namespace {

HANDLE native(FileHandle h) { return static_cast<HANDLE>(h); }

bool isInvalid(FileHandle h) { return h == nullptr || h == kInvalidHandle; }

bool injected(fault::Op op) {
    ulong32 code = 0;
    if (fault::shouldFail(op, &code)) {
        ::SetLastError(code);
        return true;
    }
    return false;
}

bool emptyPath(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        ::SetLastError(kErrorPathNotFound);
        return true;
    }
    return false;
}

// The folder a free-space query is about: the path itself when it is a
// folder, else the folder holding it ("." for a bare name).
std::string folderOf(const char* path) {
    const std::string p = (path == nullptr || path[0] == '\0') ? std::string(".") : std::string(path);
    const DWORD attributes = ::GetFileAttributesA(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return p;
    const std::string::size_type slash = p.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    if (slash == 0 || (slash == 2 && p[1] == ':')) return p.substr(0, slash + 1);
    return p.substr(0, slash);
}

}  // namespace

ulong32 GetLastError() { return ::GetLastError(); }
void SetLastError(ulong32 code) { ::SetLastError(code); }

FileHandle CreateFileA(const char* path, ulong32 desiredAccess, ulong32 shareMode, ulong32 creationDisposition,
                       ulong32 flagsAndAttributes) {
    const bool creates =
        creationDisposition == kCreateNew || creationDisposition == kCreateAlways || creationDisposition == kOpenAlways;
    if (injected(creates ? fault::Op::Create : fault::Op::Open)) return kInvalidHandle;
    if (emptyPath(path)) return kInvalidHandle;
    HANDLE h = ::CreateFileA(path, desiredAccess, shareMode, nullptr, creationDisposition, flagsAndAttributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? kInvalidHandle : static_cast<FileHandle>(h);
}

bool ReadFile(FileHandle h, void* buffer, ulong32 n, ulong32* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (injected(fault::Op::Read)) return false;
    DWORD done = 0;
    const BOOL ok = ::ReadFile(native(h), buffer, n, &done, nullptr);
    if (bytesRead) *bytesRead = ok ? done : 0;
    return ok != FALSE;
}

bool WriteFile(FileHandle h, const void* buffer, ulong32 n, ulong32* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (injected(fault::Op::Write)) return false;
    DWORD done = 0;
    const BOOL ok = ::WriteFile(native(h), buffer, n, &done, nullptr);
    if (bytesWritten) *bytesWritten = done;
    return ok != FALSE;
}

bool SetFilePointerEx(FileHandle h, std::int64_t distance, std::int64_t* newPosition, ulong32 moveMethod) {
    if (injected(fault::Op::Seek)) return false;
    LARGE_INTEGER move, result;
    move.QuadPart = distance;
    result.QuadPart = 0;
    if (!::SetFilePointerEx(native(h), move, &result, moveMethod)) return false;
    if (newPosition) *newPosition = result.QuadPart;
    return true;
}

ulong32 SetFilePointer(FileHandle h, int32 distanceLow, int32* distanceHigh, ulong32 moveMethod) {
    if (injected(fault::Op::Seek)) return kInvalidSetFilePointer;
    LONG high = distanceHigh ? static_cast<LONG>(*distanceHigh) : 0;
    const DWORD low =
        ::SetFilePointer(native(h), static_cast<LONG>(distanceLow), distanceHigh ? &high : nullptr, moveMethod);
    if (low == INVALID_SET_FILE_POINTER) {
        const DWORD error = ::GetLastError();
        if (distanceHigh == nullptr || error != NO_ERROR) return kInvalidSetFilePointer;
    }
    if (distanceHigh) {
        *distanceHigh = static_cast<int32>(high);
        ::SetLastError(NO_ERROR);
    }
    return low;
}

std::int64_t getFileSize64(FileHandle h) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(native(h), &size)) return -1;
    return size.QuadPart;
}

bool CloseHandle(FileHandle h) {
    ulong32 code = 0;
    const bool inject = fault::shouldFail(fault::Op::Close, &code);
    if (isInvalid(h)) {
        ::SetLastError(inject ? code : kErrorInvalidHandle);
        return false;
    }
    // The handle is released even when a failure is injected, as the POSIX
    // backend releases its descriptor.
    const BOOL ok = ::CloseHandle(native(h));
    if (inject) {
        ::SetLastError(code);
        return false;
    }
    return ok != FALSE;
}

bool DeleteFileA(const char* path) {
    if (emptyPath(path)) return false;
    return ::DeleteFileA(path) != FALSE;
}

bool MoveFileExA(const char* existingName, const char* newName, ulong32 flags) {
    if (emptyPath(existingName) || emptyPath(newName)) return false;
    return ::MoveFileExA(existingName, newName, (flags & kMoveFileReplaceExisting) ? MOVEFILE_REPLACE_EXISTING : 0) !=
           FALSE;
}

bool getDiskFreeBytes(const char* path, std::uint64_t* freeBytesAvailable, std::uint64_t* totalBytes) {
    const std::string folder = folderOf(path);
    ULARGE_INTEGER available, total;
    if (!::GetDiskFreeSpaceExA(folder.c_str(), &available, &total, nullptr)) return false;
    if (freeBytesAvailable) *freeBytesAvailable = available.QuadPart;
    if (totalBytes) *totalBytes = total.QuadPart;
    return true;
}

bool GetDiskFreeSpaceA(const char* rootPath, ulong32* sectorsPerCluster, ulong32* bytesPerSector,
                       ulong32* numberOfFreeClusters, ulong32* totalNumberOfClusters) {
    // The system call wants the root of a volume; this layer takes any folder
    // or file, so the volume's root is looked up first.
    const std::string folder = folderOf(rootPath);
    // The volume path is worked out from the spelling alone: a folder that
    // does not exist is "path not found", as the system call says for it.
    if (::GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    char root[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameA(folder.c_str(), root, sizeof root)) return false;
    DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
    if (!::GetDiskFreeSpaceA(root, &spc, &bps, &freeClusters, &totalClusters)) return false;
    if (sectorsPerCluster) *sectorsPerCluster = spc;
    if (bytesPerSector) *bytesPerSector = bps;
    if (numberOfFreeClusters) *numberOfFreeClusters = freeClusters;
    if (totalNumberOfClusters) *totalNumberOfClusters = totalClusters;
    return true;
}

bool sameFile(const char* pathA, const char* pathB) {
    if (pathA == nullptr || pathB == nullptr || pathA[0] == '\0' || pathB[0] == '\0') return false;
    const DWORD saved = ::GetLastError();
    auto identify = [](const char* path, BY_HANDLE_FILE_INFORMATION* info) {
        HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const BOOL ok = ::GetFileInformationByHandle(h, info);
        ::CloseHandle(h);
        return ok != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = identify(pathA, &a) && identify(pathB, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    // A question, not an operation: the caller's last error stays as it was.
    ::SetLastError(saved);
    return same;
}

}  // namespace platform

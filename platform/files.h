// File services with the Win32 calling surface: handles, 32-bit transfer
// counts, a file pointer moved by SetFilePointer and a per-thread last-error
// value that holds Win32 error codes.
//
// The functions keep the names, argument order and result conventions of
// their Win32 counterparts (CreateFileA, ReadFile, WriteFile, SetFilePointer,
// CloseHandle, DeleteFileA, GetDiskFreeSpaceA, GetLastError), so a Windows
// backend can forward to the real ones. The POSIX backend maps errno to Win32
// codes through one table (win32ErrorFromErrno).
//
// Constants carry a k prefix because windows.h defines the Win32 names as
// macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/abi.h"

namespace platform {

// An open file. kInvalidHandle marks a failed CreateFileA, as
// INVALID_HANDLE_VALUE does.
using FileHandle = void*;
inline FileHandle const kInvalidHandle = reinterpret_cast<FileHandle>(static_cast<std::intptr_t>(-1));

// Access rights (dwDesiredAccess).
constexpr ulong32 kGenericRead = 0x80000000u;
constexpr ulong32 kGenericWrite = 0x40000000u;

// Share mode (dwShareMode). Accepted and ignored by the POSIX backend.
constexpr ulong32 kFileShareRead = 0x1;
constexpr ulong32 kFileShareWrite = 0x2;

// Creation disposition (dwCreationDisposition).
constexpr ulong32 kCreateNew = 1;         // fail with 80 when the file exists
constexpr ulong32 kCreateAlways = 2;      // create or truncate
constexpr ulong32 kOpenExisting = 3;      // fail with 2 when the file is missing
constexpr ulong32 kOpenAlways = 4;        // open or create
constexpr ulong32 kTruncateExisting = 5;  // open and truncate, must exist

// Flags and attributes (dwFlagsAndAttributes). Accepted; only hints here.
constexpr ulong32 kFileAttributeNormal = 0x80;
constexpr ulong32 kFileFlagSequentialScan = 0x08000000u;

// Move methods of SetFilePointer.
constexpr ulong32 kFileBegin = 0;
constexpr ulong32 kFileCurrent = 1;
constexpr ulong32 kFileEnd = 2;
constexpr ulong32 kInvalidSetFilePointer = 0xFFFFFFFFu;

// The Win32 error codes this layer produces.
constexpr ulong32 kErrorSuccess = 0;
constexpr ulong32 kErrorInvalidFunction = 1;
constexpr ulong32 kErrorFileNotFound = 2;
constexpr ulong32 kErrorPathNotFound = 3;
constexpr ulong32 kErrorTooManyOpenFiles = 4;
constexpr ulong32 kErrorAccessDenied = 5;
constexpr ulong32 kErrorInvalidHandle = 6;
constexpr ulong32 kErrorNotEnoughMemory = 8;
constexpr ulong32 kErrorWriteProtect = 19;
constexpr ulong32 kErrorSeek = 25;
constexpr ulong32 kErrorWriteFault = 29;
constexpr ulong32 kErrorReadFault = 30;
constexpr ulong32 kErrorGenFailure = 31;
constexpr ulong32 kErrorSharingViolation = 32;
constexpr ulong32 kErrorLockViolation = 33;
constexpr ulong32 kErrorHandleEof = 38;
constexpr ulong32 kErrorNotSupported = 50;
constexpr ulong32 kErrorFileExists = 80;
constexpr ulong32 kErrorInvalidParameter = 87;
constexpr ulong32 kErrorBrokenPipe = 109;
constexpr ulong32 kErrorDiskFull = 112;
constexpr ulong32 kErrorInvalidName = 123;
constexpr ulong32 kErrorNegativeSeek = 131;
constexpr ulong32 kErrorDirNotEmpty = 145;
constexpr ulong32 kErrorBusy = 170;
constexpr ulong32 kErrorAlreadyExists = 183;
constexpr ulong32 kErrorFilenameExcedRange = 206;
constexpr ulong32 kErrorDirectory = 267;
constexpr ulong32 kErrorIoDevice = 1117;
constexpr ulong32 kErrorTooManyLinks = 1142;
constexpr ulong32 kErrorCantResolveFilename = 1921;

// The last Win32 error of the calling thread, set by every failing function
// of this layer (and by SetLastError). Successful calls leave it alone, as on
// Windows, except where noted.
ulong32 GetLastError();
void SetLastError(ulong32 code);
inline ulong32 lastError() { return GetLastError(); }

// The one errno -> Win32 table (ENOENT 2, ENOTDIR 3, EACCES/EPERM/EISDIR 5,
// EBADF 6, ENOMEM 8, EROFS 19, EEXIST 80, EINVAL 87, ENOSPC 112, ...).
// Unknown values give 31 (ERROR_GEN_FAILURE); 0 gives 0.
ulong32 win32ErrorFromErrno(int err);

// Opens or creates a file. Returns kInvalidHandle on failure (last error set).
// A directory cannot be opened (5). A path that uses Windows drive syntax
// ("C:\...") or backslashes is taken literally; it normally does not exist
// here and fails with 2 or 3.
FileHandle CreateFileA(const char* path, ulong32 desiredAccess, ulong32 shareMode, ulong32 creationDisposition,
                       ulong32 flagsAndAttributes);

// Reads up to n bytes at the file pointer. TRUE with *bytesRead == 0 at the
// end of the file. FALSE on failure (bytesRead set to 0).
bool ReadFile(FileHandle h, void* buffer, ulong32 n, ulong32* bytesRead);

// Writes n bytes at the file pointer. A partial write (for instance a full
// disk) reports the bytes written and FALSE with the error (112 for a full
// disk); bytesWritten is always set.
bool WriteFile(FileHandle h, const void* buffer, ulong32 n, ulong32* bytesWritten);

// Moves the file pointer by the signed 32-bit low part plus, when
// distanceHigh is not null, the high part (*distanceHigh << 32). Returns the
// low 32 bits of the new position (and stores the high part through
// distanceHigh); kInvalidSetFilePointer with the last error set on failure (a
// negative result gives 131). When distanceHigh is not null a successful call
// sets the last error to 0, so that a position whose low part is 0xFFFFFFFF
// can be told from a failure.
ulong32 SetFilePointer(FileHandle h, int32 distanceLow, int32* distanceHigh, ulong32 moveMethod);

// 64-bit form of the above (SetFilePointerEx). newPosition may be null.
bool SetFilePointerEx(FileHandle h, std::int64_t distance, std::int64_t* newPosition, ulong32 moveMethod);

// Size of the open file in bytes; -1 with the last error set on failure.
std::int64_t getFileSize64(FileHandle h);

// Closes the handle. FALSE with 6 for an invalid handle.
bool CloseHandle(FileHandle h);

// Removes a file. A folder or a device, pipe or socket is refused with 5
// (callers that tidy up a failed output may be pointed at /dev/null).
bool DeleteFileA(const char* path);

// Moves (renames) a file within one file system. With
// kMoveFileReplaceExisting an existing newName is replaced in one step;
// without it an existing newName fails with 183.
constexpr ulong32 kMoveFileReplaceExisting = 0x1;
bool MoveFileExA(const char* existingName, const char* newName, ulong32 flags);

// Free space of the file system holding rootPath (a folder, or a file
// inside it; null = the current folder), in the Win32 shape. Counts that do
// not fit 32 bits are clamped to 0xFFFFFFFF as the Win32 call does for large
// volumes. Any output pointer may be null.
bool GetDiskFreeSpaceA(const char* rootPath, ulong32* sectorsPerCluster, ulong32* bytesPerSector,
                       ulong32* numberOfFreeClusters, ulong32* totalNumberOfClusters);

// Free bytes available to the caller and the total size (GetDiskFreeSpaceExA
// without the third figure). Any output pointer may be null.
bool getDiskFreeBytes(const char* path, std::uint64_t* freeBytesAvailable, std::uint64_t* totalBytes);

// True when both paths name the same existing file (same device and inode:
// hard links and different spellings of one path count as the same file).
// False when either path does not exist. Used to refuse writing an output
// over one of its inputs. Shortcuts are not resolved here.
bool sameFile(const char* pathA, const char* pathB);

// The first `limit` bytes of the file at path (all of a shorter one), read
// through the functions above in 4 KiB calls; reading stops at the limit, so
// a device without end is no hang. False when the file does not open, a read
// fails or memory runs out; out is then empty.
bool readFileBytes(const char* path, std::size_t limit, std::vector<unsigned char>& out);

// The reason for a Win32 error code in words, as the C library's strerror
// puts it ("no such file or directory", "permission denied", "no space left
// on device"); 5 on a path that is a folder reads "is a directory". path may
// be null. Unknown codes read "system error N".
std::string fileErrorText(const char* path, ulong32 code);

}  // namespace platform

// Win32 error codes in words, for the messages of the commands.
#include <sys/stat.h>

#include <string>

#include "platform/files.h"

namespace platform {

namespace {

// True only for a non-null, non-empty path that stat finds and that names a folder; any stat
// failure counts as not a folder.
bool isFolder(const char* path) {
    struct stat st {};
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Searches a fixed code-to-text table in order; a code not in it gets "system error " plus its
// decimal value, so code 1234 gives "system error 1234".
std::string fileErrorText(const char* path, ulong32 code) {
    struct Entry {
        ulong32 code;
        const char* text;
    };
    // Has a text for every code win32ErrorFromErrno can return and for the codes the file layer
    // sets itself (negative seek, already exists), so none of those fall to the numeric fallback.
    static const Entry table[] = {
        {kErrorSuccess, "no error"},
        {kErrorInvalidFunction, "function not implemented"},
        {kErrorFileNotFound, "no such file or directory"},
        {kErrorPathNotFound, "no such folder"},
        {kErrorTooManyOpenFiles, "too many open files"},
        {kErrorAccessDenied, "permission denied"},
        {kErrorInvalidHandle, "bad file descriptor"},
        {kErrorNotEnoughMemory, "not enough memory"},
        {kErrorWriteProtect, "read-only file system"},
        {kErrorSeek, "illegal seek"},
        {kErrorWriteFault, "write fault"},
        {kErrorReadFault, "read fault"},
        {kErrorGenFailure, "input/output failure"},
        {kErrorSharingViolation, "file busy"},
        {kErrorLockViolation, "resource temporarily unavailable"},
        {kErrorHandleEof, "end of file"},
        {kErrorNotSupported, "operation not supported"},
        {kErrorFileExists, "file exists"},
        {kErrorInvalidParameter, "invalid argument"},
        {kErrorBrokenPipe, "broken pipe"},
        {kErrorDiskFull, "no space left on device"},
        {kErrorInvalidName, "invalid file name"},
        {kErrorNegativeSeek, "negative seek"},
        {kErrorDirNotEmpty, "directory not empty"},
        {kErrorBusy, "device or resource busy"},
        {kErrorAlreadyExists, "file exists"},
        {kErrorFilenameExcedRange, "file name too long"},
        {kErrorDirectory, "not a directory"},
        {kErrorIoDevice, "input/output error"},
        {kErrorTooManyLinks, "too many links"},
        {kErrorCantResolveFilename, "too many levels of symbolic links"},
    };
    // A folder shows up here as access denied, because EISDIR maps to it and CreateFileA refuses
    // folders with it. So when the path really is a folder, the message says so instead of
    // "permission denied".
    if (code == kErrorAccessDenied && isFolder(path)) return "is a directory";
    for (const Entry& e : table)
        if (e.code == code) return e.text;
    return "system error " + std::to_string(code);
}

}  // namespace platform

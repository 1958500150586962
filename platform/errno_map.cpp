// The one table that turns errno values into Win32 error codes, shared by the
// POSIX file backend and (for the C run time's errno) the Windows one.
#include <cerrno>

#include "platform/files.h"

namespace platform {

ulong32 win32ErrorFromErrno(int err) {
    // The one table that turns errno values into Win32 error codes.
    struct Entry {
        int err;
        ulong32 code;
    };
    static const Entry table[] = {
        {0, kErrorSuccess},
        {ENOENT, kErrorFileNotFound},
        {ENOTDIR, kErrorPathNotFound},
        {ENAMETOOLONG, kErrorFilenameExcedRange},
        {ELOOP, kErrorCantResolveFilename},
        {EMFILE, kErrorTooManyOpenFiles},
        {ENFILE, kErrorTooManyOpenFiles},
        {EACCES, kErrorAccessDenied},
        {EPERM, kErrorAccessDenied},
        {EISDIR, kErrorAccessDenied},
        {ETXTBSY, kErrorSharingViolation},
        {EBADF, kErrorInvalidHandle},
        {ENOMEM, kErrorNotEnoughMemory},
        {EROFS, kErrorWriteProtect},
        {EEXIST, kErrorFileExists},
        {ENOTEMPTY, kErrorDirNotEmpty},
        {EINVAL, kErrorInvalidParameter},
        {ESPIPE, kErrorSeek},
        {EFBIG, kErrorDiskFull},
        {ENOSPC, kErrorDiskFull},
#if defined(EDQUOT)
        {EDQUOT, kErrorDiskFull},
#endif
        {EPIPE, kErrorBrokenPipe},
        {EIO, kErrorIoDevice},
        {EBUSY, kErrorBusy},
        {EAGAIN, kErrorLockViolation},
        {EDEADLK, kErrorLockViolation},
        {EMLINK, kErrorTooManyLinks},
        {EXDEV, kErrorNotSupported},
        {ENOSYS, kErrorInvalidFunction},
        {EOPNOTSUPP, kErrorNotSupported},
        {ENXIO, kErrorFileNotFound},
        {ENODEV, kErrorFileNotFound},
    };
    for (const Entry& e : table)
        if (e.err == err) return e.code;
    return kErrorGenFailure;
}

}  // namespace platform

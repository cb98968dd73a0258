#include "dos/file_errors.h"

#include <cerrno>

#include "dos/files.h"

// errno to DOS error code:
//
//   errno                               DOS code
//   ENOENT, last component of the name   2 file not found
//   ENOENT, a directory component        3 path not found
//   ENOTDIR, ENAMETOOLONG, ELOOP         3 path not found (also an unmapped drive)
//   EMFILE, ENFILE                       4 too many open files (also a full handle table)
//   EACCES, EPERM, EROFS, EISDIR,        5 access denied (also a directory opened as a
//   ETXTBSY                                file, a read on a write-only handle and so on)
//   EBADF                                6 invalid handle
//   ENOMEM                               8 insufficient memory
//   EXDEV                               17 not same device (rename across drives)
//   EINVAL in a seek                    25 seek error (a position before the start)
//   EIO in a read                       30 read fault
//   EIO in a write, truncate or close   29 write fault
//   ENOSPC, EDQUOT, EFBIG in a write     a short write, no error (see below)
//   ENOSPC, EDQUOT elsewhere            29 write fault
//   EEXIST                              80 file exists
//   EAGAIN, EACCES in a region lock     33 lock violation
//   anything else                       31 general failure
//
// A full disk: DOS answers a write it could not complete with success and
// fewer bytes written, and a DOS program sees that as a short write (the
// checked layer's runtime error 101). The same is done here, so the door
// fails on a full disk as it did under DOS; 29 remains for the other
// operations that meet a full disk.

namespace dos {

std::uint16_t dosError(int err, FileOperation op) {
  switch (err) {
    case 0:
      return error::kNone;
    case ENOENT:
      return error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return error::kTooManyOpenFiles;
    case EAGAIN:
      return op == FileOperation::Lock ? error::kLockViolation : error::kGeneralFailure;
    case EACCES:
      return op == FileOperation::Lock ? error::kLockViolation : error::kAccessDenied;
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return error::kAccessDenied;
    case EBADF:
      return error::kInvalidHandle;
    case ENOMEM:
      return error::kInsufficientMemory;
    case EXDEV:
      return error::kNotSameDevice;
    case EINVAL:
      return op == FileOperation::Seek ? error::kSeekError : error::kGeneralFailure;
    case EIO:
      return op == FileOperation::Read ? error::kReadFault : error::kWriteFault;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return error::kWriteFault;
    case EEXIST:
      return error::kFileExists;
    default:
      return error::kGeneralFailure;
  }
}

}  // namespace dos

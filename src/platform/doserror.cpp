/*
 * Folds the host's many errno values into the few codes a DOS program knows. A failed open goes
 * through DosOpenError, because ENOENT alone does not tell a missing file from a missing
 * directory.
 */
#include "platform/doserror.h"

#include <sys/stat.h>

#include <cerrno>

namespace plat {

uint16_t DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY: return kErrAccessDenied;
    case EROFS: return kErrWriteProtect;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EXDEV: return kErrNotSameDevice;
    case EEXIST: return kErrFileExists;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kErrDiskWrite;
    case EIO: return kErrDiskRead;
    // An unlisted errno still yields an error, never kOk.
    default: return kErrAccessDenied;
  }
}

uint16_t DosOpenError(const std::string& hostPath, int err) {
  if (err == ENOENT) {
    auto slash = hostPath.find_last_of('/');
    // For "a/b/c" the directory "a/b" is checked. "c" and "/c" name no directory that could be
    // missing, so they give file not found.
    if (slash != std::string::npos && slash > 0) {
      struct stat st;
      std::string dir = hostPath.substr(0, slash);
      if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
    }
    return kErrFileNotFound;
  }
  return DosErrorFromErrno(err);
}

}  // namespace plat

/*
 * Turns errno values into Error objects. A switch picks the kind callers may branch on, strerror_r
 * supplies the text, and both ErrnoError overloads combine the two.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace tarnwick {
namespace {

ErrorKind KindOfErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EEXIST:
      return ErrorKind::kAlreadyExists;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermissionDenied;
    case EINVAL:
      return ErrorKind::kInvalidArgument;
    case ETIMEDOUT:
      return ErrorKind::kTimeout;
    default:
      return ErrorKind::kOther;
  }
}

// The conversion to std::string on return copies the text while buffer is still alive, which
// matters when strerror_r wrote into it.
std::string ErrnoText(int errnoValue) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return strerror_r(errnoValue, buffer, sizeof buffer);
}

}  // namespace

Error ErrnoError(int errnoValue) { return Error(ErrnoText(errnoValue), KindOfErrno(errnoValue)); }

Error ErrnoError(const std::string& context, int errnoValue) {
  return Error(context + ": " + ErrnoText(errnoValue), KindOfErrno(errnoValue));
}

}  // namespace tarnwick

/*
 * Turns a base::Failure into the error number users know: system errors by their errno, size
 * failures as out of memory, content faults as an invalid picture, and everything else as
 * path/file access.
 */
#include "core/failure.h"

#include <cerrno>

namespace core {

int ErrorNumberOf(const base::Failure& failure) {
  switch (failure.fault) {
    case base::Fault::kSystem:
      switch (failure.error) {
        case ENOENT:
          return kErrFileNotFound;
        case EACCES:
        case EPERM:
          return kErrPermissionDenied;
        case ENOMEM:
          return kErrOutOfMemory;
        default:
          return kErrPathFileAccess;
      }
    case base::Fault::kTooLarge:
      return kErrOutOfMemory;
    case base::Fault::kNotPicture:
    case base::Fault::kDamaged:
    case base::Fault::kTruncated:
    case base::Fault::kUnsupported:
    case base::Fault::kNotAFile:
      return kErrInvalidPicture;
    default:
      return kErrPathFileAccess;
  }
}

AppError::AppError(base::Failure failure)
    : AppError(ErrorNumberOf(failure), QString::fromStdString(failure.sentence())) {
  // Moved only in the body, after the delegated constructor has already read the number and
  // sentence from it.
  failure_ = std::move(failure);
}

}  // namespace core

/*
 * Builds a Failure and puts it into words. systemFailure and ownFailure create one where the fault
 * arises, and of() then adds the action and paths. reason() and sentence() make text from it only
 * when it is shown, and errnoText rewords the directory errors.
 */
#include "base/failure.h"

#include <cerrno>
#include <cstring>

namespace base {

std::string errnoText(int error) {
  switch (error) {
    case ENOENT:
      return "no such file or folder";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case EISDIR:
      return "it is a folder";
    case ENOTEMPTY:
      return "the folder is not empty";
    default:
      return std::strerror(error);
  }
}

// Because of() is rvalue-qualified, it is chained onto a fresh failure, as in
// systemFailure(errno).of(Action::kLoad, path).
Failure Failure::of(Action doing, Path file, Path targetFile) && {
  action = doing;
  path = std::move(file);
  target = std::move(targetFile);
  return std::move(*this);
}

std::string Failure::reason() const {
  if (error == 0) return detail;
  if (detail.empty()) return errnoText(error);
  return detail + ": " + errnoText(error);
}

std::string Failure::sentence() const {
  std::string line;
  switch (action) {
    case Action::kLoad:
      line = "Cannot load " + path.shown();
      break;
    case Action::kSave:
      line = "Cannot save " + path.shown() + " as " + target.shown();
      break;
    case Action::kConvert:
      line = "Cannot convert " + path.shown();
      break;
  }
  // With kConvert, path a.bmp, an empty detail and ENOENT, this gives "Cannot convert a.bmp: no
  // such file or folder."
  return line + ": " + reason() + ".";
}

Failure systemFailure(int error, std::string detail) {
  Failure failure;
  failure.fault = Fault::kSystem;
  failure.error = error;
  failure.detail = std::move(detail);
  return failure;
}

Failure ownFailure(Fault fault, std::string detail) {
  Failure failure;
  failure.fault = fault;
  failure.detail = std::move(detail);
  return failure;
}

}  // namespace base

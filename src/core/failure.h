#pragma once
// The one kind of failure that the program's procedures raise and its error
// report catches: a number that callers may test and a description for the
// person in front of the screen.

#include <QString>
#include <exception>
#include <optional>
#include <string>

#include "base/failure.h"

namespace core {

// Numbers that callers test. They keep the values the program's users and
// its error report have always seen.
enum ErrorNumber : int {
  kErrInvalidArgument = 5,
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrTypeMismatch = 13,
  kErrFileNotFound = 53,
  kErrPermissionDenied = 70,
  kErrPathFileAccess = 75,
  kErrPathNotFound = 76,
  kErrBufferTooSmall = 20476,
  kErrUnexpected = 440,
  // A load failure caused by the file's content (not a picture, damaged,
  // truncated, an unsupported variant).
  kErrInvalidPicture = 481,
};

class AppError : public std::exception {
 public:
  AppError(int number, QString description)
      : number_(number), description_(std::move(description)), utf8_(description_.toStdString()) {}
  // A file's failure, said in its own words; its number is the one users
  // know for that kind of failure.
  explicit AppError(base::Failure failure);

  int number() const noexcept { return number_; }
  const QString& description() const noexcept { return description_; }
  const char* what() const noexcept override { return utf8_.c_str(); }
  // The failure as data, when a file's failure was raised.
  const std::optional<base::Failure>& failure() const noexcept { return failure_; }

 private:
  int number_;
  QString description_;
  std::string utf8_;
  std::optional<base::Failure> failure_;
};

// The number users know for a failure of that kind.
int ErrorNumberOf(const base::Failure& failure);

}  // namespace core

#pragma once
// The one kind of failure that the program's procedures raise and its error
// report catches: a number that callers may test and a description for the
// person in front of the screen.

#include <QString>
#include <exception>
#include <string>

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
};

class AppError : public std::exception {
 public:
  AppError(int number, QString description)
      : number_(number), description_(std::move(description)), utf8_(description_.toStdString()) {}

  int number() const noexcept { return number_; }
  const QString& description() const noexcept { return description_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  int number_;
  QString description_;
  std::string utf8_;
};

}  // namespace core

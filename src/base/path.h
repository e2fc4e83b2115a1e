#pragma once
// A file's name as the system holds it: bytes, which need not be UTF-8, from
// wherever it came (arguments, lists, folder walks, dialogs, drops) to every
// call that opens, writes, flushes or reports it. Its parts are taken here
// and nowhere else, and its display form is made here, once.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

class Path {
 public:
  Path() = default;
  explicit Path(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit Path(std::string_view bytes) : bytes_(bytes) {}
  explicit Path(const char* bytes) : bytes_(bytes) {}

  const std::string& bytes() const { return bytes_; }
  const char* c_str() const { return bytes_.c_str(); }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

  // For people, and safe on a terminal: UTF-8 as it is, except what a
  // terminal would act on (C0 and C1 controls, DEL) and bytes that are not
  // UTF-8, each as \xNN; tab, line feed and carriage return as \t, \n, \r;
  // and the backslash itself doubled, so that no escaped name reads as
  // another.
  std::string shown() const;

  // The last part: what follows the last "/" (all of a bare name; empty
  // when the path ends with "/").
  std::string_view name() const;
  // Everything up to and including the last "/"; empty for a bare name.
  Path folder() const;
  // `name` in this folder: the joining "/" is always put in, and the
  // doubled separators that makes are removed as normalized() does.
  Path joined(std::string_view name) const;
  // The joining rule's clean-up: one pass from left to right turns each
  // non-overlapping "//" into "/" (a run of n becomes n/2 rounded up), and
  // an absolute path keeps exactly one leading "/".
  Path normalized() const;
  // A folder as a person may type it, in one spelling: every run of "/" as
  // one and no "/" at the end ("/" itself stays). "out", "out/" and "out//"
  // give "out".
  Path tidied() const;
  // The folder to open for this path's folder part: "." for a bare name.
  Path openableFolder() const;

  friend auto operator<=>(const Path&, const Path&) = default;
  friend bool operator==(const Path&, const Path&) = default;

 private:
  std::string bytes_;
};

// `name` without its last extension: the text before its last ".", when
// that dot is not the first character. "a.b.bmp" gives "a.b", ".profile"
// stays ".profile".
std::string_view withoutExtension(std::string_view name);

// Whether `bytes` are UTF-8 throughout, with no NUL.
bool isUtf8Text(std::string_view bytes);

}  // namespace base

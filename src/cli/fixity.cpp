/*
 * Computes each output file's SHA-256 from its open descriptor, and gathers the hashes of finished
 * files into a sorted map keyed by their path relative to the manifest's folder; close() writes
 * that map out as sha256sum lines. Both the manifest folder and each target are made absolute,
 * with "." and ".." resolved by text alone, so the prefix test in nameOf compares like with like.
 * add and forget take the mutex, so several threads may call them. open runs before the first file
 * and close after the last, and an empty manifest path makes each of them do nothing.
 */
#include "cli/fixity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fd.h"
#include "base/sha256.h"
#include "core/pathtext.h"

namespace cli {
namespace {

// `path` made absolute from the current folder, with "." and ".." taken
// out by its text, as a shell's cd takes them; empty when the current
// folder is unknown.
std::string absoluteText(const std::string& path) {
  std::string whole = path;
  // A relative path is joined to getcwd's result. The buffer starts at 4096 bytes and doubles each
  // time getcwd reports ERANGE; any other error gives empty text, which nameOf then treats as
  // lying outside the folder.
  if (whole.empty() || whole[0] != '/') {
    std::vector<char> here(4096);
    while (::getcwd(here.data(), here.size()) == nullptr) {
      if (errno != ERANGE) return {};
      here.resize(here.size() * 2);
    }
    whole = std::string(here.data()) + "/" + whole;
  }
  std::vector<std::string> parts;
  // at runs up to whole.size() inclusive, so the last part is taken even without a trailing slash,
  // and repeated slashes give empty parts that are skipped. Example: "/a/./b/../c" leaves the
  // parts a and c and gives "/a/c".
  for (std::size_t at = 0; at <= whole.size();) {
    const std::size_t slash = std::min(whole.find('/', at), whole.size());
    const std::string part = whole.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the root is dropped, as cd .. at / stays at /.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  // A path that resolves to the root has no parts at all and gives "/".
  return out.empty() ? "/" : out;
}

}  // namespace

QByteArray sha256Of(int fd, base::Problem& failure) {
  const std::optional<std::string> hex = base::sha256OfFile(fd);
  if (hex) return QByteArray::fromStdString(*hex);
  failure = base::systemFailure(errno, "cannot read the file back for its SHA-256");
  return {};
}

Manifest::Manifest(base::Path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  // A bare file name has an empty folder, which is read as the current one.
  folder_ = absoluteText(file_.folder().bytes().empty() ? "." : file_.folder().bytes());
}

QString Manifest::open() {
  if (file_.empty()) return {};
  fd_ = base::UniqueFd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd_) return QString::fromStdString(base::errnoText(errno));
  return {};
}

std::optional<std::string> Manifest::nameOf(const base::Path& target) const {
  const std::string whole = absoluteText(target.bytes());
  // The prefix ends in "/", so the folder /a does not take /ab/x; the root already ends in one.
  // whole must be longer than the prefix, so the folder itself gets no name. Example: folder /out
  // and target /out/b/p.tif give "b/p.tif".
  const std::string prefix = folder_ == "/" ? folder_ : folder_ + "/";
  if (folder_.empty() || whole.size() <= prefix.size() || whole.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  return whole.substr(prefix.size());
}

void Manifest::add(const base::Path& target, const QByteArray& sha256) {
  if (file_.empty()) return;
  if (auto name = nameOf(target)) {
    std::lock_guard lock(mutex_);
    // A second add under the same name replaces the earlier hash, and the map keeps the names in
    // byte order for close().
    lines_[*name] = sha256;
  }
}

void Manifest::forget(const base::Path& target) {
  if (file_.empty()) return;
  if (auto name = nameOf(target)) {
    std::lock_guard lock(mutex_);
    lines_.erase(*name);
  }
}

QByteArray manifestLine(const QByteArray& sha256, const std::string& name) {
  QByteArray escaped;
  bool any = false;
  for (const char c : name) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        any = true;
        break;
      case '\n':
        escaped += "\\n";
        any = true;
        break;
      case '\r':
        escaped += "\\r";
        any = true;
        break;
      default:
        escaped += c;
    }
  }
  // Example: the name a, line feed, b becomes a, backslash, n, b, and the line is a backslash, the
  // hash, two spaces, that name and a line feed; a name needing no escape has no leading
  // backslash.
  return (any ? "\\" : "") + sha256 + "  " + escaped + "\n";
}

QString Manifest::close() {
  if (!fd_) return {};
  QByteArray text;
  {
    std::lock_guard lock(mutex_);
    // The lines are gathered under the lock, and the write runs after it is released.
    for (const auto& [name, sha256] : lines_) text += manifestLine(sha256, name);
  }
  if (const int error = base::writeAll(fd_.get(), text.constData(), static_cast<std::size_t>(text.size())))
    return QString::fromStdString(base::errnoText(error));
  // The manifest vouches for the files: it is on disk before the run ends
  // in success, as they are.
  if (::fsync(fd_.get()) != 0) return QString::fromStdString(base::errnoText(errno));
  // release() hands the descriptor to close, so UniqueFd does not close it a second time, and
  // close's own error is still reported.
  if (::close(fd_.release()) != 0) return QString::fromStdString(base::errnoText(errno));
  return {};
}

}  // namespace cli

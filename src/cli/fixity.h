#pragma once
// Fixity: each finished file's SHA-256, taken from its descriptor before it
// is named (read back from the page cache, so no other process can have
// changed it first), and --manifest, the run's files in sha256sum's own
// format so that `sha256sum -c` checks a delivery.

#include <QByteArray>
#include <QString>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/fd.h"
#include "base/failure.h"
#include "base/path.h"

namespace cli {

// The SHA-256 of the whole file open as `fd`, in lower-case hex; empty, with
// `failure` set, when it cannot be read.
QByteArray sha256Of(int fd, base::Problem& failure);

class Manifest {
 public:
  // No manifest when `file` is empty.
  explicit Manifest(base::Path file);

  // Opens (and truncates) the manifest: empty on success, otherwise why
  // not. Called before the first file.
  QString open();
  // `target` as the manifest names it: relative to the manifest's folder;
  // none when the target lies outside it.
  std::optional<std::string> nameOf(const base::Path& target) const;

  // A file finished with this hash, or (forget) one that failed after all.
  void add(const base::Path& target, const QByteArray& sha256);
  void forget(const base::Path& target);

  // Writes every line, in the order of the names' bytes: empty on success.
  QString close();

  bool wanted() const { return !file_.empty(); }

 private:
  base::Path file_;
  std::string folder_;  // the manifest's folder, absolute, without "." and ".."
  base::UniqueFd fd_;
  std::mutex mutex_;
  std::map<std::string, QByteArray> lines_;  // by the name the manifest gives
};

// One manifest line as sha256sum writes it: a name holding a backslash,
// line feed or carriage return has them as \\, \n and \r, and the line then
// starts with a backslash.
QByteArray manifestLine(const QByteArray& sha256, const std::string& name);

}  // namespace cli

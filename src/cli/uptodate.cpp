#include "cli/uptodate.h"

#include <fcntl.h>

#include "base/fd.h"
#include "base/sha256.h"
#include "cli/metadata.h"
#include "tiff/provenance.h"

namespace cli {
namespace {

bool olderThan(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::optional<imaging::Provenance> recordOf(const base::Path& target) {
  base::UniqueFd file(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  return imaging::readProvenance(file.get());
}

bool sameBytes(const base::Path& source, const struct stat& sourceInfo, const std::string& sha256) {
  base::UniqueFd file(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return false;
  const std::optional<std::string> now = base::sha256OfFile(file.get(), static_cast<std::uint64_t>(sourceInfo.st_size));
  return now && *now == sha256;
}

}  // namespace

bool upToDate(const base::Path& source, const struct stat& sourceInfo, const base::Path& target,
              const struct stat& targetInfo, const Options& options) {
  // As make, cp -u and rsync -u decide first: a target older than its
  // source is out of date. One that is a link is judged by the link itself.
  if (olderThan(targetInfo.st_mtim, sourceInfo.st_mtim)) return false;
  // A file that records nothing (another program's, or an older version's)
  // is judged by its date alone, as before.
  const std::optional<imaging::Provenance> record = recordOf(target);
  if (!record) return true;
  if (record->optionsDigest != imaging::optionsDigest(writeOptionsFor(options, source))) return false;
  if (record->sourceBytes != static_cast<std::uint64_t>(sourceInfo.st_size)) return false;
  // The same size and time, and the source's inode untouched since the
  // target took its name: the source is the one it was made from, without
  // reading it. A source whose time was set back (a corrected scan copied
  // with its original date) or that was replaced since has a newer change
  // time, which nobody can set: then its bytes decide.
  if (record->sourceModified == imaging::modifiedText(sourceInfo.st_mtim) &&
      olderThan(sourceInfo.st_ctim, targetInfo.st_ctim))
    return true;
  return sameBytes(source, sourceInfo, record->sourceSha256);
}

}  // namespace cli

#include "cli/uptodate.h"

namespace cli {
namespace {

bool olderThan(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool upToDate(const base::Path& /*source*/, const struct stat& sourceInfo, const base::Path& /*target*/,
              const struct stat& targetInfo, const Options& /*options*/) {
  // As make, cp -u and rsync -u decide: a target as new as its source is
  // up to date. One that is a link is judged by the link itself.
  return !olderThan(targetInfo.st_mtim, sourceInfo.st_mtim);
}

}  // namespace cli

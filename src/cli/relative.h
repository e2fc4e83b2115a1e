#pragma once
// Where a source lies below the folder given to --relative-to, so that its
// target keeps that path under the output folder (as "cp --parents" and
// "rsync -R" keep it). Whether a folder is inside is decided by identity:
// every folder on the way from the start of the path is compared, by device
// and inode, with the root, and ".." is followed as the system follows it,
// never folded away in the text. A path that passes through the root (a
// link into it counts) and then stays below it is inside; one that never
// reaches it, or climbs out of it again, is not.

#include <sys/types.h>

#include <string>
#include <unordered_map>

#include "base/failure.h"
#include "base/path.h"

namespace cli {

class RelativeTo {
 public:
  explicit RelativeTo(base::Path root);

  // Why the root cannot be used (missing, no folder), when it cannot.
  const base::Problem& rootProblem() const { return rootProblem_; }

  // The path of `folder` below the root: "" for the root itself, otherwise
  // its names from the root down, joined by "/". A failure (with no path
  // set) when the folder is not inside the root or a folder on its way
  // cannot be examined. Each folder is looked at once however many sources
  // it holds.
  base::Problem below(const base::Path& folder, std::string& path);

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Answer {
    std::string path;
    base::Problem failure;
  };

  Answer work(const base::Path& folder);
  base::Problem identityOf(const std::string& folder, Identity& identity);

  base::Path root_;
  Identity rootIdentity_;
  base::Problem rootProblem_;
  std::unordered_map<std::string, Answer> answers_;       // by the folder's bytes
  std::unordered_map<std::string, Identity> identities_;  // every folder on the way, by its bytes
};

}  // namespace cli

#pragma once
// Whether a target already made from a source may stand, as --update
// decides (and the hot folder when it starts).

#include <sys/stat.h>

#include "base/path.h"
#include "cli/options.h"

namespace cli {

// True when `target` (whose status is `targetInfo`) need not be made again
// from `source` (status `sourceInfo`) under `options`.
bool upToDate(const base::Path& source, const struct stat& sourceInfo, const base::Path& target,
              const struct stat& targetInfo, const Options& options);

}  // namespace cli

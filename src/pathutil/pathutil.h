#pragma once
// Small file questions that the window's handlers share: whether a file or
// folder is there, where the desktop is, whether a path is listed already.
// Paths are base::Path, which also splits and joins them.

#include <QString>

#include "base/path.h"

namespace pathutil {

// `located` + "/": the desktop folder as the default output folder. Throws
// the invalid-argument failure when no desktop folder could be determined.
QString GetDesktopFolder(const QString& located);

bool PathExists(const base::Path& path);
bool IsFolder(const base::Path& path);

// Whether any row of `list` (rows by 1-based position through rowCount and
// rowPath, such as filelist::TextRows) holds exactly this path.
template <class Rows>
bool IsInList(const Rows& list, const base::Path& path) {
  bool found = false;
  const int count = list.rowCount();
  for (int position = 1; position <= count; ++position) {
    if (list.rowPath(position) == path) found = true;
  }
  return found;
}

}  // namespace pathutil

#pragma once
// A folder tree walked by descriptors for the command-line converter: the
// same folders and files a folder add in the window finds, in the same
// order, but each folder opened from the one above it, so that a tree of any
// depth is reached, and everything that cannot be reached is said.

#include <string>
#include <vector>

#include "base/failure.h"
#include "base/path.h"

namespace folders {

// One folder the walk found, and the files in it that a folder add takes.
struct TreeFolder {
  std::string below;               // empty for the folder walked; else the path below it, ending in "/"
  std::vector<std::string> files;  // names, in listing order
};

struct TreeWalk {
  std::vector<TreeFolder> folders;  // the folder walked first, then level by level
  // Folders that could not be opened or read: each failure's path is the
  // folder walked, followed by the folder's path below it.
  std::vector<base::Failure> problems;
};

// The BMP files of `top`, and with `recurse` of every folder below it, as a
// folder add finds them: level by level, in listing order; hidden system
// folders, folders whose names a folder add refuses and links back to a
// folder on their own way down are left out. Unlike the window's walk it has
// no path length limit, and a folder it cannot open or read is a problem,
// not left out.
TreeWalk WalkFolderTree(const base::Path& top, bool recurse);

}  // namespace folders

#pragma once
// A folder tree walked by descriptors for the command-line converter: the
// same folders and files a folder add in the window finds, in the same
// order, but each folder opened from the one above it, so that a tree of any
// depth is reached, and everything that cannot be reached is said.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace folders {

// One folder the walk found, and the files in it that a folder add takes.
struct TreeFolder {
  QByteArray below;               // empty for the folder walked; else the path below it, ending in "/"
  std::vector<QByteArray> files;  // names, in listing order
};

// A folder that could not be opened or read, or was not entered.
struct TreeProblem {
  QByteArray path;  // the folder walked, followed by the folder's path below it
  QString reason;
};

struct TreeWalk {
  std::vector<TreeFolder> folders;  // the folder walked first, then level by level
  std::vector<TreeProblem> problems;
};

// The BMP files of `top`, and with `recurse` of every folder below it, as a
// folder add finds them: level by level, in listing order; hidden system
// folders, names that cannot be handed on and links back to a folder on
// their own way down are left out. Unlike the window's walk it has no path
// length limit, and a folder it cannot open or read, or whose name is not
// UTF-8 (which the window's walk cannot enter), is a problem, not left out.
TreeWalk WalkFolderTree(const QByteArray& top, bool recurse);

}  // namespace folders

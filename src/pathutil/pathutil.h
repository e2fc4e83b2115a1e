#pragma once
// Small text and file operations that the window's handlers share: splitting
// and repairing paths, asking whether a file or folder is there, deleting a
// file whatever its read-only state. Paths use "/" as their only separator.

#include <QString>

#include "core/yield.h"

namespace pathutil {

// `located` + "/": the desktop folder as the default output folder. Throws
// the invalid-argument failure when no desktop folder could be determined.
QString GetDesktopFolder(const QString& located);

bool PathExists(const QString& path);
bool IsFolder(const QString& path);

// Deletes the file, read-only or not; never reports a failure. Calls `yield`
// first, so that waiting window events run before the file goes.
void RemoveFile(const QString& path, const core::Yield& yield);
// Deletes the file even when it is read-only; throws on failure.
void ForceDeleteFile(const QString& path);

QString GetFileName(const QString& path);
QString GetFolderPart(const QString& path);
QString StripExtension(const QString& name);
QString NormalizePath(const QString& path);

// Whether any row of `list` (rows by 1-based position through rowCount and
// rowText, such as filelist::TextRows) has exactly this text.
template <class Rows>
bool IsInList(const Rows& list, const QString& text) {
  bool found = false;
  const int count = list.rowCount();
  for (int position = 1; position <= count; ++position) {
    if (list.rowText(position) == text) found = true;
  }
  return found;
}

}  // namespace pathutil

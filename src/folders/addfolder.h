#pragma once
// Finding the folders and files that a folder add and the sample list work
// on, and choosing a folder. Folder paths in a folder list end with "/".

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "platform/dialogs.h"
#include "core/guard.h"
#include "core/yield.h"

class QWidget;

namespace folders {

// Stand-ins for what the file system would answer, so that a test can make a
// folder look hidden and system or refuse to be read (the tests run with
// every permission). Empty members leave the file system's answer.
struct WalkHooks {
  // The attribute value that the expansion test reads for `folder`.
  std::function<std::uint32_t(const base::Path& folder)> attributes;
  // Called when the subfolder listing of `folder` starts (taken = 0) and
  // again before each further subfolder is taken (taken = how many were
  // taken so far). Throwing AppError here is a listing failure.
  std::function<void(const base::Path& folder, qsizetype taken)> listing;
};

// Appends to `folders`, level by level, the subfolders of its entries: first
// every subfolder at depth 1 (in the order of the parents, and within one
// parent in listing order), then depth 2, and so on (one level only when
// `recurse` is false). Leaves out hidden system folders, names that cannot be
// handed on, and links back to a folder on their own way down; removes the
// entries whose subfolders cannot be read (permission denied, path not
// found). Other failures go to `reporter` with the walker's tag, and the walk
// goes on. Calls `yield` after each folder lookup and before each subfolder
// is taken.
void GetSubDirectories2016(std::vector<base::Path>& folders, bool recurse, core::ErrorReporter& reporter,
                           const core::Yield& yield, const WalkHooks& hooks = {});

// A wildcard pattern by the rules the program's users know: "*" any run of
// characters, "?" exactly one, letter case ignored, and a final ".*" that
// may also match the end of the name, so that "*.*" matches every name,
// also one without a dot.
class WildcardPattern {
 public:
  explicit WildcardPattern(const QString& pattern);
  bool matches(const QString& name) const;

 private:
  static std::u32string fold(const QString& text);
  static bool matchesFolded(std::u32string_view pattern, std::u32string_view name);
  std::u32string whole_;
  std::optional<std::u32string> withoutDotStar_;
};

// What the folder button adds: files with this extension.
inline const QString kFolderAddExtension = QStringLiteral("bmp");

// Whether a folder add keeps a listed file named `name` with `attributes`
// (as platform::fileAttributes gives them): not a "~" temporary file, and
// not simply hidden (a hidden regular file its owner may write).
bool FolderAddKeeps(const QString& name, std::uint32_t attributes);

// Whether a walk goes into a subfolder with this name (as text): one with
// no control characters and no "?", that is not "." or "..".
bool TakesSubfolderName(const QString& name);

// Whether a walk goes into a folder with these attributes: not one the system
// keeps for itself (hidden and system, a trash folder), unless it is the
// root of everything.
bool ExpandsFolder(std::uint32_t attributes, bool isRootFolder);

// The names (without folder, as the file system's bytes) of the files of
// `folder` that match the wildcard `pattern` (letter case ignored, "*.*"
// matches every name) and that IsExistingFile accepts, hidden ones included,
// in listing order. Empty when the folder is missing or nothing matches.
// Other failures of the directory search throw AppError.
std::vector<std::string> ListFiles(const base::Path& folder, const QString& pattern);

// True when `path` names a regular file (links followed) that can be reached;
// false for a folder, a missing path, and for pipes, sockets and devices.
bool IsExistingFile(const base::Path& path);

// True when `name` holds a code point below 32, one from 127 to 159, or "?".
bool HasBadNameCharacters(const QString& name);

// The modal folder chooser with `prompt`, opening at `initialFolder` when it
// exists. Returns the chosen folder ("/" for the root, otherwise without a
// trailing "/"), or the empty text when cancelled.
QString BrowseForFolder(platform::Dialogs& dialogs, QWidget* owner, const QString& prompt,
                        const QString& initialFolder);

}  // namespace folders

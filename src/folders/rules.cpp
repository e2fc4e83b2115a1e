// The rules that every way of adding a folder's files shares: the window's
// folder button and dropped folders, and the converter's folder inputs.

#include "folders/addfolder.h"
#include "platform/fileattributes.h"

namespace folders {
namespace {

// Hidden + system + folder, with and without the link bit: folders the
// system keeps for itself. Compared whole, so any further attribute (archive,
// read-only) lets the folder be walked.
constexpr std::uint32_t kHiddenSystemFolder = platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;
constexpr std::uint32_t kHiddenSystemFolderLink = kHiddenSystemFolder | platform::kAttrReparsePoint;
// A file whose only attributes are hidden and archive: an ordinary dot file.
constexpr std::uint32_t kPlainHiddenFile = platform::kAttrHidden | platform::kAttrArchive;

}  // namespace

bool TakesSubfolderName(const QString& name) {
  return !HasBadNameCharacters(name) && name != QLatin1String(".") && name != QLatin1String("..");
}

bool ExpandsFolder(std::uint32_t attributes, bool isRootFolder) {
  return (attributes != kHiddenSystemFolder && attributes != kHiddenSystemFolderLink) || isRootFolder;
}

bool FolderAddKeeps(const QString& name, std::uint32_t attributes) {
  return !name.startsWith(QLatin1Char('~')) && attributes != kPlainHiddenFile;
}

}  // namespace folders

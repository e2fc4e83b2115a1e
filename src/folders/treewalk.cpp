/*
 * Walks a folder tree level by level for BMP files, opening every deeper folder through the top
 * folder's descriptor and a relative path, so the length of a path never matters. Each level is a
 * list of Pending entries, each holding a path below the top and a shared chain of folder
 * identities. Listing a folder yields one TreeFolder and queues its accepted subfolders for the
 * next level. A folder that cannot be opened or read becomes a problem, with the top's path put in
 * front, and the walk goes on.
 */
#include "folders/treewalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/fd.h"
#include "folders/addfolder.h"
#include "platform/directorysearch.h"
#include "core/failure.h"
#include "platform/fileattributes.h"

namespace folders {
namespace {

// The folders on the way down from the folder walked, nearest first: a link
// back to one of them would repeat the walk below it without end.
struct Lineage {
  platform::FileIdentity identity;
  std::shared_ptr<const Lineage> parent;
};
using LineagePtr = std::shared_ptr<const Lineage>;

// Follows the parent links from the folder's own identity up to the top, so the cost grows with
// the folder's depth.
bool onLineage(const LineagePtr& lineage, const platform::FileIdentity& identity) {
  for (const Lineage* node = lineage.get(); node; node = node->parent.get())
    if (node->identity == identity) return true;
  return false;
}

// `below` is empty for the top folder, otherwise a path relative to it that ends in "/"; `lineage`
// starts with the folder's own identity.
struct Pending {
  std::string below;
  LineagePtr lineage;
};

// Device and inode together identify a folder, so the same folder reached through a link compares
// equal.
platform::FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Flags 0 follow links, so a link to a regular file counts, while a folder, pipe or device does
// not.
bool isRegularAt(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

TreeWalk WalkFolderTree(const base::Path& top, bool recurse) {
  TreeWalk walk;
  const WildcardPattern bmpFiles(QStringLiteral("*.") + kFolderAddExtension);
  // With the "/" ensured, prefix + below is a full path: for top "/a" and below "b/", it gives
  // "/a/b/".
  const std::string prefix = top.bytes().ends_with('/') ? top.bytes() : top.bytes() + '/';
  auto problem = [&](const std::string& below, base::Failure failure) {
    failure.path = base::Path(prefix + below).tidied();
    walk.problems.push_back(std::move(failure));
  };
  const base::UniqueFd topFolder = base::openAnyLength(top, O_RDONLY | O_DIRECTORY);
  struct stat topStatus {};
  if (!topFolder || ::fstat(topFolder.get(), &topStatus) != 0) {
    problem({}, base::systemFailure(errno));
    return walk;
  }
  // The folder walked is listed whatever its attributes; only its subfolders
  // wait for the expansion test.
  const base::PathAt topAt = base::openParent(top);
  // The top's attributes are read from its parent's entry; when the parent cannot be opened they
  // count as 0, which ExpandsFolder lets through.
  const std::uint32_t topAttributes =
      topAt.folder ? platform::fileAttributesAt(topAt.folder.get(), topAt.name).value_or(0) : 0;
  const bool expandTop = ExpandsFolder(topAttributes, platform::isRootFolderPath(top));

  std::vector<Pending> level{{{}, std::make_shared<const Lineage>(Lineage{identityOf(topStatus), nullptr})}};
  while (!level.empty()) {
    std::vector<Pending> next;
    for (const Pending& folder : level) {
      // The top folder is duplicated rather than reopened, so topFolder stays open for the
      // relative opens of the deeper folders.
      const base::UniqueFd fd =
          folder.below.empty() ? base::UniqueFd(::fcntl(topFolder.get(), F_DUPFD_CLOEXEC, 0))
                               : base::openAnyLength(topFolder.get(), base::Path(folder.below), O_RDONLY | O_DIRECTORY);
      if (!fd) {
        problem(folder.below, base::systemFailure(errno, "the folder cannot be opened"));
        continue;
      }
      std::vector<platform::DirectoryEntry> entries;
      try {
        entries = platform::readDirectoryAt(fd.get(), base::Path(prefix + folder.below));
      } catch (const core::AppError& failure) {
        // Only a permission denial keeps its errno; any other read failure is reported as a fault
        // of its own.
        problem(folder.below, failure.number() == core::kErrPermissionDenied
                                  ? base::systemFailure(EACCES, "the folder cannot be read")
                                  : base::ownFailure(base::Fault::kOther, "the folder cannot be read"));
        continue;
      }
      TreeFolder found{folder.below, {}};
      // The top's expansion test decides only whether its own subfolders are taken; deeper folders
      // passed their test before being queued.
      const bool expand = recurse && (!folder.below.empty() || expandTop);
      for (platform::DirectoryEntry& entry : entries) {
        if (!entry.isFolder) {
          if (bmpFiles.matches(entry.name) &&
              FolderAddKeeps(entry.name, platform::fileAttributesAt(fd.get(), entry.nativeName).value_or(0)) &&
              isRegularAt(fd.get(), entry.nativeName))
            found.files.push_back(std::move(entry.nativeName));
          continue;
        }
        if (!expand) continue;
        if (!TakesSubfolderName(entry.name) || onLineage(folder.lineage, entry.identity)) continue;
        if (!ExpandsFolder(platform::fileAttributesAt(fd.get(), entry.nativeName).value_or(0), false)) continue;
        // Each new node points at the parent's chain, so subfolders of one folder share every node
        // above them.
        next.push_back({folder.below + entry.nativeName + '/',
                        std::make_shared<const Lineage>(Lineage{entry.identity, folder.lineage})});
      }
      walk.folders.push_back(std::move(found));
    }
    level = std::move(next);
  }
  return walk;
}

}  // namespace folders

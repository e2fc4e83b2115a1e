#include "folders/treewalk.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "folders/addfolder.h"
#include "platform/directorysearch.h"
#include "core/failure.h"
#include "platform/fileattributes.h"
#include "platform/pathat.h"

namespace folders {
namespace {

// The folders on the way down from the folder walked, nearest first: a link
// back to one of them would repeat the walk below it without end.
struct Lineage {
  platform::FileIdentity identity;
  std::shared_ptr<const Lineage> parent;
};
using LineagePtr = std::shared_ptr<const Lineage>;

bool onLineage(const LineagePtr& lineage, const platform::FileIdentity& identity) {
  for (const Lineage* node = lineage.get(); node; node = node->parent.get())
    if (node->identity == identity) return true;
  return false;
}

struct Pending {
  QByteArray below;
  LineagePtr lineage;
};

QString reasonFor(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

platform::FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool isRegularAt(int folder, const QByteArray& name) {
  struct stat status {};
  return ::fstatat(folder, name.constData(), &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

TreeWalk WalkFolderTree(const QByteArray& top, bool recurse) {
  TreeWalk walk;
  const WildcardPattern bmpFiles(QStringLiteral("*.") + kFolderAddExtension);
  const QByteArray prefix = top.endsWith('/') ? top : top + '/';
  auto problem = [&](const QByteArray& below, const QString& reason) {
    QByteArray path = prefix + below;
    if (path.size() > 1 && path.endsWith('/')) path.chop(1);
    walk.problems.push_back({path, reason});
  };
  const platform::UniqueFd topFolder = platform::openAnyLength(top, O_RDONLY | O_DIRECTORY);
  struct stat topStatus {};
  if (!topFolder || ::fstat(topFolder.get(), &topStatus) != 0) {
    problem({}, reasonFor(errno));
    return walk;
  }
  // The folder walked is listed whatever its attributes; only its subfolders
  // wait for the expansion test.
  const platform::PathAt topAt = platform::openParent(top);
  const std::uint32_t topAttributes =
      topAt.folder ? platform::fileAttributesAt(topAt.folder.get(), topAt.name).value_or(0) : 0;
  const bool expandTop = ExpandsFolder(topAttributes, platform::isRootFolderPath(QFile::decodeName(top)));

  std::vector<Pending> level{{{}, std::make_shared<const Lineage>(Lineage{identityOf(topStatus), nullptr})}};
  while (!level.empty()) {
    std::vector<Pending> next;
    for (const Pending& folder : level) {
      const QString shownPath = QString::fromUtf8(prefix + folder.below);
      const platform::UniqueFd fd =
          folder.below.isEmpty() ? platform::UniqueFd(::fcntl(topFolder.get(), F_DUPFD_CLOEXEC, 0))
                                 : platform::openAnyLength(topFolder.get(), folder.below, O_RDONLY | O_DIRECTORY);
      if (!fd) {
        problem(folder.below, QStringLiteral("the folder cannot be opened: %1").arg(reasonFor(errno)));
        continue;
      }
      std::vector<platform::DirectoryEntry> entries;
      try {
        entries = platform::readDirectoryAt(fd.get(), shownPath);
      } catch (const core::AppError& failure) {
        problem(folder.below, failure.number() == core::kErrPermissionDenied
                                  ? QStringLiteral("the folder cannot be read: permission denied")
                                  : QStringLiteral("the folder cannot be read"));
        continue;
      }
      TreeFolder found{folder.below, {}};
      const bool expand = recurse && (!folder.below.isEmpty() || expandTop);
      for (const platform::DirectoryEntry& entry : entries) {
        if (!entry.isFolder) {
          // A name that is not UTF-8 is matched with "?" for its odd bytes,
          // and carried on as its bytes.
          if (bmpFiles.matches(entry.name) &&
              FolderAddKeeps(entry.name, platform::fileAttributesAt(fd.get(), entry.nativeName).value_or(0)) &&
              isRegularAt(fd.get(), entry.nativeName))
            found.files.push_back(entry.nativeName);
          continue;
        }
        if (!expand) continue;
        if (!entry.represented) {
          problem(folder.below + entry.nativeName,
                  QStringLiteral("folder not entered: its name is not UTF-8, which a folder add cannot carry"));
          continue;
        }
        if (!TakesSubfolderName(entry.name) || onLineage(folder.lineage, entry.identity)) continue;
        if (!ExpandsFolder(platform::fileAttributesAt(fd.get(), entry.nativeName).value_or(0), false)) continue;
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

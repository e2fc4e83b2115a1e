// The folder walker: a folder list grows by the subfolders of its entries,
// one level after the other.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folders/addfolder.h"
#include "platform/directorysearch.h"
#include "core/failure.h"
#include "platform/fileattributes.h"
#include "pathutil/pathutil.h"

namespace folders {
namespace {

const QString kTag = QStringLiteral("in DunmarrowTitle2021/08/31.AddFolder.GetSubDirectories2016 ");

// PATH_MAX counts the terminating NUL: a path of this many bytes or more
// cannot be handed to the system, and neither can a name that long.
constexpr std::size_t kPathLimitBytes = 4096;

// The folders on the way from the folder the walk started at down to one
// entry, the entry's own folder first.
struct Lineage {
  platform::FileIdentity identity;
  std::shared_ptr<const Lineage> parent;
};
using LineagePtr = std::shared_ptr<const Lineage>;

bool onLineage(const LineagePtr& lineage, const platform::FileIdentity& identity) {
  for (const Lineage* node = lineage.get(); node; node = node->parent.get()) {
    if (node->identity == identity) return true;
  }
  return false;
}

// What the walker knows of one entry of a folder list besides its text.
struct EntryTrack {
  LineagePtr lineage;   // null for the entries the caller handed in
  bool vetted = false;  // it already passed the checks for joining a list
};

// A folder list with what the walker knows of each entry, index for index.
struct TrackedList {
  std::vector<base::Path> paths;
  std::vector<EntryTrack> tracks;

  void append(base::Path path, EntryTrack track) {
    paths.push_back(std::move(path));
    tracks.push_back(std::move(track));
  }
};

// Removal of "the first entry equal to v" from a list that is being walked.
// Entries are only marked while the walk runs and dropped together
// afterwards, so a walk with many unreadable folders stays linear.
class PendingRemovals {
 public:
  explicit PendingRemovals(const std::vector<base::Path>& paths) : paths_(paths) {}

  void removeFirstEqual(const base::Path& path) {
    if (removed_.empty()) indexPositions();
    auto found = positions_.find(path);
    if (found == positions_.end() || found->second.next == found->second.at.size()) return;
    removed_[found->second.at[found->second.next++]] = true;
    any_ = true;
  }

  void apply(TrackedList& list) const {
    if (!any_) return;
    TrackedList kept;
    for (std::size_t k = 0; k < list.paths.size(); ++k) {
      if (k < removed_.size() && removed_[k]) continue;
      kept.append(std::move(list.paths[k]), std::move(list.tracks[k]));
    }
    list = std::move(kept);
  }

 private:
  // Positions of each text, ascending; `next` is the first one still there.
  struct Positions {
    std::vector<std::size_t> at;
    std::size_t next = 0;
  };

  void indexPositions() {
    removed_.assign(paths_.size(), false);
    for (std::size_t k = 0; k < paths_.size(); ++k) positions_[paths_[k]].at.push_back(k);
  }

  const std::vector<base::Path>& paths_;
  std::map<base::Path, Positions> positions_;
  std::vector<bool> removed_;
  bool any_ = false;
};

bool passesExpansionTest(const base::Path& folder, const platform::FolderObject& object, const WalkHooks& hooks) {
  const std::uint32_t attributes = hooks.attributes ? hooks.attributes(folder) : object.attributes;
  return ExpandsFolder(attributes, object.isRootFolder);
}

bool tooLong(const std::string& bytes) { return bytes.size() >= kPathLimitBytes; }

// Whether a subfolder's name may be handed on.
bool acceptableName(const platform::DirectoryEntry& entry) {
  return !tooLong(entry.nativeName) && TakesSubfolderName(entry.name);
}

// Appends the acceptable subfolders of `folder` to `found`. A failure is never
// reported: it ends this folder's listing (what was appended stays), and when
// the folder cannot be read or is gone, the folder leaves the list it came
// from.
void listSubfolders(const base::Path& folder, const EntryTrack& track, const platform::FolderObject& object,
                    TrackedList& found, PendingRemovals& removals, const core::Yield& yield, const WalkHooks& hooks) {
  try {
    const LineagePtr lineage =
        track.lineage ? track.lineage : std::make_shared<const Lineage>(Lineage{object.identity, nullptr});
    if (hooks.listing) hooks.listing(folder, 0);
    const std::vector<platform::DirectoryEntry> subfolders = platform::subFolders(folder);
    for (std::size_t k = 0; k < subfolders.size(); ++k) {
      if (k > 0 && hooks.listing) hooks.listing(folder, qsizetype(k));
      yield();
      const platform::DirectoryEntry& subfolder = subfolders[k];
      if (!acceptableName(subfolder)) continue;
      // A link back to a folder above would repeat the walk below it without end.
      if (onLineage(lineage, subfolder.identity)) continue;
      found.append(base::Path(folder.bytes() + subfolder.nativeName + '/'),
                   {std::make_shared<const Lineage>(Lineage{subfolder.identity, lineage}), false});
    }
  } catch (const core::AppError& failure) {
    if (failure.number() == core::kErrPermissionDenied || failure.number() == core::kErrPathNotFound) {
      removals.removeFirstEqual(folder);
    }
  } catch (const std::exception&) {
    // Ends this folder's listing; the list keeps the folder.
  }
}

void walkLevel(TrackedList& list, bool recurse, core::ErrorReporter& reporter, const core::Yield& yield,
               const WalkHooks& hooks) {
  core::Guard g(reporter, kTag);
  // Lines 100 to 104 set up the folder object service and the new list; here
  // the service is a set of plain calls that cannot fail.
  TrackedList found;
  PendingRemovals removals(list.paths);

  const std::size_t count = list.paths.size();
  for (std::size_t i = 0; i < count; ++i) {
    const base::Path folder = list.paths[i];
    if (g.test(108, [&] { return !pathutil::IsFolder(folder); })) continue;
    if (g.test(110, [&] { return tooLong(folder.bytes()); })) continue;
    std::optional<platform::FolderObject> object;
    g.step(112, [&] { object = platform::getFolder(folder); });
    g.step(114, [&] { yield(); });
    // A folder that could not be looked up has been reported; there is
    // nothing to examine or list.
    if (!object) continue;
    if (g.test(116, [&] { return !passesExpansionTest(folder, *object, hooks); })) continue;

    listSubfolders(folder, list.tracks[i], *object, found, removals, yield, hooks);
  }
  g.step(148, [&] { removals.apply(list); });

  g.step(150, [&] {
    if (recurse && !found.paths.empty()) walkLevel(found, true, reporter, yield, hooks);
  });

  // The deeper levels came back already checked by the level below; only
  // this level's own finds are checked here, so each folder is examined once.
  for (std::size_t k = 0; k < found.paths.size(); ++k) {
    const base::Path& candidate = found.paths[k];
    EntryTrack& track = found.tracks[k];
    if (!track.vetted) {
      if (!g.test(154, [&] { return pathutil::IsFolder(candidate); })) continue;
      g.step(156, [&] { yield(); });
      if (!g.test(158, [&] { return passesExpansionTest(candidate, platform::getFolder(candidate), hooks); })) continue;
    }
    g.step(160, [&] { list.append(candidate, {track.lineage, true}); });
  }
}

}  // namespace

void GetSubDirectories2016(std::vector<base::Path>& folders, bool recurse, core::ErrorReporter& reporter,
                           const core::Yield& yield, const WalkHooks& hooks) {
  TrackedList list;
  list.paths = folders;
  list.tracks.resize(list.paths.size());
  walkLevel(list, recurse, reporter, yield, hooks);
  folders = std::move(list.paths);
}

}  // namespace folders

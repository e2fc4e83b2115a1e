/*
 * Derives each source's TIFF target path, beside it or in a folder, and builds the failures that
 * stop a save onto the source itself or onto an unfit target.
 */
#include "convert/outputpath.h"

#include <sys/stat.h>

#include "base/fd.h"
#include "output/output_file.h"

namespace convert {

std::string TargetFileName(std::string_view sourceName) {
  std::string name(base::withoutExtension(sourceName));
  name += ".tif";
  return name;
}

base::Path TargetPathInFolder(const base::Path& folder, const base::Path& source) {
  return folder.joined(TargetFileName(source.name()));
}

base::Path TargetPathBesideSource(const base::Path& source) {
  const base::Path folder = source.folder();
  // A source with no folder part gets a bare target name, in the same relative place.
  if (folder.empty()) return base::Path(TargetFileName(source.name()));
  return TargetPathInFolder(folder, source);
}

bool IsOwnTarget(const base::Path& source, const base::Path& target) {
  struct stat in {};
  struct stat out {};
  // Same device and inode is one file, hard links included; a missing target fails its stat and so
  // is never its own.
  return base::statAnyLength(source, in, true) == 0 && base::statAnyLength(target, out, true) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

base::Problem RefuseOwnTarget(const base::Path& source, const base::Path& target) {
  if (!IsOwnTarget(source, target)) return {};
  base::Failure failure = base::ownFailure(base::Fault::kOwnTarget, "it is its own target; it was left unchanged");
  failure.path = source;
  return failure;
}

// The refusal is tagged as a save of the source to the target, so that it names both files.
base::Problem RefuseTargetKind(const base::Path& source, const base::Path& target) {
  base::Problem refusal = imaging::refusedTargetKind(target);
  if (refusal) {
    refusal->action = base::Action::kSave;
    refusal->path = source;
    refusal->target = target;
  }
  return refusal;
}

}  // namespace convert

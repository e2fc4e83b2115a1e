/*
 * Collects, for each file system, one folder descriptor of its own and the paths noted on it, then
 * syncs each file system once. note and noteFolder duplicate the caller's descriptor under the
 * mutex and pass it to add, which files it under the folder's st_dev. syncAll calls the sync
 * function on each kept descriptor, closes it and reports the failures, with folders that could
 * not be held open as a separate entry. It then clears everything for the next batch.
 */
#include "output/written_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace imaging {

WrittenFiles::SyncCall WrittenFiles::systemSync() {
  return [](int fd) { return ::syncfs(fd); };
}

WrittenFiles::WrittenFiles(SyncCall sync) : sync_(std::move(sync)) {}

WrittenFiles::~WrittenFiles() {
  for (auto& [device, fileSystem] : fileSystems_)
    if (fileSystem.folder >= 0) ::close(fileSystem.folder);
}

void WrittenFiles::note(int folder, const base::Path& path) {
  const std::lock_guard lock(mutex_);
  // The duplicate belongs to this object, so the caller may close its own folder at any time; it
  // is also close-on-exec.
  add(::fcntl(folder, F_DUPFD_CLOEXEC, 0), &path);
}

void WrittenFiles::noteFolder(int folder) {
  const std::lock_guard lock(mutex_);
  add(::fcntl(folder, F_DUPFD_CLOEXEC, 0), nullptr);
}

void WrittenFiles::add(int folder, const base::Path* path) {
  struct stat status {};
  if (folder < 0 || ::fstat(folder, &status) != 0) {
    // Nothing left to sync the file through, so it cannot be called safe.
    unreachableFailure_ = base::systemFailure(errno, "its folder could not be held open to flush it");
    unreachableFailure_.fault = base::Fault::kNotOnDisk;
    if (path)
      unreachable_.push_back(*path);
    else
      unreachableFolder_ = true;
    if (folder >= 0) ::close(folder);
    return;
  }
  // The first sight of a device creates an entry whose folder is -1, so that descriptor is kept
  // and later ones for the same device are closed; two notes in folders on one device keep one
  // descriptor and two paths.
  FileSystem& fileSystem = fileSystems_[static_cast<std::uint64_t>(status.st_dev)];
  if (fileSystem.folder < 0) {
    fileSystem.folder = folder;
  } else {
    ::close(folder);
  }
  if (path) fileSystem.paths.push_back(*path);
}

std::vector<WrittenFiles::Unsafe> WrittenFiles::syncAll() {
  const std::lock_guard lock(mutex_);
  std::vector<Unsafe> unsafe;
  for (auto& [device, fileSystem] : fileSystems_) {
    if (sync_(fileSystem.folder) != 0) {
      base::Failure failure = base::systemFailure(errno, "the file system did not confirm that the data is on disk");
      failure.fault = base::Fault::kNotOnDisk;
      unsafe.push_back({std::move(fileSystem.paths), std::move(failure), device});
    }
    ::close(fileSystem.folder);
  }
  // Reported with device 0 and the last failure recorded for an unreachable folder.
  if (!unreachable_.empty() || unreachableFolder_) unsafe.push_back({std::move(unreachable_), unreachableFailure_, 0});
  unreachableFolder_ = false;
  fileSystems_.clear();
  unreachable_.clear();
  return unsafe;
}

}  // namespace imaging

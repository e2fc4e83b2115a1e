#include "output/written_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace imaging {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

WrittenFiles::SyncCall WrittenFiles::systemSync() {
  return [](int fd) { return ::syncfs(fd); };
}

WrittenFiles::WrittenFiles(SyncCall sync) : sync_(std::move(sync)) {}

WrittenFiles::~WrittenFiles() {
  for (auto& [device, fileSystem] : fileSystems_)
    if (fileSystem.folder >= 0) ::close(fileSystem.folder);
}

void WrittenFiles::note(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::lock_guard lock(mutex_);
  if (const auto known = deviceOfFolder_.find(folder); known != deviceOfFolder_.end()) {
    fileSystems_[known->second].paths.push_back(path);
    return;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status {};
  if (fd >= 0 && ::fstat(fd, &status) == 0) deviceOfFolder_.emplace(folder, static_cast<std::uint64_t>(status.st_dev));
  add(fd, &path);
}

void WrittenFiles::noteIn(int folder, const std::string& path) {
  const std::lock_guard lock(mutex_);
  add(::fcntl(folder, F_DUPFD_CLOEXEC, 0), &path);
}

void WrittenFiles::noteFolder(int folder) {
  const std::lock_guard lock(mutex_);
  add(::fcntl(folder, F_DUPFD_CLOEXEC, 0), nullptr);
}

void WrittenFiles::add(int folder, const std::string* path) {
  struct stat status {};
  if (folder < 0 || ::fstat(folder, &status) != 0) {
    // The folder went away right after the file was named in it: nothing
    // left to sync it through, so the file cannot be called safe.
    unreachableReason_ = "its folder could not be opened to flush it: " + std::string(std::strerror(errno));
    if (path)
      unreachable_.push_back(*path);
    else
      unreachableFolder_ = true;
    if (folder >= 0) ::close(folder);
    return;
  }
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
      unsafe.push_back(
          {std::move(fileSystem.paths),
           std::string("the file system did not confirm that the data is on disk: ") + std::strerror(errno), device});
    }
    ::close(fileSystem.folder);
  }
  if (!unreachable_.empty() || unreachableFolder_) unsafe.push_back({std::move(unreachable_), unreachableReason_, 0});
  unreachableFolder_ = false;
  fileSystems_.clear();
  deviceOfFolder_.clear();
  unreachable_.clear();
  return unsafe;
}

}  // namespace imaging

/*
 * Watches folders through one inotify instance and turns SIGINT, SIGTERM and SIGHUP into data
 * through a signalfd. The constructor blocks those signals before it opens the signalfd, and the
 * destructor restores the former mask. watch and forgetBelow keep two maps in step: watch
 * descriptor to folder bytes for readEvents, and folder bytes to descriptor for watching and
 * forgetBelow. wait ppolls the inotify, signal and stop descriptors, then drains whichever are
 * ready into one Woken. The free functions at the end classify a folder's file system, take a
 * non-waiting flock and check standard error against JOURNAL_STREAM.
 */
#include "platform/folderwatch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// IN_ONLYDIR makes inotify_add_watch fail for anything but a folder, and IN_EXCL_UNLINK drops
// events from children once they are unlinked. IN_CREATE is here for folders made; readEvents
// skips it for files.
constexpr std::uint32_t kFolderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

// The same set is blocked and handed to signalfd, so each signal held back can also be read.
sigset_t stoppingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// Leaving is tested first, so IN_MOVED_FROM|IN_ISDIR gives kFolderLeft, IN_CREATE|IN_ISDIR gives
// kFolderArrived, and a plain IN_CLOSE_WRITE gives kWritten.
FolderEvent::Kind kindOf(std::uint32_t mask) {
  using Kind = FolderEvent::Kind;
  const bool folder = (mask & IN_ISDIR) != 0;
  if (mask & (IN_MOVED_FROM | IN_DELETE)) return folder ? Kind::kFolderLeft : Kind::kLeft;
  if (folder) return Kind::kFolderArrived;
  return (mask & IN_MOVED_TO) ? Kind::kArrived : Kind::kWritten;
}

// The match stops at a component boundary: "/a/b" is below "/a", "/ab" is not, and a folder ending
// in '/' such as "/" matches every path that starts with it.
bool below(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                            (folder.ends_with('/') || path[folder.size()] == '/'));
}

}  // namespace

// The signals are blocked before the signalfd exists, so one that arrives in between waits instead
// of taking its default action. A failed inotify_init1 leaves inotify_ empty (notifying() false)
// without setting problem_.
FolderWatch::FolderWatch() {
  const sigset_t set = stoppingSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
  inotify_ = base::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  signals_ = base::UniqueFd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_) problem_ = base::systemFailure(errno, "cannot receive signals");
}

// The body runs before the members close, so a signal still pending and unread is delivered once
// unblocked.
FolderWatch::~FolderWatch() { ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr); }

base::Problem FolderWatch::watch(const base::Path& folder) {
  if (!inotify_) return base::ownFailure(base::Fault::kOther, "change notification is not available");
  // inotify gives the same descriptor when a folder is watched again. Two paths to one folder
  // share a descriptor, and folders_ keeps the later path.
  const int wd = ::inotify_add_watch(inotify_.get(), folder.bytes().c_str(), kFolderMask);
  if (wd < 0) return base::systemFailure(errno, "cannot watch the folder " + folder.shown());
  folders_[wd] = folder.bytes();
  byFolder_[folder.bytes()] = wd;
  return {};
}

bool FolderWatch::watching(const base::Path& folder) const { return byFolder_.contains(folder.bytes()); }

// The iterator returned by erase continues the walk over the map being emptied.
void FolderWatch::forgetBelow(const base::Path& folder) {
  for (auto it = byFolder_.begin(); it != byFolder_.end();) {
    if (!below(it->first, folder.bytes())) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(inotify_.get(), it->second);
    folders_.erase(it->second);
    it = byFolder_.erase(it);
  }
}

// The descriptor is non-blocking, so reading goes on until read fails once the queue is empty.
// Records vary in length: the header plus len name bytes.
void FolderWatch::readEvents(Woken& woken) {
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: all read
    for (const char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      // An overflow record carries no folder of its own, so it is handled before the descriptor
      // lookup and gets an empty path.
      if (event->mask & IN_Q_OVERFLOW) {
        woken.events.push_back({FolderEvent::Kind::kMissed, base::Path()});
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      // Watches dropped by forgetBelow are already gone from folders_, so their IN_IGNORED is
      // skipped above.
      if (event->mask & IN_IGNORED) {  // the folder itself went
        byFolder_.erase(folder->second);
        folders_.erase(folder);
        continue;
      }
      // A file only made is not yet written; its close or its move in says
      // more. A folder made is worth watching at once.
      if ((event->mask & IN_CREATE) && !(event->mask & IN_ISDIR)) continue;
      // A record without a name concerns the watched folder itself.
      if (event->len == 0) continue;
      const std::string& in = folder->second;
      // "/in" with "a.pdf" gives "/in/a.pdf"; "/" with "x" gives "/x".
      woken.events.push_back({kindOf(event->mask), base::Path(in + (in.ends_with('/') ? "" : "/") + event->name)});
    }
  }
}

FolderWatch::Woken FolderWatch::wait(std::optional<std::chrono::milliseconds> timeout, int stopFd) {
  Woken woken;
  struct pollfd fds[3] = {{inotify_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
  struct timespec limit {};
  if (timeout) {
    // A negative timeout becomes 0 and ppoll returns at once; 1500 ms becomes 1 s and 500000000
    // ns.
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout->count(), 0);
    limit.tv_sec = static_cast<time_t>(ms / 1000);
    limit.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  }
  // With stopFd below 0, only the first two entries are polled. The null signal mask leaves the
  // blocked set as it is.
  const int ready = ::ppoll(fds, stopFd >= 0 ? 3 : 2, timeout ? &limit : nullptr, nullptr);
  // A timeout or a failed ppoll (EINTR included) yields an empty Woken.
  if (ready <= 0) return woken;
  if (fds[0].revents & POLLIN) readEvents(woken);
  if (fds[1].revents & POLLIN) {
    struct signalfd_siginfo info {};
    // Whole siginfo records are read until the non-blocking read comes up short.
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      woken.signalsCaught.push_back(static_cast<int>(info.ssi_signo));
  }
  // POLLHUP counts as well, so closing the write end of a stop pipe stops the wait.
  woken.stopRequested = stopFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0;
  return woken;
}

std::string unwatchedFileSystemOf(const base::Path& folder) {
  struct statfs info {};
  // A folder statfs cannot examine reads as local.
  if (::statfs(folder.bytes().c_str(), &info) != 0) return {};
  // Magic numbers from statfs(2); those without a name in <linux/magic.h>
  // are spelled out.
  constexpr long kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kFuse = 0x65735546, kCeph = 0x00C36400, kNinep = 0x01021997;
  switch (static_cast<long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
      return "NFS";
    case kCifs:
    case kSmb2:
    case SMB_SUPER_MAGIC:
      return "SMB/CIFS";
    case kFuse:
      return "FUSE";
    case kCeph:
      return "Ceph";
    case AFS_SUPER_MAGIC:
      return "AFS";
    case kNinep:
      return "9P";
    default:
      return {};
  }
}

bool tryLockExclusive(int fd) {
  // Only EINTR is retried; a lock held elsewhere makes flock fail with EWOULDBLOCK, and the answer
  // is false.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  // The value is two decimal numbers, device then inode, such as "8:12345"; they must match
  // standard error's own stat.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info {};
  return ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

}  // namespace platform

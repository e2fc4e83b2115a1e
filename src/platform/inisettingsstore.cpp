#include "platform/inisettingsstore.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/failure.h"
#include "platform/inifile.h"
#include "base/failure.h"
#include "base/fd.h"
#include "base/path.h"
#include "core/pathtext.h"
#include "output/pending_files.h"

namespace platform {
namespace {

const QString kSection = QStringLiteral("Fernhollow");

// Why a write could not be made, in words for the person at the screen.
struct Refusal {
  QString reason;
};

QString reasonFor(int error) { return QString::fromStdString(base::errnoText(error)); }

[[noreturn]] void refuse(const QString& what, int error) {
  throw Refusal{what.isEmpty() ? reasonFor(error) : what + QStringLiteral(" (") + reasonFor(error) + u')'};
}

QString shown(const std::string& path) { return core::shown(base::Path(path)); }

// The folder that holds `path`, as the system opens it ("." for a bare name).
std::string folderOf(const std::string& path) { return base::Path(path).openableFolder().tidied().bytes(); }

std::string nameOf(const std::string& path) { return std::string(base::Path(path).name()); }

// A settings folder that does not exist yet is made, private to the user as
// the XDG base directory rules ask.
void makeFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  if (errno != ENOENT) refuse(QStringLiteral("the folder %1 cannot be reached").arg(shown(folder)), errno);
  if (folder != "/" && folder != ".") makeFolder(folderOf(folder));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    refuse(QStringLiteral("the folder %1 cannot be made").arg(shown(folder)), errno);
}

// Waits for the lock on `fd` in the kernel's queue until `deadline`. A
// writer that takes the lock again the moment it lets it go leaves one who
// polls only instants between; one who waits in the queue is woken as the
// lock is let go. The wait runs on a thread of its own so that it can be
// given up at the deadline: the file is then that thread's, and a lock it
// gets after all is let go at once. Returns 0, or the error: EWOULDBLOCK
// when the deadline passed (`fd` is then no longer the caller's).
int lockBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK && errno != EINTR) return errno;
  struct Wait {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, givenUp = false;
    int error = 0;
  };
  const auto wait = std::make_shared<Wait>();
  try {
    std::thread([wait, fd] {
      int error = 0;
      while (::flock(fd, LOCK_EX) != 0 && (error = errno) == EINTR) error = 0;
      const std::lock_guard<std::mutex> hold(wait->mutex);
      wait->done = true;
      wait->error = error;
      if (wait->givenUp)
        ::close(fd);
      else
        wait->ended.notify_one();
    }).detach();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  std::unique_lock<std::mutex> hold(wait->mutex);
  if (wait->ended.wait_until(hold, deadline, [&] { return wait->done; })) return wait->error;
  wait->givenUp = true;
  return EWOULDBLOCK;
}

// The lock every writer of the file takes: flock on "<file>.lock". The lock
// file stays: a writer that removed it could leave another holding a lock
// on a file nobody else opens any more, and both would write at once. One
// that someone else removed or replaced between opening and locking it is
// let go, and the lock taken again on the file now at that name.
class FileLock {
 public:
  FileLock(std::string path, std::chrono::milliseconds wait) : path_(std::move(path)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto tooLong = [&] { return Refusal{QStringLiteral("another program keeps %1 locked").arg(shown(path_))}; };
    for (;;) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0) refuse(QStringLiteral("the lock file %1 cannot be made").arg(shown(path_)), errno);
      if (const int error = lockBefore(fd_, deadline); error == EWOULDBLOCK) {
        throw tooLong();
      } else if (error != 0) {
        ::close(fd_);
        refuse(QStringLiteral("the lock file %1 cannot be locked").arg(shown(path_)), error);
      }
      struct stat held {
      }, named{};
      if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return;
      ::close(fd_);
      if (std::chrono::steady_clock::now() >= deadline) throw tooLong();
    }
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

struct FileContent {
  QByteArray bytes;
  struct stat status {};
};

// The file's bytes, or nothing when there is no file.
std::optional<FileContent> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    refuse(QString(), errno);
  }
  FileContent content;
  const auto fail = [&](int error) {
    ::close(fd);
    refuse(QString(), error);
  };
  if (::fstat(fd, &content.status) != 0) fail(errno);
  if (!S_ISREG(content.status.st_mode)) {
    ::close(fd);
    throw Refusal{QStringLiteral("it is not a regular file")};
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(errno);
    if (got == 0) break;
    content.bytes.append(buffer, got);
  }
  ::close(fd);
  return content;
}

// A settings file that is a symbolic link (kept with the user's other
// dotfiles, say) stays one: the file it leads to is replaced, or made when
// the link leads nowhere yet. Links are followed one by one, each relative
// to the folder it lies in, as the system follows them.
std::string fileBehind(const std::string& path) {
  // The system's own limit on links followed in one path (MAXSYMLINKS).
  constexpr int kMostLinks = 40;
  std::string current = path;
  for (int followed = 0;; ++followed) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (followed == kMostLinks) refuse(QStringLiteral("its links lead round in a circle"), ELOOP);
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) refuse(QStringLiteral("its link %1 cannot be read").arg(shown(current)), errno);
    if (static_cast<std::size_t>(length) >= target.size()) refuse(QStringLiteral("its link changed"), EAGAIN);
    target.resize(static_cast<std::size_t>(length));
    current = target.starts_with('/') ? target : base::Path(folderOf(current)).joined(target).bytes();
  }
}

// Puts `bytes` at `path` by writing a temporary file beside it, flushing it
// to disk and renaming it over `path`; the folder entry is flushed too. A
// file that was there keeps its mode, and its owner and group where the
// caller may set them; a new file gets the usual mode from the umask. On
// any failure the temporary file is removed and `path` is as it was.
void replaceFile(const std::string& path, const QByteArray& bytes, const struct stat* older) {
  const std::string folderPath = folderOf(path);
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) refuse(QStringLiteral("the folder %1 cannot be opened").arg(shown(folderPath)), errno);
  std::string temporary;
  int fd = -1;
  imaging::PendingFile pending;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = '.' + nameOf(path).substr(0, NAME_MAX - 32) + '.' +
                QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString() + ".tmp";
    if (!pending.arm(folder, temporary)) {
      ::close(folder);
      throw Refusal{QStringLiteral("the program is ending")};
    }
    fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      pending.made();
      break;
    }
    const int error = errno;
    pending.disarm();
    if (error != EEXIST || attempt == 16) {
      ::close(folder);
      refuse(QStringLiteral("no new file can be made in its folder"), error);
    }
  }
  const auto fail = [&](const QString& what, int error) {
    ::close(fd);
    ::unlinkat(folder, temporary.c_str(), 0);
    pending.disarm();
    ::close(folder);
    refuse(what, error);
  };
  if (older) {
    // The owner where allowed, else the group; neither is a reason to fail.
    // (A cast to void does not quiet the fortified declaration's warning.)
    if (::fchown(fd, older->st_uid, older->st_gid) != 0) {
      [[maybe_unused]] const int grouped = ::fchown(fd, static_cast<uid_t>(-1), older->st_gid);
    }
    if (::fchmod(fd, older->st_mode & 07777) != 0) fail(QStringLiteral("its permissions cannot be kept"), errno);
  }
  if (const int error = base::writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())))
    fail(QString(), error);
  if (::fsync(fd) != 0) fail(QString(), errno);
  if (::close(fd) != 0) {
    fd = -1;
    fail(QString(), errno);
  }
  fd = -1;
  if (::renameat(folder, temporary.c_str(), folder, nameOf(path).c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    pending.disarm();
    ::close(folder);
    refuse(QString(), error);
  }
  pending.disarm();
  const int synced = ::fsync(folder);
  const int error = errno;
  ::close(folder);
  if (synced != 0) refuse(QStringLiteral("the folder entry may not be on disk"), error);
}

}  // namespace

IniSettingsStore::IniSettingsStore(QString filePath, std::chrono::milliseconds lockWait)
    : filePath_(std::move(filePath)), lockWait_(lockWait) {}

QString IniSettingsStore::userFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Quillmere.ini");
}

// A file that cannot be read holds no values for the program: it starts with
// its defaults, and a write then reports what is wrong with the file.
std::optional<QString> IniSettingsStore::value(const QString& key) const {
  try {
    const auto content = readFile(fileBehind(QFile::encodeName(filePath_).toStdString()));
    if (!content) return std::nullopt;
    return ini::Value(content->bytes, kSection, key);
  } catch (const Refusal&) {
    return std::nullopt;
  }
}

void IniSettingsStore::setValue(const QString& key, const QString& text) {
  try {
    const std::string path = QFile::encodeName(filePath_).toStdString();
    makeFolder(folderOf(path));
    const FileLock lock(path + ".lock", lockWait_);
    const std::string target = fileBehind(path);
    const auto current = readFile(target);
    const QByteArray before = current ? current->bytes : QByteArray();
    const QByteArray after = ini::WithValue(before, kSection, key, text);
    if (current && after == before) return;
    if (ini::Value(after, kSection, key) != text)
      throw Refusal{
          QStringLiteral("a line above the setting is left open (a quote or a backslash at its end), "
                         "so the setting would not read back")};
    if (current && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      refuse(QStringLiteral("the file may not be changed"), errno);
    replaceFile(target, after, current ? &current->status : nullptr);
  } catch (const Refusal& refusal) {
    throw core::AppError(
        core::kErrPathFileAccess,
        QStringLiteral("The setting \"%1\" could not be saved in %2: %3.").arg(key, filePath_, refusal.reason));
  }
}

}  // namespace platform

// Parses untrusted input: file names are whatever bytes the file system holds.
#include "platform/directorysearch.h"

#include <QStringView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <sys/stat.h>

#include "base/failure.h"
#include "core/failure.h"
#include "core/pathtext.h"
#include "platform/fileattributes.h"

namespace platform {
namespace {

// Deleter for UniqueDir, so the directory stream is closed on every way out of readEntries,
// including when it throws.
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Maps an errno value to the program's failure: access errors become permission denied, errors
// meaning the path cannot be resolved become path not found with the system's reason, and anything
// else a read failure.
core::AppError failureFor(int error, const base::Path& folder) {
  const QString path = core::shown(folder);
  const QString reason = QString::fromStdString(base::errnoText(error));
  switch (error) {
    case EACCES:
    case EPERM:
      return core::AppError(core::kErrPermissionDenied, QStringLiteral("Permission denied: %1").arg(path));
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return core::AppError(core::kErrPathNotFound, QStringLiteral("Path not found: %1 (%2)").arg(path, reason));
    default:
      return core::AppError(core::kErrPathFileAccess, QStringLiteral("Cannot read %1: %2").arg(path, reason));
  }
}

// Device and inode together identify a folder whatever path reached it, so two links to one folder
// yield equal identities.
FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Where a UTF-8 lead byte says how many continuation bytes follow and which
// range the first of them may take (Unicode 15, table 3-7: this excludes
// overlong forms, surrogates and code points above U+10FFFF).
struct LeadByte {
  int continuations = -1;  // -1: not a lead byte
  char32_t bits = 0;
  unsigned char firstLow = 0x80;
  unsigned char firstHigh = 0xBF;
};

// For example 0xE0 allows only A0..BF next, refusing overlong forms; 0xED stops at 9F, refusing
// surrogates; 0xF4 stops at 8F, capping at U+10FFFF. Continuation bytes, 0xC0, 0xC1 and 0xF5
// upward get the default, -1.
LeadByte classifyLead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, char32_t(b & 0x1F), 0x80, 0xBF};
  if (b == 0xE0) return {2, char32_t(b & 0x0F), 0xA0, 0xBF};
  if (b == 0xED) return {2, char32_t(b & 0x0F), 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, char32_t(b & 0x0F), 0x80, 0xBF};
  if (b == 0xF0) return {3, char32_t(b & 0x07), 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, char32_t(b & 0x07), 0x80, 0xBF};
  if (b == 0xF4) return {3, char32_t(b & 0x07), 0x80, 0x8F};
  return {};
}

}  // namespace

// Well-formed UTF-8 becomes its code points; each byte of an ill-formed run becomes the character
// of the same value and clears the flag. Example: in E2 82 41 the 41 is out of range, so E2 and 82
// become U+00E2 and U+0082, then 41 is read again as 'A'.
QString decodeFileName(QByteArrayView native, bool* represented) {
  QString name;
  name.reserve(native.size());
  bool clean = true;
  const qsizetype size = native.size();
  qsizetype i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(native[i]);
    if (lead < 0x80) {
      name.append(QChar(char16_t(lead)));
      ++i;
      continue;
    }
    const LeadByte form = classifyLead(lead);
    qsizetype next = i + 1;
    int taken = 0;
    char32_t codePoint = form.bits;
    unsigned char low = form.firstLow;
    unsigned char high = form.firstHigh;
    // Only the first continuation byte has the narrowed range; the rest accept 80..BF. A byte
    // outside the range is left for the outer loop to read as a new lead.
    while (taken < form.continuations && next < size) {
      const auto byte = static_cast<unsigned char>(native[next]);
      if (byte < low || byte > high) break;
      codePoint = (codePoint << 6) | (byte & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++next;
      ++taken;
    }
    if (form.continuations < 0 || taken < form.continuations) {
      // The bytes from `i` up to `next` are one ill-formed subsequence.
      for (qsizetype k = i; k < next; ++k) name.append(QChar(char16_t(static_cast<unsigned char>(native[k]))));
      clean = false;
    } else {
      const char32_t units[1] = {codePoint};
      name.append(QString::fromUcs4(units, 1));
    }
    i = next;
  }
  // represented may be null when the caller needs only the text.
  if (represented) *represented = clean;
  return name;
}

// Orders case-insensitively by the upper-cased name, computing each key once rather than per
// comparison; names that fold alike are ordered by their raw bytes, so the result does not depend
// on the input order.
void sortListing(std::vector<DirectoryEntry>& entries) {
  struct Keyed {
    QByteArray folded;
    DirectoryEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  // UTF-8 bytes compare in code point order.
  for (auto& entry : entries) keyed.push_back({entry.name.toUpper().toUtf8(), std::move(entry)});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folded != b.folded) return a.folded < b.folded;
    return a.entry.nativeName < b.entry.nativeName;
  });
  for (std::size_t k = 0; k < keyed.size(); ++k) entries[k] = std::move(keyed[k].entry);
}

namespace {

enum class Selection { Everything, FoldersOnly };

// Takes ownership of the open stream; the dot entries are skipped and the result is always sorted.
std::vector<DirectoryEntry> readEntries(UniqueDir dir, const base::Path& folder, Selection selection) {
  const int dirFd = ::dirfd(dir.get());

  std::vector<DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* raw = ::readdir(dir.get());
    if (!raw) {
      if (errno != 0) throw failureFor(errno, folder);
      break;
    }
    const char* rawName = raw->d_name;
    if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0) continue;

    DirectoryEntry entry;
    // A plain file needs no further look; anything that may be or lead to a
    // folder is examined through its links. A link that resolves nowhere is
    // not a folder.
    if (raw->d_type == DT_DIR || raw->d_type == DT_LNK || raw->d_type == DT_UNKNOWN) {
      struct stat info {};
      // Resolved relative to the open stream's descriptor, following links; any failure leaves the
      // entry a non-folder with no identity.
      if (::fstatat(dirFd, rawName, &info, 0) == 0 && S_ISDIR(info.st_mode)) {
        entry.isFolder = true;
        entry.identity = identityOf(info);
      }
    }
    // In folder-only mode non-folders are dropped before their names are decoded.
    if (selection == Selection::FoldersOnly && !entry.isFolder) continue;
    entry.nativeName = rawName;
    entry.name = decodeFileName(QByteArrayView(entry.nativeName), &entry.represented);
    entries.push_back(std::move(entry));
  }
  sortListing(entries);
  return entries;
}

std::vector<DirectoryEntry> readEntries(const base::Path& folder, Selection selection) {
  if (folder.empty()) throw failureFor(ENOENT, folder);
  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) throw failureFor(errno, folder);
  return readEntries(std::move(dir), folder, selection);
}

}  // namespace

std::vector<DirectoryEntry> readDirectory(const base::Path& folder) {
  return readEntries(folder, Selection::Everything);
}

// Works on a duplicate because fdopendir hands its descriptor to the stream, which closedir
// closes; the caller's descriptor stays open. errno is saved before close can overwrite it.
std::vector<DirectoryEntry> readDirectoryAt(int folder, const base::Path& shownPath) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  UniqueDir dir(copy >= 0 ? ::fdopendir(copy) : nullptr);
  if (!dir) {
    const int error = errno;
    if (copy >= 0) ::close(copy);
    throw failureFor(error, shownPath);
  }
  return readEntries(std::move(dir), shownPath, Selection::Everything);
}

std::vector<DirectoryEntry> subFolders(const base::Path& folder) { return readEntries(folder, Selection::FoldersOnly); }

// stat follows links; a path that is not a folder is reported as not found through ENOTDIR, as is
// a failed attribute lookup.
FolderObject getFolder(const base::Path& path) {
  if (path.empty()) throw failureFor(ENOENT, path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw failureFor(errno, path);
  if (!S_ISDIR(info.st_mode)) throw failureFor(ENOTDIR, path);
  const auto attributes = fileAttributes(path);
  if (!attributes) throw failureFor(ENOENT, path);
  return {*attributes, isRootFolderPath(path), identityOf(info)};
}

// True for any path made only of slashes, such as / or //; false for the empty path.
bool isRootFolderPath(const base::Path& path) {
  const std::string& bytes = path.bytes();
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '/'; });
}

}  // namespace platform

#pragma once
// The directory search and the folder object: what one folder holds, read
// straight from the file system, with the names decoded from their bytes.
//
// Names on this system are bytes; the program shows them as UTF-8. A byte
// sequence that is not UTF-8 cannot be shown and cannot be handed on as a
// path, so it arrives as "?" and the entry says it was not represented.
//
// Failures are AppError: kErrPathNotFound (76) when the folder is not there
// (or is not a folder), kErrPermissionDenied (70) when the system refuses
// access, kErrPathFileAccess (75) for anything else.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// What a path resolves to: equal identities are the same folder, whichever
// way (link, bind mount) it was reached.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct DirectoryEntry {
  QString name;             // "?" in place of each byte sequence that is not UTF-8
  QByteArray nativeName;    // the name's bytes as the file system holds them
  bool represented = true;  // false when `name` had to use "?" for some bytes
  bool isFolder = false;    // a folder, or a link that resolves to one
  FileIdentity identity;    // of the folder it resolves to; set for folders only
};

// The folder object: what the folder walker asks of one folder.
struct FolderObject {
  std::uint32_t attributes = 0;  // the values of fileattributes.h
  bool isRootFolder = false;
  FileIdentity identity;
};

// Decodes a file name's bytes as UTF-8. Each maximal ill-formed subsequence
// becomes one "?"; `represented` tells whether that happened.
QString decodeFileName(QByteArrayView native, bool* represented = nullptr);

// The bytes to hand to the system for `path`, or nothing when the text cannot
// name a file (an unpaired surrogate, a NUL character).
std::optional<QByteArray> encodeFileName(const QString& path);

// The one listing order: names folded to upper case and compared byte by
// byte (so "_" comes after the letters), ties between names that differ only
// in case broken by their bytes.
void sortListing(std::vector<DirectoryEntry>& entries);

// Every entry of `folder` but "." and "..", hidden ones included, in listing
// order. Throws AppError 76, 70 or 75.
std::vector<DirectoryEntry> readDirectory(const QString& folder);

// As readDirectory, for a folder open at `folder` (which stays open);
// failures name `shownPath`.
std::vector<DirectoryEntry> readDirectoryAt(int folder, const QString& shownPath);

// The entries of `folder` that are folders or links to folders, in listing
// order. Throws as readDirectory.
std::vector<DirectoryEntry> subFolders(const QString& folder);

// Looks up the folder at `path` (links are followed). Throws AppError 76 when
// nothing or no folder is there, 70 when access is refused.
FolderObject getFolder(const QString& path);

// True for the root of the file system, written as "/" (or only slashes).
bool isRootFolderPath(const QString& path);

}  // namespace platform

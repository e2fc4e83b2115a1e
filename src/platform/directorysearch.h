#pragma once
// The directory search and the folder object: what one folder holds, read
// straight from the file system, with the names decoded from their bytes.
//
// Names on this system are bytes, carried as such (`nativeName`). For the
// rules that judge a name by its characters, each entry also has the name
// as text: UTF-8 decoded, and any byte that is not UTF-8 taken as the
// Latin-1 character of its value, as an older single-byte system would have
// read it.
//
// Failures are AppError: kErrPathNotFound (76) when the folder is not there
// (or is not a folder), kErrPermissionDenied (70) when the system refuses
// access, kErrPathFileAccess (75) for anything else.

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "base/path.h"

namespace platform {

// What a path resolves to: equal identities are the same folder, whichever
// way (link, bind mount) it was reached.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct DirectoryEntry {
  QString name;             // the name as text, for the rules that judge names
  std::string nativeName;   // the name's bytes as the file system holds them
  bool represented = true;  // false when some bytes are not UTF-8
  bool isFolder = false;    // a folder, or a link that resolves to one
  FileIdentity identity;    // of the folder it resolves to; set for folders only
};

// The folder object: what the folder walker asks of one folder.
struct FolderObject {
  std::uint32_t attributes = 0;  // the values of fileattributes.h
  bool isRootFolder = false;
  FileIdentity identity;
};

// Decodes a file name's bytes as UTF-8; each byte of an ill-formed
// subsequence becomes the Latin-1 character of its value, and `represented`
// tells whether that happened.
QString decodeFileName(QByteArrayView native, bool* represented = nullptr);

// The one listing order: names folded to upper case and compared byte by
// byte (so "_" comes after the letters), ties between names that differ only
// in case broken by their bytes.
void sortListing(std::vector<DirectoryEntry>& entries);

// Every entry of `folder` but "." and "..", hidden ones included, in listing
// order. Throws AppError 76, 70 or 75.
std::vector<DirectoryEntry> readDirectory(const base::Path& folder);

// As readDirectory, for a folder open at `folder` (which stays open);
// failures name `shownPath`.
std::vector<DirectoryEntry> readDirectoryAt(int folder, const base::Path& shownPath);

// The entries of `folder` that are folders or links to folders, in listing
// order. Throws as readDirectory.
std::vector<DirectoryEntry> subFolders(const base::Path& folder);

// Looks up the folder at `path` (links are followed). Throws AppError 76 when
// nothing or no folder is there, 70 when access is refused.
FolderObject getFolder(const base::Path& path);

// True for the root of the file system, written as "/" (or only slashes).
bool isRootFolderPath(const base::Path& path);

}  // namespace platform

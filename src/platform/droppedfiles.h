#pragma once
// The files a drag from the file manager carries, and what "Open With"
// hands over: local file addresses (file:///...), whose percent-encoded
// bytes are the names' own, whatever they are. Qt's own conversion to text
// would turn bytes that are not UTF-8 into replacement characters and lose
// the file.

#include <QList>
#include <QUrl>
#include <optional>
#include <vector>

#include "base/path.h"

namespace platform {

// The path a local file address names, byte for byte; nothing for an
// address that names no local file.
std::optional<base::Path> LocalPathOfUrl(const QUrl& url);

// The address of a local path, from which LocalPathOfUrl gives it back.
QUrl UrlOfLocalPath(const base::Path& path);

// The local paths among `urls`, in their order.
std::vector<base::Path> LocalPathsOfUrls(const QList<QUrl>& urls);

}  // namespace platform

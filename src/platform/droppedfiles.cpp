#include "platform/droppedfiles.h"

#include <QByteArray>

#include "core/pathtext.h"

namespace platform {

std::optional<base::Path> LocalPathOfUrl(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (bytes.isEmpty() || bytes.contains('\0')) return std::nullopt;
  return core::pathOfBytes(bytes);
}

QUrl UrlOfLocalPath(const base::Path& path) {
  // Every byte but the unreserved ones and "/" is percent-encoded, so that
  // the address holds the name's bytes and nothing else.
  return QUrl::fromEncoded("file://" + core::bytesOf(path).toPercentEncoding("/"), QUrl::StrictMode);
}

std::vector<base::Path> LocalPathsOfUrls(const QList<QUrl>& urls) {
  std::vector<base::Path> paths;
  for (const QUrl& url : urls)
    if (auto path = LocalPathOfUrl(url)) paths.push_back(std::move(*path));
  return paths;
}

}  // namespace platform

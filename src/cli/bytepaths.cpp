#include "bytepaths.h"

#include "directorysearch.h"

namespace cli {

QString shown(const QByteArray& path) {
  if (asText(path)) return QString::fromUtf8(path);
  // Byte by byte: the valid parts as text, the rest escaped.
  QString text;
  qsizetype i = 0;
  while (i < path.size()) {
    qsizetype end = i + 1;
    const auto lead = static_cast<unsigned char>(path[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length > 0) end = i + length;
    if (length > 0 && end <= path.size() && asText(path.mid(i, length))) {
      text += QString::fromUtf8(path.mid(i, length));
      i = end;
    } else {
      text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
      ++i;
    }
  }
  return text;
}

std::optional<QString> asText(const QByteArray& path) {
  bool represented = false;
  QString text = platform::decodeFileName(path, &represented);
  if (!represented || path.contains('\0')) return std::nullopt;
  return text;
}

QByteArray fileNameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArray() : path.left(slash + 1);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
  if (folder.isEmpty()) return name;
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray targetNameFor(const QByteArray& source) {
  const QByteArray name = fileNameOf(source);
  const qsizetype dot = name.lastIndexOf('.');
  return (dot >= 1 ? name.left(dot) : name) + ".tif";
}

}  // namespace cli

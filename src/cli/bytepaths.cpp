/*
 * Shows and splits byte paths using Qt types. shown() first tries each byte as a control escape.
 * Next it tries the byte as the lead of a sequence that asText accepts, and otherwise it escapes
 * the byte alone. The split helpers cut at the last slash.
 */
#include "cli/bytepaths.h"

#include "platform/directorysearch.h"

namespace cli {

namespace {

QString hexByte(unsigned char byte) {
  return QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The escape of a byte that a terminal would act on; empty for others.
QString controlEscape(unsigned char byte) {
  switch (byte) {
    case '\\':
      return QStringLiteral("\\\\");
    case '\n':
      return QStringLiteral("\\n");
    case '\r':
      return QStringLiteral("\\r");
    case '\t':
      return QStringLiteral("\\t");
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7F) return hexByte(byte);
  return {};
}

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that
// starts none.
int sequenceLength(unsigned char lead) {
  // Only the lead byte is judged here: F5 and above, C0, C1 and continuation bytes start no
  // sequence, and asText checks the rest.
  return lead < 0x80 ? 1 : lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
}

}  // namespace

QString shown(const QByteArray& path) {
  QString text;
  qsizetype i = 0;
  while (i < path.size()) {
    const auto lead = static_cast<unsigned char>(path[i]);
    if (const QString escape = controlEscape(lead); !escape.isEmpty()) {
      text += escape;
      ++i;
      continue;
    }
    const int length = sequenceLength(lead);
    const QByteArray sequence = path.mid(i, length);
    // sequence.size() == length fails when the path ends inside a sequence, so a cut-off lead is
    // escaped alone.
    if (length > 0 && sequence.size() == length && asText(sequence)) {
      // C1 controls (U+0080 to U+009F) are commands to some terminals too.
      const char16_t unit = QString::fromUtf8(sequence).at(0).unicode();
      if (unit >= 0x80 && unit <= 0x9F) {
        for (const char byte : sequence) text += hexByte(static_cast<unsigned char>(byte));
      } else {
        text += QString::fromUtf8(sequence);
      }
      i += length;
    } else {
      text += hexByte(lead);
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

// With no slash, lastIndexOf gives -1, so mid(0) returns the whole path.
QByteArray fileNameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArray() : path.left(slash + 1);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
  if (folder.isEmpty()) return name;
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

}  // namespace cli

#pragma once
// A program's arguments in the text QCommandLineParser reads, their bytes
// kept: an argument that is not UTF-8 is handed to the parser as a stand-in
// that maps back to its bytes, so that file names reach the file system
// unchanged.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

#include "base/path.h"

namespace core {

class RawArguments {
 public:
  explicit RawArguments(const std::vector<QByteArray>& raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (base::isUtf8Text(std::string_view(raw[i].constData(), static_cast<std::size_t>(raw[i].size())))) {
        texts_ << QString::fromUtf8(raw[i]);
        continue;
      }
      // A private-use character cannot come from a valid argument's bytes
      // by accident in practice; a leading "-" stays so that the parser
      // still sees an option (and refuses it).
      const QString standIn =
          (raw[i].startsWith('-') ? QStringLiteral("-") : QString()) + QChar(0xF8FF) + QString::number(i);
      bytes_.insert(standIn, raw[i]);
      texts_ << standIn;
    }
  }
  const QStringList& texts() const { return texts_; }
  QByteArray bytes(const QString& text) const { return bytes_.value(text, text.toUtf8()); }
  base::Path path(const QString& text) const { return base::Path(bytes(text).toStdString()); }

 private:
  QStringList texts_;
  QHash<QString, QByteArray> bytes_;
};

}  // namespace core

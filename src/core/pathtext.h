#pragma once
// Paths at the edge where Qt's text meets them: shown to people in their
// escaped form, and made from text that a person typed or a dialog gave.

#include <QByteArray>
#include <QString>

#include "base/path.h"

namespace core {

// The path as people see it (base::Path::shown).
inline QString shown(const base::Path& path) { return QString::fromStdString(path.shown()); }

// The path a text names: its UTF-8 bytes. For text typed or picked in the
// window, and the settings that keep such text.
inline base::Path pathOfText(const QString& text) { return base::Path(text.toStdString()); }

inline base::Path pathOfBytes(const QByteArray& bytes) { return base::Path(bytes.toStdString()); }
inline QByteArray bytesOf(const base::Path& path) { return QByteArray::fromStdString(path.bytes()); }

}  // namespace core

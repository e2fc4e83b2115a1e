#pragma once
// Paths as the file system holds them: bytes, which need not be UTF-8. The
// converter carries every name as bytes and turns it into text only to show
// it or to hand it to code that works on text.

#include <QByteArray>
#include <QString>
#include <optional>

namespace cli {

// For people: UTF-8 as it is, every other byte as \xNN.
QString shown(const QByteArray& path);

// The same path as text, when the bytes are UTF-8 and the text gives them
// back exactly; nothing otherwise.
std::optional<QString> asText(const QByteArray& path);

QByteArray fileNameOf(const QByteArray& path);
// Everything up to and including the last "/"; empty for a bare name.
QByteArray folderOf(const QByteArray& path);
// `folder` and `name` with one "/" between them.
QByteArray joined(const QByteArray& folder, const QByteArray& name);
// The target's name for a source: its name without the last extension (a
// name's leading dot is no extension), with ".tif".
QByteArray targetNameFor(const QByteArray& source);

}  // namespace cli

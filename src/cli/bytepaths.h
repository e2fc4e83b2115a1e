#pragma once
// Paths as the file system holds them: bytes, which need not be UTF-8. The
// converter carries every name as bytes and turns it into text only to show
// it or to hand it to code that works on text.

#include <QByteArray>
#include <QString>
#include <optional>

namespace cli {

// For people, and safe on a terminal: UTF-8 as it is, except what a
// terminal would act on (C0 and C1 controls, DEL) and bytes that are not
// UTF-8, each as \xNN; tab, line feed and carriage return as \t, \n, \r;
// and the backslash itself doubled, so that no escaped name reads as
// another.
QString shown(const QByteArray& path);

// The same path as text, when the bytes are UTF-8 and the text gives them
// back exactly; nothing otherwise.
std::optional<QString> asText(const QByteArray& path);

QByteArray fileNameOf(const QByteArray& path);
// Everything up to and including the last "/"; empty for a bare name.
QByteArray folderOf(const QByteArray& path);
// `folder` and `name` with one "/" between them.
QByteArray joined(const QByteArray& folder, const QByteArray& name);

}  // namespace cli

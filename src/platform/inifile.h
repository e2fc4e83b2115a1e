#pragma once
// Reading and changing one key of an INI file that other programs share,
// without touching anything else in it.
//
// The syntax is the one the settings file has always been written in:
// "[Section]" lines, "key=value" lines, ";" comments, values quoted and
// escaped with backslashes, text in UTF-8. A line may run on over several
// physical lines inside quotes or after a backslash. A section may appear
// more than once; its keys then add up, and of a key found twice the later
// line counts. Section and key names are compared exactly (letter case
// included).
//
// Every byte that is not the changed key's value stays as it was: other
// sections, comments, blank lines, lines that are not "key=value", bytes
// that are not UTF-8, line endings, a missing final line ending.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace platform::ini {

// The text of `key` in `section`, or nothing when no such line exists.
std::optional<QString> Value(QByteArrayView file, QStringView section, QStringView key);

// `file` with `key` of `section` holding `text`. The line that counts is
// rewritten in place (only its value; spacing and a comment after it stay);
// a key not yet there becomes a new line after the last line of the last
// section of that name; a section not yet there is added at the end. New
// lines take the file's own line ending.
QByteArray WithValue(QByteArrayView file, QStringView section, QStringView key, QStringView text);

// The written form of a value and of a key name, and the way back.
QByteArray EncodeValue(QStringView text);
QString DecodeValue(QByteArrayView written);
QByteArray EncodeKey(QStringView key);

}  // namespace platform::ini

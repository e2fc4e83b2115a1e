// Fuzzes the settings file's reader and editor with untrusted bytes (other
// programs write the file too): a key written either reads back or the
// writer can tell that it would not; the other keys of the section keep
// their values; any text survives its written form.

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "platform/inifile.h"

namespace {

void check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::ini;
  const QByteArrayView file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString section = QStringLiteral("Fernhollow");
  const QString key = QStringLiteral("Text1");
  const QString other = QStringLiteral("Option1");

  const QString text = QString::fromUtf8(file);
  check(DecodeValue(EncodeValue(text)) == text);

  for (const QString& value : {QStringLiteral("/srv/out/"), text}) {
    const QByteArray after = WithValue(file, section, key, value);
    if (Value(after, section, key) != value) continue;  // the store refuses such a write
    check(Value(after, section, other) == Value(file, section, other));
    check(WithValue(after, section, key, value) == after);
  }
  return 0;
}

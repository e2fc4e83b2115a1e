/*
 * Loads a skin file as UTF-8 text into a style sheet and later sets it on a widget, along with two
 * numbered boolean options exposed as window properties; ApplyWindow does nothing until a LoadSkin
 * call succeeds.
 */
#include "shell/skinframework.h"

#include <QFile>
#include <QStringDecoder>
#include <QWidget>

#include "core/failure.h"

namespace shell {

void SkinFramework::LoadSkin(const QString& path, const QString& /*iniName*/) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw core::AppError(core::kErrPathFileAccess,
                         QStringLiteral("The skin %1 cannot be read: %2").arg(path, file.errorString()));
  }
  const QByteArray bytes = file.readAll();
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    throw core::AppError(core::kErrInvalidArgument, QStringLiteral("The skin %1 is not UTF-8 text.").arg(path));
  }
  // The sheet and the loaded flag change only after both checks pass, so a failed load keeps any
  // earlier skin.
  styleSheet_ = std::move(text);
  loaded_ = true;
}

void SkinFramework::SetBooleanOption(int id, bool value) {
  // Only ids 5 and 10 are stored; any other id is ignored here and reads false.
  if (id == 5) option5_ = value;
  if (id == 10) option10_ = value;
}

bool SkinFramework::BooleanOption(int id) const { return id == 5 ? option5_ : id == 10 ? option10_ : false; }

void SkinFramework::ApplyWindow(QWidget* window) const {
  if (!loaded_) return;
  for (const int id : {5, 10})
    window->setProperty(QStringLiteral("skinOption%1").arg(id).toLatin1().constData(), BooleanOption(id));
  window->setStyleSheet(styleSheet_);
}

}  // namespace shell

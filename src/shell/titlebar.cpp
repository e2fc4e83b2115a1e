#include "shell/titlebar.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QWidget>

namespace shell {
namespace {

// Qt's title bar sets the title in the application font at 14 pixels, and
// keeps the window icon at its left and minimize, maximize and close at its
// right, in about 80 pixels each side with their margins. The title is
// centred over the whole width, so it needs that room on both sides.
constexpr int kTitlePixels = 14;
constexpr int kButtonsRoom = 84;

}  // namespace

bool ToolkitDrawsTitleBars() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void KeepTitleClearOfButtons(QWidget& window) {
  if (!ToolkitDrawsTitleBars()) return;
  QFont titleFont = QGuiApplication::font();
  titleFont.setPixelSize(kTitlePixels);
  const int needed = QFontMetrics(titleFont).horizontalAdvance(window.windowTitle()) + 2 * kButtonsRoom;
  // A message box sets its own size from its layout's minimum width: the
  // row of buttons spans the whole box, so its minimum widens the box.
  auto* buttons = window.findChild<QDialogButtonBox*>();
  if (!buttons || !window.layout()) {
    window.setMinimumWidth(needed);
    return;
  }
  const QMargins margins = window.layout()->contentsMargins() + window.contentsMargins();
  buttons->setMinimumWidth(needed - margins.left() - margins.right());
}

}  // namespace shell

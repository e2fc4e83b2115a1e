#include "shell/titlebar.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace shell {
namespace {

// Qt's title bar sets the title in the application font at 14 pixels, and
// keeps the window icon at its left and minimize, maximize and close at its
// right, in about 80 pixels each side with their margins. The title is
// centred over the whole width, so it needs that room on both sides.
constexpr int kTitlePixels = 14;
constexpr int kButtonsRoom = 84;

// The window's own bar: buttons of 18 pixels, 5 apart, 8 from the right
// edge; the icon 22 pixels, 8 from the left.
constexpr int kButtonSize = 18;
constexpr int kButtonSpacing = 5;
constexpr int kRightMargin = 8;
constexpr int kIconSize = 22;
constexpr int kIconLeft = 8;

QFont titleFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(kTitlePixels);
  font.setBold(false);
  return font;
}

}  // namespace

bool ToolkitDrawsTitleBars() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void KeepTitleClearOfButtons(QWidget& window) {
  if (!ToolkitDrawsTitleBars()) return;
  const int needed =
      QFontMetrics(titleFont(QGuiApplication::font())).horizontalAdvance(window.windowTitle()) + 2 * kButtonsRoom;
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

TitleBar::TitleBar(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("TitleBar"));
  setGeometry(0, 0, window->width(), kHeight);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The title, the icon and whether the window is active show here.
  window->installEventFilter(this);
}

QRect TitleBar::buttonRect(Button button) const {
  const int top = (kHeight - kButtonSize) / 2;
  const int closeLeft = width() - kRightMargin - kButtonSize;
  switch (button) {
    case Button::kClose:
      return {closeLeft, top, kButtonSize, kButtonSize};
    case Button::kMinimize:
      return {closeLeft - kButtonSpacing - kButtonSize, top, kButtonSize, kButtonSize};
    case Button::kNone:
      break;
  }
  return {};
}

TitleBar::Button TitleBar::buttonAt(const QPoint& at) const {
  for (Button button : {Button::kMinimize, Button::kClose})
    if (buttonRect(button).contains(at)) return button;
  return Button::kNone;
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
    case QEvent::ActivationChange:
    case QEvent::PaletteChange:
      update();
      break;
    case QEvent::Resize:
      resize(static_cast<QWidget*>(watched)->width(), kHeight);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TitleBar::paintEvent(QPaintEvent* /*event*/) {
  QWidget* window = this->window();
  const bool active = window->isActiveWindow();
  const QPalette colours = window->palette();
  const QColor ground = colours.color(QPalette::Window);
  const QColor ink = colours.color(active ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  QPainter painter(this);
  painter.fillRect(rect(), ground);
  painter.setPen(colours.color(QPalette::Dark));
  painter.drawLine(0, height() - 1, width() - 1, height() - 1);

  const QRect iconRect(kIconLeft, (kHeight - kIconSize) / 2, kIconSize, kIconSize);
  if (const QIcon icon = window->windowIcon(); !icon.isNull()) icon.paint(&painter, iconRect);

  // The title centred over the whole bar, kept clear of the icon and buttons.
  const QRect titleRoom(QPoint(iconRect.right() + kButtonSpacing, 0),
                        QPoint(buttonRect(Button::kMinimize).left() - kButtonSpacing, height() - 1));
  painter.setFont(titleFont(window->font()));
  painter.setPen(ink);
  const QFontMetrics metrics(painter.font());
  const QString title = metrics.elidedText(window->windowTitle(), Qt::ElideRight, titleRoom.width());
  QRect titleRect = metrics.boundingRect(title);
  titleRect.moveCenter(rect().center());
  titleRect.moveLeft(std::max(titleRect.left(), titleRoom.left()));
  painter.drawText(titleRect, Qt::AlignCenter, title);

  painter.setRenderHint(QPainter::Antialiasing);
  for (Button button : {Button::kMinimize, Button::kClose}) {
    const QRectF box = buttonRect(button);
    QColor glyph = ink;
    if (button == hovered_) {
      painter.fillRect(box, colours.color(QPalette::Highlight));
      glyph = colours.color(QPalette::HighlightedText);
    }
    painter.setPen(QPen(glyph, 2));
    const QRectF mark = box.adjusted(5, 5, -5, -5);
    if (button == Button::kMinimize) {
      painter.drawLine(mark.bottomLeft(), mark.bottomRight());
    } else {
      painter.drawLine(mark.topLeft(), mark.bottomRight());
      painter.drawLine(mark.bottomLeft(), mark.topRight());
    }
  }
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = buttonAt(event->position().toPoint());
  if (pressed_ == Button::kNone)
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  setHovered(buttonAt(event->position().toPoint()));
  // The window's own pointer rule sees the move too.
  event->ignore();
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
  const Button released = buttonAt(event->position().toPoint());
  const Button pressed = std::exchange(pressed_, Button::kNone);
  if (event->button() != Qt::LeftButton || released != pressed) return;
  if (released == Button::kMinimize) window()->showMinimized();
  if (released == Button::kClose) window()->close();
}

void TitleBar::leaveEvent(QEvent* /*event*/) { setHovered(Button::kNone); }

void TitleBar::setHovered(Button button) {
  if (hovered_ == button) return;
  hovered_ = button;
  update();
}

}  // namespace shell

#pragma once
// Title bars that the program's toolkit draws itself: under Wayland a
// compositor without server-side decorations (weston, GNOME) leaves the
// title bar to the client, and Qt 6.4's stands minimize, maximize and close
// at its right end whatever the window allows, and centres the title over
// the whole width.

#include <QWidget>

namespace shell {

// Whether this session's title bars are drawn by Qt rather than by a window
// manager or compositor.
bool ToolkitDrawsTitleBars();

// Widens `window` (a message box, before it shows) so that the centred title
// keeps clear of the title bar's buttons on either side. Nothing changes
// where the title bar is not drawn by Qt.
void KeepTitleClearOfButtons(QWidget& window);

// The title bar of a window that cannot be resized, drawn by the window
// itself in place of Qt's: its icon, its title, minimize and close, and no
// maximize button, which such a window could not honour. Dragging the bar
// moves the window. It takes the window's palette, so it follows the skin's
// colours and high contrast.
class TitleBar final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 30;
  enum class Button { kNone, kMinimize, kClose };

  // Lies across the top of `window` (its parent), as wide as it.
  explicit TitleBar(QWidget* window);

  QRect buttonRect(Button button) const;
  Button buttonAt(const QPoint& at) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setHovered(Button button);

  Button pressed_ = Button::kNone;
  Button hovered_ = Button::kNone;
};

}  // namespace shell

#pragma once
// Title bars that the program's toolkit draws itself: under Wayland a
// compositor without server-side decorations (weston, GNOME) leaves the
// title bar to the client, and Qt's stands three buttons at its right end
// and centres the title over the whole width.

class QWidget;

namespace shell {

// Whether this session's title bars are drawn by Qt rather than by a window
// manager or compositor.
bool ToolkitDrawsTitleBars();

// Widens `window` (a message box, before it shows) so that the centred title
// keeps clear of the title bar's buttons on either side. Nothing changes
// where the title bar is not drawn by Qt.
void KeepTitleClearOfButtons(QWidget& window);

}  // namespace shell

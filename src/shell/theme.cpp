/*
 * Computes WCAG-style relative luminance and contrast ratios, and builds a high-contrast palette
 * and matching style sheet in either polarity. ContrastRatio underlies ReadableOn, IsHighContrast
 * and ChooseHighContrast. A desktop palette counts as high contrast when its three text/background
 * pairs each reach 19.5:1, and its polarity is then read from whether its text or its window lies
 * closer to black.
 */
#include "shell/theme.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace shell {
namespace {

// Converts an 8-bit sRGB channel to linear light: small values scale linearly, larger ones follow
// the 2.4 power curve, so 0 gives 0 and 255 gives 1.0.
double channel(int value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Converts to RGB first so colours held in other specs read correctly, then weights the linear
// channels so white is 1.0 and black 0.0.
double luminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
}

// Black on white is 21:1; a desktop's high-contrast scheme uses pure pairs,
// while ordinary light palettes (#efefef behind black) stay below 19.
constexpr double kHighContrastPair = 19.5;

}  // namespace

// The 0.05 offsets keep the ratio finite against black: black on white gives 1.05/0.05 = 21, equal
// colours give 1, and argument order does not matter.
double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& background) {
  const QColor black(Qt::black);
  const QColor white(Qt::white);
  // Ties go to black. Mid grey 128 has luminance about 0.216, giving 5.3:1 with black and 3.95:1
  // with white, so black is chosen.
  return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

QPalette HighContrastPalette(HighContrast polarity) {
  const bool darkOnLight = polarity == HighContrast::kDarkOnLight;
  const QColor text = darkOnLight ? QColor(Qt::black) : QColor(Qt::white);
  const QColor ground = darkOnLight ? QColor(Qt::white) : QColor(Qt::black);
  // What is selected or has the focus: yellow on black, navy on white.
  const QColor mark = darkOnLight ? QColor(0, 0, 128) : QColor(255, 255, 0);
  const QColor link = darkOnLight ? QColor(0, 0, 200) : QColor(0, 255, 255);
  const QColor mid = darkOnLight ? QColor(96, 96, 96) : QColor(160, 160, 160);
  const QColor placeholder = darkOnLight ? QColor(64, 64, 64) : QColor(200, 200, 200);
  // Light, Midlight, Dark and Shadow take the text colour, so frames and bevels drawn from them
  // come out as full-contrast lines rather than shades of the ground; HighlightedText uses the
  // ground to read against the mark.
  const std::pair<QPalette::ColorRole, QColor> roles[] = {{QPalette::Window, ground},
                                                          {QPalette::WindowText, text},
                                                          {QPalette::Base, ground},
                                                          {QPalette::AlternateBase, ground},
                                                          {QPalette::Text, text},
                                                          {QPalette::Button, ground},
                                                          {QPalette::ButtonText, text},
                                                          {QPalette::BrightText, mark},
                                                          {QPalette::Highlight, mark},
                                                          {QPalette::HighlightedText, ground},
                                                          {QPalette::ToolTipBase, ground},
                                                          {QPalette::ToolTipText, text},
                                                          {QPalette::PlaceholderText, placeholder},
                                                          {QPalette::Link, link},
                                                          {QPalette::Light, text},
                                                          {QPalette::Midlight, text},
                                                          {QPalette::Mid, mid},
                                                          {QPalette::Dark, text},
                                                          {QPalette::Shadow, text}};
  QPalette palette;
  // Every group gets the same colours, so an inactive window keeps full contrast; the disabled
  // text override below must come after this loop or it would be overwritten.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    for (const auto& [role, colour] : roles) palette.setColor(group, role, colour);
  // Grey that still reads 4.5:1 on the ground.
  const QColor disabled = darkOnLight ? QColor(110, 110, 110) : QColor(150, 150, 150);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, disabled);
  return palette;
}

QString HighContrastStyleSheet() {
  return QStringLiteral(
      "QPushButton, QLineEdit, QTreeWidget, QProgressBar {"
      "  border: 1px solid palette(window-text); border-radius: 0; padding: 2px; }"
      "QPushButton:focus, QLineEdit:focus, QTreeWidget:focus {"
      "  border: 2px solid palette(highlight); padding: 1px; }"
      "QPushButton:pressed { background-color: palette(highlight); color: palette(highlighted-text); }"
      "QPushButton:disabled, QLineEdit:disabled { border-style: dashed; }"
      "QProgressBar { text-align: center; }"
      // The column header in the button colours, boxed and underlined, so it
      // reads apart from the rows below it.
      "QHeaderView::section { background-color: palette(button); color: palette(button-text);"
      "  border: 1px solid palette(window-text); border-bottom-width: 2px; padding: 2px 4px; }"
      "QProgressBar::chunk { background-color: palette(highlight); }"
      "QGroupBox { border: 1px solid palette(window-text); margin-top: 12px; padding-top: 4px; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px; padding: 0 3px; }"
      "QRadioButton { border: 1px solid transparent; }"
      "QRadioButton:focus { border: 1px solid palette(highlight); }"
      "QRadioButton::indicator { width: 11px; height: 11px; border: 1px solid palette(window-text);"
      "  border-radius: 6px; background-color: palette(window); }"
      "QRadioButton::indicator:checked { background-color: palette(highlight); }"
      "QRadioButton::indicator:disabled { border-style: dashed; }");
}

HighContrast ChooseHighContrast(const QPalette& desktop, bool asked) {
  if (IsHighContrast(desktop)) {
    // Dark text means the window text has a lower ratio with black than the window ground does;
    // for black on white that is 1 against 21, so kDarkOnLight.
    const bool darkText = ContrastRatio(desktop.color(QPalette::WindowText), Qt::black) <
                          ContrastRatio(desktop.color(QPalette::Window), Qt::black);
    return darkText ? HighContrast::kDarkOnLight : HighContrast::kLightOnDark;
  }
  // Without a high-contrast desktop palette, the user's request always gives light on dark.
  return asked ? HighContrast::kLightOnDark : HighContrast::kOff;
}

bool IsHighContrast(const QPalette& palette) {
  // All three pairs must pass, so one ordinary pair, such as a grey button, rules the palette out.
  return ContrastRatio(palette.color(QPalette::Window), palette.color(QPalette::WindowText)) >= kHighContrastPair &&
         ContrastRatio(palette.color(QPalette::Base), palette.color(QPalette::Text)) >= kHighContrastPair &&
         ContrastRatio(palette.color(QPalette::Button), palette.color(QPalette::ButtonText)) >= kHighContrastPair;
}

}  // namespace shell

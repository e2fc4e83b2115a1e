#pragma once
// Colours for users of other themes: the contrast of two colours as
// readers of text perceive it, and a plain high-contrast palette.

#include <QColor>
#include <QPalette>
#include <QString>

namespace shell {

// The WCAG contrast ratio of two opaque colours, from 1 (the same) to 21
// (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// Black or white, whichever has the higher contrast on `background`.
QColor ReadableOn(const QColor& background);

// Which way round the window's high-contrast colours are, if it has them.
enum class HighContrast { kOff, kLightOnDark, kDarkOnLight };

// Light on dark: white text and lines on black, yellow marking what is
// selected or has the focus. Dark on light: black on white, navy marking.
// Disabled text grey either way.
QPalette HighContrastPalette(HighContrast polarity = HighContrast::kLightOnDark);

// Lines for the high-contrast palette: frames, option circles, the fill and
// a focus ring in its own colours, where a style would shade them from the
// window colour (and so draw black on black).
QString HighContrastStyleSheet();

// A desktop palette that asks for high contrast: every text colour as far
// from its background as black from white. (Qt 6.4 has no hint of its own.)
bool IsHighContrast(const QPalette& palette);

// The high contrast the window shows: the desktop's own way round when its
// palette asks for high contrast, else light on dark when the user asked
// (--high-contrast), else none.
HighContrast ChooseHighContrast(const QPalette& desktop, bool asked);

}  // namespace shell

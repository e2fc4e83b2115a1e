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

// White text and lines on black, yellow marking what is selected or has the
// focus; disabled text grey.
QPalette HighContrastPalette();

// Lines for the high-contrast palette: frames, option circles, the fill and
// a focus ring in its own colours, where a style would shade them from the
// window colour (and so draw black on black).
QString HighContrastStyleSheet();

// A desktop palette that asks for high contrast: every text colour as far
// from its background as black from white. (Qt 6.4 has no hint of its own.)
bool IsHighContrast(const QPalette& palette);

}  // namespace shell

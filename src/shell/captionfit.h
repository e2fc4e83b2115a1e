#pragma once
// Captions that fit their controls whatever fonts are installed. The window
// was laid out for one family's widths; where it is missing, a family drawn
// to the same widths stands in, and where none is installed a caption is set
// a little smaller rather than cut off.

#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>

class QAbstractButton;

namespace shell {

// The families tried for the window's text, in order: the one it was laid
// out with, those with the same widths, then a wider one found nearly
// everywhere.
const QStringList& CaptionFamilies();

// The first of CaptionFamilies() that is installed and for which `fits` says
// every caption fits; failing that the first installed one; failing that
// the empty text (keep the design's family and let the system substitute).
QString ChooseFamily(const QStringList& installed, const std::function<bool(const QString& family)>& fits);

// Whether `button`'s caption, set in `font`, fits the room the button's style
// leaves for it, at its own width or at `width` pixels.
bool CaptionFits(const QAbstractButton& button, const QFont& font, int width = -1);

// Sets `button` in its font, shrunk in quarter points until its caption fits
// (not below 6 points).
void ShrinkCaptionToFit(QAbstractButton& button);

}  // namespace shell

/*
 * Fits button captions to their controls by measuring the text against the room the style leaves
 * for it. ChooseFamily picks a font family through the caller's fit test. CaptionFits compares the
 * caption's advance with captionRoom. ShrinkCaptionToFit steps the font down until CaptionFits
 * holds or the size floor is reached.
 */
#include "shell/captionfit.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace shell {
namespace {

// From 11.25 points the shrink tries 11.0, then 10.75 and so on, and never goes below 6.0.
constexpr double kSmallestPoints = 6.0;
constexpr double kShrinkStep = 0.25;

// The room the style leaves for the caption: the button less its border,
// padding and (for an option) its indicator.
int captionRoom(const QAbstractButton& button, const QFont& font, int width) {
  QStyleOptionButton option;
  option.initFrom(&button);
  // A negative width keeps the rect that initFrom took from the button, so a caller can test a
  // width the button does not have yet.
  if (width >= 0) option.rect.setWidth(width);
  option.fontMetrics = QFontMetrics(font);
  option.text = button.text();
  // For a radio button the contents rect leaves out the indicator; every other button is measured
  // as a push button.
  const bool isOption = qobject_cast<const QRadioButton*>(&button) != nullptr;
  const QRect room = button.style()->subElementRect(
      isOption ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, &button);
  return room.width();
}

}  // namespace

const QStringList& CaptionFamilies() {
  static const QStringList families = {QStringLiteral("Arial"),         QStringLiteral("Liberation Sans"),
                                       QStringLiteral("Arimo"),         QStringLiteral("Nimbus Sans"),
                                       QStringLiteral("Nimbus Sans L"), QStringLiteral("Helvetica"),
                                       QStringLiteral("FreeSans"),      QStringLiteral("DejaVu Sans")};
  return families;
}

QString ChooseFamily(const QStringList& installed, const std::function<bool(const QString& family)>& fits) {
  QStringList present;
  for (const QString& family : CaptionFamilies())
    if (installed.contains(family, Qt::CaseInsensitive)) present << family;
  for (const QString& family : present)
    if (fits(family)) return family;
  // value(0) gives the empty text when none of the families is installed.
  return present.value(0);
}

bool CaptionFits(const QAbstractButton& button, const QFont& font, int width) {
  return QFontMetrics(font).horizontalAdvance(button.text()) <= captionRoom(button, font, width);
}

void ShrinkCaptionToFit(QAbstractButton& button) {
  QFont font = button.font();
  // The check comes before each step, so a font that starts below 6.25 points stays unchanged even
  // when its caption does not fit.
  while (!CaptionFits(button, font) && font.pointSizeF() - kShrinkStep >= kSmallestPoints)
    font.setPointSizeF(font.pointSizeF() - kShrinkStep);
  button.setFont(font);
}

}  // namespace shell

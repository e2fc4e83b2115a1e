#pragma once
// A progress bar on a 0 to 100 scale that takes real-number values and shows
// a text of its own.
//
// It is drawn at most once per display frame: a run over many small files
// sets a new value and text every fraction of a millisecond, and drawing
// each of them (QProgressBar repaints at once on every visible change) cost
// more than converting the files. Value() and Text() always give what was
// set last; the bar shows it within a frame.

#include <QElapsedTimer>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QPainter>
#include <QPixmap>
#include <QStylePainter>
#include <QTimer>
#include <cmath>

#include "shell/theme.h"

namespace shell {

class ProgressBar final : public QProgressBar {
  Q_OBJECT
  // The colour of the text where the fill lies behind it; a skin sets it
  // (qproperty-fillTextColor) when its fill is too dark or too light for the
  // bar's text colour.
  Q_PROPERTY(QColor fillTextColor READ fillTextColor WRITE setFillTextColor)

 public:
  explicit ProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {
    setRange(0, kSteps);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &ProgressBar::showNow);
  }

  double Value() const { return value_; }
  void SetValue(double value) {
    value_ = value;
    showWithinAFrame();
  }

  const QString& Text() const { return text_; }
  void SetText(const QString& text) {
    text_ = text;
    showWithinAFrame();
  }

  // Shown as it stands: a "%" in a file name is not a placeholder.
  QString text() const override { return text_; }

  QColor fillTextColor() const { return fillTextColor_; }
  void setFillTextColor(const QColor& colour) {
    fillTextColor_ = colour;
    update();
  }

  // Where the fill lies, in the bar's coordinates.
  QRect fillRect() const {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const double share = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0.0;
    QRect fill = contents;
    fill.setWidth(static_cast<int>(std::lround(contents.width() * share)));
    return fill;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!isTextVisible()) {
      QProgressBar::paintEvent(event);
      return;
    }
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.textVisible = false;
    painter.drawControl(QStyle::CE_ProgressBar, option);
    option.textVisible = true;
    // The text is drawn twice, each time kept to its side of the fill's
    // edge. A style may set a clip of its own, so each is drawn on a layer.
    const auto label = [&](const QStyleOptionProgressBar& colours) {
      QPixmap layer(size() * devicePixelRatioF());
      layer.setDevicePixelRatio(devicePixelRatioF());
      layer.fill(Qt::transparent);
      QPainter onLayer(&layer);
      onLayer.setFont(font());
      style()->drawControl(QStyle::CE_ProgressBarLabel, &colours, &onLayer, this);
      return layer;
    };
    const QRect fill = fillRect();
    painter.setClipRegion(QRegion(rect()).subtracted(fill));
    painter.drawPixmap(0, 0, label(option));
    // Unset, black or white, whichever reads better on the palette's fill.
    const QColor overFill =
        fillTextColor_.isValid() ? fillTextColor_ : ReadableOn(palette().color(QPalette::Highlight));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::HighlightedText})
      option.palette.setColor(role, overFill);
    painter.setClipRect(fill);
    painter.drawPixmap(0, 0, label(option));
  }

 private:
  static constexpr int kSteps = 10000;
  static constexpr int kFrameMs = 16;

  void showWithinAFrame() {
    if (pending_.isActive()) return;  // the timer shows the latest
    if (!lastShown_.isValid() || lastShown_.elapsed() >= kFrameMs) {
      showNow();
    } else {
      pending_.start(static_cast<int>(kFrameMs - lastShown_.elapsed()));
    }
  }

  // Drawn once, at the next event processing: setValue alone would draw at
  // once, and the text (which setValue does not look at) once more.
  void showNow() {
    lastShown_.start();
    setUpdatesEnabled(false);
    setValue(static_cast<int>(std::lround(qBound(0.0, value_, 100.0) * (kSteps / 100.0))));
    // A screen reader reads the value as the bar's share done, and the
    // text (the file being converted) as its description.
    if (accessibleDescription() != text_) setAccessibleDescription(text_);
    setUpdatesEnabled(true);
    update();
  }

  double value_ = 0;
  QString text_;
  QColor fillTextColor_;
  QElapsedTimer lastShown_;
  QTimer pending_;
};

}  // namespace shell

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
#include <QTimer>

namespace shell {

class ProgressBar final : public QProgressBar {
  Q_OBJECT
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
    setValue(static_cast<int>(qBound(0.0, value_, 100.0) * (kSteps / 100) + 0.5));
    setUpdatesEnabled(true);
    update();
  }

  double value_ = 0;
  QString text_;
  QElapsedTimer lastShown_;
  QTimer pending_;
};

}  // namespace shell

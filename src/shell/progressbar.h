#pragma once
// A progress bar on a 0 to 100 scale that takes real-number values and shows
// a text of its own.

#include <QProgressBar>

namespace shell {

class ProgressBar final : public QProgressBar {
  Q_OBJECT
 public:
  explicit ProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {
    setRange(0, kSteps);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
  }

  double Value() const { return value_; }
  void SetValue(double value) {
    value_ = value;
    setValue(static_cast<int>(qBound(0.0, value, 100.0) * (kSteps / 100) + 0.5));
  }

  const QString& Text() const { return text_; }
  void SetText(const QString& text) {
    text_ = text;
    update();
  }

  // Shown as it stands: a "%" in a file name is not a placeholder.
  QString text() const override { return text_; }

 private:
  static constexpr int kSteps = 10000;
  double value_ = 0;
  QString text_;
};

}  // namespace shell

#include "shell/progressbar.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace {

// The bar draws at most once per frame, but what it shows catches up with
// the last value and text set, however fast they came, and Value() and
// Text() give them at once.
TEST(ProgressBar, ShowsTheLastValueSetHoweverFastTheyCome) {
  shell::ProgressBar bar;
  bar.show();
  for (int i = 1; i <= 500; ++i) {
    bar.SetValue(i / 5.0);
    bar.SetText(QStringLiteral("Processing: %1.bmp").arg(i));
    EXPECT_EQ(bar.Value(), i / 5.0);
    EXPECT_EQ(bar.Text(), QStringLiteral("Processing: %1.bmp").arg(i));
  }
  bar.SetValue(100.0 / 3);
  const QDeadlineTimer deadline(10'000);
  while (bar.value() != 3333 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(bar.value(), 3333);  // the bar's own scale of 10,000 steps
  EXPECT_EQ(bar.text(), QStringLiteral("Processing: 500.bmp"));
}

}  // namespace

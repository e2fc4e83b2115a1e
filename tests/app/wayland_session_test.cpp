// The window as a Wayland compositor (weston) shows it, read back from
// weston's own pictures of its screen: the window's title bar without a
// maximize button, a message box's title whole between its buttons, and
// the pointer rules: the hand over a button, kept while its tooltip shows,
// and gone over the window's free area. Started by
// weston_session.sh, which gives each test its compositor.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <algorithm>
#include <optional>
#include <vector>

#include "core/pathtext.h"
#include "platform/dialogs.h"
#include "shell/form1.h"
#include "window_services.h"

namespace {

const QString kSuite = QStringLiteral(FH_TESTDATA_DIR "/bmpsuite/g");

// What weston shows now, taken by weston-screenshooter.
QImage screenshot() {
  const QDir shots(qEnvironmentVariable("FH_SCREENSHOTS"));
  for (const QString& old : shots.entryList({QStringLiteral("*.png")})) QFile::remove(shots.filePath(old));
  QProcess shooter;
  shooter.setWorkingDirectory(shots.path());
  shooter.start(QStringLiteral("weston-screenshooter"), {});
  EXPECT_TRUE(shooter.waitForFinished(10000) && shooter.exitCode() == 0) << shooter.readAllStandardError().data();
  const QStringList taken = shots.entryList({QStringLiteral("*.png")});
  EXPECT_EQ(taken.size(), 1);
  return taken.isEmpty() ? QImage() : QImage(shots.filePath(taken.first())).convertToFormat(QImage::Format_RGB32);
}

// The largest area of connected pixels for which `differs` holds: a window
// on the plain background, or what changed between two pictures.
QRect largestArea(const QImage& image, const std::function<bool(int x, int y)>& differs) {
  std::vector<char> seen(static_cast<size_t>(image.width()) * image.height(), 0);
  QRect best;
  qsizetype bestCount = 0;
  std::vector<QPoint> stack;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (seen[y * image.width() + x] || !differs(x, y)) continue;
      QRect area(x, y, 1, 1);
      qsizetype count = 0;
      stack.assign(1, QPoint(x, y));
      seen[y * image.width() + x] = 1;
      while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        ++count;
        area |= QRect(p, QSize(1, 1));
        for (const QPoint& n : {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)}) {
          if (!image.rect().contains(n) || seen[n.y() * image.width() + n.x()] || !differs(n.x(), n.y())) continue;
          seen[n.y() * image.width() + n.x()] = 1;
          stack.push_back(n);
        }
      }
      if (count > bestCount) {
        bestCount = count;
        best = area;
      }
    }
  return best;
}

// The window on weston's plain background (the colour of most corners: the
// pointer may stand on one).
QRect windowOn(const QImage& shot) {
  const QRgb corners[] = {shot.pixel(0, 0), shot.pixel(shot.width() - 1, 0), shot.pixel(0, shot.height() - 1),
                          shot.pixel(shot.width() - 1, shot.height() - 1)};
  const QRgb background = *std::max_element(std::begin(corners), std::end(corners), [&](QRgb a, QRgb b) {
    return std::count(std::begin(corners), std::end(corners), a) <
           std::count(std::begin(corners), std::end(corners), b);
  });
  return largestArea(shot, [&](int x, int y) { return shot.pixel(x, y) != background; });
}

// The columns of a title bar's strip that hold ink (pixels well apart from
// the strip's ground: an inactive title is a light grey), gathered into
// runs at most `gap` apart.
std::vector<std::pair<int, int>> inkRuns(const QImage& shot, const QRect& strip, int gap) {
  const QRgb ground = shot.pixel(strip.center().x(), strip.top() + 2);
  auto apart = [&](QRgb c) {
    return std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground)) +
               std::abs(qBlue(c) - qBlue(ground)) >=
           90;
  };
  std::vector<std::pair<int, int>> runs;
  for (int x = strip.left(); x <= strip.right(); ++x) {
    bool ink = false;
    for (int y = strip.top() + 3; y <= strip.bottom() - 3 && !ink; ++y) ink = apart(shot.pixel(x, y));
    if (!ink) continue;
    if (!runs.empty() && x - runs.back().second <= gap)
      runs.back().second = x;
    else
      runs.emplace_back(x, x);
  }
  return runs;
}

// How wide "Fernhollow" is drawn in a title bar: 14 pixels of the
// application font in Qt's, of the window's own in the window's.
int titleInkWidth(QFont font) {
  font.setPixelSize(14);
  font.setBold(false);
  return QFontMetrics(font).tightBoundingRect(shell::kProductName).width();
}

class WaylandTest : public ::testing::Test, protected WindowServices<platform::QtDialogs> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) << "not under Wayland";
    ASSERT_TRUE(QDir(kSuite).exists()) << kSuite.toStdString();
  }
  static void show(shell::Form1& form) {
    form.Form_Load();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(500);  // weston shows the first frame
  }
};

using WaylandWindow = WaylandTest;

TEST_F(WaylandWindow, OwnTitleBarWithoutMaximizeAndTheDoneBoxTitleWhole) {
  shell::Form1 form(services);
  ASSERT_NE(form.OwnTitleBar(), nullptr) << "Qt's title bar would offer maximize";
  show(form);
  ASSERT_TRUE(form.windowHandle()->flags() & Qt::FramelessWindowHint);
  // The design's client area lies below the bar, as it was.
  EXPECT_EQ(form.size(), QSize(8040 / 15, 6675 / 15 + shell::TitleBar::kHeight));
  EXPECT_EQ(form.ListView1()->pos(), QPoint(8, 8 + shell::TitleBar::kHeight));

  // One file to convert, set before the first picture so that the box is
  // what changes between the two.
  const QString source = work.filePath(QStringLiteral("a.bmp"));
  ASSERT_TRUE(QFile::copy(kSuite + QStringLiteral("/pal8.bmp"), source));
  form.ListView1()->appendRow(core::pathOfText(source));
  form.Text1()->setText(work.path());
  QTest::qWait(300);
  const QImage before = screenshot();
  const QRect window = windowOn(before);
  ASSERT_EQ(window.size(), form.size()) << "weston shows no frame of its own around the window";
  // The bar's right end holds two buttons (minimize, close), not three; the
  // title in its middle is whole.
  const QRect bar(window.topLeft(), QSize(window.width(), shell::TitleBar::kHeight));
  const auto buttons = inkRuns(before, bar.adjusted(bar.width() - 90, 0, 0, 0), 3);
  EXPECT_EQ(buttons.size(), 2u);
  const auto title = inkRuns(before, bar.adjusted(40, 0, -90, 0), 8);
  ASSERT_EQ(title.size(), 1u);
  EXPECT_GE(title.front().second - title.front().first + 1, titleInkWidth(form.font()) - 2);

  // A run's "Done." box, with its title bar as Qt draws it.
  std::optional<QImage> withBox;
  QString boxText;
  QTimer whileBoxShows;
  QObject::connect(&whileBoxShows, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) continue;
      whileBoxShows.stop();
      QTest::qWait(500);
      boxText = box->text();
      withBox = screenshot();
      box->accept();
    }
  });
  whileBoxShows.start(50);
  form.PushButton2_Click();
  ASSERT_TRUE(withBox.has_value());
  EXPECT_EQ(boxText, QStringLiteral("Done."));

  // The box is what changed most; its title bar is the top of it.
  const QRect box = largestArea(*withBox, [&](int x, int y) { return withBox->pixel(x, y) != before.pixel(x, y); });
  ASSERT_GT(box.width(), 100);
  const QRect boxBar(box.topLeft(), QSize(box.width(), 30));
  // Between the icon (left) and the three buttons (right) lies the title,
  // whole, and clear of both.
  const QRect titleRoom = boxBar.adjusted(35, 0, -80, 0);
  const auto boxTitle = inkRuns(*withBox, titleRoom, 8);
  ASSERT_EQ(boxTitle.size(), 1u);
  EXPECT_GE(boxTitle.front().second - boxTitle.front().first + 1, titleInkWidth(QGuiApplication::font()) - 2);
  EXPECT_GT(boxTitle.front().first, titleRoom.left());
  EXPECT_LT(boxTitle.front().second, titleRoom.right());
}

// The real pointer, through the X server that weston's window is on.
void xdotool(const QStringList& arguments) {
  EXPECT_EQ(QProcess::execute(QStringLiteral(FH_XDOTOOL), arguments), 0)
      << "xdotool " << arguments.join(' ').toStdString();
}

// How much of the cursor image stands in the picture with its hotspot at
// `at`, or within two pixels of it: the share of its opaque pixels found.
double cursorShownAt(const QImage& shot, const QCursor& cursor, QPoint at) {
  const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  double best = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const QPoint origin = at - cursor.hotSpot() + QPoint(dx, dy);
      int opaque = 0, found = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QRgb c = image.pixel(x, y);
          if (qAlpha(c) != 255) continue;
          ++opaque;
          const QPoint p = origin + QPoint(x, y);
          if (!shot.rect().contains(p)) continue;
          const QRgb s = shot.pixel(p);
          if (std::abs(qRed(s) - qRed(c)) + std::abs(qGreen(s) - qGreen(c)) + std::abs(qBlue(s) - qBlue(c)) <= 12)
            ++found;
        }
      if (opaque > 0) best = std::max(best, double(found) / opaque);
    }
  return best;
}

bool toolTipShown() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->windowType() == Qt::ToolTip && top->isVisible()) return true;
  return false;
}

using WaylandPointer = WaylandTest;

TEST_F(WaylandPointer, TheHandStaysWhileAButtonsTooltipShows) {
  shell::Form1 form(services);
  show(form);
  ASSERT_TRUE(form.HasCustomPointerImage());
  const QRect window = windowOn(screenshot());
  ASSERT_EQ(window.size(), form.size());

  for (QPushButton* button : {form.PushButton1(), form.PushButton2(), form.PushButton9()}) {
    SCOPED_TRACE(button->objectName().toStdString());
    // Out of weston's window and back in (an entry places its pointer
    // where the X pointer is), then a move over the button.
    const QPoint over = window.topLeft() + button->mapTo(&form, button->rect().center());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("1000")});
    QTest::qWait(100);
    xdotool({QStringLiteral("mousemove"), QString::number(over.x() - 2), QString::number(over.y())});
    QTest::qWait(100);
    xdotool({QStringLiteral("mousemove"), QString::number(over.x()), QString::number(over.y())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.MousePointer() == shell::Form1::kPointerCustom; }));
    const QCursor hand = form.cursor();
    ASSERT_EQ(hand.shape(), Qt::BitmapCursor);
    QTest::qWait(200);
    EXPECT_GE(cursorShownAt(screenshot(), hand, over), 0.9) << "no hand over the button";

    ASSERT_TRUE(QTest::qWaitFor(toolTipShown, 5000)) << "no tooltip";
    QTest::qWait(300);
    EXPECT_GE(cursorShownAt(screenshot(), hand, over), 0.9) << "the hand went when the tooltip showed";

    // On to the free area between the list and the buttons: the window's
    // own pointer again, not the hand.
    const QPoint free = window.topLeft() + QPoint(form.width() / 2, form.PushButton1()->y() - 3);
    xdotool({QStringLiteral("mousemove"), QString::number(free.x()), QString::number(free.y())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.MousePointer() == shell::Form1::kPointerDefault; }));
    QTest::qWait(200);
    EXPECT_LT(cursorShownAt(screenshot(), hand, free), 0.5) << "the hand stayed over the free area";
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

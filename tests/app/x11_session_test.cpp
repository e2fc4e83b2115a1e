// A user's session on a real X server: files added with the dialog, a folder
// tree, a drop from the file manager and the samples, then converted into
// one folder and beside their sources. Only the dialogs answer from a script.

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <QUrl>
#include <gtest/gtest.h>

#include "core/pathtext.h"
#include "fakes.h"
#include "shell/form1.h"
#include "window_services.h"
#include "platform/gdiplusservice.h"
#include "platform/inisettingsstore.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// Xlib's macros clash with names in gtest and Qt.
#undef None
#undef Bool
#undef Status
#undef Unsorted
#undef Always

namespace {

const QString kSuite = QStringLiteral(FH_TESTDATA_DIR "/bmpsuite/g");

class X11Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(kSuite).exists()) << "the BMP suite is missing: " << kSuite.toStdString();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "not on a real X server";
    sources = work.filePath(QStringLiteral("sources"));
    output = work.filePath(QStringLiteral("out"));
    QDir().mkpath(sources + QStringLiteral("/tree/deeper"));
    QDir().mkpath(sources + QStringLiteral("/dropped"));
    QDir().mkpath(output);
    copy(QStringLiteral("pal8.bmp"), QStringLiteral("pal8.bmp"));
    copy(QStringLiteral("rgb24.bmp"), QStringLiteral("rgb24.bmp"));
    copy(QStringLiteral("pal4rle.bmp"), QStringLiteral("tree/pal4rle.bmp"));
    copy(QStringLiteral("rgb16-565.bmp"), QStringLiteral("tree/deeper/rgb16-565.bmp"));
    copy(QStringLiteral("pal1.bmp"), QStringLiteral("dropped/pal1.bmp"));
    copy(QStringLiteral("rgb32bf.bmp"), QStringLiteral("single.bmp"));
  }

  void copy(const QString& suiteName, const QString& relative) {
    ASSERT_TRUE(QFile::copy(kSuite + QLatin1Char('/') + suiteName, sources + QLatin1Char('/') + relative));
  }

  void drop(shell::Form1& form, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QWidget* target = form.ListView1()->viewport();
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    const int before = form.ListView1()->rowCount();
    QApplication::sendEvent(target, &dropEvent);
    ASSERT_TRUE(dropEvent.isAccepted());
    // The drop is taken in as soon as the event loop runs again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ListView1()->rowCount() > before; }));
  }

  QTemporaryDir work;
  QString sources;
  QString output;
};

TEST_F(X11Session, AddEveryWayThenConvert) {
  WindowServices<fakes::ScriptedDialogs> window;
  fakes::ScriptedDialogs& dialogs = window.dialogs;
  shell::Form1 form(window.services);
  form.Form_Load();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  dialogs.fileChoices.push_back({sources + QStringLiteral("/pal8.bmp"), sources + QStringLiteral("/rgb24.bmp")});
  QTest::mouseClick(form.PushButton1(), Qt::LeftButton);
  dialogs.folderChoices.push_back(sources + QStringLiteral("/tree"));
  QTest::mouseClick(form.PushButton4(), Qt::LeftButton);
  drop(form, {sources + QStringLiteral("/dropped"), sources + QStringLiteral("/single.bmp")});
  dialogs.answers.push_back(platform::MessageAnswer::No);
  QTest::mouseClick(form.PushButton7(), Qt::LeftButton);

  QStringList rows;
  for (int i = 1; i <= form.ListView1()->rowCount(); ++i) rows << form.ListView1()->rowText(i);
  const QStringList expectedFirst = {
      sources + QStringLiteral("/pal8.bmp"),         sources + QStringLiteral("/rgb24.bmp"),
      sources + QStringLiteral("/tree/pal4rle.bmp"), sources + QStringLiteral("/tree/deeper/rgb16-565.bmp"),
      sources + QStringLiteral("/dropped/pal1.bmp"), sources + QStringLiteral("/single.bmp")};
  ASSERT_GT(rows.size(), expectedFirst.size()) << "no samples were loaded";
  EXPECT_EQ(rows.mid(0, expectedFirst.size()), expectedFirst);
  for (const QString& sample : rows.mid(expectedFirst.size()))
    EXPECT_TRUE(sample.startsWith(QStringLiteral(FH_PROGRAM_DIR "/Samples/"))) << sample.toStdString();

  // Convert into one folder, watching the progress text as the run goes.
  QSet<QString> progressTexts;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] { progressTexts << form.ProgressBar1()->Text(); });
  watcher.start(0);
  form.Text1()->setText(output);
  dialogs.boxes.clear();
  QTest::mouseClick(form.PushButton2(), Qt::LeftButton);
  watcher.stop();
  EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("Done.")});
  EXPECT_TRUE(progressTexts.contains(QStringLiteral("Processing: pal8.bmp")));
  EXPECT_EQ(form.ProgressBar1()->Text(), QStringLiteral("Progress Bar"));
  for (const QString& row : rows) {
    const QString tif = output + QLatin1Char('/') + QFileInfo(row).completeBaseName() + QStringLiteral(".tif");
    EXPECT_TRUE(QFileInfo(tif).size() > 0) << tif.toStdString();
  }

  // And beside each source (the samples stay out of this run: their folder
  // is the program's own).
  QTest::mouseClick(form.PushButton6(), Qt::LeftButton);
  ASSERT_EQ(form.ListView1()->rowCount(), 0);
  drop(form, expectedFirst);
  ASSERT_EQ(form.ListView1()->rowCount(), expectedFirst.size());
  QTest::mouseClick(form.Option2(), Qt::LeftButton);
  ASSERT_TRUE(form.Option2()->isChecked());
  dialogs.boxes.clear();
  QTest::mouseClick(form.PushButton2(), Qt::LeftButton);
  EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("Done.")});
  for (const QString& row : expectedFirst) {
    const QString tif =
        QFileInfo(row).path() + QLatin1Char('/') + QFileInfo(row).completeBaseName() + QStringLiteral(".tif");
    EXPECT_TRUE(QFileInfo(tif).size() > 0) << tif.toStdString();
  }
}

// The pointer image the X server shows now, as XFixes reports it.
struct ShownPointer {
  QImage image;  // premultiplied ARGB
  QPoint hotspot;
  bool operator==(const ShownPointer&) const = default;
};

ShownPointer shownPointer(Display* display) {
  ShownPointer shown;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (!cursor) return shown;
  shown.image = QImage(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < cursor->height; ++y)
    for (int x = 0; x < cursor->width; ++x)
      shown.image.setPixel(x, y, static_cast<QRgb>(cursor->pixels[y * cursor->width + x]));
  shown.hotspot = QPoint(cursor->xhot, cursor->yhot);
  XFree(cursor);
  return shown;
}

// The real mouse, through the X server's test extension.
void xdotool(const QStringList& arguments) {
  EXPECT_EQ(QProcess::execute(QStringLiteral(FH_XDOTOOL), arguments), 0)
      << "xdotool " << arguments.join(' ').toStdString();
}

// Moves the real pointer onto `target` (as a user's mouse would) and waits
// until the window has handled the move.
ShownPointer pointAt(Display* display, QWidget* target, QPoint local) {
  const QPoint global = target->mapToGlobal(local);
  const QPoint device = global * target->devicePixelRatioF();
  xdotool({QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y())});
  for (int wait = 0; wait < 100 && QCursor::pos() != global; ++wait) QTest::qWait(20);
  EXPECT_EQ(QCursor::pos(), global);
  QTest::qWait(50);
  return shownPointer(display);
}

// The window shown on the X server, with the real mouse and what the server
// shows of the pointer.
class X11Window : public ::testing::Test, protected WindowServices<fakes::ScriptedDialogs> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "not on a real X server";
    window = std::make_unique<shell::Form1>(services);
    window->Form_Load();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(display);
    int event = 0, error = 0;
    ASSERT_TRUE(XFixesQueryExtension(display.get(), &event, &error));
  }

  std::unique_ptr<shell::Form1> window;
  std::unique_ptr<Display, int (*)(Display*)> display{XOpenDisplay(nullptr), &XCloseDisplay};
};

TEST_F(X11Window, TheHandShowsOverTheSixButtonsOnly) {
  shell::Form1& form = *window;
  ASSERT_TRUE(form.HasCustomPointerImage());

  const ShownPointer freeArea = pointAt(display.get(), &form, QPoint(form.width() / 2, form.PushButton1()->y() - 3));
  ASSERT_FALSE(freeArea.image.isNull());
  EXPECT_EQ(form.MousePointer(), shell::Form1::kPointerDefault);
  for (QPushButton* button : {form.PushButton1(), form.PushButton2(), form.PushButton4(), form.PushButton6(),
                              form.PushButton7(), form.PushButton9()}) {
    const ShownPointer over = pointAt(display.get(), button, button->rect().center());
    EXPECT_NE(over, freeArea) << button->objectName().toStdString();
    EXPECT_EQ(form.MousePointer(), shell::Form1::kPointerCustom) << button->objectName().toStdString();
    if (button == form.PushButton1()) {
      // The hand the server shows is the program's own, hotspot on the fingertip.
      const QCursor shownHand = form.cursor();
      ASSERT_EQ(shownHand.shape(), Qt::BitmapCursor);
      const QImage drawn = shownHand.pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      EXPECT_EQ(over.image.size(), drawn.size());
      // Drawn for the screen's scale, not enlarged from a smaller image.
      EXPECT_EQ(over.image.width(), qRound(32 * form.devicePixelRatioF()));
      // (The X11 platform takes the hotspot in the image's own pixels.)
      EXPECT_EQ(over.hotspot, shownHand.hotSpot());
    }
    // Back on the free area, on a frame and over the list: the default pointer.
    EXPECT_EQ(pointAt(display.get(), &form, QPoint(form.width() / 2, form.PushButton1()->y() - 3)), freeArea);
    const ShownPointer overFrame = pointAt(display.get(), form.Frame2(), QPoint(8, form.Frame2()->height() - 8));
    EXPECT_EQ(overFrame, freeArea) << "after " << button->objectName().toStdString();
  }

  // The hourglass stays while the window is busy.
  form.SetMousePointer(shell::Form1::kPointerHourglass);
  const ShownPointer busy = pointAt(display.get(), form.PushButton4(), form.PushButton4()->rect().center());
  EXPECT_NE(busy, freeArea);
  EXPECT_EQ(form.MousePointer(), shell::Form1::kPointerHourglass);
  const ShownPointer busyOverFrame = pointAt(display.get(), form.Frame2(), QPoint(8, form.Frame2()->height() - 8));
  EXPECT_NE(busyOverFrame, freeArea);
  EXPECT_EQ(busyOverFrame.image.size(), busy.image.size());
  EXPECT_EQ(busyOverFrame.hotspot, busy.hotspot);
  form.SetMousePointer(shell::Form1::kPointerDefault);

  // Pressing a row shows the drag pointer, also drawn for the screen's scale.
  form.ListView1()->appendRow(core::pathOfText(QStringLiteral("/pictures/one.bmp")));
  form.ListView1()->appendRow(core::pathOfText(QStringLiteral("/pictures/two.bmp")));
  const QRect row = form.ListView1()->visualItemRect(form.ListView1()->topLevelItem(0));
  pointAt(display.get(), form.ListView1()->viewport(), row.center());
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ListPointer() == shell::Form1::kPointerCustom; }));
  QTest::qWait(50);
  const ShownPointer dragging = shownPointer(display.get());
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  EXPECT_NE(dragging, freeArea);
  EXPECT_EQ(dragging.image.width(), qRound(32 * form.devicePixelRatioF()));
}

TEST_F(X11Window, TheColumnDividerGoesPastTheRightEdgeAndTheListScrollsSideways) {
  shell::Form1& form = *window;
  const QString longPath = QStringLiteral("/home/ann/pictures/") + QString(30, QLatin1Char('x')) +
                           QStringLiteral("/a folder with a long name/and another one below it/the end.bmp");
  filelist::FileListView* list = form.ListView1();
  list->appendRow(core::pathOfText(longPath));
  QHeaderView* header = list->header();
  const int before = header->sectionSize(0);
  ASSERT_LT(before, list->viewport()->width());

  // The divider, dragged by the real mouse to well past the list's right edge.
  const QPoint divider(header->sectionViewportPosition(0) + before - 1, header->height() / 2);
  pointAt(display.get(), header, divider);
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  const QPoint beyond =
      header->mapToGlobal(QPoint(list->width() + 200, header->height() / 2)) * form.devicePixelRatioF();
  for (int step = 1; step <= 4; ++step) {
    const QPoint to = header->mapToGlobal(divider) * form.devicePixelRatioF() +
                      (beyond - header->mapToGlobal(divider) * form.devicePixelRatioF()) * step / 4;
    xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
    QTest::qWait(30);
  }
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(0) > list->viewport()->width(); }));
  EXPECT_GE(header->sectionSize(0), before + 200);

  // The list now scrolls sideways far enough to show the end of the path.
  QScrollBar* sideways = list->horizontalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->maximum() > 0; }));
  EXPECT_TRUE(sideways->isVisible());
  sideways->setValue(sideways->maximum());
  QCoreApplication::processEvents();
  const int textEnd = list->fontMetrics().horizontalAdvance(longPath) + 16;  // with the item's margins
  EXPECT_LE(header->sectionViewportPosition(0) + std::min(textEnd, header->sectionSize(0)), list->viewport()->width());
}

// The keyboard alone, as the X server delivers it.
void keys(const QString& combination) {
  xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combination});
}

QString focusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

// Tab until `name` has the focus, one control at a time.
void tabTo(const QString& name) {
  for (int i = 0; i < 12 && focusName() != name; ++i) {
    const QString before = focusName();
    keys(QStringLiteral("Tab"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusName() != before; }, 2000));
  }
  ASSERT_EQ(focusName().toStdString(), name.toStdString());
}

class X11Keyboard : public X11Window {
 protected:
  void SetUp() override {
    X11Window::SetUp();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  QStringList rows() const {
    QStringList result;
    for (int i = 1; i <= window->ListView1()->rowCount(); ++i) result << window->ListView1()->rowText(i);
    return result;
  }
};

TEST_F(X11Keyboard, EveryShortcutWorksFromEveryTabStop) {
  shell::Form1& form = *window;
  filelist::FileListView* list = form.ListView1();
  const int designWidth = list->columnWidth(0);
  const QString longPath = QStringLiteral("/home/ann/") + QString(60, QLatin1Char('p')) + QStringLiteral("/end.bmp");
  struct Shortcut {
    QString keys;  // as xdotool names them
    std::function<void()> arrange;
    std::function<bool()> done;
  };
  const std::vector<Shortcut> shortcuts = {
      {"ctrl+o", [&] { dialogs.fileChoices.push_back({}); }, [&] { return dialogs.fileChoices.empty(); }},
      {"ctrl+shift+o", [&] { dialogs.folderChoices.push_back({}); }, [&] { return dialogs.folderChoices.empty(); }},
      {"ctrl+shift+Delete", [&] { list->appendRow(core::pathOfText(QStringLiteral("/a.bmp"))); },
       [&] { return list->rowCount() == 0; }},
      {"ctrl+e", [&] { dialogs.answers.push_back(platform::MessageAnswer::No); },
       [&] { return dialogs.answers.empty(); }},
      {"ctrl+l", [] {}, [] { return focusName() == QStringLiteral("Text1"); }},
      {"ctrl+b", [&] { dialogs.folderChoices.push_back({}); }, [&] { return dialogs.folderChoices.empty(); }},
      {"ctrl+Return", [&] { dialogs.boxes.clear(); },
       [&] { return dialogs.texts() == QStringList{QStringLiteral("No files added.")}; }},
      {"ctrl+KP_Enter", [&] { dialogs.boxes.clear(); },
       [&] { return dialogs.texts() == QStringList{QStringLiteral("No files added.")}; }},
      {"ctrl+plus",
       [&] {
         list->appendRow(core::pathOfText(longPath));
         list->setColumnWidth(0, designWidth);
       },
       [&] { return focusName() == QStringLiteral("ListView1") && list->columnWidth(0) > designWidth; }},
      {"ctrl+equal",
       [&] {
         list->appendRow(core::pathOfText(longPath));
         list->setColumnWidth(0, designWidth);
       },
       [&] { return focusName() == QStringLiteral("ListView1") && list->columnWidth(0) > designWidth; }},
  };
  const QStringList stops = {"ListView1", "PushButton1", "PushButton4", "PushButton6", "PushButton7",
                             "Option1",   "Text1",       "PushButton9", "PushButton2"};
  for (const QString& stop : stops) {
    for (const Shortcut& shortcut : shortcuts) {
      SCOPED_TRACE((shortcut.keys + QStringLiteral(" from ") + stop).toStdString());
      list->clearRows();
      tabTo(stop);
      shortcut.arrange();
      keys(shortcut.keys);
      EXPECT_TRUE(QTest::qWaitFor([&] { return shortcut.done(); }, 3000));
    }
  }
  // With the other option selected (by the arrow keys) it is the tab stop
  // of the two; the folder box and its button are off, so only their keys
  // do nothing from there.
  tabTo(QStringLiteral("Option1"));
  keys(QStringLiteral("Down"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Option2()->isChecked(); }));
  for (const Shortcut& shortcut : shortcuts) {
    if (shortcut.keys == QLatin1String("ctrl+l") || shortcut.keys == QLatin1String("ctrl+b")) continue;
    SCOPED_TRACE((shortcut.keys + QStringLiteral(" from Option2")).toStdString());
    list->clearRows();
    tabTo(QStringLiteral("Option2"));
    shortcut.arrange();
    keys(shortcut.keys);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shortcut.done(); }, 3000));
  }
  tabTo(QStringLiteral("Option2"));
  keys(QStringLiteral("Up"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Option1()->isChecked(); }));

  // The box still takes End as the end of its text.
  tabTo(QStringLiteral("Text1"));
  form.Text1()->setCursorPosition(0);
  keys(QStringLiteral("End"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.Text1()->cursorPosition() == form.Text1()->text().size(); }));
  EXPECT_TRUE(dialogs.fileChoices.empty() && dialogs.folderChoices.empty() && dialogs.answers.empty());
}

TEST_F(X11Keyboard, DeleteRemovesTheCurrentRowWhenNoneIsSelected) {
  shell::Form1& form = *window;
  for (const char* path : {"/p/one.bmp", "/p/two.bmp", "/p/three.bmp"})
    form.ListView1()->appendRow(core::pathOfText(QString::fromUtf8(path)));
  // Shift+Tab back into the list from the first button: row 1 is current,
  // framed, but not selected.
  tabTo(QStringLiteral("PushButton1"));
  keys(QStringLiteral("shift+Tab"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return focusName() == QStringLiteral("ListView1"); }));
  ASSERT_EQ(form.ListView1()->currentPosition(), 1);
  ASSERT_EQ(form.ListView1()->selectedPosition(), 0);
  keys(QStringLiteral("Delete"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == (QStringList{"/p/two.bmp", "/p/three.bmp"}); }));
  // The next row takes its place as current, and goes the same way.
  keys(QStringLiteral("Delete"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == QStringList{"/p/three.bmp"}; }));
  // Up, Down and Space stay as they are: Down selects the row it moves to.
  form.ListView1()->appendRow(core::pathOfText(QStringLiteral("/p/four.bmp")));
  keys(QStringLiteral("Down"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ListView1()->selectedPosition() == 2; }));
  keys(QStringLiteral("Delete"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == QStringList{"/p/three.bmp"}; }));
}

TEST_F(X11Keyboard, ALongPathIsReadByWideningAndScrolling) {
  shell::Form1& form = *window;
  filelist::FileListView* list = form.ListView1();
  const QString longPath = QStringLiteral("/home/ann/pictures/") + QString(40, QLatin1Char('x')) +
                           QStringLiteral("/a folder with a long name/and another one below it/the end.bmp");
  list->appendRow(core::pathOfText(QStringLiteral("/short.bmp")));
  list->appendRow(core::pathOfText(longPath));
  const int designWidth = list->columnWidth(0);
  ASSERT_EQ(designWidth, 7000 / 15);
  QScrollBar* sideways = list->horizontalScrollBar();
  ASSERT_EQ(sideways->maximum(), 0) << "the design width already scrolls";

  tabTo(QStringLiteral("PushButton2"));
  keys(QStringLiteral("ctrl+plus"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return focusName() == QStringLiteral("ListView1"); }));
  const int textEnd = list->fontMetrics().horizontalAdvance(longPath);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->columnWidth(0) > textEnd; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->maximum() > 0; }));
  // Each row's accessible name is its whole path, whatever the column shows.
  EXPECT_EQ(list->model()->index(1, 0).data(Qt::AccessibleTextRole).toString().isEmpty()
                ? list->model()->index(1, 0).data().toString()
                : list->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(),
            longPath);

  keys(QStringLiteral("End"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->value() == sideways->maximum(); }));
  // The file name at the end of the path is inside the list's view.
  EXPECT_LE(list->header()->sectionViewportPosition(0) + textEnd, list->viewport()->width());
  keys(QStringLiteral("Left"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->value() < sideways->maximum(); }));
  keys(QStringLiteral("Home"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->value() == 0; }));
  keys(QStringLiteral("Right"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->value() > 0; }));
  // Down still moves between rows, and Ctrl+Home still goes to the first.
  keys(QStringLiteral("Down"));
  keys(QStringLiteral("ctrl+Home"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->currentPosition() == 1; }));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

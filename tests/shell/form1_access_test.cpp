// The window for users of the pointer, the keyboard, screen readers, other
// themes and fonts: driven offscreen through the real event paths.

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QStyle>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/pathtext.h"
#include "convert_testing.h"
#include "form1_fixture.h"
#include "shell/captionfit.h"
#include "shell/theme.h"

using shell::Form1;

namespace {

class AccessTest : public Form1Fixture {
 protected:
  Form1& shownForm() {
    for (const char* name : {"HAND-M.CUR", "drag.ico"})
      QFile::copy(QStringLiteral(FH_PROGRAM_DIR "/") + QLatin1String(name), programDir.filePath(QLatin1String(name)));
    Form1& w = makeForm();
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    return w;
  }

  // Moves the pointer to `local` in `target` (its middle by default) through
  // the window system, so the move travels as a real one does: to the
  // control under the pointer first, then to its parents while unused.
  static void moveTo(QWidget* target, std::optional<QPoint> local = std::nullopt) {
    QWidget* window = target->window();
    const QPoint at = target->mapTo(window, local.value_or(target->rect().center()));
    ASSERT_EQ(window->childAt(at) ? window->childAt(at) : window, target) << target->objectName().toStdString();
    QTest::mouseMove(window->windowHandle(), at);
  }
};

TEST_F(AccessTest, HandOverTheSixButtonsDefaultElsewhereHourglassKept) {
  Form1& w = shownForm();
  ASSERT_TRUE(w.HasCustomPointerImage());
  const QList<QPushButton*> buttons = {w.PushButton1(), w.PushButton2(), w.PushButton4(),
                                       w.PushButton6(), w.PushButton7(), w.PushButton9()};
  // Free area: between the list and the first row of buttons; the frames
  // at a point of their own, beside the controls they hold.
  const std::vector<std::pair<QWidget*, std::optional<QPoint>>> elsewhere = {
      {&w, QPoint(w.width() / 2, w.PushButton1()->geometry().top() - 2)},
      {w.Frame2(), QPoint(8, w.Frame2()->height() - 8)},
      {w.Frame3(), QPoint(4, w.Frame3()->height() - 4)},
      {w.Option1(), std::nullopt},
      {w.ListView1()->viewport(), std::nullopt},
      {w.ProgressBar1(), std::nullopt}};
  for (QPushButton* button : buttons) {
    for (const auto& [place, at] : elsewhere) {
      moveTo(button);
      EXPECT_EQ(w.MousePointer(), Form1::kPointerCustom) << button->objectName().toStdString();
      EXPECT_EQ(button->cursor().shape(), Qt::BitmapCursor) << button->objectName().toStdString();
      moveTo(place, at);
      EXPECT_EQ(w.MousePointer(), Form1::kPointerDefault) << place->objectName().toStdString();
      EXPECT_NE(w.cursor().shape(), Qt::BitmapCursor) << place->objectName().toStdString();
    }
  }

  w.SetMousePointer(Form1::kPointerHourglass);
  for (QPushButton* button : buttons) {
    moveTo(button);
    for (const auto& [place, at] : elsewhere) moveTo(place, at);
  }
  EXPECT_EQ(w.MousePointer(), Form1::kPointerHourglass);
  EXPECT_EQ(w.PushButton4()->cursor().shape(), Qt::WaitCursor);
}

// Keys go where a user's keys go: to the widget that has the focus.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
}

QString focusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

void tabTo(const QString& name) {
  for (int i = 0; i < 12 && focusName() != name; ++i) press(Qt::Key_Tab);
  ASSERT_EQ(focusName(), name);
}

TEST_F(AccessTest, TheWholeJobByKeyboard) {
  QTemporaryDir in;
  QTemporaryDir out;
  const QString a = convert_testing::copySuiteFile(QStringLiteral("pal8.bmp"), in.path(), QStringLiteral("a.bmp"));
  const QString b = convert_testing::copySuiteFile(QStringLiteral("rgb24.bmp"), in.path(), QStringLiteral("b.bmp"));
  ASSERT_TRUE(QDir(in.path()).mkpath(QStringLiteral("tree")));
  const QString c = convert_testing::copySuiteFile(QStringLiteral("pal4rle.bmp"), in.filePath(QStringLiteral("tree")),
                                                   QStringLiteral("c.bmp"));
  Form1& w = shownForm();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

  // Tab walks the window from top to bottom and round again.
  w.ListView1()->setFocus();
  QStringList visited;
  for (int i = 0; i < 9; ++i) {
    press(Qt::Key_Tab);
    visited << focusName();
  }
  EXPECT_EQ(visited, (QStringList{"PushButton1", "PushButton4", "PushButton6", "PushButton7", "Option1", "Text1",
                                  "PushButton9", "PushButton2", "ListView1"}));

  // A button's shortcut presses it as a click would, shown pressed for a
  // moment first.
  dialogs.fileChoices.push_back({a, b});
  press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == (QStringList{a, b}); }));
  dialogs.folderChoices.push_back(in.filePath(QStringLiteral("tree")));
  press(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == (QStringList{a, b, c}); }));

  // Remove the second row: choose it with the arrows, then Delete.
  tabTo(QStringLiteral("ListView1"));
  press(Qt::Key_Home);
  press(Qt::Key_Down);
  press(Qt::Key_Delete);
  EXPECT_EQ(rows(), (QStringList{a, c}));

  // The folder box by its shortcut; the folder button by Tab and Enter.
  press(Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(focusName(), QStringLiteral("Text1"));
  press(Qt::Key_Tab);
  dialogs.folderChoices.push_back(out.path());
  press(Qt::Key_Return);
  EXPECT_EQ(w.Text1()->text(), out.path() + QLatin1Char('/'));

  dialogs.boxes.clear();
  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.texts() == QStringList{QStringLiteral("Done.")}; }));
  for (const char* name : {"a.tif", "c.tif"})
    EXPECT_TRUE(QFileInfo(out.filePath(QLatin1String(name))).size() > 0) << name;

  // The other output option by the arrow keys, then Clear List by Space.
  tabTo(QStringLiteral("Option1"));
  press(Qt::Key_Down);
  EXPECT_TRUE(w.Option2()->isChecked());
  EXPECT_FALSE(w.Frame3()->isEnabled());
  tabTo(QStringLiteral("PushButton6"));
  press(Qt::Key_Space);
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_TRUE(dialogs.fileChoices.empty() && dialogs.folderChoices.empty());
}

TEST_F(AccessTest, ShortcutsAreNamedInTooltipsAndLeaveCaptionsAlone) {
  Form1& w = makeForm();
  const std::vector<std::tuple<QWidget*, QString, QString>> expected = {
      {w.PushButton1(), "Add BMP File(s)", "Ctrl+O"},
      {w.PushButton4(), "Add All BMP File(s) In Folder", "Ctrl+Shift+O"},
      {w.PushButton6(), "Clear List", "Ctrl+Shift+Del"},
      {w.PushButton7(), "Load Sample/Example Files", "Ctrl+E"},
      {w.PushButton9(), "...", "Ctrl+B"},
      {w.PushButton2(), "Start Converting", "Ctrl+Return"},
      {w.Text1(), "", "Ctrl+L"}};
  for (const auto& [control, caption, keys] : expected) {
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      EXPECT_EQ(button->text(), caption);
      // The button's own shortcut, which its accessible interface reports.
      EXPECT_EQ(button->shortcut().toString(), keys);
    }
    EXPECT_TRUE(control->toolTip().endsWith(QStringLiteral("(%1)").arg(keys)))
        << control->objectName().toStdString() << ": " << control->toolTip().toStdString();
  }
  // The list keeps its tooltip about the divider and adds its keys.
  EXPECT_TRUE(w.ListView1()->toolTip().startsWith(
      QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
                     "window to reveal full names.")));
  for (const char* key : {"Delete", "Ctrl++", "Home"}) EXPECT_TRUE(w.ListView1()->toolTip().contains(key)) << key;
}

TEST_F(AccessTest, ScreenReadersReadNamesRolesAndValues) {
  Form1& w = shownForm();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Fernhollow"));

  struct Expected {
    QWidget* control;
    QAccessible::Role role;
    QString name;
    QString descriptionHas;
  };
  const std::vector<Expected> controls = {
      {w.ListView1(), QAccessible::Tree, "Files to convert", "Ctrl++"},
      {w.PushButton1(), QAccessible::Button, "Add BMP File(s)", "Ctrl+O"},
      {w.PushButton4(), QAccessible::Button, "Add All BMP File(s) In Folder", "Ctrl+Shift+O"},
      {w.PushButton6(), QAccessible::Button, "Clear List", "Ctrl+Shift+Del"},
      {w.PushButton7(), QAccessible::Button, "Load Sample/Example Files", "Ctrl+E"},
      {w.Frame2(), QAccessible::Grouping, "Save Option", ""},
      {w.Option1(), QAccessible::RadioButton, "Save results to this folder:", ""},
      {w.Frame3(), QAccessible::Grouping, "Output folder choice", ""},
      {w.Text1(), QAccessible::EditableText, "Output folder", "Ctrl+L"},
      {w.PushButton9(), QAccessible::Button, QStringLiteral("Choose output folder\u2026"), "Ctrl+B"},
      {w.Option2(), QAccessible::RadioButton, "Save results in folder of original file", ""},
      {w.PushButton2(), QAccessible::Button, "Start Converting", "Ctrl+Return"},
      {w.ProgressBar1(), QAccessible::ProgressBar, "Conversion progress", "Progress Bar"}};
  for (const Expected& e : controls) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(e.control);
    ASSERT_NE(control, nullptr);
    const std::string name = e.control->objectName().toStdString();
    EXPECT_EQ(control->role(), e.role) << name;
    EXPECT_EQ(control->text(QAccessible::Name), e.name) << name;
    EXPECT_TRUE(control->text(QAccessible::Description).contains(e.descriptionHas))
        << name << ": " << control->text(QAccessible::Description).toStdString();
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(w.Text1())->text(QAccessible::Value), w.Text1()->text());

  // A button's shortcut is its key binding, not only words in its description.
  for (QPushButton* button :
       {w.PushButton1(), w.PushButton4(), w.PushButton6(), w.PushButton7(), w.PushButton9(), w.PushButton2()}) {
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(button)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
              QStringList{button->shortcut().toString()})
        << button->objectName().toStdString();
  }

  // Every control the window shows has a name a screen reader can say, and
  // no two say the same; the picture holder below the window is hidden.
  QStringList names;
  std::function<void(QAccessibleInterface*)> everyNamed = [&](QAccessibleInterface* node) {
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (!child || child->state().invisible || child->role() == QAccessible::ScrollBar) continue;
      if (child->object() && child->object()->isWidgetType()) {
        EXPECT_FALSE(child->text(QAccessible::Name).isEmpty()) << child->object()->objectName().toStdString();
        names << child->text(QAccessible::Name);
      }
      if (child->object() && child->object()->isWidgetType() && child->role() != QAccessible::Tree) everyNamed(child);
    }
  };
  everyNamed(window);
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(", ").toStdString();
  EXPECT_FALSE(names.contains(QStringLiteral("Picture being converted")));

  // The progress: its share done as the value, the file as the text.
  w.ProgressBar1()->SetValue(40);
  w.ProgressBar1()->SetText(QStringLiteral("Processing: a.bmp"));
  QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(w.ProgressBar1());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return progress->text(QAccessible::Description) == QStringLiteral("Processing: a.bmp"); }));
  QAccessibleValueInterface* value = progress->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_DOUBLE_EQ(value->currentValue().toDouble() / value->maximumValue().toDouble(), 0.4);
  EXPECT_EQ(value->minimumValue().toDouble(), 0.0);
}

// Where the window draws its own title bar (under Wayland), the design lies
// below it unchanged; its two buttons minimize and close the window.
TEST_F(AccessTest, OwnTitleBarMinimizesClosesAndKeepsTheDesignBelowIt) {
  ownTitleBar = true;
  Form1& w = shownForm();
  shell::TitleBar* bar = w.OwnTitleBar();
  ASSERT_NE(bar, nullptr);
  const int height = shell::TitleBar::kHeight;
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.size(), QSize(8040 / 15, 6675 / 15 + height));
  EXPECT_EQ(bar->geometry(), QRect(0, 0, w.width(), height));
  EXPECT_EQ(w.ListView1()->geometry(), QRect(8, 8 + height, 7800 / 15, 2535 / 15));
  EXPECT_EQ(w.PushButton2()->geometry().topLeft(), QPoint(8, 5640 / 15 + height));

  using Button = shell::TitleBar::Button;
  ASSERT_EQ(bar->buttonAt(bar->rect().center()), Button::kNone);
  // A press on one button let go over the other does nothing.
  QTest::mousePress(bar, Qt::LeftButton, {}, bar->buttonRect(Button::kMinimize).center());
  QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->buttonRect(Button::kClose).center());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_EQ(endCalls, 0);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(Button::kMinimize).center());
  EXPECT_TRUE(w.isMinimized());
  w.showNormal();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(Button::kClose).center());
  EXPECT_EQ(endCalls, 1);
}

// A grab of the window over `control` (and `margin` pixels around it).
QImage grabOver(Form1& w, QWidget* control, int margin = 0) {
  const QRect area(control->mapTo(&w, QPoint(-margin, -margin)), control->size() + QSize(2 * margin, 2 * margin));
  return w.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// The contrast of a caption: the pixels where the caption's grab differs
// from the grab without it are its glyphs; the fully covered ones have the
// text colour, and the grab without the caption has what lies behind them.
struct CaptionContrast {
  double best = 0;  // glyph core against its background
  int glyphPixels = 0;
};
CaptionContrast captionContrast(const QImage& with, const QImage& without, const QRect& within) {
  CaptionContrast result;
  for (int y = within.top(); y <= within.bottom(); ++y)
    for (int x = within.left(); x <= within.right(); ++x) {
      const QRgb a = with.pixel(x, y);
      const QRgb b = without.pixel(x, y);
      if (a == b) continue;
      ++result.glyphPixels;
      result.best = std::max(result.best, shell::ContrastRatio(QColor(a), QColor(b)));
    }
  return result;
}

QPalette darkPalette() {
  QPalette dark(QColor(53, 53, 53), QColor(45, 45, 45));  // button face, window
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Highlight, QColor(61, 122, 214));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::ToolTipBase, QColor(30, 30, 30));
  dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
  return dark;
}

class PaletteTest : public AccessTest {
 protected:
  void SetUp() override { saved = QApplication::palette(); }
  void TearDown() override {
    form.reset();
    QApplication::setPalette(saved);
  }
  void withSkin() {
    writeProgramFile(QStringLiteral("x/o.cjs"), [] {
      QFile skin(QStringLiteral(FH_PROGRAM_DIR "/x/o.cjs"));
      EXPECT_TRUE(skin.open(QIODevice::ReadOnly));
      return skin.readAll();
    }());
  }
  QPalette saved;
};

TEST_F(PaletteTest, EveryEnabledCaptionReadableUnderLightDarkAndHighContrast) {
  using shell::HighContrast;
  struct Case {
    const char* name;
    QPalette palette;
    bool skin;
    HighContrast highContrast;
  };
  const std::vector<Case> cases = {
      {"light, skin", QApplication::style()->standardPalette(), true, HighContrast::kOff},
      {"dark, skin", darkPalette(), true, HighContrast::kOff},
      {"light, no skin", QApplication::style()->standardPalette(), false, HighContrast::kOff},
      {"dark, no skin", darkPalette(), false, HighContrast::kOff},
      {"high contrast, light on dark", shell::HighContrastPalette(), true, HighContrast::kLightOnDark},
      {"high contrast, dark on light", shell::HighContrastPalette(HighContrast::kDarkOnLight), true,
       HighContrast::kDarkOnLight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::setPalette(c.palette);
    if (c.skin)
      withSkin();
    else
      QFile::remove(programDir.filePath(QStringLiteral("x/o.cjs")));
    highContrast = c.highContrast;
    Form1& w = shownForm();
    ASSERT_EQ(w.SkinFramework1().loaded(), c.skin && c.highContrast == HighContrast::kOff);
    w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/home/ann/pictures/first.bmp")));
    w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/home/ann/pictures/second.bmp")));
    w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/home/ann/pictures/third.bmp")));
    w.ListView1()->selectRow(2);
    w.ProgressBar1()->SetValue(50);
    w.ProgressBar1()->SetText(QStringLiteral("Processing: second.bmp"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ProgressBar1()->value() == w.ProgressBar1()->maximum() / 2; }));

    struct Caption {
      QWidget* area;
      std::function<void(bool)> show;
    };
    auto buttonCaption = [](QAbstractButton* b) {
      return Caption{b, [b, text = b->text()](bool on) { b->setText(on ? text : QString()); }};
    };
    auto rowCaption = [&](int row) {
      const base::Path path = w.ListView1()->rowPath(row);
      return Caption{w.ListView1()->viewport(),
                     [&w, row, path](bool on) { w.ListView1()->setRowPath(row, on ? path : base::Path()); }};
    };
    std::vector<std::pair<std::string, Caption>> captions = {
        {"PushButton1", buttonCaption(w.PushButton1())},
        {"PushButton4", buttonCaption(w.PushButton4())},
        {"PushButton6", buttonCaption(w.PushButton6())},
        {"PushButton7", buttonCaption(w.PushButton7())},
        {"PushButton9", buttonCaption(w.PushButton9())},
        {"PushButton2", buttonCaption(w.PushButton2())},
        {"Option1", buttonCaption(w.Option1())},
        {"Option2", buttonCaption(w.Option2())},
        {"Frame2",
         {w.Frame2(), [&w](bool on) { w.Frame2()->setTitle(on ? QStringLiteral("Save Option") : QString()); }}},
        {"header",
         {w.ListView1()->header(),
          [&w](bool on) { w.ListView1()->headerItem()->setText(0, on ? QStringLiteral("BMP File(s)") : QString()); }}},
        {"row", rowCaption(1)},
        {"Text1", {w.Text1(), [&w, text = w.Text1()->text()](bool on) { w.Text1()->setText(on ? text : QString()); }}}};
    // Without the skin the selection is the desktop's own pair of colours
    // (Fusion's light one is 3.2:1); the skin and high contrast bring theirs.
    if (c.skin) captions.push_back({"selected row", rowCaption(2)});
    for (auto& [name, caption] : captions) {
      const QImage with = grabOver(w, caption.area);
      caption.show(false);
      const QImage without = grabOver(w, caption.area);
      caption.show(true);
      const CaptionContrast contrast = captionContrast(with, without, with.rect());
      EXPECT_GT(contrast.glyphPixels, 8) << name;
      EXPECT_GE(contrast.best, 4.5) << name;
    }

    // In high contrast the header is boxed: a line under it reads against
    // the rows' ground.
    if (c.highContrast != HighContrast::kOff) {
      const QImage head = w.ListView1()->header()->grab().toImage();
      const QColor ground = w.ListView1()->palette().color(QPalette::Base);
      EXPECT_GE(shell::ContrastRatio(QColor(head.pixel(head.width() / 4, head.height() - 1)), ground), 3.0);
    }

    // The row the keyboard is on carries a frame that reads against the
    // row, selected (row 2) or not (row 1): the frame is what changes when
    // the current row moves away to row 3.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    filelist::FileListView* list = w.ListView1();
    list->setFocus(Qt::TabFocusReason);
    for (int row : {1, 2}) {
      const QRect rowRect = list->visualItemRect(list->topLevelItem(row - 1));
      auto grabRowWithCurrent = [&](int current) {
        list->selectionModel()->setCurrentIndex(list->model()->index(current - 1, 0), QItemSelectionModel::NoUpdate);
        QCoreApplication::processEvents();
        return list->viewport()->grab(rowRect).toImage().convertToFormat(QImage::Format_RGB32);
      };
      const QImage framed = grabRowWithCurrent(row);
      const QImage plain = grabRowWithCurrent(3);
      int strong = 0;
      for (int y = 0; y < framed.height(); ++y)
        for (int x = 0; x < framed.width(); ++x)
          if (shell::ContrastRatio(QColor(framed.pixel(x, y)), QColor(plain.pixel(x, y))) >= 3.0) ++strong;
      // Enough to run round the row once.
      EXPECT_GE(strong, (rowRect.width() + rowRect.height()) * 2 * 9 / 10) << "current row " << row;
    }
    list->selectRow(2);

    // The progress text over the fill and beside it.
    shell::ProgressBar* bar = w.ProgressBar1();
    const QImage with = grabOver(w, bar);
    bar->SetText(QString());
    const QImage without = grabOver(w, bar);
    bar->SetText(QStringLiteral("Processing: second.bmp"));
    const QRect fill = bar->fillRect();
    const QRect rest = QRect(QPoint(fill.right() + 1, 0), QPoint(bar->width() - 1, bar->height() - 1));
    for (const auto& [part, where] : {std::pair{"over the fill", fill}, std::pair{"beside the fill", rest}}) {
      const CaptionContrast contrast = captionContrast(with, without, where);
      EXPECT_GT(contrast.glyphPixels, 20) << part;
      EXPECT_GE(contrast.best, 4.5) << part;
    }
    form.reset();
  }
}

TEST_F(PaletteTest, FocusIsVisibleOnTheSkinAndInHighContrast) {
  withSkin();
  for (shell::HighContrast contrast :
       {shell::HighContrast::kOff, shell::HighContrast::kLightOnDark, shell::HighContrast::kDarkOnLight}) {
    SCOPED_TRACE(static_cast<int>(contrast));
    highContrast = contrast;
    Form1& w = shownForm();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/home/ann/pictures/first.bmp")));
    const QList<QWidget*> focusable = {w.ListView1(),   w.PushButton1(), w.PushButton4(),
                                       w.PushButton6(), w.PushButton7(), w.Option1(),
                                       w.Text1(),       w.PushButton9(), w.PushButton2()};
    for (QWidget* control : focusable) {
      const std::string name = control->objectName().toStdString();
      if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
      QCoreApplication::processEvents();
      const QImage before = grabOver(w, control, 2);
      control->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      ASSERT_TRUE(control->hasFocus()) << name;
      const QImage after = grabOver(w, control, 2);
      // The indicator: pixels that changed to a colour at least 3:1 from
      // what was there, enough of them to run round the control once.
      int strong = 0;
      for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
          if (shell::ContrastRatio(QColor(after.pixel(x, y)), QColor(before.pixel(x, y))) >= 3.0) ++strong;
      EXPECT_GE(strong, (control->width() + control->height()) * 2 * 8 / 10) << name;
    }

    // A click leaves the focus (and its ring) where it was.
    w.ListView1()->setFocus(Qt::TabFocusReason);
    for (QWidget* clicked : std::initializer_list<QWidget*>{w.PushButton6(), w.Option2(), w.Option1()}) {
      QTest::mouseClick(clicked, Qt::LeftButton);
      EXPECT_TRUE(w.ListView1()->hasFocus()) << clicked->objectName().toStdString();
    }
    EXPECT_TRUE(w.Option1()->isChecked());
    form.reset();
  }
}

TEST_F(PaletteTest, EveryCaptionFitsInTheFontTheWindowPicks) {
  withSkin();
  const bool metricTwin = QFontDatabase::families().contains(QStringLiteral("Liberation Sans"));
  for (const QStringList& installed : {QFontDatabase::families(), QStringList{QStringLiteral("DejaVu Sans")}}) {
    const bool onlyDejaVu = installed.size() == 1;
    SCOPED_TRACE(onlyDejaVu ? "only DejaVu Sans" : "the fonts of this system");
    // The wide font's case draws with the real font (fonts-dejavu-core).
    if (onlyDejaVu && !QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")))
      GTEST_SKIP() << "needs the DejaVu Sans font (fonts-dejavu-core) for the case of a wider font";
    fontFamilies = [installed] { return installed; };
    Form1& w = shownForm();
    if (onlyDejaVu) {
      EXPECT_EQ(w.font().family(), QStringLiteral("DejaVu Sans"));
      // Its wider letters would cut the longest caption off at the design size.
      EXPECT_LT(w.PushButton4()->font().pointSizeF(), 11.25);
      // The longer option takes the free width beside it rather than a
      // smaller size: both options keep the window's size, within the frame.
      EXPECT_GT(w.Option2()->width(), 3615 / 15);
      EXPECT_LE(w.Option2()->geometry().right(), w.Frame2()->width() - w.Option2()->x());
    } else if (metricTwin) {
      EXPECT_EQ(w.PushButton4()->font().pointSizeF(), 11.25);
      for (QRadioButton* option : {w.Option1(), w.Option2()}) EXPECT_EQ(option->width(), 3615 / 15);
    }
    for (QRadioButton* option : {w.Option1(), w.Option2()})
      EXPECT_EQ(option->font().pointSizeF(), w.font().pointSizeF()) << option->objectName().toStdString();
    for (QAbstractButton* control :
         std::initializer_list<QAbstractButton*>{w.PushButton1(), w.PushButton4(), w.PushButton6(), w.PushButton7(),
                                                 w.PushButton9(), w.PushButton2(), w.Option1(), w.Option2()}) {
      const std::string name = control->objectName().toStdString();
      EXPECT_EQ(QFontInfo(control->font()).family(), w.font().family()) << name;
      EXPECT_TRUE(shell::CaptionFits(*control, control->font())) << name;
      // Drawn, the caption keeps clear of the control's edges: nothing cut off.
      const QString caption = control->text();
      const QImage with = grabOver(w, control);
      control->setText(QString());
      const QImage without = grabOver(w, control);
      control->setText(caption);
      QRect glyphs;
      for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
          if (with.pixel(x, y) != without.pixel(x, y)) glyphs |= QRect(x, y, 1, 1);
      ASSERT_FALSE(glyphs.isEmpty()) << name;
      EXPECT_TRUE(with.rect().adjusted(2, 1, -2, -1).contains(glyphs)) << name;
    }
    form.reset();
  }
}

TEST(Theme, ContrastAndWhichDesktopPalettesAskForHighContrast) {
  EXPECT_NEAR(shell::ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(shell::ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  EXPECT_EQ(shell::ContrastRatio(QColor(0x4f, 0x8a, 0x3c), Qt::black),
            shell::ContrastRatio(Qt::black, QColor(0x4f, 0x8a, 0x3c)));
  EXPECT_EQ(shell::ReadableOn(QColor(0x30, 0x8c, 0xc6)), QColor(Qt::black));
  EXPECT_EQ(shell::ReadableOn(QColor(0x1c, 0x3a, 0x80)), QColor(Qt::white));

  using shell::HighContrast;
  const QPalette light = QApplication::style()->standardPalette();
  QPalette whiteOnBlack = shell::HighContrastPalette();
  whiteOnBlack.setColor(QPalette::Highlight, Qt::blue);  // the pairs of text and ground decide
  QPalette blackOnWhite = shell::HighContrastPalette(HighContrast::kDarkOnLight);
  blackOnWhite.setColor(QPalette::Highlight, QColor(0x80, 0, 0x80));
  EXPECT_TRUE(shell::IsHighContrast(whiteOnBlack));
  EXPECT_TRUE(shell::IsHighContrast(blackOnWhite));
  EXPECT_FALSE(shell::IsHighContrast(light));
  EXPECT_FALSE(shell::IsHighContrast(darkPalette()));

  // The desktop's way round wins; --high-contrast alone is light on dark.
  const struct {
    QPalette desktop;
    bool asked;
    HighContrast shown;
  } choices[] = {{whiteOnBlack, false, HighContrast::kLightOnDark},
                 {whiteOnBlack, true, HighContrast::kLightOnDark},
                 {blackOnWhite, false, HighContrast::kDarkOnLight},
                 {blackOnWhite, true, HighContrast::kDarkOnLight},
                 {light, true, HighContrast::kLightOnDark},
                 {darkPalette(), true, HighContrast::kLightOnDark},
                 {light, false, HighContrast::kOff},
                 {darkPalette(), false, HighContrast::kOff}};
  for (const auto& c : choices) EXPECT_EQ(shell::ChooseHighContrast(c.desktop, c.asked), c.shown);

  // Either way round, every text and the marking read on their grounds.
  for (HighContrast polarity : {HighContrast::kLightOnDark, HighContrast::kDarkOnLight}) {
    const QPalette p = shell::HighContrastPalette(polarity);
    EXPECT_EQ(shell::ChooseHighContrast(p, false), polarity);
    EXPECT_GE(shell::ContrastRatio(p.color(QPalette::Highlight), p.color(QPalette::HighlightedText)), 7.0);
    EXPECT_GE(shell::ContrastRatio(p.color(QPalette::Highlight), p.color(QPalette::Window)), 3.0);
    EXPECT_GE(shell::ContrastRatio(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Base)), 4.5);
  }
}

}  // namespace

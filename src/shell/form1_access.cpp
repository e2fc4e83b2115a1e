// The window for keyboard and screen-reader users: shortcuts that leave the
// captions as they are, Enter on a focused button, the order of Tab, and the
// names and roles that assistive technology reads.

#include "shell/form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

namespace shell {
namespace {

// The window itself is read as a window: a plain top-level widget would be
// announced as a filler pane.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(Form1::staticMetaObject.className()) && object && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  return nullptr;
}

QString withKeys(const QString& text, const QKeySequence& keys) {
  return QStringLiteral("%1 (%2)").arg(text, keys.toString(QKeySequence::NativeText));
}

}  // namespace

QList<Form1::Shortcut> Form1::shortcuts() const {
  return {
      {PushButton1(), QKeySequence(Qt::CTRL | Qt::Key_O), QStringLiteral("Choose BMP files to add to the list")},
      {PushButton4(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
       QStringLiteral("Add every BMP file of a folder and its subfolders")},
      {PushButton6(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete), QStringLiteral("Remove every row")},
      {PushButton7(), QKeySequence(Qt::CTRL | Qt::Key_E), QStringLiteral("Add the program's sample pictures")},
      {PushButton9(), QKeySequence(Qt::CTRL | Qt::Key_B), QStringLiteral("Choose output folder\u2026")},
      {PushButton2(), QKeySequence(Qt::CTRL | Qt::Key_Return),
       QStringLiteral("Convert every listed file to TIFF, in list order")},
      {Text1(), QKeySequence(Qt::CTRL | Qt::Key_L), QStringLiteral("Output folder")},
  };
}

void Form1::setUpKeyboardAndNames() {
  QAccessible::installFactory(&windowAccessible);

  // Shortcuts take no letter from a caption: the captions stay as they are.
  for (const Shortcut& s : shortcuts()) {
    auto* shortcut = new QShortcut(s.keys, this);
    if (auto* button = qobject_cast<QPushButton*>(s.control)) {
      // A click does nothing while the button is disabled.
      connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    } else {
      connect(shortcut, &QShortcut::activated, s.control, [control = s.control] {
        control->setFocus(Qt::ShortcutFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
      });
    }
    s.control->setToolTip(withKeys(s.description, s.keys));
  }
  // The keypad's Enter starts a run as well.
  auto* start = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
  connect(start, &QShortcut::activated, PushButton2(), &QPushButton::click);

  ListView1()->setToolTip(ListView1()->toolTip() +
                          QStringLiteral("\nDelete removes the selected row; Up and Down choose it."));
  ListView1()->setAccessibleName(QStringLiteral("Files to convert"));
  ListView1()->setAccessibleDescription(
      QStringLiteral("The files converted by Start Converting, in this order. Delete removes the selected row."));
  Text1()->setAccessibleName(QStringLiteral("Output folder"));
  Text1()->setAccessibleDescription(QStringLiteral("The folder that receives the TIFF files"));
  PushButton9()->setAccessibleName(QStringLiteral("Choose output folder\u2026"));
  Frame3()->setAccessibleName(QStringLiteral("Output folder"));
  ProgressBar1()->setAccessibleName(QStringLiteral("Conversion progress"));
  Creator()->setAccessibleName(QStringLiteral("Picture being converted"));

  // Buttons and options take the focus from the keyboard only: a click
  // leaves it where it was, so a mouse user sees no focus ring appear.
  for (QWidget* control : std::initializer_list<QWidget*>{PushButton1(), PushButton4(), PushButton6(), PushButton7(),
                                                          PushButton9(), PushButton2(), Option1(), Option2()})
    control->setFocusPolicy(Qt::TabFocus);

  // Top to bottom, left to right, as the window shows them.
  const QList<QWidget*> order = {ListView1(), PushButton1(), PushButton4(), PushButton6(), PushButton7(),
                                 Option1(),   Text1(),       PushButton9(), Option2(),     PushButton2()};
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

bool Form1::pressedByKeyboard(QPushButton* button, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Space presses a focused button on its own; Enter does only in dialogs.
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
    return false;
  button->click();
  return true;
}

}  // namespace shell

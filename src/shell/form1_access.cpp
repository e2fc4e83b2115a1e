// The window for keyboard and screen-reader users: shortcuts that leave the
// captions as they are and work from every control, Enter on a focused
// button, the order of Tab, and the names and roles that assistive
// technology reads.

#include "shell/form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include "shell/shortcuts.h"
#include "shell/titlebar.h"

namespace shell {
namespace {

// The window itself is read as a window, and its own title bar as one: a
// plain widget would be announced as a filler pane.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (className == QLatin1String(Form1::staticMetaObject.className()))
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  if (className == QLatin1String(TitleBar::staticMetaObject.className()))
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::TitleBar);
  return nullptr;
}

QKeySequence keysOf(const char* portable) {
  return QKeySequence::fromString(QLatin1String(portable), QKeySequence::PortableText);
}

QString withKeys(const QString& text, const QKeySequence& keys) {
  return QStringLiteral("%1 (%2)").arg(text, keys.toString(QKeySequence::NativeText));
}

// What a control's tooltip says it is, before its keys.
QString toolTipOf(const QString& control) {
  static const QHash<QString, QString> tips = {
      {QStringLiteral("PushButton1"), QStringLiteral("Choose BMP files to add to the list")},
      {QStringLiteral("PushButton4"), QStringLiteral("Add every BMP file of a folder and its subfolders")},
      {QStringLiteral("PushButton6"), QStringLiteral("Remove every row")},
      {QStringLiteral("PushButton7"), QStringLiteral("Add the program's sample pictures")},
      {QStringLiteral("PushButton9"), QStringLiteral("Choose output folder\u2026")},
      {QStringLiteral("PushButton2"), QStringLiteral("Convert every listed file to TIFF, in list order")},
      {QStringLiteral("Text1"), QStringLiteral("Output folder")}};
  return tips.value(control);
}

// A screen reader's word for the picture beside a message.
QString iconName(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Warning:
      return QStringLiteral("Warning");
    case QMessageBox::Critical:
      return QStringLiteral("Error");
    case QMessageBox::Question:
      return QStringLiteral("Question");
    case QMessageBox::Information:
      return QStringLiteral("Information");
    case QMessageBox::NoIcon:
      break;
  }
  return {};
}

}  // namespace

void Form1::setUpKeyboardAndNames() {
  QAccessible::installFactory(&windowAccessible);

  // Shortcuts take no letter from a caption: the captions stay as they are.
  // A button's own shortcut is what screen readers report as its key
  // binding; the box and the list take theirs from the window.
  for (const KeyboardShortcut& s : kKeyboardShortcuts) {
    auto* control = findChild<QWidget*>(QLatin1String(s.control));
    const QKeySequence keys = keysOf(s.keys);
    shortcutKeys_ << keys;
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      // A press does nothing while the button is disabled.
      button->setShortcut(keys);
    } else {
      connect(new QShortcut(keys, this), &QShortcut::activated, control, [this, control] { shortcutTo(control); });
    }
    if (const QString tip = toolTipOf(control->objectName()); !tip.isEmpty()) control->setToolTip(withKeys(tip, keys));
  }
  for (const AlsoKeys& also : kAlsoKeys) {
    auto* control = findChild<QWidget*>(QLatin1String(also.control));
    const QKeySequence keys = keysOf(also.keys);
    shortcutKeys_ << keys;
    connect(new QShortcut(keys, this), &QShortcut::activated, control, [this, control] { shortcutTo(control); });
  }
  // The folder box would take Ctrl+E as "end of line", and other keys of
  // the window's as editing keys of its own; End still ends the line.
  Text1()->installEventFilter(this);
  // The list's tooltip appears over it: see keepPointerUnderToolTip.
  ListView1()->installEventFilter(this);

  ListView1()->setToolTip(ListView1()->toolTip() +
                          QStringLiteral("\nUp and Down choose a row, Delete removes it. Ctrl++ widens the column to "
                                         "the longest path; Left, Right, Home and End then scroll sideways."));
  ListView1()->setAccessibleName(QStringLiteral("Files to convert"));
  ListView1()->setAccessibleDescription(QStringLiteral("The files converted by Start Converting, in this order. ") +
                                        QLatin1String(kListKeys) +
                                        QStringLiteral(" Ctrl++ widens the column to its longest path."));
  Text1()->setAccessibleName(QStringLiteral("Output folder"));
  Text1()->setAccessibleDescription(QStringLiteral("The folder that receives the TIFF files (%1)")
                                        .arg(keysOf("Ctrl+L").toString(QKeySequence::NativeText)));
  PushButton9()->setAccessibleName(QStringLiteral("Choose output folder\u2026"));
  // The frame only holds the box and its button; the box is the output folder.
  Frame3()->setAccessibleName(QStringLiteral("Output folder choice"));
  ProgressBar1()->setAccessibleName(QStringLiteral("Conversion progress"));
  Creator()->setAccessibleName(QStringLiteral("Picture being converted"));

  // Buttons and options take the focus from the keyboard only: a click
  // leaves it where it was, so a mouse user sees no focus ring appear.
  for (QWidget* control : std::initializer_list<QWidget*>{PushButton1(), PushButton4(), PushButton6(), PushButton7(),
                                                          PushButton9(), PushButton2()})
    control->setFocusPolicy(Qt::TabFocus);
  optionsTabStop();

  // Top to bottom, left to right, as the window shows them.
  const QList<QWidget*> order = {ListView1(), PushButton1(), PushButton4(), PushButton6(), PushButton7(),
                                 Option1(),   Text1(),       PushButton9(), Option2(),     PushButton2()};
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Tab stops once at the two options, on the one that is selected (the first
// when neither is); the arrow keys move between them. A click leaves the
// focus where it was, so it moves the stop here.
void Form1::optionsTabStop() {
  QRadioButton* stop = Option2()->isChecked() ? Option2() : Option1();
  for (QRadioButton* option : {Option1(), Option2()})
    option->setFocusPolicy(option == stop ? Qt::TabFocus : Qt::NoFocus);
}

void Form1::shortcutTo(QWidget* control) {
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    button->animateClick();
    return;
  }
  if (control == ListView1()) ListView1()->widenColumnToLongestRow();
  control->setFocus(Qt::ShortcutFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
}

bool Form1::isWindowShortcut(const QKeyEvent& key) const {
  const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
  return std::any_of(shortcutKeys_.begin(), shortcutKeys_.end(),
                     [&](const QKeySequence& keys) { return keys.matches(pressed) == QKeySequence::ExactMatch; });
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

void Form1::childEvent(QChildEvent* event) {
  if (event->type() == QEvent::ChildPolished)
    if (auto* box = qobject_cast<QMessageBox*>(event->child())) prepareMessageBox(*box);
  QWidget::childEvent(event);
}

// A box the window opens, just before it shows: its picture gets a name a
// screen reader can say, and its title room beside the title bar's buttons
// where the program draws the title bar itself.
void Form1::prepareMessageBox(QMessageBox& box) const {
  if (const QString name = iconName(box.icon()); !name.isEmpty())
    for (QLabel* label : box.findChildren<QLabel*>())
      if (!label->pixmap().isNull()) label->setAccessibleName(name);
  KeepTitleClearOfButtons(box);
}

}  // namespace shell

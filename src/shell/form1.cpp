#include "shell/form1.h"
#include "output/pending_files.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <utility>

#include "shell/captionfit.h"
#include "platform/cursorfile.h"
#include "core/guard.h"
#include "core/pathtext.h"
#include "pathutil/pathutil.h"
#include "samples/samplefiles.h"
#include "core/settingkeys.h"
#include "shell/theme.h"

namespace shell {
namespace {

constexpr int kTwips = filelist::kTwipsPerPixel;

// While a row is dragged, the pointer's height on the screen, in pixels,
// scrolls the list: one row up while it is above the first, one row down from
// the second on.
constexpr int kDragScrollUpAboveY = 305;
constexpr int kDragScrollDownFromY = 365;

QRect twips(int left, int top, int width, int height) {
  return QRect(left / kTwips, top / kTwips, width / kTwips, height / kTwips);
}

// Where the two options stand in their frame, and their width.
constexpr int kOptionLeft = 240;
constexpr int kOptionWidth = 3615;

constexpr double kWindowPoints = 9;
constexpr double kButtonPoints = 11.25;

QFont arialBold(double points) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(points);
  font.setBold(true);
  return font;
}

// The skin file counts only when it is an ordinary file: not a folder, not
// hidden (read-only is fine).
bool isOrdinaryFile(const QString& path) {
  const auto attributes = platform::fileAttributes(core::pathOfText(path));
  return attributes && (*attributes & platform::kAttrArchive) &&
         !(*attributes & (platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory));
}

}  // namespace

QString ShortTitleFor(const QString& productName) {
  QString title = productName;
  do {
    const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
    if (blank < 0) break;
    title.truncate(blank);
  } while (title.size() > 40);
  return title;
}

Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent),
      commonDialog1_(services.dialogs),
      services_(std::move(services)),
      errorReport_(services_.dialogs, this) {
  setObjectName(QStringLiteral("Form1"));
  buildControls();
  if (services_.ownTitleBar) addOwnTitleBar();
  setUpKeyboardAndNames();
  if (services_.highContrast != HighContrast::kOff) {
    setPalette(HighContrastPalette(services_.highContrast));
    setStyleSheet(HighContrastStyleSheet());
  } else {
    applyWhiteDesign();
  }
  fitCaptions();
}

Form1::~Form1() = default;

void Form1::processWaitingEvents() { QCoreApplication::processEvents(); }

void Form1::buildControls() {
  setFixedSize(8040 / kTwips, 6675 / kTwips);
  setFont(arialBold(kWindowPoints));
  setMouseTracking(true);

  listView1_ = new filelist::FileListView(this);
  ListView1()->setObjectName(QStringLiteral("ListView1"));
  ListView1()->setGeometry(twips(120, 120, 7800, 2535));
  ListView1()->setEvents(this);
  ListView1()->setToolTip(
      QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
                     "window to reveal full names."));

  auto makeButton = [this](const char* name, const QString& caption, QWidget* parent, QRect at) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(at);
    button->setFont(arialBold(kButtonPoints));
    button->setMouseTracking(true);
    button->installEventFilter(this);
    // A push button leaves moves it does not use to its parents, and there
    // the window rule would take back the hand the button rule has just set.
    button->setAttribute(Qt::WA_NoMousePropagation);
    return button;
  };
  pushButton1_ = makeButton("PushButton1", QStringLiteral("Add BMP File(s)"), this, twips(120, 2750, 3840, 405));
  pushButton4_ =
      makeButton("PushButton4", QStringLiteral("Add All BMP File(s) In Folder"), this, twips(4080, 2750, 3840, 405));
  pushButton6_ = makeButton("PushButton6", QStringLiteral("Clear List"), this, twips(120, 3260, 3840, 405));
  pushButton7_ =
      makeButton("PushButton7", QStringLiteral("Load Sample/Example Files"), this, twips(4080, 3260, 3840, 405));

  frame2_ = new QGroupBox(QStringLiteral("Save Option"), this);
  Frame2()->setObjectName(QStringLiteral("Frame2"));
  Frame2()->setGeometry(twips(120, 3700, 7800, 1815));
  Frame2()->setMouseTracking(true);
  Frame2()->installEventFilter(this);

  option1_ = new QRadioButton(QStringLiteral("Save results to this folder:"), Frame2());
  Option1()->setObjectName(QStringLiteral("Option1"));
  Option1()->setGeometry(twips(kOptionLeft, 300, kOptionWidth, 255));
  Option1()->setChecked(true);

  frame3_ = new QGroupBox(Frame2());
  Frame3()->setObjectName(QStringLiteral("Frame3"));
  Frame3()->setGeometry(twips(480, 510, 6840, 810));
  Frame3()->setMouseTracking(true);
  Frame3()->installEventFilter(this);

  text1_ = new QLineEdit(Frame3());
  Text1()->setObjectName(QStringLiteral("Text1"));
  Text1()->setGeometry(twips(240, 300, 5670, 345));
  pushButton9_ = makeButton("PushButton9", QStringLiteral("..."), Frame3(), twips(6000, 300, 600, 345));

  option2_ = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame2());
  Option2()->setObjectName(QStringLiteral("Option2"));
  Option2()->setGeometry(twips(kOptionLeft, 1410, kOptionWidth, 255));

  pushButton2_ = makeButton("PushButton2", QStringLiteral("Start Converting"), this, twips(120, 5640, 7800, 405));

  progressBar1_ = new ProgressBar(this);
  ProgressBar1()->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1()->setGeometry(twips(120, 6165, 7800, 405));
  ProgressBar1()->SetText(QStringLiteral("Progress Bar"));
  // The bar keeps moves over it to itself; the window's pointer comes back
  // over it as over the free area around it.
  ProgressBar1()->setMouseTracking(true);
  ProgressBar1()->installEventFilter(this);

  // Holds the picture of the item being converted; it lies below the visible
  // area, so the user never sees it. Hidden as well, so that nothing (a
  // screen reader least of all) takes it for a control outside the window.
  creator_ = new QLabel(this);
  Creator()->setObjectName(QStringLiteral("Creator"));
  Creator()->setGeometry(twips(1920, 9720, 615, 645));
  Creator()->hide();

  connect(PushButton1(), &QPushButton::clicked, this, &Form1::PushButton1_Click);
  connect(PushButton2(), &QPushButton::clicked, this, &Form1::PushButton2_Click);
  connect(PushButton4(), &QPushButton::clicked, this, &Form1::PushButton4_Click);
  connect(PushButton6(), &QPushButton::clicked, this, &Form1::PushButton6_Click);
  connect(PushButton7(), &QPushButton::clicked, this, &Form1::PushButton7_Click);
  connect(PushButton9(), &QPushButton::clicked, this, &Form1::PushButton9_Click);
  connect(Option1(), &QRadioButton::clicked, this, &Form1::Option1_Click);
  connect(Option2(), &QRadioButton::clicked, this, &Form1::Option2_Click);
  connect(Text1(), &QLineEdit::textChanged, this, &Form1::Text1_Change);
  Text1()->installEventFilter(this);
}

void Form1::addOwnTitleBar() {
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->move(control->x(), control->y() + TitleBar::kHeight);
  setFixedSize(width(), height() + TitleBar::kHeight);
  setWindowFlag(Qt::FramelessWindowHint);
  titleBar_ = new TitleBar(this);
  titleBar_->setAccessibleName(QStringLiteral("Title bar"));
}

void Form1::applyWhiteDesign() {
  for (QWidget* widget : std::initializer_list<QWidget*>{this, Frame2(), Frame3(), Option1(), Option2()}) {
    QPalette palette = widget->palette();
    // Text on the white design is black whatever the desktop's colours are.
    // (An option button fills with its button colour, the window with its own.)
    palette.setColor(widget->backgroundRole(), Qt::white);
    palette.setColor(widget->foregroundRole(), Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
  }
}

void Form1::Form_Load() {
  core::Guard g(errorReport_, FormTag("Form_Load"));
  g.step(100, [&] { ApplySkin(); });
  fitCaptions();  // the skin's borders and padding leave the captions less room
  const QString cursorFile = services_.programFolder + QStringLiteral("/HAND-M.CUR");
  if (g.test(102, [&] { return pathutil::PathExists(core::pathOfText(cursorFile)); }))
    g.step(104, [&] {
      handCursor_ = platform::loadCursorFile(cursorFile, devicePixelRatioF());
      if (!handCursor_)
        throw core::AppError(core::kErrInvalidArgument,
                             QStringLiteral("The pointer %1 is not a cursor file.").arg(cursorFile));
    });
  auto snapshotEmpty = [&] { return settings::ReadSetting(services_.settings, settings::kSnapshot).isEmpty(); };
  if (g.test(108, snapshotEmpty))
    g.step(108, [&] {
      samples::RecordSampleFiles(services_.settings, services_.programFolder, &Form1::processWaitingEvents);
    });
  if (g.test(128, snapshotEmpty))
    g.step(128, [&] {
      samples::RecordSampleFiles(services_.settings, services_.programFolder, &Form1::processWaitingEvents);
    });
  g.step(130, [&] {
    setWindowTitle(kProductName);
    // The program's icon file holds its four sizes, 32 to 256 pixels.
    if (const auto icon = platform::loadIconFile(services_.programFolder + QStringLiteral("/fernhollow.ico")))
      setWindowIcon(*icon);
    SetApplicationTitle();
  });
  g.step(132, [&] { ListView1()->addColumn(QStringLiteral("BMP File(s)")); });
  g.step(134, [&] { ListView1()->setColumnWidthTwips(1, 7000); });
  g.step(136, [&] {
    const QString desktop = pathutil::GetDesktopFolder(services_.desktopLocation());
    Text1()->setText(settings::ReadSetting(services_.settings, settings::kText1, desktop));
  });
  g.step(138, [&] {
    setOptionSelected(Option1(), settings::ToBoolean(settings::ReadSetting(services_.settings, settings::kOption1)));
  });
  g.step(140, [&] {
    setOptionSelected(Option2(), settings::ToBoolean(settings::ReadSetting(services_.settings, settings::kOption2)));
  });
  optionsTabStop();
  if (g.test(142, [&] { return Option1()->isChecked(); }))
    g.step(144, [&] { Frame3()->setEnabled(true); });
  else
    g.step(146, [&] { Frame3()->setEnabled(false); });
  if (g.test(148, [&] { return !services_.gdiPlus.Start(); })) {
    g.step(150, [&] {
      services_.dialogs.messageBox(this, {QStringLiteral("GDI+ Initialization Failed."), shortTitle_});
    });
    g.step(152, [&] { gdiPlusFailed_ = true; });
  }
  // A refused store of the folder field was told once for the start; the
  // person's first run of keystrokes is told again.
  storeRefusalSaid_ = false;
}

void Form1::ApplySkin() {
  // A user who asked for high contrast gets its plain colours, not the skin's.
  if (services_.highContrast != HighContrast::kOff) return;
  const QString skinFile = services_.programFolder + QStringLiteral("/x/o.cjs");
  if (!isOrdinaryFile(skinFile)) return;
  const QColor buttonFace = palette().color(QPalette::Button);
  const QColor buttonText = palette().color(QPalette::ButtonText);
  for (QWidget* widget : std::initializer_list<QWidget*>{this, Option1(), Option2(), Frame2(), Frame3()}) {
    QPalette colours = widget->palette();
    colours.setColor(widget->backgroundRole(), buttonFace);
    colours.setColor(widget->foregroundRole(), buttonText);
    widget->setPalette(colours);
  }
  skinFramework1_.LoadSkin(skinFile, QString());
  skinFramework1_.SetApplyOptions(skinFramework1_.ApplyOptions() | 1);
  skinFramework1_.SetBooleanOption(5, true);
  skinFramework1_.SetBooleanOption(10, true);
  skinFramework1_.ApplyWindow(this);
}

void Form1::fitCaptions() {
  const QList<QAbstractButton*> captioned = {PushButton1(), PushButton4(), PushButton6(), PushButton7(),
                                             PushButton9(), PushButton2(), Option1(),     Option2()};
  auto designFont = [](const QString& family, double points) {
    QFont font = arialBold(points);
    if (!family.isEmpty()) font.setFamily(family);
    return font;
  };
  auto fontOf = [&](const QString& family, const QAbstractButton* control) {
    return designFont(family, qobject_cast<const QPushButton*>(control) ? kButtonPoints : kWindowPoints);
  };
  // An option may take the frame's width beside it, as far in from the
  // frame's right edge as it stands from the left; a push button keeps its
  // own.
  const QList<QRadioButton*> options = {Option1(), Option2()};
  const int optionRoom = Frame2()->width() - 2 * (kOptionLeft / kTwips);
  auto roomOf = [&](const QAbstractButton* control) {
    return qobject_cast<const QRadioButton*>(control) ? optionRoom : control->width();
  };
  const QString family = ChooseFamily(services_.fontFamilies(), [&](const QString& candidate) {
    return std::all_of(captioned.begin(), captioned.end(), [&](const QAbstractButton* control) {
      return CaptionFits(*control, fontOf(candidate, control), roomOf(control));
    });
  });
  setFont(designFont(family, kWindowPoints));
  // An option keeps its design width while its caption fits it, and takes
  // the free width only when it does not, so both captions keep one size.
  for (QRadioButton* option : options) {
    option->resize(kOptionWidth / kTwips, option->height());
    if (!CaptionFits(*option, fontOf(family, option))) option->resize(optionRoom, option->height());
  }
  for (QAbstractButton* control : captioned) {
    control->setFont(fontOf(family, control));
    ShrinkCaptionToFit(*control);
  }
}

void Form1::SetApplicationTitle() { shortTitle_ = ShortTitleFor(kProductName); }

void Form1::SetMousePointer(int shape) {
  mousePointer_ = shape;
  switch (shape) {
    case kPointerHourglass:
      setCursor(Qt::WaitCursor);
      break;
    case kPointerCustom:
      setCursor(handCursor_ ? *handCursor_ : QCursor(Qt::ArrowCursor));
      break;
    default:
      unsetCursor();
      break;
  }
}

void Form1::windowHover() {
  if (!Busy()) SetMousePointer(kPointerDefault);
}

void Form1::buttonHover() {
  if (!Busy()) SetMousePointer(kPointerCustom);
}

void Form1::Form_MouseMove() { windowHover(); }
void Form1::Frame2_MouseMove() { windowHover(); }
void Form1::Frame3_MouseMove() { windowHover(); }
void Form1::PushButton1_MouseMove() { buttonHover(); }
void Form1::PushButton2_MouseMove() { buttonHover(); }
void Form1::PushButton4_MouseMove() { buttonHover(); }
void Form1::PushButton6_MouseMove() { buttonHover(); }
void Form1::PushButton7_MouseMove() { buttonHover(); }
void Form1::PushButton9_MouseMove() { buttonHover(); }

const std::map<const QObject*, void (Form1::*)()>& Form1::buttonMoves() const {
  // Made on first use: the buttons exist from the constructor on.
  if (buttonMoves_.empty()) {
    buttonMoves_ = {{PushButton1(), &Form1::PushButton1_MouseMove}, {PushButton2(), &Form1::PushButton2_MouseMove},
                    {PushButton4(), &Form1::PushButton4_MouseMove}, {PushButton6(), &Form1::PushButton6_MouseMove},
                    {PushButton7(), &Form1::PushButton7_MouseMove}, {PushButton9(), &Form1::PushButton9_MouseMove}};
  }
  return buttonMoves_;
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
  Form_MouseMove();
  QWidget::mouseMoveEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && watched == Text1()) {
    // A new run of keystrokes begins when the person comes to the field,
    // not when a box that told of a refused store hands the focus back.
    switch (static_cast<QFocusEvent*>(event)->reason()) {
      case Qt::MouseFocusReason:
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::ShortcutFocusReason:
        storeRefusalSaid_ = false;
        break;
      default:
        break;
    }
  }
  if (event->type() == QEvent::MouseMove) {
    if (watched == Frame2())
      Frame2_MouseMove();
    else if (watched == Frame3())
      Frame3_MouseMove();
    else if (watched == ProgressBar1())
      Form_MouseMove();
    else if (const auto hover = buttonMoves().find(watched); hover != buttonMoves().end())
      (this->*hover->second)();
  } else if (event->type() == QEvent::ChildPolished) {
    keepPointerUnderToolTip(static_cast<QWidget*>(watched), static_cast<QChildEvent*>(event)->child());
  } else if (event->type() == QEvent::ShortcutOverride && watched == Text1()) {
    // Left unclaimed, the key goes on to the window's shortcut.
    if (isWindowShortcut(*static_cast<QKeyEvent*>(event))) {
      event->ignore();
      return true;
    }
  } else if (auto* button = qobject_cast<QPushButton*>(watched)) {
    if (pressedByKeyboard(button, event)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

// A tooltip is a window of its own, and under Wayland the pointer's image
// belongs to the seat, not to a window: Qt sets the tooltip's (the arrow)
// when it shows, though the pointer stays over the control. The tooltip
// takes the control's pointer, so the hand (or the text cursor) stays.
void Form1::keepPointerUnderToolTip(QWidget* control, QObject* child) {
  auto* tip = qobject_cast<QWidget*>(child);
  if (!tip || tip->windowType() != Qt::ToolTip) return;
  QWidget* under = control == ListView1() ? ListView1()->viewport() : control;
  tip->setCursor(under->cursor());
}

void Form1::Form_QueryUnload(bool& /*cancel*/, int /*reason*/) {
  core::Guard g(errorReport_, FormTag("Form_QueryUnload"));
  g.step(100, [&] { services_.gdiPlus.Stop(); });
}

void Form1::Form_Unload(bool& /*cancel*/) {
  // A close ends the program where it stands: a temporary file the encoder
  // has named in a target folder goes first, whether the run is still going
  // or has ended while work it gave up (converted ahead for an old target)
  // still writes.
  // No file takes a temporary name while the program ends; should it go on
  // for a moment (it ends once the event loop returns), naming resumes.
  const imaging::PendingFilesRemoved removed;
  if (services_.endProgram) services_.endProgram();
}

void Form1::closeEvent(QCloseEvent* event) {
  bool cancel = false;
  Form_QueryUnload(cancel, 0);
  Form_Unload(cancel);
  event->accept();
}

// ---- The file list ------------------------------------------------------

// Rows stay where they are while a run reads them by position, also when a
// folder add inside the run has cleared the hourglass.
bool Form1::rowsLocked() const { return Busy() || isConverting_; }

void Form1::removeSelectedRow(bool orCurrent) {
  if (rowsLocked()) return;
  if (ListView1()->rowCount() < 1) return;
  int row = ListView1()->selectedPosition();
  // Tab into the list makes a row current without selecting it; the key
  // then acts on the row its frame shows.
  if (row == 0 && orCurrent) row = ListView1()->currentPosition();
  if (row > 0) ListView1()->removeRow(row);
}

void Form1::ListView1_KeyDown(int& keyCode, int /*shift*/) {
  if (keyCode == filelist::kKeyDelete) removeSelectedRow(true);
}

// A double-click below the rows removes the selected row only: the mouse
// user sees no current-row frame there.
void Form1::ListView1_DblClick() { removeSelectedRow(false); }

void Form1::PushButton6_Click() {
  core::Guard g(errorReport_, FormTag("PushButton6_Click"));
  g.step(100, [&] {
    if (!rowsLocked()) ListView1()->clearRows();
  });
}

void Form1::ListView1_ItemClick(int /*position*/) {
  const auto dragPointer =
      platform::loadCursorFile(services_.programFolder + QStringLiteral("/drag.ico"), ListView1()->devicePixelRatioF());
  listPointer_ = kPointerCustom;
  ListView1()->viewport()->setCursor(dragPointer ? *dragPointer : QCursor(Qt::ArrowCursor));
  const int selected = ListView1()->selectedPosition();
  dragItem_ = selected > 0 ? ListView1()->rowReference(selected) : QPersistentModelIndex();
}

void Form1::ListView1_MouseDown(int /*button*/, int /*shift*/, float /*x*/, float /*y*/) { dragActive_ = true; }

void Form1::ListView1_MouseMove(int /*button*/, int /*shift*/, float x, float y) {
  windowHover();
  if (!dragActive_) return;
  // While a run reads the rows by position, they stay where they are.
  if (isConverting_) return;
  hoverItem_ = ListView1()->hitTest(x, y);
  const int dragged = ListView1()->positionOf(dragItem_);
  if (hoverItem_ > 0 && dragged > 0 && ListView1()->rowPath(hoverItem_) != ListView1()->rowPath(dragged)) {
    const base::Path moving = ListView1()->rowPath(dragged);
    ListView1()->setRowPath(dragged, ListView1()->rowPath(hoverItem_));
    ListView1()->setRowPath(hoverItem_, moving);
    ListView1()->selectRow(hoverItem_);
    dragItem_ = ListView1()->rowReference(hoverItem_);
    const int screenY = services_.cursorPosition().y();
    if (screenY < kDragScrollUpAboveY) {
      if (hoverItem_ >= 2) ListView1()->ensureRowVisible(hoverItem_ - 1);
    } else if (screenY >= kDragScrollDownFromY && hoverItem_ + 1 <= ListView1()->rowCount()) {
      ListView1()->ensureRowVisible(hoverItem_ + 1);
    }
  }
  hoverItem_ = 0;
}

void Form1::ListView1_MouseUp(int /*button*/, int /*shift*/, float /*x*/, float /*y*/) {
  dragActive_ = false;
  listPointer_ = kPointerArrow;
  ListView1()->viewport()->setCursor(Qt::ArrowCursor);
}

// ---- Output options -----------------------------------------------------

void Form1::setOptionSelected(QRadioButton* option, bool selected) {
  if (selected) {
    option->setChecked(true);
    return;
  }
  // An exclusive option refuses to be cleared on its own; both may be clear
  // when the stored values say so.
  option->setAutoExclusive(false);
  option->setChecked(false);
  option->setAutoExclusive(true);
}

// A click is a run of its own: a store that refuses it is told once, for
// both keys, and the frame follows the option all the same.
void Form1::storeOptions() {
  optionsTabStop();
  storeRefusalSaid_ = false;
  storeSafely([&] {
    settings::WriteSetting(services_.settings, settings::kOption1, settings::FromBoolean(Option1()->isChecked()));
  });
  storeSafely([&] {
    settings::WriteSetting(services_.settings, settings::kOption2, settings::FromBoolean(Option2()->isChecked()));
  });
  Frame3()->setEnabled(Option1()->isChecked());
}

// The option and folder-field handlers have no guard of their own; a store
// that refuses a value is told to the user, and the control keeps its state.
// A store that refuses one keystroke refuses the next as well (a read-only
// settings folder): it is told once per run of keystrokes, which ends when
// the person comes back to a control, or once a value is stored again.
void Form1::storeSafely(const std::function<void()>& store) {
  try {
    store();
    storeRefusalSaid_ = false;
  } catch (const core::AppError& e) {
    if (std::exchange(storeRefusalSaid_, true)) return;
    services_.dialogs.messageBox(this, {e.description(), shortTitle_});
  }
}

void Form1::Option1_Click() { storeOptions(); }
void Form1::Option2_Click() { storeOptions(); }

void Form1::Text1_Change() {
  storeSafely([&] { settings::WriteSetting(services_.settings, settings::kText1, Text1()->text()); });
}

}  // namespace shell

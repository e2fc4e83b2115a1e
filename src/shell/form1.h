#pragma once
// The program's one window: the file list, the buttons that fill and empty
// it, the output options, the run and its progress bar.

#include <QCursor>
#include <QFontDatabase>
#include <QKeySequence>
#include <QList>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "filelist/commondialog.h"
#include "convert/convertahead.h"
#include "platform/dialogs.h"
#include "shell/errorreport.h"
#include "platform/fileattributes.h"
#include "filelist/filelistview.h"
#include "platform/gdiplusservice.h"
#include "core/guard.h"
#include "platform/pictureloader.h"
#include "shell/progressbar.h"
#include "core/settingsstore.h"
#include "platform/shellopener.h"
#include "shell/skinframework.h"
#include "shell/theme.h"
#include "shell/titlebar.h"
#include "imaging/task_pool.h"
#include "output/written_files.h"

class QGroupBox;
class QLabel;
class QKeyEvent;
class QLineEdit;
class QMessageBox;
class QMimeData;
class QPushButton;
class QRadioButton;

namespace shell {

inline const QString kProductName = QStringLiteral("Fernhollow");

// What the window needs of its surroundings. The program passes the real
// services; tests pass fakes.
struct Form1Services {
  platform::Dialogs& dialogs;
  core::SettingsStore& settings;
  platform::ShellOpener& opener;
  platform::GdiPlusService& gdiPlus;
  // The workers that load and write the run's pictures.
  imaging::TaskPool& pool;
  QString programFolder;  // without a trailing "/"
  std::function<QString()> desktopLocation = &platform::desktopLocation;
  std::function<QPoint()> cursorPosition = [] { return QCursor::pos(); };
  // Ends the program once the window has closed.
  std::function<void()> endProgram;
  // How many items after the current one a run converts ahead; 0 converts
  // each item at its turn only. Empty: two per worker.
  std::optional<int> lookAhead = std::nullopt;
  // Flushes a file system (syncfs); a run says "Done." only after it.
  imaging::WrittenFiles::SyncCall syncFileSystem = imaging::WrittenFiles::systemSync();
  // How the run writes its files; the defaults are the window's.
  imaging::TiffWriteOptions writeOptions{};
  // The font families installed; the window picks its captions' family.
  std::function<QStringList()> fontFamilies = [] { return QFontDatabase::families(); };
  // A plain high-contrast palette, one way round or the other, in place of
  // the skin and design colours; off keeps them.
  HighContrast highContrast = HighContrast::kOff;
  // The window draws its own title bar, without a maximize button, where Qt
  // would draw one that offers it.
  bool ownTitleBar = ToolkitDrawsTitleBars();
};

// The short title for message boxes: the product name cut before its last
// blank, again while longer than 40 characters; a name without a blank stays
// whole.
QString ShortTitleFor(const QString& productName);

class Form1 final : public QWidget, private filelist::ListViewEvents {
  Q_OBJECT
 public:
  enum Pointer { kPointerDefault = 0, kPointerArrow = 1, kPointerHourglass = 11, kPointerCustom = 99 };

  explicit Form1(Form1Services services, QWidget* parent = nullptr);
  ~Form1() override;

  // The start-up sequence; runs once, before the window is shown.
  void Form_Load();

  // Controls, named as the window names them (also their object names).
  filelist::FileListView* ListView1() const { return listView1_; }
  QPushButton* PushButton1() const { return pushButton1_; }  // Add BMP File(s)
  QPushButton* PushButton4() const { return pushButton4_; }  // Add All BMP File(s) In Folder
  QPushButton* PushButton6() const { return pushButton6_; }  // Clear List
  QPushButton* PushButton7() const { return pushButton7_; }  // Load Sample/Example Files
  QGroupBox* Frame2() const { return frame2_; }              // Save Option
  QRadioButton* Option1() const { return option1_; }         // results into the folder of Text1
  QGroupBox* Frame3() const { return frame3_; }
  QLineEdit* Text1() const { return text1_; }
  QPushButton* PushButton9() const { return pushButton9_; }  // browse for the output folder
  QRadioButton* Option2() const { return option2_; }         // results beside their sources
  QPushButton* PushButton2() const { return pushButton2_; }  // Start Converting
  ProgressBar* ProgressBar1() const { return progressBar1_; }
  QLabel* Creator() const { return creator_; }
  // The window's own title bar, or null where the system draws it.
  TitleBar* OwnTitleBar() const { return titleBar_; }
  const filelist::CommonDialog& CommonDialog1() const { return commonDialog1_; }
  const SkinFramework& SkinFramework1() const { return skinFramework1_; }

  // Window flags.
  bool GdiPlusFailed() const { return gdiPlusFailed_; }
  bool IsConverting() const { return isConverting_; }
  // A row is being dragged: pressed in the list and not yet let go.
  bool DragActive() const { return dragActive_; }

  // The window's pointer shape; the hourglass is the busy marker.
  int MousePointer() const { return mousePointer_; }
  void SetMousePointer(int shape);
  bool Busy() const { return mousePointer_ == kPointerHourglass; }
  // A run, a folder add or a drop is working through its files (and lets
  // other events in between them).
  bool InLongOperation() const { return isConverting_ || Busy() || walks_ > 0; }
  bool HasCustomPointerImage() const { return handCursor_.has_value(); }
  int ListPointer() const { return listPointer_; }

  const QString& ShortTitle() const { return shortTitle_; }

  // Start-up pieces.
  void ApplySkin();
  void SetApplicationTitle();

  // Hover rules.
  void Form_MouseMove();
  void Frame2_MouseMove();
  void Frame3_MouseMove();
  void PushButton1_MouseMove();
  void PushButton2_MouseMove();
  void PushButton4_MouseMove();
  void PushButton6_MouseMove();
  void PushButton7_MouseMove();
  void PushButton9_MouseMove();

  // Shutdown.
  void Form_QueryUnload(bool& cancel, int reason);
  void Form_Unload(bool& cancel);

  // The file list.
  void ListView1_KeyDown(int& keyCode, int shift);
  void ListView1_DblClick();
  void ListView1_ItemClick(int position);
  void ListView1_MouseDown(int button, int shift, float x, float y);
  void ListView1_MouseMove(int button, int shift, float x, float y);
  void ListView1_MouseUp(int button, int shift, float x, float y);
  void ListView1_OLEDragOver(const QMimeData* data, Qt::DropAction& effect);
  void ListView1_OLEDragDrop(const QMimeData* data);
  // Files and folders named on the command line ("Open With"), put into the
  // list exactly as a drop of them would be, once the event loop runs.
  void AddPathsAsDropped(const std::vector<base::Path>& paths);

  // Buttons.
  void PushButton1_Click();
  void PushButton2_Click();
  void PushButton4_Click();
  void PushButton6_Click();
  void PushButton7_Click();
  void PushButton9_Click();

  // Output options.
  void Option1_Click();
  void Option2_Click();
  void Text1_Change();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void setUpKeyboardAndNames();
  // A shortcut's work: a button is pressed, the list widened, and the focus
  // goes to the control.
  void shortcutTo(QWidget* control);
  // The key is one of the window's shortcuts, which no control keeps.
  bool isWindowShortcut(const QKeyEvent& key) const;
  void prepareMessageBox(QMessageBox& box) const;
  void optionsTabStop();
  void keepPointerUnderToolTip(QWidget* control, QObject* child);
  // Sets the captions in the first installed family that fits them all, and
  // shrinks any caption that would still be cut off.
  void fitCaptions();
  // Enter on a focused push button presses it, as Space does.
  static bool pressedByKeyboard(QPushButton* button, QEvent* event);

  // The yield the window hands to long work in the libraries: waiting
  // events run, so the window repaints and other handlers may run.
  static void processWaitingEvents();
  void buildControls();
  // Frameless, with the title bar across the top and every control moved
  // down by its height: the design's client area stays as it is below it.
  void addOwnTitleBar();
  void applyWhiteDesign();
  void setOptionSelected(QRadioButton* option, bool selected);
  void storeOptions();
  void storeSafely(const std::function<void()>& store);
  void buttonHover();
  // Each push button's pointer-move handler, by the button.
  const std::map<const QObject*, void (Form1::*)()>& buttonMoves() const;
  mutable std::map<const QObject*, void (Form1::*)()> buttonMoves_;
  void windowHover();
  bool rowsLocked() const;
  // The run's rows, targets and the rule behind them, as they are now.
  convert::RunItems runItems() const;
  void nameAtTurn(convert::ItemWork& work, convert::ConvertAhead& ahead, imaging::WrittenFiles& written,
                  const std::function<void()>& waitForEvents);
  // Removes the selected row; with `orCurrent`, failing that, the current one.
  void removeSelectedRow(bool orCurrent);
  // Appends the files of every folder in `folders` whose names match
  // `pattern` and that qualify: not starting with "~", openable, and not
  // simply hidden (attribute value 34).
  void addQualifyingFiles(core::Guard* g, std::vector<base::Path>& folders, const QString& pattern);

  // filelist::ListViewEvents
  void listKeyDown(int& keyCode, int shift) override { ListView1_KeyDown(keyCode, shift); }
  void listDblClick() override { ListView1_DblClick(); }
  void listItemClick(int position) override { ListView1_ItemClick(position); }
  void listMouseDown(int b, int s, float x, float y) override { ListView1_MouseDown(b, s, x, y); }
  void listMouseMove(int b, int s, float x, float y) override { ListView1_MouseMove(b, s, x, y); }
  void listMouseUp(int b, int s, float x, float y) override { ListView1_MouseUp(b, s, x, y); }
  bool listDragOver(const QMimeData* data) override;
  void listDragDrop(const QMimeData* data) override;

  filelist::FileListView* listView1_ = nullptr;
  QPushButton* pushButton1_ = nullptr;
  QPushButton* pushButton4_ = nullptr;
  QPushButton* pushButton6_ = nullptr;
  QPushButton* pushButton7_ = nullptr;
  QGroupBox* frame2_ = nullptr;
  QRadioButton* option1_ = nullptr;
  QGroupBox* frame3_ = nullptr;
  QLineEdit* text1_ = nullptr;
  QPushButton* pushButton9_ = nullptr;
  QRadioButton* option2_ = nullptr;
  QPushButton* pushButton2_ = nullptr;
  ProgressBar* progressBar1_ = nullptr;
  QLabel* creator_ = nullptr;
  TitleBar* titleBar_ = nullptr;
  filelist::CommonDialog commonDialog1_;
  SkinFramework skinFramework1_;

  bool gdiPlusFailed_ = false;
  // A refused store was told in this run of keystrokes (see storeSafely).
  bool storeRefusalSaid_ = false;
  bool isConverting_ = false;
  // Drag state of the list.
  bool dragActive_ = false;
  QPersistentModelIndex dragItem_;
  int hoverItem_ = 0;  // position of the row under the pointer in one drag step; 0 for none

  Form1Services services_;
  ErrorReport errorReport_;
  QString shortTitle_;
  int mousePointer_ = kPointerDefault;
  int walks_ = 0;  // folder adds and drops in progress
  int listPointer_ = kPointerArrow;
  QList<QKeySequence> shortcutKeys_;
  std::optional<QCursor> handCursor_;
  // The picture that Creator holds: the one loaded last, until the next load.
  std::unique_ptr<platform::PictureObject> creatorPicture_;
};

}  // namespace shell

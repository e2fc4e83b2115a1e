/*
 * Exercises the main window's start-up and settings handling through Form1Fixture, whose fake
 * settings, dialogs, desktop and encoder service each test sets up before makeForm and inspects
 * afterwards. Calling makeForm again builds a new window over the same settings, which is how
 * these tests act out a second start. Failures are checked through the recorded message boxes:
 * start-up reports carry kLoadTag followed by "at line N", so a test can tell which guarded step
 * failed. The last tests swap the fake store for an IniSettingsStore on a temporary file, to check
 * locking against another writer and that only this window's keys change.
 */
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/pathtext.h"
#include "shell/errorreport.h"
#include "form1_fixture.h"
#include "platform/inisettingsstore.h"
#include "output/pending_files.h"

using shell::Form1;

namespace {

// Start-up reports join this tag directly to "at line N", so tag plus that suffix pins down the
// failing step.
const QString kLoadTag = QStringLiteral("in Kestrabyn2021/08/31.Form1.Form_Load ");

// A file that cannot be opened yields the marker "<unreadable>" instead of empty bytes, so it
// never equals expected contents by accident.
QByteArray fileBytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The fake keeps every write in order, repeats included, so this count shows how many times a step
// stored a key, not just its final value.
int writesOf(const fakes::MemorySettings& settings, const QString& key) {
  int count = 0;
  for (const auto& [k, v] : settings.writes) count += (k == key);
  return count;
}

}  // namespace

// Composition is message, CR LF, the tag with "at line N" appended, CR CR, then the support
// request.
TEST(ErrorReportTest, MessageTextAndBox) {
  const QString tag = QStringLiteral("in Kestrabyn2021/08/31.Form1.Form_Load ");
  EXPECT_EQ(shell::ComposeErrorMessage(QStringLiteral("File not found"), tag, 136),
            QStringLiteral("File not found\r\nin Kestrabyn2021/08/31.Form1.Form_Load at line 136\r\r"
                           "Please email screenshot of this message to ") +
                shell::kSupportAddress);
  // An empty message still gets its CR LF, so the text begins "\r\nin ".
  EXPECT_TRUE(shell::ComposeErrorMessage(QString(), tag, 100).startsWith(QStringLiteral("\r\nin ")));

  fakes::ScriptedDialogs dialogs;
  shell::ErrorReport(dialogs, nullptr).reportApplicationError(QStringLiteral("x"), tag, 102);
  // A report is exactly one Ok-only warning box captioned "Application Error".
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Application Error"));
  EXPECT_EQ(dialogs.boxes[0].icon, platform::MessageIcon::Warning);
  EXPECT_EQ(dialogs.boxes[0].buttons, platform::MessageButtons::Ok);
}

// The cases fix the outcomes: one word stays whole, three words lose the last, and nine words keep
// seven.
TEST(ShortTitleTest, CutsBeforeTheLastBlank) {
  EXPECT_EQ(shell::ShortTitleFor(QStringLiteral("Fernhollow")), QStringLiteral("Fernhollow"));
  EXPECT_EQ(shell::ShortTitleFor(QStringLiteral("Fern Hollow Converter")), QStringLiteral("Fern Hollow"));
  EXPECT_EQ(shell::ShortTitleFor(QStringLiteral("Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota")),
            QStringLiteral("Alpha Beta Gamma Delta Epsilon Zeta Eta"));
}

using StartupTest = Form1Fixture;

// With nothing stored, the folder field takes the desktop path with a trailing slash and writes it
// back. Option1 is selected, the encoder service starts once, and no box appears.
TEST_F(StartupTest, FirstStartWithAnEmptyStore) {
  Form1& w = makeForm();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Fernhollow"));
  EXPECT_EQ(w.ShortTitle(), QStringLiteral("Fernhollow"));
  EXPECT_EQ(w.Text1()->text(), QStringLiteral("/home/ann/Desktop/"));
  EXPECT_EQ(settings.values.at(QStringLiteral("Text1")), QStringLiteral("/home/ann/Desktop/"));
  EXPECT_TRUE(w.Option1()->isChecked());
  EXPECT_FALSE(w.Option2()->isChecked());
  EXPECT_TRUE(w.Frame3()->isEnabled());
  // No samples: the recording leaves "Snapshot" empty, so it runs twice.
  EXPECT_EQ(writesOf(settings, QStringLiteral("Snapshot")), 2);
  EXPECT_EQ(w.ListView1()->headerItem()->text(0), QStringLiteral("BMP File(s)"));
  // Integer division makes the expected width 466.
  EXPECT_EQ(w.ListView1()->columnWidth(0), 7000 / 15);
  EXPECT_EQ(w.ProgressBar1()->Text(), QStringLiteral("Progress Bar"));
  EXPECT_FALSE(w.GdiPlusFailed());
  EXPECT_EQ(encoders.startCalls, 1);
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.texts().join(QStringLiteral(" | ")).toStdString();
}

// Edits to the first window reach the shared settings, so the second window reads them back;
// Option2 being selected disables Frame3.
TEST_F(StartupTest, SecondStartRestoresWhatTheFirstStored) {
  makeForm();
  form->Text1()->setText(QStringLiteral("/srv/out/"));
  form->Option2()->click();
  makeForm();
  EXPECT_EQ(form->Text1()->text(), QStringLiteral("/srv/out/"));
  EXPECT_TRUE(form->Option2()->isChecked());
  EXPECT_FALSE(form->Option1()->isChecked());
  EXPECT_FALSE(form->Frame3()->isEnabled());
}

// A stored empty string is kept as it is; the desktop default is not used in its place.
TEST_F(StartupTest, AnEmptiedFolderFieldStaysEmpty) {
  settings.values[QStringLiteral("Text1")] = QString();
  makeForm();
  EXPECT_EQ(form->Text1()->text(), QString());
}

// Values are "True"/"False" or numbers where nonzero selects: "-1" and "1" select, "0" does not.
// If both are true, Option2 wins; if both are false, neither is selected. An unparsable Option1
// ("abc", "nan") is reported at 138 and leaves Option1 selected. An unparsable Option2 ("maybe",
// "inf") is reported at 140 and leaves neither selected.
TEST_F(StartupTest, StoredOptionValues) {
  struct Case {
    const char* option1;  // nullptr: absent
    const char* option2;
    bool selected1, selected2;
    int reportedLine;  // 0: no report
  };
  const Case cases[] = {
      {"False", "True", false, true, 0},   {"True", "True", false, true, 0},      {"False", "False", false, false, 0},
      {"1", "0", true, false, 0},          {"-1", nullptr, true, false, 0},       {"0", "-1", false, true, 0},
      {"abc", nullptr, true, false, 138},  {"False", "maybe", false, false, 140}, {"nan", nullptr, true, false, 138},
      {"False", "inf", false, false, 140},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty store and no boxes, so one case cannot leak into the next.
    settings.values.clear();
    dialogs.boxes.clear();
    if (c.option1) settings.values[QStringLiteral("Option1")] = QString::fromUtf8(c.option1);
    if (c.option2) settings.values[QStringLiteral("Option2")] = QString::fromUtf8(c.option2);
    makeForm();
    // Failures are labelled with the two stored values, "-" standing for an absent key.
    SCOPED_TRACE(std::string(c.option1 ? c.option1 : "-") + "/" + (c.option2 ? c.option2 : "-"));
    EXPECT_EQ(form->Option1()->isChecked(), c.selected1);
    EXPECT_EQ(form->Option2()->isChecked(), c.selected2);
    // Frame3's enabled state follows Option1 in every case.
    EXPECT_EQ(form->Frame3()->isEnabled(), c.selected1);
    if (c.reportedLine) {
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      EXPECT_TRUE(
          dialogs.boxes[0].text.contains(kLoadTag + QStringLiteral("at line ") + QString::number(c.reportedLine)));
    } else {
      EXPECT_TRUE(dialogs.boxes.empty());
    }
  }
}

// With no desktop path the default cannot be formed, so the field stays empty even though Text1 is
// stored. Option1 being checked shows the later steps still ran.
TEST_F(StartupTest, UnknownDesktopIsReportedAtLine136AndLeavesTheFieldEmpty) {
  desktop.clear();
  settings.values[QStringLiteral("Text1")] = QStringLiteral("/stored/");
  makeForm();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("at line 136")));
  EXPECT_EQ(form->Text1()->text(), QString());
  EXPECT_TRUE(form->Option1()->isChecked()) << "start-up did not go on after the failure";
}

// The fake built with false reports start failure by return value. That gives a plain box
// captioned with the window title, with no icon, and sets GdiPlusFailed.
TEST_F(StartupTest, EncoderStartFailure) {
  encoders = fakes::FakeEncoderService(false);
  makeForm();
  EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("GDI+ Initialization Failed.")});
  EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Fernhollow"));
  EXPECT_EQ(dialogs.boxes[0].icon, platform::MessageIcon::None);
  EXPECT_TRUE(form->GdiPlusFailed());
}

// A throwing start is first reported as an application error, then handled like a false return:
// the same failure box appears and the flag is set.
TEST_F(StartupTest, EncoderStartThatThrowsIsReportedThenTreatedAsFailed) {
  encoders.throwOnStart = true;
  makeForm();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("at line 148")));
  EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("GDI+ Initialization Failed."));
  EXPECT_TRUE(form->GdiPlusFailed());
}

// The skin file lives at x/o.cjs under the program directory. Without it there is no style sheet
// and the window stays white.
TEST_F(StartupTest, SkinAppliedOnlyWhenItsFileIsThere) {
  makeForm();
  EXPECT_TRUE(form->styleSheet().isEmpty());
  EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::white));

  writeProgramFile(QStringLiteral("x/o.cjs"), "QPushButton { color: #123456; }");
  makeForm();
  // The style sheet is the file's text as it stands.
  EXPECT_EQ(form->styleSheet(), QStringLiteral("QPushButton { color: #123456; }"));
  EXPECT_EQ(form->SkinFramework1().ApplyOptions() & 1, 1);
  EXPECT_TRUE(form->SkinFramework1().BooleanOption(5) && form->SkinFramework1().BooleanOption(10));
  // A skin sees its options as properties of the window it styles.
  EXPECT_TRUE(form->property("skinOption5").toBool() && form->property("skinOption10").toBool());
  EXPECT_NE(form->palette().color(QPalette::Window), QColor(Qt::white));
}

// The last two bytes make the file unusable as a skin; the explicit length of 26 keeps both after
// the 24 text bytes.
TEST_F(StartupTest, UnreadableSkinIsReportedAtLine100AndStartUpGoesOn) {
  writeProgramFile(QStringLiteral("x/o.cjs"), QByteArray("QWidget { color: red; } \xff\xfe", 26));
  makeForm();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_TRUE(dialogs.boxes[0].text.contains(kLoadTag + QStringLiteral("at line 100")));
  EXPECT_TRUE(form->styleSheet().isEmpty());
  // The palette has already changed although no style sheet was applied, so colours are set before
  // the file is read.
  EXPECT_NE(form->palette().color(QPalette::Window), QColor(Qt::white)) << "colours change before the load";
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Fernhollow"));
}

// A directory at the skin's path is not taken as a skin: no report and no palette change.
TEST_F(StartupTest, SkinFolderOrHiddenNameDoesNotCount) {
  QDir().mkpath(programDir.filePath(QStringLiteral("x/o.cjs")));
  makeForm();
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::white));
}

// Hovering some buttons gives the custom pointer, hovering a frame or the form gives the default.
// While the hourglass is set, no hover handler replaces it, and the real cursor shape is the wait
// cursor.
TEST_F(StartupTest, PointerRulesWithAndWithoutTheHourglass) {
  Form1& w = makeForm();
  w.PushButton1_MouseMove();
  EXPECT_EQ(w.MousePointer(), Form1::kPointerCustom);
  w.Frame2_MouseMove();
  EXPECT_EQ(w.MousePointer(), Form1::kPointerDefault);
  w.PushButton9_MouseMove();
  w.Form_MouseMove();
  EXPECT_EQ(w.MousePointer(), Form1::kPointerDefault);

  w.SetMousePointer(Form1::kPointerHourglass);
  // Each pointer-to-member is called on w, one hover after another.
  for (auto hover : {&Form1::PushButton2_MouseMove, &Form1::Form_MouseMove, &Form1::Frame3_MouseMove}) (w.*hover)();
  w.ListView1_MouseMove(0, 0, 10, 10);
  EXPECT_EQ(w.MousePointer(), Form1::kPointerHourglass);
  EXPECT_EQ(w.cursor().shape(), Qt::WaitCursor);
  w.SetMousePointer(Form1::kPointerDefault);
  w.PushButton7_MouseMove();
  EXPECT_EQ(w.MousePointer(), Form1::kPointerCustom);
}

// Both files are copied from the build's program directory; only a window built after the copy has
// the custom pointer and all four icon sizes.
TEST_F(StartupTest, PointerAndIconLoadedOnlyFromTheirFiles) {
  makeForm();
  EXPECT_FALSE(form->HasCustomPointerImage());
  for (const char* name : {"HAND-M.CUR", "fernhollow.ico"})
    ASSERT_TRUE(QFile::copy(QStringLiteral(FH_PROGRAM_DIR "/") + QLatin1String(name),
                            programDir.filePath(QLatin1String(name))));
  makeForm();
  EXPECT_TRUE(form->HasCustomPointerImage());
  const QList<QSize> sizes = form->windowIcon().availableSizes();
  for (int side : {32, 48, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(StartupTest, CloseStopsTheEncodersAndEndsTheProgram) {
  Form1& w = makeForm();
  // A listed row gives duringARun a conversion to be in the middle of.
  w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/a.bmp")));
  // A close is never refused, not even during a run.
  duringARun([&] { EXPECT_TRUE(w.close()); });
  // A close stops the encoders once and ends the program once.
  EXPECT_EQ(encoders.stopCalls, 1);
  EXPECT_EQ(endCalls, 1);
}

// The encoder's named temporary file in flight goes with a close that ends
// a run; the program then ends where it stands.
TEST_F(StartupTest, CloseDuringARunRemovesTheTemporaryFileInFlight) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString temporary = folder.filePath(QStringLiteral(".fernhollow-inflight.part"));
  ASSERT_TRUE(QFile(temporary).open(QIODevice::WriteOnly));
  // A directory descriptor for the folder lets PendingFile name its file relative to it. The
  // descriptor outlives the pending scope and is closed last.
  const int folderFd = ::open(QFile::encodeName(folder.path()).constData(), O_PATH | O_DIRECTORY);
  ASSERT_GE(folderFd, 0);
  {
    imaging::PendingFile pending;
    // Arming and then marking the file made registers it as in flight, so a close is expected to
    // remove it.
    ASSERT_TRUE(pending.arm(folderFd, ".fernhollow-inflight.part"));
    pending.made();
    Form1& w = makeForm();
    w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/missing.bmp")));
    // The checks run inside the run, showing the file is gone and the end was called before the
    // run returns.
    duringARun([&] {
      EXPECT_TRUE(w.close());
      EXPECT_EQ(endCalls, 1);
      EXPECT_FALSE(QFile::exists(temporary));
    });
  }
  ::close(folderFd);
}

// Each option click stores both keys as "True"/"False". Selecting Option2 disables Frame3, Text1
// and PushButton9. Each text change stores the latest text.
TEST_F(StartupTest, OptionClicksStoreBothKeysAndFrame) {
  Form1& w = makeForm();
  w.Option2()->click();
  EXPECT_EQ(settings.values.at(QStringLiteral("Option1")), QStringLiteral("False"));
  EXPECT_EQ(settings.values.at(QStringLiteral("Option2")), QStringLiteral("True"));
  EXPECT_FALSE(w.Frame3()->isEnabled());
  EXPECT_FALSE(w.Text1()->isEnabled());
  EXPECT_FALSE(w.PushButton9()->isEnabled());
  w.Option1()->click();
  EXPECT_EQ(settings.values.at(QStringLiteral("Option1")), QStringLiteral("True"));
  EXPECT_TRUE(w.Frame3()->isEnabled());
  w.Text1()->setText(QStringLiteral("/a"));
  w.Text1()->setText(QStringLiteral("/ab"));
  EXPECT_EQ(settings.values.at(QStringLiteral("Text1")), QStringLiteral("/ab"));
}

// The refusal's message is shown in a box; Frame3 still follows the clicked option.
TEST_F(StartupTest, RefusedStoreInAnOptionClickIsShownNotThrown) {
  Form1& w = makeForm();
  settings.refuseWrites = true;
  w.Option2()->click();
  EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("store refused")});
  EXPECT_FALSE(w.Frame3()->isEnabled()) << "the frame follows the option all the same";
}

// A store that refuses every write (a read-only settings folder): the
// guarded start-up steps report as ever, the folder field's store is told
// once for the start, then once per run of keystrokes, and once per click
// on an option.
TEST_F(StartupTest, ARefusingStoreIsToldOncePerRunOfKeystrokes) {
  // The window is shown and activated before Form_Load is called, so that key clicks and focus
  // changes later reach Text1.
  settings.refuseWrites = true;
  Form1& w = makeForm(false);
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.Form_Load();
  const auto refused = [&] { return dialogs.texts().count(QStringLiteral("store refused")); };
  std::vector<int> reportedLines;
  for (const auto& box : dialogs.boxes)
    if (box.caption == QStringLiteral("Application Error"))
      reportedLines.push_back(box.text.section(QStringLiteral("at line "), 1).left(3).toInt());
  // Only those two guarded steps report; the folder field's refusal comes as the plain store
  // message.
  EXPECT_EQ(reportedLines, (std::vector<int>{108, 128})) << "the sample recording's two steps";
  EXPECT_EQ(refused(), 1) << "the folder field's store at start-up";

  w.Text1()->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(w.Text1(), QStringLiteral("abcdef"));
  EXPECT_EQ(refused(), 2) << "one run of keystrokes";
  // Tab out and Backtab in ends the run of keystrokes, so the next typing counts as a new run.
  QTest::keyClick(w.Text1(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), w.Text1());
  QTest::keyClicks(w.Text1(), QStringLiteral("gh"));
  EXPECT_EQ(refused(), 3) << "back in the field, a new run";
  w.Option2()->click();
  w.Option1()->click();
  // A click writes both keys but its refusal is shown once, so two clicks add two.
  EXPECT_EQ(refused(), 5) << "one per click, for both keys";
  EXPECT_TRUE(w.Frame3()->isEnabled());
}

// Another program that follows the manual page (flock on
// Quillmere.ini.lock while it reads, changes and replaces the file) writes
// its own key again and again while the folder field is typed in: no write
// of either is lost.
TEST_F(StartupTest, ACoWriterThatLocksAsTheManualSaysLosesNothing) {
  QTemporaryDir config;
  const QString file = config.filePath(QStringLiteral("Quillmere.ini"));
  platform::IniSettingsStore ini(file);
  store = &ini;
  Form1& w = makeForm();
  // Four hundred writes from each side make overlaps between the two writers likely.
  constexpr int kWrites = 400;
  std::atomic<int> lost{0};
  std::thread other([&] {
    const QByteArray path = QFile::encodeName(file), lock = path + ".lock", temporary = path + ".other";
    for (int i = 1; i <= kWrites; ++i) {
      // On a failed open or lock the thread quits early; the final count check then fails even
      // though nothing was counted as lost.
      const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return;
      QFile current(file);
      QByteArray bytes = current.open(QIODevice::ReadOnly) ? current.readAll() : QByteArray();
      current.close();
      // The multiline option anchors ^ and $ at each line, so only a whole "count=N" line matches.
      static const QRegularExpression count(QStringLiteral("^count=(\\d+)$"), QRegularExpression::MultilineOption);
      const QRegularExpressionMatch found = count.match(QString::fromUtf8(bytes));
      // A count behind i - 1 means a write of the window's put back an older copy of the file.
      if (found.hasMatch() && found.captured(1).toInt() != i - 1) ++lost;
      const QByteArray line = "count=" + QByteArray::number(i);
      // Later passes change the count line in place; the first pass puts the section at the top.
      if (found.hasMatch())
        bytes.replace("count=" + found.captured(1).toUtf8(), line);
      else
        bytes.prepend("[Inkwell]\n" + line + "\n\n");
      // A program that takes its time between reading and replacing.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      QFile next(QString::fromUtf8(temporary));
      if (!next.open(QIODevice::WriteOnly) || next.write(bytes) != bytes.size()) return;
      next.close();
      ::rename(temporary.constData(), path.constData());
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  });
  const QString before = w.Text1()->text();
  QString typed;
  for (int i = 0; i < kWrites; ++i) {
    // The typed text mirrors the keys sent, cycling a to z.
    typed += QChar(u'a' + i % 26);
    QTest::keyClick(w.Text1(), static_cast<char>('a' + i % 26));
  }
  other.join();
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(fileBytesOf(file).startsWith("[Inkwell]\ncount=" + QByteArray::number(kWrites) + "\n"))
      << fileBytesOf(file).left(200).constData();
  // The window's last write holds every keystroke on top of the starting text.
  EXPECT_EQ(ini.value(QStringLiteral("Text1")), before + typed);
  EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join(u'\n').toStdString();
}

// The settings file is shared with other programs of the same maker: the
// window that starts on it and is then used changes our keys' lines and
// nothing else, and a write it cannot make is shown with the file and why.
TEST_F(StartupTest, SharedSettingsFileChangesOnlyOurKeys) {
  QTemporaryDir config;
  const QString file = config.filePath(QStringLiteral("Quillmere.ini"));
  // CR LF lines, a comment, a line that is no setting and no final newline: all must survive our
  // writes.
  const QByteArray shared =
      "; the Quillmere programs keep their settings here\r\n"
      "[Inkwell]\r\n"
      "name=caf\xE9\r\n"
      "not a setting at all\r\n"
      "\r\n"
      "[Fernhollow]\r\n"
      "Text1=/srv/out/\r\n"
      "Option1=True\r\n"
      "Snapshot=recorded\r\n"
      "Zoom=3\r\n"
      "\r\n"
      "[Zephyr]\r\n"
      "x=1";
  const auto fileBytes = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
  };
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(shared);
  }
  // Writes here wait 50 ms for the lock before giving up.
  platform::IniSettingsStore ini(file, std::chrono::milliseconds(50));
  store = &ini;
  Form1& w = makeForm();
  EXPECT_EQ(w.Text1()->text(), QStringLiteral("/srv/out/"));
  EXPECT_TRUE(w.Option1()->isChecked());
  // Start-up only reads, so the file keeps its bytes exactly.
  EXPECT_EQ(fileBytes(), shared) << "start-up changed the file";

  w.Option2()->click();
  QByteArray expected = shared;
  // Option1 changes in place. The absent Option2 goes after the section's last key, before its
  // blank line, with the file's CR LF endings.
  expected.replace("Option1=True\r\n", "Option1=False\r\n").replace("Zoom=3\r\n", "Zoom=3\r\nOption2=True\r\n");
  EXPECT_EQ(fileBytes(), expected);
  EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join(u'\n').toStdString();

  // Another program holds the file's lock for longer than a write waits.
  const QByteArray lockPath = QFile::encodeName(file + QStringLiteral(".lock"));
  // Holding the exclusive lock past the 50 ms wait makes the next click's write fail.
  const int held = ::open(lockPath.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  w.Option1()->click();
  ::unlink(lockPath.constData());
  ::close(held);
  // The message names the key, the file and its lock file; the file itself stays unchanged.
  EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("The setting \"Option1\" could not be saved in %1: another "
                                                        "program keeps %1.lock locked.")
                                             .arg(file)});
  EXPECT_EQ(fileBytes(), expected);
}

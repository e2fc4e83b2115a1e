// The conversion run behind "Start Converting" and the output folder's
// browse button, driven on an offscreen window with scripted dialogs, real
// files in a temporary folder, and the output read back with libtiff.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>

#include "core/pathtext.h"
#include "convert_testing.h"
#include "shell/errorreport.h"
#include "fakes.h"
#include "shell/form1.h"
#include "platform/pictureloader.h"
#include "convert/saveasany.h"
#include "core/settingkeys.h"

namespace {

using namespace convert_testing;

const QString kDone = QStringLiteral("Done.");
const QString kNoFiles = QStringLiteral("No files added.");
const QString kNoFolder = QStringLiteral("Folder does not exist. Please select another folder.");
const QString kGdiFailed = QStringLiteral("GDI+ Initialization Failed.");

struct ErrorBox {
  QString text;
  int line = 0;
};

// Calls `atYield` whenever the run lets waiting events through: a zero
// timer fires at every yield to the event queue.
class YieldWatcher {
 public:
  explicit YieldWatcher(std::function<void()> atYield) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, std::move(atYield));
    timer_.start();
  }

 private:
  QTimer timer_;
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    for (const char* folder : {"program", "in", "out"}) ASSERT_TRUE(QDir(temp.path()).mkpath(folder));
    settings.values[settings::kText1.name()] = out() + QLatin1Char('/');
  }

  shell::Form1& form(bool encodersStart = true) {
    if (!window) {
      encoders = std::make_unique<fakes::FakeEncoderService>(encodersStart);
      shell::Form1Services services{.dialogs = dialogs,
                                    .settings = settings,
                                    .opener = opener,
                                    .gdiPlus = *encoders,
                                    .pool = pool,
                                    .programFolder = temp.filePath("program"),
                                    .desktopLocation = [this] { return out(); },
                                    .cursorPosition = [] { return QPoint(); },
                                    .endProgram = {},
                                    .syncFileSystem = sync};
      window = std::make_unique<shell::Form1>(services);
      window->Form_Load();
    }
    return *window;
  }

  QString in() const { return temp.filePath("in"); }
  QString out() const { return temp.filePath("out"); }

  // Copies a suite file into the source folder and lists it.
  QString add(const QString& suiteName, const QString& as) {
    const QString path = copySuiteFile(suiteName, in(), as);
    form().ListView1()->appendRow(core::pathOfText(path));
    return path;
  }

  QStringList messages() const {
    QStringList texts;
    for (const auto& box : dialogs.boxes)
      if (box.caption != shell::kApplicationErrorTitle) texts << box.text;
    return texts;
  }

  std::vector<ErrorBox> errors() const {
    static const QRegularExpression tagAndLine(QStringLiteral("PushButton2_Click at line (\\d+)\r\r"));
    std::vector<ErrorBox> found;
    for (const auto& box : dialogs.boxes) {
      if (box.caption != shell::kApplicationErrorTitle) continue;
      const auto match = tagAndLine.match(box.text);
      found.push_back({box.text, match.hasMatch() ? match.captured(1).toInt() : -1});
    }
    return found;
  }

  QStringList outputs() const { return QDir(out()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

  QString ref(const char* name) const { return suiteFolder() + QStringLiteral("/ref/") + QLatin1String(name); }

  QTemporaryDir temp;
  imaging::TaskPool pool{2};
  imaging::WrittenFiles::SyncCall sync = imaging::WrittenFiles::systemSync();
  fakes::ScriptedDialogs dialogs;
  fakes::MemorySettings settings;
  fakes::RecordingOpener opener;
  std::unique_ptr<fakes::FakeEncoderService> encoders;
  std::unique_ptr<shell::Form1> window;
};

TEST_F(RunTest, AnEmptyListSaysSoAndTouchesNothing) {
  form().PushButton2_Click();
  EXPECT_EQ(messages(), QStringList{kNoFiles});
  EXPECT_FALSE(form().IsConverting());
  EXPECT_TRUE(outputs().isEmpty());
}

TEST_F(RunTest, AnOutputFolderThatIsNoFolderStopsTheRun) {
  if (!haveSuite()) return;
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  writeBytes(temp.filePath("afile"), "x");
  for (const QString& text : {temp.filePath("afile"), temp.filePath("missing/"), QString()}) {
    dialogs.boxes.clear();
    form().Text1()->setText(text);
    form().PushButton2_Click();
    EXPECT_EQ(messages(), QStringList{kNoFolder}) << text.toStdString();
    EXPECT_FALSE(form().IsConverting());
  }
  EXPECT_TRUE(outputs().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(in() + "/a.tif"));
}

TEST_F(RunTest, BesideTheSourceTheFolderTextIsNotExamined) {
  if (!haveSuite()) return;
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  form().Option2()->setChecked(true);
  form().Text1()->setText(QString());
  form().PushButton2_Click();
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_EQ(mismatchWithReferences(in() + "/a.tif", {ref("rgb24.png")}), "");
}

TEST_F(RunTest, AFailedEncoderStartIsToldAtStartUpAndOnEveryClickAfterTheOtherChecks) {
  if (!haveSuite()) return;
  form(false);
  EXPECT_EQ(messages(), QStringList{kGdiFailed});
  dialogs.boxes.clear();

  form().PushButton2_Click();  // the list is checked first
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  form().Text1()->setText(temp.filePath("missing"));
  form().PushButton2_Click();  // then the folder
  form().Text1()->setText(out());
  form().PushButton2_Click();
  form().PushButton2_Click();
  EXPECT_EQ(messages(), (QStringList{kNoFiles, kNoFolder, kGdiFailed, kGdiFailed}));
  EXPECT_TRUE(outputs().isEmpty());
  EXPECT_FALSE(form().IsConverting());
}

// Four suite files of different kinds: the bar's value and text as seen at
// every yield, the state when "Done." shows, and the pixels of every output.
TEST_F(RunTest, ShowsProgressAtEveryItemAndWritesExactPixels) {
  if (!haveSuite()) return;
  const char* names[] = {"pal1.bmp", "pal4rle.bmp", "rgb16-565.bmp", "rgb32bf.bmp"};
  const char* refs[] = {"pal1.png", "pal4.png", "rgb16-565.png", "rgb24.png"};
  for (const char* name : names) add(QString::fromUtf8(name), QString::fromUtf8(name));
  shell::Form1& f = form();

  std::vector<std::pair<double, QString>> seen;
  bool alwaysBusy = true;
  YieldWatcher watcher([&] {
    if (!f.IsConverting()) return;
    alwaysBusy = alwaysBusy && f.Busy();
    const std::pair<double, QString> now{f.ProgressBar1()->Value(), f.ProgressBar1()->Text()};
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  });
  dialogs.onBox = [&](const platform::MessageBoxRequest& box) {
    if (box.text != kDone) return;
    EXPECT_TRUE(f.IsConverting());
    EXPECT_EQ(f.ProgressBar1()->Value(), 0.0);
    EXPECT_EQ(f.ProgressBar1()->Text(), QStringLiteral("Progress Bar"));
  };
  f.PushButton2_Click();

  const std::vector<std::pair<double, QString>> expected{{0.0, QStringLiteral("Progress Bar")},
                                                         {25.0, QStringLiteral("Processing: pal1.bmp")},
                                                         {50.0, QStringLiteral("Processing: pal4rle.bmp")},
                                                         {75.0, QStringLiteral("Processing: rgb16-565.bmp")},
                                                         {100.0, QStringLiteral("Processing: rgb32bf.bmp")}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(alwaysBusy);
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(f.IsConverting());
  EXPECT_EQ(f.MousePointer(), shell::Form1::kPointerDefault);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const QString tif = out() + QLatin1Char('/') + QString::fromUtf8(names[i]).replace(".bmp", ".tif");
    EXPECT_EQ(mismatchWithReferences(tif, {ref(refs[i])}), "") << names[i];
  }
}

TEST_F(RunTest, ABitmapArrayConvertsAsItsFirstPicture) {
  if (!haveSuite()) return;
  form().ListView1()->appendRow(core::pathOfText(writeSuiteBitmapArray(in(), QStringLiteral("built.bmp"))));
  const QString corpus = in() + QStringLiteral("/corpus.bmp");
  ASSERT_TRUE(QFile::copy(corpusBitmapArray(), corpus));
  form().ListView1()->appendRow(core::pathOfText(corpus));
  form().PushButton2_Click();
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(mismatchWithReferences(out() + "/built.tif", {ref("pal8.png")}), "");
  Rgba got;
  ASSERT_TRUE(readTiff(out() + "/corpus.tif", got));
  EXPECT_EQ(difference(got, corpusBitmapArrayFirstPicture()), "");
}

// "Done." means the files are on disk: the flush comes first, and a flush
// that fails is an error box naming the files before "Done.".
TEST_F(RunTest, DoneComesOnlyOnceTheFilesAreFlushed) {
  if (!haveSuite()) return;
  for (const bool flushFails : {false, true}) {
    SCOPED_TRACE(flushFails ? "the flush fails" : "the flush succeeds");
    QStringList order;
    sync = [&](int) {
      order << QStringLiteral("flush");
      errno = EIO;
      return flushFails ? -1 : 0;
    };
    dialogs.boxes.clear();
    dialogs.onBox = [&](const platform::MessageBoxRequest& box) { order << box.text.left(40); };
    window.reset();
    add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
    add(QStringLiteral("pal8.bmp"), QStringLiteral("b.bmp"));
    form().PushButton2_Click();
    ASSERT_EQ(order.size(), flushFails ? 3 : 2) << order.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(order.front(), QStringLiteral("flush"));
    EXPECT_EQ(order.back(), kDone);
    if (flushFails) {
      ASSERT_EQ(errors().size(), 1u);
      EXPECT_EQ(errors()[0].line, 144);
      for (const char* name : {"/a.tif", "/b.tif"})
        EXPECT_TRUE(errors()[0].text.contains(out() + QLatin1String(name))) << errors()[0].text.toStdString();
      EXPECT_TRUE(errors()[0].text.contains(QStringLiteral("Input/output error")));
    }
  }
}

// A folder where the output would go fails that item at the save's step,
// before its source is read, and is left as it is.
TEST_F(RunTest, AFolderAtTheTargetFailsOnlyThatItem) {
  if (!haveSuite()) return;
  const QString a = add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  add(QStringLiteral("pal8.bmp"), QStringLiteral("b.bmp"));
  ASSERT_TRUE(QDir(out()).mkdir(QStringLiteral("a.tif")));
  form().PushButton2_Click();
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].line, 142);
  EXPECT_TRUE(errors()[0].text.contains(
      QStringLiteral("Cannot save %1 as %2/a.tif: a folder has the target's name").arg(a, out())))
      << errors()[0].text.toStdString();
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_TRUE(QFileInfo(out() + "/a.tif").isDir());
  EXPECT_EQ(mismatchWithReferences(out() + "/b.tif", {ref("pal8.png")}), "");
}

TEST_F(RunTest, ThirdsOfTheBarAreRealNumbers) {
  if (!haveSuite()) return;
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) add(QStringLiteral("pal8.bmp"), QString::fromUtf8(name));
  std::vector<double> values;
  YieldWatcher watcher([&] {
    if (window->IsConverting() && (values.empty() || values.back() != window->ProgressBar1()->Value()))
      values.push_back(window->ProgressBar1()->Value());
  });
  form().PushButton2_Click();
  ASSERT_EQ(values.size(), 4u);
  EXPECT_DOUBLE_EQ(values[1], 1.0 / 3 * 100);
  EXPECT_DOUBLE_EQ(values[2], 2.0 / 3 * 100);
  EXPECT_DOUBLE_EQ(values[3], 100.0);
}

// While the run goes, the rows stay as they are and a second click does
// nothing, also after a folder add in one of its yields has cleared the
// hourglass; the same actions work once the run has ended.
TEST_F(RunTest, TheListIsLockedWhileARunGoes) {
  if (!haveSuite()) return;
  const QString a = add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  const QString b = add(QStringLiteral("pal8.bmp"), QStringLiteral("b.bmp"));
  const QString c = add(QStringLiteral("pal4.bmp"), QStringLiteral("c.bmp"));
  shell::Form1& f = form();
  auto* list = f.ListView1();
  auto rows = [&] { return QStringList{list->rowText(1), list->rowText(2), list->rowText(3)}.join('|'); };
  // A drag of row 1 onto row 2, in the list's twips.
  auto dragFirstOntoSecond = [&] {
    list->selectRow(1);
    f.ListView1_ItemClick(1);
    const QRect second = list->visualItemRect(list->topLevelItem(1));
    const float x = float(second.center().x() * filelist::kTwipsPerPixel);
    const float y = float(second.center().y() * filelist::kTwipsPerPixel);
    f.ListView1_MouseDown(1, 0, x, 1);
    f.ListView1_MouseMove(1, 0, x, y);
    f.ListView1_MouseUp(1, 0, x, y);
  };
  auto deleteFirst = [&] {
    list->selectRow(1);
    int key = filelist::kKeyDelete;
    f.ListView1_KeyDown(key, 0);
    f.ListView1_DblClick();
    f.PushButton6_Click();
  };

  int yields = 0;
  std::size_t boxesBefore = 0;
  YieldWatcher watcher([&] {
    if (!f.IsConverting()) return;
    ++yields;
    const QString before = rows();
    boxesBefore = dialogs.boxes.size();
    dragFirstOntoSecond();
    deleteFirst();
    f.PushButton2_Click();
    EXPECT_EQ(rows(), before) << "at yield " << yields;
    EXPECT_EQ(dialogs.boxes.size(), boxesBefore) << "at yield " << yields;
    // A folder add that ran in this yield ends by clearing the hourglass.
    f.SetMousePointer(shell::Form1::kPointerDefault);
  });
  f.PushButton2_Click();
  EXPECT_GE(yields, 7);  // one before the first item, then at least two per item
  EXPECT_EQ(rows(), QStringList({a, b, c}).join('|'));
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_EQ(outputs(), (QStringList{"a.tif", "b.tif", "c.tif"}));

  dragFirstOntoSecond();
  EXPECT_EQ(rows(), QStringList({b, a, c}).join('|'));
  list->selectRow(1);
  int key = filelist::kKeyDelete;
  f.ListView1_KeyDown(key, 0);
  EXPECT_EQ(list->rowCount(), 2);
}

TEST_F(RunTest, ASourceDeletedAfterAddingIsReportedOnceAndTheOthersAreConverted) {
  if (!haveSuite()) return;
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  const QString gone = add(QStringLiteral("rgb24.bmp"), QStringLiteral("b.bmp"));
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("c.bmp"));
  ASSERT_TRUE(QFile::remove(gone));
  form().PushButton2_Click();
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].line, 140);
  EXPECT_TRUE(reported[0].text.startsWith(QStringLiteral("Cannot load ") + gone)) << reported[0].text.toStdString();
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_EQ(outputs(), (QStringList{"a.tif", "c.tif"}));
}

TEST_F(RunTest, AFailedSaveIsReportedWithFileAndReasonAndTheRunGoesOn) {
  if (!haveSuite()) return;
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  const QString b = add(QStringLiteral("rgb24.bmp"), QStringLiteral("b.bmp"));
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("c.bmp"));
  ASSERT_TRUE(QDir(out()).mkdir("b.tif"));  // nothing can replace a folder
  form().PushButton2_Click();
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].line, 142);
  EXPECT_TRUE(reported[0].text.contains(b)) << reported[0].text.toStdString();
  const QRegularExpression targetAndReason(QRegularExpression::escape(out() + "/b.tif") + ": \\S");
  EXPECT_TRUE(targetAndReason.match(reported[0].text).hasMatch()) << reported[0].text.toStdString();
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_EQ(mismatchWithReferences(out() + "/a.tif", {ref("rgb24.png")}), "");
  EXPECT_EQ(mismatchWithReferences(out() + "/c.tif", {ref("rgb24.png")}), "");
  EXPECT_TRUE(QFileInfo(out() + "/b.tif").isDir());
}

// Sets a file size limit for the process while it lives: writes past it fail
// with "File too large" instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = nullptr;
};

// The output folder is replaced between two items by a link to a folder on
// another file system: both file systems are flushed before "Done.", told
// apart by the folders held open, whatever their paths lead to by then.
TEST_F(RunTest, DoneWaitsForEveryFileSystemTheRunWroteTo) {
  if (!haveSuite()) return;
  QTemporaryDir elsewhere(QStringLiteral("/dev/shm/fh-XXXXXX"));
  struct stat here {
  }, there{};
  if (!elsewhere.isValid() || ::stat(QFile::encodeName(out()).constData(), &here) != 0 ||
      ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system to write to (/dev/shm)";
  std::set<dev_t> flushed;
  sync = [&](int folder) {
    struct stat status {};
    if (::fstat(folder, &status) == 0) flushed.insert(status.st_dev);
    return 0;
  };
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  form().ListView1()->appendRow(core::pathOfText(in() + QStringLiteral("/missing.bmp")));
  add(QStringLiteral("pal8.bmp"), QStringLiteral("c.bmp"));
  const QString moved = temp.filePath(QStringLiteral("out.before"));
  dialogs.onBox = [&](const platform::MessageBoxRequest& box) {
    if (box.caption != shell::kApplicationErrorTitle) return;  // the missing source's error box
    ASSERT_TRUE(QDir().rename(out(), moved));
    ASSERT_TRUE(QFile::link(elsewhere.path(), out()));
  };
  form().PushButton2_Click();
  EXPECT_EQ(messages(), QStringList{kDone});
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].line, 140);
  EXPECT_EQ(mismatchWithReferences(moved + "/a.tif", {ref("rgb24.png")}), "");
  EXPECT_EQ(mismatchWithReferences(elsewhere.filePath(QStringLiteral("c.tif")), {ref("pal8.png")}), "");
  EXPECT_EQ(flushed, (std::set<dev_t>{here.st_dev, there.st_dev}));
}

TEST_F(RunTest, AnOlderOutputSurvivesAFailedLoadAndAFailedSave) {
  if (!haveSuite()) return;
  const QByteArray bmp = fileBytes(suitePath(QStringLiteral("rgb24.bmp")));
  const QString broken = in() + "/broken.bmp";
  writeBytes(broken, bmp.left(bmp.size() / 2));
  form().ListView1()->appendRow(core::pathOfText(broken));
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("big.bmp"));
  const QByteArray older("an older output the user keeps");
  for (const char* name : {"broken.tif", "big.tif"}) writeBytes(out() + "/" + name, older);
  {
    const FileSizeLimit limit(1024);  // far less than big.tif needs
    form().PushButton2_Click();
  }
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].line, 140);
  EXPECT_TRUE(reported[0].text.contains(QStringLiteral("truncated"))) << reported[0].text.toStdString();
  EXPECT_EQ(reported[1].line, 142);
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_EQ(fileBytes(out() + "/broken.tif"), older);
  EXPECT_EQ(fileBytes(out() + "/big.tif"), older);
  EXPECT_EQ(outputs(), (QStringList{"big.tif", "broken.tif"}));  // no temporary file left behind
}

TEST_F(RunTest, AReadOnlyOlderOutputIsReplaced) {
  if (!haveSuite()) return;
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  const QString target = out() + "/a.tif";
  writeBytes(target, "older");
  ASSERT_TRUE(QFile(target).setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  form().PushButton2_Click();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(mismatchWithReferences(target, {ref("rgb24.png")}), "");
}

// A source saved beside itself is its own target, whether it is a TIFF or
// a BMP that only carries the name, and so is a source reached through a
// hard link or another spelling of the output folder: each is refused at
// the save's line and left byte for byte as it was; the run goes on.
TEST_F(RunTest, ASourceThatIsItsOwnTargetIsRefusedAndLeftUnchanged) {
  if (!haveSuite()) return;
  // The window reads a TIFF source through Qt's image plugins.
  if (!QImageReader::supportedImageFormats().contains("tiff"))
    GTEST_SKIP() << "needs Qt's TIFF reader (qt6-image-formats-plugins) for the TIFF source";
  const QString tiff = in() + "/a.tif";
  {
    const auto picture = platform::LoadPicture(core::pathOfText(suitePath(QStringLiteral("pal8.bmp")))).picture;
    ASSERT_TRUE(picture);
    convert::SaveResult saved = convert::SaveBitmapToFile(
        picture->Handle(), imaging::OutputPlace::at(core::pathOfText(tiff)), convert::kTiffMimeType);
    ASSERT_TRUE(saved);
    ASSERT_FALSE(saved.saved->nameIt());
  }
  const QString bmpNamedTif = add(QStringLiteral("rgb24.bmp"), QStringLiteral("b.tif"));
  const QString good = add(QStringLiteral("rgb24.bmp"), QStringLiteral("c.bmp"));
  struct Case {
    const char* name;
    QStringList rows;
    bool besideSource;
    QString folder;
    QString goodFolder;  // where c.bmp's output lands
  };
  // In the output folder: the TIFF's hard link, and the folder named through "..".
  ASSERT_EQ(::link(QFile::encodeName(tiff).constData(), QFile::encodeName(out() + "/a.tif").constData()), 0);
  const Case cases[] = {
      {"beside the source", {tiff, bmpNamedTif, good}, true, {}, in()},
      {"hard link in the folder", {tiff, good}, false, out(), out()},
      {"another spelling of the folder", {bmpNamedTif, good}, false, in() + "/../" + QFileInfo(in()).fileName(), in()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form().ListView1()->clearRows();
    for (const QString& row : c.rows) form().ListView1()->appendRow(core::pathOfText(row));
    const QByteArray tiffBytes = fileBytes(tiff), bmpBytes = fileBytes(bmpNamedTif);
    if (c.besideSource) {
      form().Option2()->setChecked(true);
    } else {
      form().Option1()->setChecked(true);
      form().Text1()->setText(c.folder);
    }
    dialogs.boxes.clear();
    form().PushButton2_Click();
    const auto reported = errors();
    ASSERT_EQ(reported.size(), c.rows.size() - 1);
    for (std::size_t i = 0; i < reported.size(); ++i) {
      EXPECT_EQ(reported[i].line, 142);
      const QString refusal =
          "Cannot convert " + c.rows[static_cast<int>(i)] + ": it is its own target; it was left unchanged.";
      EXPECT_TRUE(reported[i].text.contains(refusal)) << reported[i].text.toStdString();
    }
    EXPECT_EQ(messages().last(), kDone);
    EXPECT_EQ(fileBytes(tiff), tiffBytes);
    EXPECT_EQ(fileBytes(bmpNamedTif), bmpBytes);
    EXPECT_EQ(mismatchWithReferences(c.goodFolder + "/c.tif", {ref("rgb24.png")}), "");
  }
}

TEST_F(RunTest, WithNeitherOptionSelectedNothingIsWrittenAndEachRowIsReported) {
  if (!haveSuite()) return;
  settings.values[settings::kOption1.name()] = QStringLiteral("False");
  settings.values[settings::kOption2.name()] = QStringLiteral("False");
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("a.bmp"));
  add(QStringLiteral("rgb24.bmp"), QStringLiteral("b.bmp"));
  ASSERT_FALSE(form().Option1()->isChecked());
  ASSERT_FALSE(form().Option2()->isChecked());
  form().PushButton2_Click();
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 2u);
  for (const auto& e : reported) EXPECT_EQ(e.line, 142);
  EXPECT_EQ(messages(), QStringList{kDone});
  EXPECT_TRUE(outputs().isEmpty());
  EXPECT_EQ(QDir(in()).entryList(QDir::Files), (QStringList{"a.bmp", "b.bmp"}));
}

// ---- Items converted ahead of their turn -----------------------------------

// The run converts the next items while it reports the current one; what the
// user sees must not show it.
class AheadTest : public RunTest {
 protected:
  // Lists a.bmp, b.bmp, ... and returns the output names in list order.
  QStringList addItems(int count) {
    QStringList targets;
    for (int i = 0; i < count; ++i) {
      const QString name = QString(QChar(u'a' + i));
      add(QStringLiteral("rgb24.bmp"), name + ".bmp");
      targets << name + ".tif";
    }
    return targets;
  }
  // The item whose turn it is, 1 for a.bmp, from the bar's text; 0 before.
  int turn() {
    const QString text = form().ProgressBar1()->Text();
    if (!text.startsWith(QStringLiteral("Processing: "))) return 0;
    return text.at(12).unicode() - u'a' + 1;
  }
  static QStringList everyName(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }
};

TEST_F(AheadTest, NoOutputHasItsNameBeforeItsTurn) {
  if (!haveSuite()) return;
  const QStringList targets = addItems(6);
  shell::Form1& f = form();
  int checks = 0;
  YieldWatcher watcher([&] {
    if (!f.IsConverting() || turn() == 0) return;
    ++checks;
    // During item k's turn its own file may have been named already; none after it.
    const QStringList seen = everyName(out());
    const int k = turn();
    EXPECT_TRUE(seen == targets.mid(0, k - 1) || seen == targets.mid(0, k))
        << "at item " << k << ": " << seen.join(' ').toStdString();
  });
  f.PushButton2_Click();
  EXPECT_GT(checks, 6);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(everyName(out()), targets);
  for (const QString& name : targets) EXPECT_EQ(mismatchWithReferences(out() + '/' + name, {ref("rgb24.png")}), "");
}

// The folder is changed at item c's turn, after the items after it were
// started for the old one: those are written again for the new folder, and
// what was written for the old one is let go without a name.
TEST_F(AheadTest, AnItemWhoseTargetChangedBeforeItsTurnIsWrittenWhereItsTurnSays) {
  if (!haveSuite()) return;
  const QStringList targets = addItems(6);
  const QString other = temp.filePath("other");
  ASSERT_TRUE(QDir().mkpath(other));
  shell::Form1& f = form();
  YieldWatcher watcher([&] {
    if (f.IsConverting() && turn() == 3) f.Text1()->setText(other + '/');
  });
  f.PushButton2_Click();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(messages(), QStringList{kDone});
  // Item c reads the folder after the bar names it, so it goes to the new one.
  EXPECT_EQ(everyName(out()), targets.mid(0, 2));
  EXPECT_EQ(everyName(other), targets.mid(2));
  for (const QString& name : targets.mid(2))
    EXPECT_EQ(mismatchWithReferences(other + '/' + name, {ref("rgb24.png")}), "");
}

// A source that is missing when its item is started ahead and appears
// before its turn is converted: the turn decides, as it would have alone.
TEST_F(AheadTest, AnItemThatFailedAheadIsTriedAgainAtItsTurn) {
  if (!haveSuite()) return;
  const QStringList targets = addItems(3);
  const QString late = in() + "/b.bmp";
  const QByteArray bytes = fileBytes(late);
  ASSERT_TRUE(QFile::remove(late));
  shell::Form1& f = form();
  YieldWatcher watcher([&] {
    if (!f.IsConverting() || turn() != 2 || QFile::exists(late)) return;
    QFile file(late);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  });
  f.PushButton2_Click();
  EXPECT_TRUE(errors().empty()) << errors().front().text.toStdString();
  EXPECT_EQ(everyName(out()), targets);
}

// ---- The output folder's browse button -------------------------------------

struct BrowseCase {
  const char* chosen;         // what the folder dialog returns; "" for cancel
  const char* text1;          // Text1 afterwards
  const char* lastFolderDot;  // the stored setting afterwards
};

TEST_F(RunTest, BrowseStoresTheChosenFolderAndShowsItWithAClosingSeparator) {
  const BrowseCase cases[] = {
      {"", "/typed/", "/last"},
      {"/picked/folder", "/picked/folder/", "/picked/folder"},
      {"/", "/", "/"},
  };
  for (const BrowseCase& c : cases) {
    settings.values[settings::kLastFolderDot.name()] = QStringLiteral("/last");
    form().Text1()->setText(QStringLiteral("/typed/"));
    settings.writes.clear();
    dialogs.folderCalls.clear();
    dialogs.folderChoices.push_back(QString::fromUtf8(c.chosen));
    form().PushButton9_Click();
    ASSERT_EQ(dialogs.folderCalls.size(), 1u) << c.chosen;
    EXPECT_EQ(dialogs.folderCalls[0].first, QStringLiteral("Please select folder:"));
    EXPECT_EQ(dialogs.folderCalls[0].second, QStringLiteral("/last")) << "opens at the folder browsed last";
    EXPECT_EQ(form().Text1()->text().toStdString(), c.text1) << c.chosen;
    EXPECT_EQ(settings.values[settings::kLastFolderDot.name()].toStdString(), c.lastFolderDot) << c.chosen;
    EXPECT_EQ(settings.values[settings::kText1.name()].toStdString(), c.text1) << c.chosen;
    if (*c.chosen == '\0') {
      EXPECT_TRUE(settings.writes.empty()) << "a cancelled browse stores nothing";
    }
  }
  EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace

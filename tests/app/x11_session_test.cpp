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
#include <QUrl>
#include <gtest/gtest.h>

#include "fakes.h"
#include "shell/form1.h"
#include "platform/gdiplusservice.h"
#include "platform/inisettingsstore.h"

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
    QTRY_VERIFY(form.ListView1()->rowCount() > before);
  }

  QTemporaryDir work;
  QString sources;
  QString output;
};

TEST_F(X11Session, AddEveryWayThenConvert) {
  platform::IniSettingsStore settings(work.filePath(QStringLiteral("Quillmere.ini")));
  fakes::ScriptedDialogs dialogs;
  fakes::RecordingOpener opener;
  platform::TiffEncoderService encoders;
  imaging::TaskPool pool(2);
  shell::Form1Services services{.dialogs = dialogs,
                                .settings = settings,
                                .opener = opener,
                                .gdiPlus = encoders,
                                .pool = pool,
                                .programFolder = QStringLiteral(FH_PROGRAM_DIR),
                                .desktopLocation = [&] { return work.path(); },
                                .endProgram = {}};
  shell::Form1 form(services);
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
      sources + QStringLiteral("/pal8.bmp"),      sources + QStringLiteral("/rgb24.bmp"),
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
    const QString tif = QFileInfo(row).path() + QLatin1Char('/') + QFileInfo(row).completeBaseName() + QStringLiteral(".tif");
    EXPECT_TRUE(QFileInfo(tif).size() > 0) << tif.toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

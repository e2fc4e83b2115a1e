/*
 * Tests the ways Form1 adds rows: the file dialog button, the folder button, drag and drop onto
 * the list, and the samples button. Dialogs, settings and the opener are scripted fakes from
 * Form1Fixture, while ScratchTree supplies real files on disk. Each test drives the window through
 * clicks or event handlers, then compares rows() and the recorded message boxes with the expected
 * outcome.
 */
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "core/pathtext.h"
#include "form1_fixture.h"
#include "scratchtree.h"

using shell::Form1;

namespace {

class AddersTest : public Form1Fixture {
 protected:
  // Wraps the paths as local file URLs, the way a file drag carries them. The fixture keeps
  // ownership in drags, so the returned raw pointer stays valid for the rest of the test.
  QMimeData* fileDrag(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    drags.emplace_back(data);
    return data;
  }
  std::vector<std::unique_ptr<QMimeData>> drags;
  ScratchTree tree;
};

const QString kTooMany =
    QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");

}  // namespace

TEST_F(AddersTest, DialogCancelOneFileAndSeveralFiles) {
  Form1& w = makeForm();
  // Five scripted answers, one per click: an empty choice is a cancel and adds nothing; the last
  // repeats the first file, so duplicates are kept in click order. That gives 0+1+3+2+1 = 7 rows.
  dialogs.fileChoices = {{},
                         {QStringLiteral("/p/one.BMP")},
                         {QStringLiteral("/pics/a.bmp"), QStringLiteral("/pics/b.bmp"), QStringLiteral("/pics/c.bmp")},
                         {QStringLiteral("/r.bmp"), QStringLiteral("/s.bmp")},
                         {QStringLiteral("/p/one.BMP")}};
  for (int click = 0; click < 5; ++click) w.PushButton1()->click();
  EXPECT_EQ(rows(),
            (QStringList{"/p/one.BMP", "/pics/a.bmp", "/pics/b.bmp", "/pics/c.bmp", "/r.bmp", "/s.bmp", "/p/one.BMP"}));
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(dialogs.openCalls.front().first, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
  EXPECT_EQ(w.CommonDialog1().Flags, 0x280201);
}

TEST_F(AddersTest, TooManyFilesShowsOnlyItsOwnMessage) {
  Form1& w = makeForm();
  // Names whose list outgrows the dialog's result buffer.
  const QString longName = QString(filelist::CommonDialog::kDefaultMaxFileChars / 2, QLatin1Char('n'));
  dialogs.fileChoices = {
      {QStringLiteral("/pics/a") + longName, QStringLiteral("/pics/b") + longName, QStringLiteral("/pics/c.bmp")}};
  w.PushButton1()->click();
  EXPECT_TRUE(rows().isEmpty());
  ASSERT_EQ(dialogs.texts(), QStringList{kTooMany});
  EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Fernhollow"));
  EXPECT_EQ(dialogs.boxes[0].icon, platform::MessageIcon::None);
}

TEST_F(AddersTest, FolderButtonAddsQualifyingBmpFilesLevelByLevel) {
  // Judging by the expected rows, only .bmp names in any letter case qualify, and names starting
  // with "~" are skipped.
  tree.file("a.bmp");
  tree.file("B.BMP");
  tree.file("~tmp.bmp");
  tree.file("c.tif");
  tree.file(".hidden.bmp");    // hidden + archive = 34: left out
  tree.file(".readonly.bmp");  // hidden + archive + read-only = 35: added
  tree.chmod(".readonly.bmp", std::filesystem::perms::owner_read);
  tree.file("sub1/s1.bmp");
  tree.file("sub2/s2.bmp");
  tree.file("sub1/deep/d1.bmp");
  tree.file("sub2/deep/d2.bmp");
  Form1& w = makeForm();
  QString root = tree.folder();
  // Drops the trailing separator that folder() returns, so the expected paths can be written as
  // root + "/name".
  root.chop(1);
  settings.values[QStringLiteral("LastFolder")] = QStringLiteral("/earlier");
  dialogs.folderChoices = {root};
  w.PushButton4()->click();
  EXPECT_EQ(dialogs.folderCalls.front(),
            (std::pair<QString, QString>{QStringLiteral("Please select folder:"), QStringLiteral("/earlier")}));
  EXPECT_EQ(settings.values.at(QStringLiteral("LastFolder")), root);
  EXPECT_EQ(w.MousePointer(), Form1::kPointerDefault);
  // Files are listed breadth first: the top folder's files, then both first-level subfolders, then
  // both deep folders.
  EXPECT_EQ(rows(), (QStringList{root + "/.readonly.bmp", root + "/a.bmp", root + "/B.BMP", root + "/sub1/s1.bmp",
                                 root + "/sub2/s2.bmp", root + "/sub1/deep/d1.bmp", root + "/sub2/deep/d2.bmp"}));
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.texts().join(QStringLiteral("|")).toStdString();

  // The same folder again lists every file twice.
  dialogs.folderChoices = {root};
  w.PushButton4()->click();
  // Adding the same folder again does not check for duplicates, so 7 files become 14 rows.
  EXPECT_EQ(rows().size(), 14);
}

// Names are the file system's bytes: a file or folder named in Latin-1 is
// added by its bytes and shown with the odd byte escaped.
TEST_F(AddersTest, FolderButtonAddsFilesWhateverTheBytesOfTheirNames) {
  tree.file("caf\xe9.bmp");
  tree.file("d\xe9j\xe0/vu.bmp");
  Form1& w = makeForm();
  QString root = tree.folder();
  root.chop(1);
  dialogs.folderChoices = {root};
  w.PushButton4()->click();
  ASSERT_EQ(w.ListView1()->rowCount(), 2);
  EXPECT_EQ(w.ListView1()->rowPath(1), tree.at("caf\xe9.bmp"));
  EXPECT_EQ(w.ListView1()->rowPath(2), tree.at("d\xe9j\xe0/vu.bmp"));
  EXPECT_EQ(rows(), (QStringList{root + "/caf\\xE9.bmp", root + "/d\\xE9j\\xE0/vu.bmp"}));
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.texts().join(QStringLiteral("|")).toStdString();
}

TEST_F(AddersTest, FolderButtonCancelChangesNothing) {
  Form1& w = makeForm();
  settings.values[QStringLiteral("LastFolder")] = QStringLiteral("/kept");
  dialogs.folderChoices = {QString()};
  w.PushButton4()->click();
  EXPECT_EQ(settings.values.at(QStringLiteral("LastFolder")), QStringLiteral("/kept"));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(w.MousePointer(), Form1::kPointerDefault);
}

TEST_F(AddersTest, FolderButtonSetsTheBusyMarkerWhileItWalks) {
  tree.file("a.bmp");
  Form1& w = makeForm();
  w.ListView1()->appendRow(core::pathOfText(QStringLiteral("/kept.bmp")));
  w.ListView1()->selectRow(1);
  // A Delete pressed while the walk yields must not remove anything.
  QStringList pointers;
  // A zero-interval timer fires only when the walk hands control back to the event loop. At each
  // firing it samples the pointer and presses Delete on the selected row.
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    pointers << QString::number(w.MousePointer());
    int del = 46;
    w.ListView1_KeyDown(del, 0);
  });
  probe.start(0);
  QString root = tree.folder();
  root.chop(1);
  dialogs.folderChoices = {root};
  w.PushButton4()->click();
  probe.stop();
  ASSERT_FALSE(pointers.isEmpty()) << "the walk never yielded";
  // The busy pointer value 11 must appear in at least one sample taken during the walk.
  EXPECT_TRUE(pointers.contains(QStringLiteral("11")));
  // /kept.bmp survives even though it was selected when Delete was pressed.
  EXPECT_EQ(rows(), (QStringList{"/kept.bmp", root + "/a.bmp"}));
  EXPECT_EQ(w.MousePointer(), Form1::kPointerDefault);
}

TEST_F(AddersTest, DropRules) {
  tree.file("folder/a.bmp");
  tree.file("folder/B.BMP");
  tree.file("folder/~tmp.bmp");
  tree.file("folder/c.tif");
  tree.file("folder/.plain-hidden");
  tree.file("other/x.png");
  tree.file("~loose.bmp");
  tree.file("notes.txt");
  Form1& w = makeForm();
  const QString root = tree.folder();

  // Plain text is refused as a drag. A file URL is accepted even when it names a .txt file.
  Qt::DropAction effect = Qt::CopyAction;
  QMimeData text;
  text.setText(QStringLiteral("/some/path.bmp"));
  w.ListView1_OLEDragOver(&text, effect);
  EXPECT_EQ(effect, Qt::IgnoreAction);
  effect = Qt::CopyAction;
  w.ListView1_OLEDragOver(fileDrag({root + "notes.txt"}), effect);
  EXPECT_EQ(effect, Qt::CopyAction);

  // Dropped files are added exactly as given, even when missing, "~"-prefixed or not a bitmap.
  // Dropped folders are expanded: folder/~tmp.bmp and folder/.plain-hidden are skipped, while
  // c.tif and x.png are kept.
  w.ListView1_OLEDragDrop(
      fileDrag({root + "notes.txt", root + "~loose.bmp", root + "gone.bmp", root + "folder", root + "other"}));
  EXPECT_EQ(rows(), (QStringList{root + "notes.txt", root + "~loose.bmp", root + "gone.bmp", root + "folder/a.bmp",
                                 root + "folder/B.BMP", root + "folder/c.tif", root + "other/x.png"}));
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(AddersTest, SamplesButtonAsksEveryTimeAndOpensTheFolderOnYes) {
  writeProgramFile(QStringLiteral("Samples/a.bmp"), "BM");
  writeProgramFile(QStringLiteral("Samples/b.bmp"), "BM");
  Form1& w = makeForm();
  const QString samples = programFolder() + QStringLiteral("/Samples/");
  // The first click gets No, which adds the two samples without opening anything. The second gets
  // Yes, which opens the folder and adds no rows. Both clicks show the question, so two boxes are
  // expected.
  dialogs.answers = {platform::MessageAnswer::No, platform::MessageAnswer::Yes};
  w.PushButton7()->click();
  EXPECT_EQ(rows(), (QStringList{samples + "a.bmp", samples + "b.bmp"}));
  EXPECT_TRUE(opener.opened.isEmpty());
  w.PushButton7()->click();
  EXPECT_EQ(rows().size(), 2);
  EXPECT_EQ(opener.opened, QStringList{samples});
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].buttons, platform::MessageButtons::YesNo);
  EXPECT_EQ(dialogs.boxes[1].caption, QStringLiteral("Fernhollow"));
}

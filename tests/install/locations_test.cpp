// Where the program looks for its own files and for the user's desktop, on
// real folders in a temporary tree.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/fileattributes.h"

namespace {

// ASSERT_TRUE inside a void helper returns only from the helper, so a failed mkpath is recorded
// but the calling test goes on; mkpath also creates every missing parent.
void makeFolder(const QString& path) { ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString(); }

// WriteOnly creates the file or truncates an existing one, and the text is written exactly as
// given, with no newline added.
void writeFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(text);
}

// programFolderFor should give the executable folder's sibling share folder for the program when
// that is a real folder, else the executable folder itself, and in both cases a cleaned path with
// no trailing slash or "." part.
TEST(ProgramFolder, InstalledDataFolderElseBesideTheExecutable) {
  QTemporaryDir root;
  const QString r = root.path();
  makeFolder(r + "/usr/bin");
  makeFolder(r + "/usr/share/fernhollow");
  makeFolder(r + "/build/bin");
  makeFolder(r + "/odd/bin");
  makeFolder(r + "/odd/share");
  // A plain file sits where the data folder would be, so the lookup must insist on a folder and
  // not just on an existing entry.
  writeFile(r + "/odd/share/fernhollow", "not a folder");

  const struct {
    QString executableFolder;
    QString expected;
  } cases[] = {
      {r + "/usr/bin", r + "/usr/share/fernhollow"},   {r + "/usr/bin/", r + "/usr/share/fernhollow"},
      {r + "/usr/./bin", r + "/usr/share/fernhollow"}, {r + "/build/bin", r + "/build/bin"},
      {r + "/build/bin/", r + "/build/bin"},           {r + "/odd/bin", r + "/odd/bin"},
  };
  // The input folder is streamed with each failure so a failing row of the table names itself.
  for (const auto& c : cases)
    EXPECT_EQ(platform::programFolderFor(c.executableFolder), c.expected) << c.executableFolder.toStdString();
}

// Sets HOME and XDG_CONFIG_HOME for one test and puts them back.
class DesktopLocation : public ::testing::Test {
 protected:
  // HOME and XDG_CONFIG_HOME are saved before being pointed into the temporary tree, so the real
  // user's desktop and user-dirs file are never read.
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    home = QDir(root_.path()).filePath("home");
    makeFolder(home);
    makeFolder(root_.path() + "/config");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root_.path() + "/config").toLocal8Bit());
  }
  // qgetenv gives a null array when the variable was absent; in that case XDG_CONFIG_HOME is
  // removed again rather than left set to an empty value.
  void TearDown() override {
    qputenv("HOME", savedHome_);
    if (savedConfig_.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", savedConfig_);
  }
  // Replaces the whole user-dirs.dirs in the temporary config folder with the given line plus a
  // newline.
  void nameDesktop(const QString& line) { writeFile(root_.path() + "/config/user-dirs.dirs", line.toUtf8() + "\n"); }

  QString home;

 private:
  // The temporary tree lives exactly as long as the fixture, so each test starts from an empty
  // home and config.
  QTemporaryDir root_;
  QByteArray savedHome_;
  QByteArray savedConfig_;
};

TEST_F(DesktopLocation, HomeWhenThereIsNoDesktopFolder) {
  EXPECT_EQ(platform::desktopLocation(), home);
  // desktopLocation must only look: asking for the desktop may not create home/Desktop as a side
  // effect.
  EXPECT_FALSE(QDir(home + "/Desktop").exists()) << "no folder is created for the user";
}

TEST_F(DesktopLocation, TheDesktopFolderWhenItExists) {
  makeFolder(home + "/Desktop");
  EXPECT_EQ(platform::desktopLocation(), home + "/Desktop");
}

TEST_F(DesktopLocation, AFolderNamedInTheUserDirectoriesFile) {
  nameDesktop(QStringLiteral("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\""));
  // The user-dirs file names a folder that does not exist yet, and no Desktop folder exists
  // either, so the answer falls back to home.
  EXPECT_EQ(platform::desktopLocation(), home) << "named but missing: home";
  makeFolder(home + "/Schreibtisch");
  makeFolder(home + "/Desktop");
  // With both folders present, the named one wins over home/Desktop; the $HOME in the line
  // resolves to the HOME set by SetUp.
  EXPECT_EQ(platform::desktopLocation(), home + "/Schreibtisch");
}

}  // namespace

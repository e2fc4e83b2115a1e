// The window program's command line, and the paths it names arriving in the
// list the way a drop brings them.

#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

#include "app/commandline.h"
#include "core/pathtext.h"
#include "convert_testing.h"
#include "form1_fixture.h"
#include "scratchtree.h"
#include "shell/shortcuts.h"

namespace {

using Action = app::CommandLine::Action;

std::vector<QByteArray> line(const QStringList& arguments) {
  std::vector<QByteArray> bytes{"fernhollow"};
  for (const QString& argument : arguments) bytes.push_back(argument.toUtf8());
  return bytes;
}

std::vector<base::Path> paths(const QStringList& texts) {
  std::vector<base::Path> result;
  for (const QString& text : texts) result.push_back(core::pathOfText(text));
  return result;
}

TEST(CommandLine, OptionsAndPaths) {
  const base::Path here("/home/ann/pictures");
  const struct {
    QStringList arguments;
    Action action;
    QStringList paths;
  } cases[] = {
      {{}, Action::kOpenWindow, {}},
      {{"--help"}, Action::kHelp, {}},
      {{"-h"}, Action::kHelp, {}},
      {{"--version"}, Action::kVersion, {}},
      {{"-V"}, Action::kVersion, {}},
      // -v is the converter's "verbose"; here it means nothing.
      {{"-v"}, Action::kError, {}},
      {{"-platform", "offscreen", "--help"}, Action::kHelp, {}},
      // The window system's options are left for it, with their values: the
      // line is judged before it starts. A single-dash word is one option, not
      // letters: "-stylesheet" holds no -h.
      {{"-platform", "offscreen", "-stylesheet", "x.qss", "-style=fusion", "-reverse", "a.bmp"},
       Action::kOpenWindow,
       {"/home/ann/pictures/a.bmp"}},
      {{"-stylesheet"}, Action::kError, {}},
      {{"--bogus"}, Action::kError, {}},
      {{"-x", "a.bmp"}, Action::kError, {}},
      // ".." is left for the file system to resolve, through links too.
      {{"a.bmp", "/scans/b.bmp", "sub/../c.bmp", "old/", "", ".", "./d.bmp", "--", "-h", "#1 %20.bmp"},
       Action::kOpenWindow,
       {"/home/ann/pictures/a.bmp", "/scans/b.bmp", "/home/ann/pictures/sub/../c.bmp", "/home/ann/pictures/old",
        "/home/ann/pictures", "/home/ann/pictures/d.bmp", "/home/ann/pictures/-h", "/home/ann/pictures/#1 %20.bmp"}},
  };
  for (const auto& c : cases) {
    const app::CommandLine parsed = app::ParseCommandLine(line(c.arguments), here);
    const std::string label = c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.action, c.action) << label;
    EXPECT_EQ(parsed.paths, paths(c.paths)) << label;
    EXPECT_EQ(parsed.error.isEmpty(), c.action != Action::kError) << label;
  }
  EXPECT_TRUE(app::ParseCommandLine(line({"--bogus"}), here).error.contains("bogus"));
  EXPECT_FALSE(app::ParseCommandLine(line({"a.bmp"}), here).highContrast);
  const app::CommandLine contrast = app::ParseCommandLine(line({"--high-contrast", "a.bmp"}), here);
  EXPECT_TRUE(contrast.highContrast);
  EXPECT_EQ(contrast.paths, paths({"/home/ann/pictures/a.bmp"}));
  // A name is its bytes, UTF-8 or not (what a file manager's "Open With"
  // hands over for a file named in Latin-1).
  const app::CommandLine latin1 = app::ParseCommandLine({"fernhollow", "caf\xe9.bmp", "-\xe9"}, base::Path("/in\xe9"));
  EXPECT_EQ(latin1.action, Action::kError) << "an unknown option stays one, whatever its bytes";
  const app::CommandLine named = app::ParseCommandLine({"fernhollow", "caf\xe9.bmp"}, base::Path("/in\xe9"));
  EXPECT_EQ(named.paths, std::vector<base::Path>{base::Path("/in\xe9/caf\xe9.bmp")});
}

// The window's keys are written out by hand in the manual page and the
// README; each must name every key the window binds, as --help does.
TEST(CommandLine, HelpManualAndReadmeNameEveryKey) {
  auto read = [](const char* relative) {
    QFile file(QStringLiteral(FH_SOURCE_DIR "/") + QLatin1String(relative));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative;
    return QString::fromUtf8(file.readAll());
  };
  const QString manual = read("packaging/fernhollow.1");
  const QString readme = read("README.md");
  const QString help = app::UsageText();
  QStringList keys;
  for (const shell::KeyboardShortcut& s : shell::kKeyboardShortcuts) keys << QLatin1String(s.keys);
  for (const shell::AlsoKeys& also : shell::kAlsoKeys) keys << QLatin1String(also.keys);
  for (const QString& key : keys) {
    EXPECT_TRUE(manual.contains(key)) << "the manual page lacks " << key.toStdString();
    EXPECT_TRUE(readme.contains(QLatin1Char('`') + key + QLatin1Char('`'))) << "the README lacks " << key.toStdString();
  }
  for (const shell::KeyboardShortcut& s : shell::kKeyboardShortcuts)
    EXPECT_TRUE(help.contains(QLatin1String(s.keys))) << s.keys;
  for (const QString& page : {manual, readme, help})
    EXPECT_TRUE(page.contains(QLatin1String("--high-contrast")) ||
                page.contains(QLatin1String("\\-\\-high\\-contrast")));
}

class OpenWithTest : public Form1Fixture {
 protected:
  ScratchTree tree;
};

TEST_F(OpenWithTest, PathsArriveOnceTheEventLoopRunsExactlyAsADropBringsThem) {
  tree.file("folder/a.bmp");
  tree.file("folder/sub/b.bmp");
  tree.file("folder/.plain-hidden");
  tree.file("folder/~temp.bmp");
  tree.file("#1 %20.bmp");
  const QString root = tree.folder();
  const QStringList paths{root + "#1 %20.bmp", root + "gone.bmp", root + "folder"};
  shell::Form1& w = makeForm();

  w.AddPathsAsDropped(::paths(paths));
  EXPECT_TRUE(rows().isEmpty()) << "the walk waits until the window is up";
  QCoreApplication::processEvents();
  const QStringList opened = rows();
  EXPECT_EQ(opened,
            (QStringList{root + "#1 %20.bmp", root + "gone.bmp", root + "folder/a.bmp", root + "folder/sub/b.bmp"}));

  w.ListView1()->clearRows();
  QMimeData drop;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  drop.setUrls(urls);
  w.ListView1_OLEDragDrop(&drop);
  EXPECT_EQ(rows(), opened);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// A file named in Latin-1, opened with the window, is listed by its bytes,
// shown with the odd byte escaped, and converted under its own name.
TEST_F(OpenWithTest, AFileNamedInLatin1IsListedAndConvertedByItsBytes) {
  if (!convert_testing::haveSuite()) return;
  tree.dir("in");
  const base::Path source = tree.at("in/caf\xe9.bmp");
  std::filesystem::copy_file(QFile::encodeName(convert_testing::suitePath(QStringLiteral("rgb24.bmp"))).toStdString(),
                             source.bytes());
  shell::Form1& w = makeForm();
  w.Option2()->setChecked(true);
  w.AddPathsAsDropped({source});
  QCoreApplication::processEvents();
  ASSERT_EQ(w.ListView1()->rowCount(), 1);
  EXPECT_EQ(w.ListView1()->rowPath(1), source);
  EXPECT_TRUE(w.ListView1()->rowText(1).endsWith(QStringLiteral("in/caf\\xE9.bmp")))
      << w.ListView1()->rowText(1).toStdString();
  dialogs.boxes.clear();
  w.PushButton2_Click();
  EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("Done.")});
  std::unique_ptr<TIFF, convert_testing::TiffCloser> tif(TIFFOpen(tree.at("in/caf\xe9.tif").c_str(), "r"));
  ASSERT_TRUE(tif);
  std::uint32_t width = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  EXPECT_EQ(width, 127u);
}

}  // namespace

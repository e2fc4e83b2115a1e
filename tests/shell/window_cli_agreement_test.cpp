// The window and fernhollow-convert share three rules: which files a folder
// add takes, what each source's output is called, and that a file which is
// its own target is left alone. One tree goes through both: the window's
// folder button and "Start Converting" beside the sources, and the
// converter's plan for `-r` on the same folder. And what the window writes
// is the converter's file with its defaults, to the byte.

#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "bmp_builder.h"
#include "form1_fixture.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/runner.h"
#include "core/pathtext.h"
#include "scratchtree.h"

namespace {

namespace fs = std::filesystem;

// A 1 × 1 picture of one blue pixel, its row padded to four bytes.
bmp_builder::Bytes picture(std::int32_t pixelsPerMetre = 0) {
  bmp_builder::BmpLayout layout;
  layout.pixels = {0xFF, 0, 0, 0};
  layout.xPelsPerMeter = layout.yPelsPerMeter = pixelsPerMetre;
  return bmp_builder::makeBmp(layout);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Paths as text gtest can print.
using Paths = std::set<std::string>;

class WindowCliAgreement : public Form1Fixture {
 protected:
  // A valid 1 × 1 picture, so that both sides can convert it.
  void bmp(const std::string& relative, std::int32_t pixelsPerMetre = 0) const {
    const fs::path path = fs::path(tree.path(relative).toStdString());
    fs::create_directories(path.parent_path());
    const bmp_builder::Bytes bytes = picture(pixelsPerMetre);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  QString root() const {
    QString folder = tree.folder();
    folder.chop(1);
    return folder;
  }

  Paths tiffFilesInTree() const {
    Paths found;
    for (const auto& entry : fs::recursive_directory_iterator(root().toStdString()))
      if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".tif")
        found.insert(entry.path().string());
    return found;
  }

  cli::Plan cliPlan() const {
    const cli::CommandLine line =
        cli::parseCommandLine({QByteArray("fernhollow-convert"), QByteArray("-r"), QFile::encodeName(root())});
    EXPECT_EQ(line.action, cli::CommandLine::Action::kRun) << line.error.toStdString();
    return cli::makePlan(line.options);
  }

  ScratchTree tree;
};

TEST_F(WindowCliAgreement, FolderAddTargetNamesAndOwnTargetsAreTheSameRules) {
  // Names each rule has an opinion on.
  for (const char* name : {"plain.bmp", "UPPER.BMP", "Mixed.Bmp", "two.dots.bmp", ".bmp", "~temp.bmp", ".hidden.bmp",
                           "not-a-picture.bmp.txt", "no-extension", "sub/inner.bmp", "sub/deeper/deep.bmp", "own.bmp"})
    bmp(name);
  // A target that is a link to its own source: converting it would replace
  // the source.
  tree.link("own.bmp", "own.tif");

  // The window: the folder button, then "Start Converting" beside each source.
  shell::Form1& w = makeForm();
  dialogs.folderChoices = {root()};
  w.PushButton4()->click();
  const QStringList listed = rows();
  w.Option2()->setChecked(true);
  w.PushButton2_Click();
  const Paths windowTargets = tiffFilesInTree();
  QStringList refusedByWindow;
  for (const QString& text : dialogs.texts())
    if (text.contains(QStringLiteral("its own target"))) refusedByWindow << text;

  // The converter's plan for the same folder (planning writes nothing).
  const cli::Plan plan = cliPlan();
  Paths cliSources, cliTargets, refusedByCli;
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    const cli::Job& job = plan.jobs[i];
    cliSources.insert(plan.source(job).bytes());
    if (job.state == cli::Job::State::kRefused) {
      EXPECT_TRUE(plan.reason(i).contains(QStringLiteral("its own target"))) << plan.reason(i).toStdString();
      refusedByCli.insert(plan.source(job).bytes());
    } else {
      cliTargets.insert(plan.target(job).bytes());
    }
  }

  Paths windowSources;
  for (const QString& row : listed) windowSources.insert(row.toStdString());
  EXPECT_EQ(windowSources, cliSources);
  // Every target the window wrote (the refused one's link aside) is a target
  // the converter plans, and no other.
  const std::string top = root().toStdString();
  Paths windowWritten = windowTargets;
  windowWritten.erase(top + "/own.tif");
  EXPECT_EQ(windowWritten, cliTargets);
  EXPECT_EQ(refusedByCli, Paths{top + "/own.bmp"});
  ASSERT_EQ(refusedByWindow.size(), 1) << dialogs.texts().join('|').toStdString();
  EXPECT_TRUE(refusedByWindow[0].contains(root() + "/own.bmp"));
  EXPECT_TRUE(fs::is_symlink(tree.path("own.tif").toStdString()));
  EXPECT_EQ(fs::file_size(tree.path("own.bmp").toStdString()), picture().size());

  // The rules themselves, so that agreement is not two empty lists: the
  // listed names are those a user expects.
  EXPECT_TRUE(cliSources.count(top + "/UPPER.BMP"));
  EXPECT_TRUE(cliSources.count(top + "/sub/deeper/deep.bmp"));
  EXPECT_FALSE(cliSources.count(top + "/~temp.bmp"));
  EXPECT_FALSE(cliSources.count(top + "/.hidden.bmp"));
  EXPECT_TRUE(cliTargets.count(top + "/two.dots.tif"));
  EXPECT_FALSE(cliSources.count(top + "/.bmp"));  // a dot file, hidden like the one above
}

TEST_F(WindowCliAgreement, TheWindowWritesTheConvertersDefaultFile) {
  // 300 dpi, as the BMP keeps it: 11811 pixels per metre.
  bmp("scan.bmp", 11811);
  shell::Form1& w = makeForm();
  w.ListView1()->appendRow(core::pathOfText(tree.path("scan.bmp")));
  w.Option2()->setChecked(true);
  w.PushButton2_Click();
  const std::string fromWindow = slurp(tree.path("scan.tif").toStdString());
  ASSERT_FALSE(fromWindow.empty()) << dialogs.texts().join('|').toStdString();

  const QByteArray cliFolder = QFile::encodeName(root()) + "/cli";
  ASSERT_EQ(cli::runConverter(
                {"fernhollow-convert", "-q", "--mkdir", "-o", cliFolder, QFile::encodeName(tree.path("scan.bmp"))},
                QStringLiteral("test")),
            cli::kExitConverted);
  EXPECT_EQ(fromWindow, slurp(cliFolder.toStdString() + "/scan.tif"));

  // The same bytes, and they say what made the file, from what, and at
  // which resolution.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(tree.path("scan.tif").toUtf8().constData(), "r"),
                                             [](TIFF* t) { TIFFClose(t); });
  ASSERT_TRUE(tif);
  const char* software = nullptr;
  const char* documentName = nullptr;
  float dpi = 0;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_SOFTWARE, &software));
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_DOCUMENTNAME, &documentName));
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &dpi));
  EXPECT_TRUE(std::string(software).starts_with("Fernhollow ")) << software;
  EXPECT_STREQ(documentName, "scan.bmp");
  EXPECT_EQ(dpi, 300.0f);
}

}  // namespace

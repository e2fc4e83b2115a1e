// fernhollow-convert run as a separate process on real files.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "convert_testing.h"

namespace {

using namespace convert_testing;

struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs the built executable and waits up to 120000 ms. On a timeout or a crash it records a
// failure and returns exit code -1 with empty output, so the checks that follow fail as well.
Outcome runConverter(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(FH_CONVERT_EXE), arguments);
  Outcome outcome;
  if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "fernhollow-convert did not finish normally";
    return outcome;
  }
  outcome.exitCode = process.exitCode();
  outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
  return outcome;
}

TEST(ConvertCommand, ConvertsEveryGoodSuiteFileToExactPixels) {
  // Without the suite the test returns and passes rather than being skipped.
  if (!haveSuite()) return;
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const auto files = suiteFiles();
  // The summary check below repeats this count of 27; the two must change together.
  ASSERT_EQ(files.size(), 27u);
  QStringList arguments{QStringLiteral("-o"), out.path()};
  for (const SuiteFile& file : files) arguments << suitePath(file.name);
  const Outcome outcome = runConverter(arguments);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("converted 27, skipped 0, failed 0 in "))) << outcome.out.toStdString();
  EXPECT_EQ(outcome.err, QString());
  for (const SuiteFile& file : files) {
    // Each output is named after its source, with .bmp replaced by .tif, in the folder given with
    // -o.
    const QString tif = out.filePath(QString(file.name).replace(QStringLiteral(".bmp"), QStringLiteral(".tif")));
    EXPECT_EQ(mismatchWithReferences(tif, file.references), "") << file.name.toStdString();
  }
}

TEST(ConvertCommand, NamesEachFailedFileAndGoesOn) {
  if (!haveSuite()) return;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString good = copySuiteFile(QStringLiteral("rgb24.bmp"), dir.path(), QStringLiteral("good.bmp"));
  const QString text = dir.filePath(QStringLiteral("notes.bmp"));
  writeBytes(text, "not a picture");
  const QString missing = dir.filePath(QStringLiteral("missing.bmp"));

  // Standard error lists the failures in argument order: the missing file fails as a conversion,
  // and the text file fails while loading.
  const Outcome outcome = runConverter({missing, good, text});
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("converted 1, skipped 0, failed 2 in "))) << outcome.out.toStdString();
  const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << outcome.err.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Cannot convert ") + missing + ": no such file or folder.");
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Cannot load ") + text + ": ")) << lines[1].toStdString();
  EXPECT_EQ(mismatchWithReferences(dir.filePath(QStringLiteral("good.tif")),
                                   {suiteFolder() + QStringLiteral("/ref/rgb24.png")}),
            "");
  // Exactly these three files remain, so neither failed source leaves any file behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            (QStringList{"good.bmp", "good.tif", "notes.bmp"}));
}

TEST(ConvertCommand, RefusesAMissingOutputFolderAndAnEmptyCommand) {
  // Three bad commands: no arguments, an output folder that does not exist, and an unknown option.
  // Each must exit with code 2 and write something to standard error.
  for (const QStringList& arguments :
       {QStringList{}, QStringList{"-o", "/no/such/folder", "a.bmp"}, QStringList{"-x", "a.bmp"}}) {
    const Outcome outcome = runConverter(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_FALSE(outcome.err.isEmpty());
  }
}

}  // namespace

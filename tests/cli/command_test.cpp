// fernhollow-convert run as a separate process on real files.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>

#include "convert_testing.h"

namespace {

using namespace convert_testing;

struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

// `prepare` sets the process up before it starts (files for its output,
// limits for the child, another copy of the program).
Outcome runConverter(const QStringList& arguments, const std::function<void(QProcess&)>& prepare = {}) {
  QProcess process;
  process.setProgram(QStringLiteral(FH_CONVERT_EXE));
  if (prepare) prepare(process);
  process.setArguments(arguments);
  process.start();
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
  if (!haveSuite()) return;
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const auto files = suiteFiles();
  ASSERT_EQ(files.size(), 27u);
  QStringList arguments{QStringLiteral("-o"), out.path()};
  for (const SuiteFile& file : files) arguments << suitePath(file.name);
  const Outcome outcome = runConverter(arguments);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("converted 27, skipped 0, failed 0 in ")))
      << outcome.out.toStdString();
  EXPECT_EQ(outcome.err, QString());
  for (const SuiteFile& file : files) {
    const QString tif = out.filePath(QString(file.name).replace(QStringLiteral(".bmp"), QStringLiteral(".tif")));
    EXPECT_EQ(mismatchWithReferences(tif, file.references), "") << file.name.toStdString();
  }
}

TEST(ConvertCommand, ABitmapArrayConvertsAsItsFirstPicture) {
  if (!haveSuite()) return;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString built = writeSuiteBitmapArray(dir.path(), QStringLiteral("built.bmp"));
  const QString corpus = dir.filePath(QStringLiteral("corpus.bmp"));
  ASSERT_TRUE(QFile::copy(corpusBitmapArray(), corpus));
  const Outcome outcome = runConverter({built, corpus});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
  EXPECT_EQ(mismatchWithReferences(dir.filePath(QStringLiteral("built.tif")),
                                   {suiteFolder() + QStringLiteral("/ref/pal8.png")}),
            "");
  Rgba got;
  ASSERT_TRUE(readTiff(dir.filePath(QStringLiteral("corpus.tif")), got));
  EXPECT_EQ(difference(got, corpusBitmapArrayFirstPicture()), "");
}

TEST(ConvertCommand, NamesEachFailedFileAndGoesOn) {
  if (!haveSuite()) return;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString good = copySuiteFile(QStringLiteral("rgb24.bmp"), dir.path(), QStringLiteral("good.bmp"));
  const QString text = dir.filePath(QStringLiteral("notes.bmp"));
  writeBytes(text, "not a picture");
  const QString missing = dir.filePath(QStringLiteral("missing.bmp"));

  const Outcome outcome = runConverter({missing, good, text});
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("converted 1, skipped 0, failed 2 in ")))
      << outcome.out.toStdString();
  const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << outcome.err.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Cannot convert ") + missing + ": no such file or folder.");
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Cannot load ") + text + ": ")) << lines[1].toStdString();
  EXPECT_EQ(mismatchWithReferences(dir.filePath(QStringLiteral("good.tif")),
                                   {suiteFolder() + QStringLiteral("/ref/rgb24.png")}),
            "");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"good.bmp", "good.tif", "notes.bmp"}));
}

TEST(ConvertCommand, RefusesAMissingOutputFolderAndAnEmptyCommand) {
  for (const QStringList& arguments :
       {QStringList{}, QStringList{"-o", "/no/such/folder", "a.bmp"}, QStringList{"-x", "a.bmp"}}) {
    const Outcome outcome = runConverter(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_FALSE(outcome.err.isEmpty());
  }
}

// The source that is its own target (beside itself, or in the output folder
// under another spelling or through a hard link) is one failure line and is
// left unchanged; the other files are converted.
TEST(ConvertCommand, RefusesAFileThatIsItsOwnTarget) {
  if (!haveSuite()) return;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
  const QString bmpNamedTif = copySuiteFile(QStringLiteral("rgb24.bmp"), dir.path(), QStringLiteral("a.tif"));
  const QString good = copySuiteFile(QStringLiteral("pal8.bmp"), dir.path(), QStringLiteral("b.bmp"));
  const QString linked = dir.filePath("out/c.tif");
  ASSERT_EQ(::link(QFile::encodeName(good).constData(), QFile::encodeName(linked).constData()), 0);
  const QByteArray before = fileBytes(bmpNamedTif);
  struct Case {
    const char* name;
    QStringList arguments;
    QString refused;
  };
  const Case cases[] = {
      {"beside itself", {bmpNamedTif, good}, bmpNamedTif},
      {"another spelling", {"-o", dir.path() + "/out/..", bmpNamedTif, good}, bmpNamedTif},
      {"hard link", {"-o", dir.filePath("out"), linked, good}, linked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = runConverter(c.arguments);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("converted 1, skipped 0, failed 1 ")))
        << outcome.out.toStdString();
    EXPECT_EQ(outcome.err, "Cannot convert " + c.refused + ": it is its own target; it was left unchanged.\n");
    EXPECT_EQ(fileBytes(bmpNamedTif), before);
    EXPECT_EQ(fileBytes(linked), fileBytes(good));
  }
}

// A summary or failure line lost on a full device is an error.
TEST(ConvertCommand, AnOutputThatCannotBeWrittenFailsTheCommand) {
  if (!haveSuite()) return;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString good = copySuiteFile(QStringLiteral("rgb24.bmp"), dir.path(), QStringLiteral("good.bmp"));
  const QString missing = dir.filePath(QStringLiteral("missing.bmp"));
  struct Case {
    const char* name;
    QStringList arguments;
    std::function<void(QProcess&)> prepare;
  };
  const Case cases[] = {
      {"summary on a full device", {good}, [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); }},
      {"failure line on a full device",
       {missing},
       [](QProcess& p) { p.setStandardErrorFile(QStringLiteral("/dev/full")); }},
  };
  const Outcome written = runConverter({good});
  ASSERT_EQ(written.exitCode, 0) << "the conversion itself succeeds";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(runConverter(c.arguments, c.prepare).exitCode, 0);
  }
}

// Under a process limit no thread can be started: the main thread converts
// every file.
TEST(ConvertCommand, ConvertsOnTheMainThreadWhenNoOtherCanStart) {
  if (!haveSuite()) return;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList arguments{"-j", "4"};
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    arguments << copySuiteFile(QStringLiteral("rgb24.bmp"), dir.path(), QString::fromLatin1(name));
    QFile(arguments.last()).setPermissions(QFile::ReadOwner | QFile::ReadOther);
  }
  // The limit binds only a user other than root, and counts all of the
  // user's processes: root's test runs the command as a user with none.
  // That user may not reach the build folder (a package built as root in
  // a private folder), so it runs a copy of the command in the open folder.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
  const QString program = dir.filePath(QStringLiteral("fernhollow-convert"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(FH_CONVERT_EXE), program));
  ASSERT_TRUE(QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                            QFile::ExeOther));
  const Outcome outcome = runConverter(arguments, [&program](QProcess& p) {
    p.setProgram(program);
    // The sanitizer build's leak check at exit needs a thread of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(environment);
    p.setChildProcessModifier([] {
      if (::geteuid() == 0 && (::setgid(61'234) != 0 || ::setuid(61'234) != 0)) ::_exit(97);
      const rlimit one{1, 1};
      if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(96);
    });
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("converted 3, skipped 0, failed 0 "))) << outcome.out.toStdString();
  for (const char* name : {"a.tif", "b.tif", "c.tif"}) {
    EXPECT_EQ(mismatchWithReferences(dir.filePath(name), {suiteFolder() + "/ref/rgb24.png"}), "") << name;
  }
}

// A large BMP of noise, slow enough to convert that a signal lands in the
// middle of a run.
void writeLargeBmp(const QString& path) {
  constexpr std::uint32_t kWidth = 1500, kHeight = 1200, kRow = kWidth * 3;
  QByteArray bytes(54 + kRow * kHeight, '\0');
  auto put = [&](int at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put(2, static_cast<std::uint32_t>(bytes.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, kWidth, 4);
  put(22, kHeight, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  std::uint32_t s = 12345;
  for (qsizetype i = 54; i < bytes.size(); ++i) {
    s = s * 1103515245 + 12345;
    bytes[i] = static_cast<char>(s >> 16);
  }
  writeBytes(path, bytes);
}

// Killed at any moment, the command leaves complete outputs, older files
// and nothing else.
TEST(ConvertCommand, AKilledRunLeavesNoTemporaryFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
  const QString source = dir.filePath("big.bmp");
  writeLargeBmp(source);
  QStringList files;
  for (int i = 0; i < 24; ++i) {
    files << dir.filePath(QStringLiteral("big%1.bmp").arg(i));
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(files.last()).constData()), 0);
  }
  const QByteArray older("an older output");
  struct Case {
    int signal;
    bool olderOutputs;  // replacing names a temporary file for a moment
  };
  // SIGKILL cannot be handled: only outputs with nothing to replace are
  // never named before they are complete.
  for (const Case c : {Case{SIGKILL, false}, Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(strsignal(c.signal));
    QDir out(dir.filePath("out"));
    ASSERT_TRUE(out.removeRecursively() && QDir(dir.path()).mkdir("out"));
    if (c.olderOutputs) {
      for (int i = 0; i < files.size(); ++i) writeBytes(out.filePath(QStringLiteral("big%1.tif").arg(i)), older);
    }
    QProcess process;
    process.start(QStringLiteral(FH_CONVERT_EXE), QStringList{"-j", "2", "-o", out.path()} + files);
    ASSERT_TRUE(process.waitForStarted());
    // Waits for the first output, then stops the run in its middle.
    QElapsedTimer waited;
    waited.start();
    auto converted = [&] {
      int n = 0;
      for (const QFileInfo& f : out.entryInfoList(QDir::Files)) n += f.size() > older.size();
      return n;
    };
    while (converted() == 0 && waited.elapsed() < 60'000) QThread::msleep(2);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), c.signal), 0);
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    const QStringList left = out.entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_LT(converted(), files.size()) << "the run ended before the signal";
    for (const QString& name : left) {
      SCOPED_TRACE(name.toStdString());
      ASSERT_TRUE(name.startsWith("big") && name.endsWith(".tif"));
      if (fileBytes(out.filePath(name)) == older) continue;
      Rgba picture;
      ASSERT_TRUE(readTiff(out.filePath(name), picture));
      EXPECT_EQ(picture.width, 1500);
      EXPECT_EQ(picture.height, 1200);
    }
    if (c.olderOutputs) {
      EXPECT_EQ(left.size(), files.size());
    }
  }
}

}  // namespace

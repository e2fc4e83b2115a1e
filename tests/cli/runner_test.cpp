// The converter run in this process, where the system's flush can be stood
// in for: the batch ends only after its files are flushed, and a flush that
// fails fails every file it concerned.

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "convert_testing.h"
#include "cli/codes.h"
#include "cli/console.h"
#include "cli/progress.h"
#include "cli/runner.h"

namespace {

using namespace convert_testing;

struct Finished {
  int status = -1;
  std::string out, err;
};

std::string readAll(const QString& path) {
  const QByteArray bytes = fileBytes(path);
  return bytes.toStdString();
}

// Runs the converter with its standard output and error going to files.
Finished runHere(const QTemporaryDir& dir, const std::vector<QByteArray>& arguments,
                 const cli::RunnerServices& services) {
  const QString outPath = dir.filePath(QStringLiteral("stdout")), errPath = dir.filePath(QStringLiteral("stderr"));
  std::fflush(nullptr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  const int out = ::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  Finished run;
  std::vector<QByteArray> argv{"fernhollow-convert"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  run.status = cli::runConverter(argv, QStringLiteral("test"), services);
  std::fflush(nullptr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  for (int fd : {out, err, savedOut, savedErr}) ::close(fd);
  run.out = readAll(outPath);
  run.err = readAll(errPath);
  return run;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    if (!haveSuite()) GTEST_SKIP() << "the BMP suite is missing";
    a = copySuiteFile(QStringLiteral("rgb24.bmp"), dir.path(), QStringLiteral("a.bmp")).toUtf8();
    b = copySuiteFile(QStringLiteral("pal8.bmp"), dir.path(), QStringLiteral("b.bmp")).toUtf8();
  }
  cli::RunnerServices recording(int result) {
    return {.syncFileSystem = [this, result](int) {
      ++syncs;
      errno = EIO;
      return result;
    }};
  }
  QTemporaryDir dir;
  QByteArray a, b;
  int syncs = 0;
};

TEST_F(RunnerTest, TheBatchEndsAfterOneFlushOfItsFileSystem) {
  const Finished run = runHere(dir, {a, b}, recording(0));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(run.err, "");

  syncs = 0;
  EXPECT_EQ(runHere(dir, {"--no-sync", a, b}, recording(-1)).status, 0);
  EXPECT_EQ(runHere(dir, {"--dry-run", a, b}, recording(-1)).status, 0);
  EXPECT_EQ(
      runHere(dir, {"--multipage", dir.filePath(QStringLiteral("all.tif")).toUtf8(), "--no-sync", a, b}, recording(-1))
          .status,
      0);
  EXPECT_EQ(syncs, 0);
}

TEST_F(RunnerTest, AFailedFlushFailsEveryFileItConcerned) {
  const Finished run = runHere(dir, {a, b}, recording(-1));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(syncs, 1);
  for (const QByteArray& source : {a, b}) {
    const std::string target = QByteArray(source).replace(".bmp", ".tif").toStdString();
    EXPECT_NE(run.err.find("Cannot save " + source.toStdString() + " as " + target +
                           ": the file system did not confirm that the data is on disk: Input/output error."),
              std::string::npos)
        << run.err;
  }
  EXPECT_NE(run.out.find("converted 0, skipped 0, failed 2"), std::string::npos) << run.out;
  // Streamed "converted" rows were taken back by later rows: the summary
  // says that the flush did it.
  EXPECT_NE(run.out.find("\n2 failed file(s) were written, but the final flush could not confirm them on disk"),
            std::string::npos)
      << run.out;

  const QByteArray all = dir.filePath(QStringLiteral("all.tif")).toUtf8();
  const Finished pages = runHere(dir, {"--multipage", all, a, b}, recording(-1));
  EXPECT_EQ(pages.status, 1);
  EXPECT_NE(pages.err.find("Cannot save " + all.toStdString() + ": the file system did not confirm"), std::string::npos)
      << pages.err;
}

// A system error is classed by what was being done: the same ENOENT is a
// missing source while reading and a gone output while writing.
TEST(FailureCodes, ComeFromTheKindAndTheSystemError) {
  const base::Path source("a.bmp"), target("out/a.tif");
  struct Case {
    base::Failure failure;
    const char* code;
  };
  const std::vector<Case> table = {
      {base::systemFailure(ENOENT).of(base::Action::kLoad, source), "missing"},
      {base::systemFailure(ENOENT).of(base::Action::kSave, source, target), "output-gone"},
      {base::systemFailure(ESTALE, "cannot open the folder out").of(base::Action::kConvert, source, target),
       "output-gone"},
      {base::systemFailure(ENOSPC).of(base::Action::kSave, source, target), "no-space"},
      {base::systemFailure(EDQUOT).of(base::Action::kSave, source, target), "no-space"},
      {base::systemFailure(EFBIG).of(base::Action::kSave, source, target), "file-size-limit"},
      {base::systemFailure(EACCES).of(base::Action::kLoad, source), "permission"},
      {base::systemFailure(EROFS).of(base::Action::kSave, source, target), "permission"},
      {base::systemFailure(EIO).of(base::Action::kLoad, source), "read-failed"},
      {base::systemFailure(EIO).of(base::Action::kSave, source, target), "write-failed"},
      {base::ownFailure(base::Fault::kNotPicture, "empty").of(base::Action::kLoad, source), "not-bmp"},
      {base::ownFailure(base::Fault::kDamaged, "bad").of(base::Action::kLoad, source), "corrupt"},
      {base::ownFailure(base::Fault::kTargetTaken, "taken").of(base::Action::kSave, source, target), "exists"},
      {base::ownFailure(base::Fault::kFolderChanged, "moved").of(base::Action::kSave, source, target), "output-gone"},
      {base::ownFailure(base::Fault::kOther, "the program is ending"), "other"},
  };
  for (const Case& c : table) {
    EXPECT_EQ(cli::codeOf(c.failure).toStdString(), c.code) << c.failure.sentence();
  }
  // Our own words over a system error are classed by the error.
  base::Failure ours = base::ownFailure(base::Fault::kOther, "the folder cannot be read");
  ours.error = ENOSPC;
  EXPECT_EQ(cli::codeOf(ours).toStdString(), "no-space");
}

// Progress records come every so often while the run goes on, and once
// more at its end, from what the count says then.
TEST(ProgressRecords, ComeEverySoOftenAndOnceMoreAtTheEnd) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString errPath = dir.filePath(QStringLiteral("stderr"));
  std::fflush(stderr);
  const int savedErr = ::dup(2);
  const int err = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(err, 2);
  std::mutex mutex;
  std::condition_variable asked;
  std::size_t counted = 0;
  {
    cli::Console console(true, false);
    cli::ProgressRecords records(console, 0.001, 10, [&] {
      std::lock_guard lock(mutex);
      ++counted;
      asked.notify_all();
      return cli::ProgressCount{counted, 1};
    });
    std::unique_lock lock(mutex);
    // Bounded, so that a records thread that never speaks fails the test
    // instead of hanging it.
    const bool spoke = asked.wait_for(lock, std::chrono::seconds(30), [&] { return counted >= 3; });
    lock.unlock();
    records.finish();
    EXPECT_TRUE(spoke);
  }
  std::fflush(stderr);
  ::dup2(savedErr, 2);
  ::close(err);
  ::close(savedErr);
  const std::string said = readAll(errPath);
  std::size_t lines = 0;
  for (std::size_t at = said.find("progress: "); at != std::string::npos; at = said.find("progress: ", at + 1)) ++lines;
  EXPECT_EQ(lines, counted) << said;
  EXPECT_NE(said.find("progress: " + std::to_string(counted) + "/10 files, 1 failed, "), std::string::npos) << said;
  EXPECT_EQ(cli::progressLine({1234, 3}, 10000, 22).toStdString(),
            "progress: 1234/10000 files, 3 failed, 56.1 files/s, 22 s");
}

// A hot folder deletes a source only once its TIFF is confirmed on disk:
// with the flush failing, the source stays and its row says failed, never
// converted. The flush stand-in then asks the watch to end, as a signal
// would.
TEST_F(RunnerTest, AHotFolderDeletesASourceOnlyAfterItsTiffIsOnDisk) {
  struct Case {
    int flush;
    int status;
    bool sourceStays;
    const char* row;
  };
  for (const Case& c : {Case{-1, 1, true, ",failed,"}, Case{0, 0, false, ",converted,"}}) {
    SCOPED_TRACE(c.flush);
    QTemporaryDir watched;
    ASSERT_TRUE(watched.isValid());
    const QString source = copySuiteFile(QStringLiteral("rgb24.bmp"), watched.path(), QStringLiteral("s.bmp"));
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    cli::RunnerServices services{.syncFileSystem =
                                     [&, c](int) {
                                       ++syncs;
                                       EXPECT_EQ(::write(stop[1], "x", 1), 1);
                                       errno = EIO;
                                       return c.flush;
                                     },
                                 .stopWatching = stop[0]};
    const QByteArray report = dir.filePath(QStringLiteral("watch.csv")).toUtf8();
    const Finished run = runHere(
        dir, {"--watch", "--settle", "0", "--delete-source", "--report", report, watched.path().toUtf8()}, services);
    ::close(stop[0]);
    ::close(stop[1]);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(QFile::exists(source), c.sourceStays);
    const std::string rows = readAll(QString::fromUtf8(report));
    EXPECT_NE(rows.find(c.row), std::string::npos) << rows;
    EXPECT_EQ(rows.find(",converted,") == std::string::npos, c.flush != 0) << rows;
  }
  EXPECT_EQ(syncs, 2);
}

}  // namespace

#include "cli/runner.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <new>

#include <QHash>
#include <QSet>

#include "cli/bytepaths.h"
#include "cli/console.h"
#include "cli/options.h"
#include "platform/pathat.h"
#include "platform/pictureloader.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "imaging/task_pool.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

const QString kTryHelp = QStringLiteral("Try 'fernhollow-convert --help' for more information.");

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

std::optional<std::uint64_t> sizeOf(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool exists(const QByteArray& path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0;
}

// Creates `folder` and every missing folder above it. Empty on success.
QString makeFolders(const QByteArray& folder) {
  for (qsizetype slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
    const QByteArray part = slash < 0 ? folder : folder.left(slash);
    if (!part.isEmpty() && ::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
      return QStringLiteral("cannot create the folder %1: %2").arg(shown(part), systemReason(errno));
    if (slash < 0) break;
  }
  struct stat info {};
  if (::stat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
    return QStringLiteral("%1 is not a folder").arg(shown(folder));
  return {};
}

// Where the batch's targets go, each target's folder opened for its file.
// Folders mirrored under the output folder are reached beneath it without
// following a link (and made when missing), so no file of the batch lands
// outside it; any other folder is the one the user named. Descriptors reach
// folders of any depth. Shared by the workers.
class TargetFolders {
 public:
  explicit TargetFolders(const Options& options) : mirror_(!options.outputFolder.isEmpty() && !options.flat) {
    if (!mirror_) return;
    outPrefix_ = joined(options.outputFolder, {});
    out_ = platform::openAnyLength(options.outputFolder, O_RDONLY | O_DIRECTORY);
    if (!out_) outError_ = systemReason(errno);
  }

  // The open folder of `target`; empty, with `error` set, when it cannot be
  // reached.
  platform::UniqueFd open(const QByteArray& target, QString& error) const {
    const QByteArray folder = folderOf(target);
    if (!mirror_ || !folder.startsWith(outPrefix_)) {
      platform::UniqueFd fd = platform::openAnyLength(folder.isEmpty() ? QByteArray(".") : folder, O_RDONLY | O_DIRECTORY);
      if (!fd) error = QStringLiteral("cannot open the folder %1: %2").arg(shown(folder), systemReason(errno));
      return fd;
    }
    if (!out_) {
      error = QStringLiteral("cannot open the output folder %1: %2").arg(shown(outPrefix_), outError_);
      return {};
    }
    platform::BeneathFailure failure;
    platform::UniqueFd fd = platform::makeFoldersBeneath(out_.get(), folder.mid(outPrefix_.size()), failure);
    if (!fd) error = QStringLiteral("cannot use the folder %1: %2").arg(shown(outPrefix_ + failure.folder), failure.reason);
    return fd;
  }

 private:
  bool mirror_;
  QByteArray outPrefix_;  // the output folder, ending in "/"
  platform::UniqueFd out_;
  QString outError_;
};

struct Loaded {
  std::unique_ptr<platform::PictureObject> picture;
  QString error;  // names the file and the reason, when there is no picture
};

Loaded loadAs(const QString& path, const QString& alias = {}, const QString& name = {}) {
  try {
    return {platform::LoadPicture(path), {}};
  } catch (const std::bad_alloc&) {
    return {nullptr, QStringLiteral("Cannot load %1: out of memory.").arg(alias.isEmpty() ? path : name)};
  } catch (const std::exception& e) {
    QString message = QString::fromUtf8(e.what());
    if (!alias.isEmpty()) message.replace(alias, name);
    return {nullptr, message};
  }
}

// The picture loader takes text. A name that is not UTF-8, or a path too
// long to hand to the system whole, reaches it as the /proc entry of a
// descriptor opened by its bytes; the file read is exactly the one named,
// and messages name it again as given.
Loaded load(const QByteArray& source) {
  if (const auto text = asText(source); text && source.size() < PATH_MAX)
    return loadAs(*text, *text, shown(source));
  const platform::UniqueFd fd = platform::openAnyLength(source, O_RDONLY);
  if (!fd) return {nullptr, QStringLiteral("Cannot load %1: %2.").arg(shown(source), systemReason(errno))};
  if (::access("/proc/self/fd", X_OK) != 0) {
    return {nullptr, QStringLiteral("Cannot load %1: its name is not UTF-8 or too long, and without /proc it cannot be handed to the picture reader.")
                         .arg(shown(source))};
  }
  const QString alias = QStringLiteral("/proc/self/fd/%1").arg(fd.get());
  return loadAs(alias, alias, shown(source));
}

// A reason from the writer, which names the target's folder (or the
// target) as it is: shown as every name here is.
QString shownReason(const std::string& reason, const QByteArray& target) {
  QByteArray folder = folderOf(target);
  if (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
  QByteArray bytes = QByteArray::fromStdString(reason);
  // Longest first: the target contains its folder.
  const QByteArray targetMark("\x01\x02"), folderMark("\x01\x03");
  bytes.replace(target, targetMark);
  if (!folder.isEmpty()) bytes.replace(folder, folderMark);
  QString text = QString::fromUtf8(bytes);
  text.replace(QString::fromLatin1(targetMark), shown(target));
  if (!folder.isEmpty()) text.replace(QString::fromLatin1(folderMark), shown(folder));
  return text;
}

// The source's access and modification times, to the nanosecond, as they
// were before the conversion read it.
QString copyTimes(const struct stat& source, int folder, const QByteArray& name) {
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::utimensat(folder, name.constData(), times, 0) != 0) return systemReason(errno);
  return {};
}

struct Outcome {
  ReportRow row;
  std::size_t notBilevel = 0;
  qint64 milliseconds = 0;
};

Outcome convertJob(const Job& job, const Options& options, const TargetFolders& folders, imaging::WrittenFiles& written,
                   imaging::TaskPool& pool) {
  const auto started = Clock::now();
  Outcome outcome{{job.source, job.target, QStringLiteral("converted"), {}, job.sourceBytes, {}}};
  auto finish = [&](const QString& failure) {
    if (!failure.isEmpty()) {
      outcome.row.status = QStringLiteral("failed");
      outcome.row.reason = failure;
    }
    outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return outcome;
  };
  QString folderError;
  const platform::UniqueFd folder = folders.open(job.target, folderError);
  if (!folder) return finish(QStringLiteral("Cannot convert %1: %2.").arg(shown(job.source), folderError));
  const QByteArray name = fileNameOf(job.target);
  if (const std::string refusal = imaging::refusedTargetKindIn(folder.get(), name.toStdString()); !refusal.empty())
    return finish(QStringLiteral("Cannot save %1 as %2: %3.").arg(shown(job.source), shown(job.target), QString::fromStdString(refusal)));
  struct stat sourceInfo {};
  if (options.keepTimes && platform::statAnyLength(job.source, sourceInfo, true) != 0)
    return finish(QStringLiteral("Cannot load %1: %2.").arg(shown(job.source), systemReason(errno)));
  const Loaded loaded = load(job.source);
  if (!loaded.picture) return finish(loaded.error);
  QByteArray shownFolder = folderOf(job.target);
  if (shownFolder.size() > 1) shownFolder.chop(1);
  const imaging::TiffWriteResult result = imaging::writeTiffFileIn(
      loaded.picture->Pixels(), {folder.get(), name.toStdString(), shownFolder.toStdString()}, pool, options.tiff);
  if (!result.ok) {
    return finish(QStringLiteral("Cannot save %1 as %2: %3.")
                      .arg(shown(job.source), shown(job.target), shownReason(result.message, job.target)));
  }
  written.noteIn(folder.get(), job.target.toStdString());
  outcome.notBilevel = result.pagesNotBilevel;
  struct stat targetInfo {};
  if (::fstatat(folder.get(), name.constData(), &targetInfo, 0) == 0)
    outcome.row.bytesOut = static_cast<std::uint64_t>(targetInfo.st_size);
  if (options.keepTimes) {
    if (const QString error = copyTimes(sourceInfo, folder.get(), name); !error.isEmpty())
      return finish(QStringLiteral("%1 was converted to %2, but its times could not be kept: %3.")
                        .arg(shown(job.source), shown(job.target), error));
  }
  return finish({});
}

struct Tally {
  std::size_t converted = 0, skipped = 0, failed = 0, notBilevel = 0;
};

QString verboseLine(const Outcome& o) {
  return QStringLiteral("%1 -> %2, %3 -> %4 bytes, %5 ms")
      .arg(shown(o.row.source), shown(o.row.target))
      .arg(o.row.bytesIn.value_or(0))
      .arg(o.row.bytesOut.value_or(0))
      .arg(o.milliseconds);
}

// Runs `work(i)` for i in [0, count), each file a whole task on the
// process's pool, whose workers also compress the strips of the files; the
// pool starts only the threads the process may have, and with none this
// thread does the work.
template <class Work>
void runParallel(imaging::TaskPool& pool, std::size_t count, Work work) {
  std::vector<imaging::TaskPool::Handle> tasks;
  tasks.reserve(count);
  // This thread sleeps until the last file is done. Waiting for each file
  // in turn woke it at every task the pool finished, a thousand times for a
  // thousand icons, each time taking a core from the workers. (The latch is
  // shared so that the last worker may still touch it as this thread goes.)
  const auto allDone = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
  for (std::size_t i = 0; i < count; ++i)
    tasks.push_back(pool.post(imaging::TaskPool::Lane::Whole, [&work, i] { work(i); },
                              [allDone] { allDone->count_down(); }));
  if (pool.threads() > 0) allDone->wait();
  for (const auto& task : tasks) {
    pool.wait(task);
    imaging::TaskPool::rethrow(task);
  }
}

// Rows and tallies for what was settled before converting: inputs that gave
// no job, refused and skipped jobs.
void settleUnconverted(const Plan& plan, const Options& options, Console& console,
                       std::vector<ReportRow>& rows, Tally& tally) {
  for (const Problem& p : plan.problems) {
    console.failure(QStringLiteral("Cannot convert %1: %2.").arg(shown(p.path), p.reason));
    rows.push_back({p.path, {}, QStringLiteral("failed"), p.reason, {}, {}});
    ++tally.failed;
  }
  for (const Job& job : plan.jobs) {
    if (job.state == Job::State::kRefused) {
      console.failure(QStringLiteral("Cannot convert %1: %2.").arg(shown(job.source), job.reason));
      rows.push_back({job.source, job.target, QStringLiteral("refused"), job.reason, job.sourceBytes, {}});
      ++tally.failed;
    } else if (job.state == Job::State::kSkip) {
      if (options.verbosity == Verbosity::Verbose || options.dryRun)
        console.message(QStringLiteral("%1 -> %2: skipped, the target exists").arg(shown(job.source), shown(job.target)));
      rows.push_back({job.source, job.target, QStringLiteral("skipped"), QStringLiteral("the target exists"),
                      job.sourceBytes, sizeOf(job.target)});
      ++tally.skipped;
    }
  }
}

std::vector<const Job*> jobsToConvert(const Plan& plan) {
  std::vector<const Job*> todo;
  for (const Job& job : plan.jobs)
    if (job.state == Job::State::kConvert) todo.push_back(&job);
  return todo;
}

void convertEach(const Plan& plan, const Options& options, Console& console, std::vector<ReportRow>& rows,
                 Tally& tally, imaging::WrittenFiles& written) {
  const std::vector<const Job*> todo = jobsToConvert(plan);
  std::uint64_t totalBytes = 0;
  for (const Job* job : todo) totalBytes += job->sourceBytes.value_or(0);
  std::vector<Outcome> outcomes(todo.size());
  std::mutex progressMutex;
  std::size_t done = 0;
  std::uint64_t bytesDone = 0;
  imaging::TaskPool pool(options.threads != 0 ? options.threads : imaging::TaskPool::threadsOfThisMachine());
  const TargetFolders folders(options);
  runParallel(pool, todo.size(), [&](std::size_t i) {
    Outcome outcome = convertJob(*todo[i], options, folders, written, pool);
    if (!outcome.row.reason.isEmpty()) console.failure(outcome.row.reason);
    else if (options.verbosity == Verbosity::Verbose) console.message(verboseLine(outcome));
    {
      std::lock_guard lock(progressMutex);
      bytesDone += outcome.row.bytesIn.value_or(0);
      console.advance(++done, todo.size(), bytesDone, totalBytes);
    }
    outcomes[i] = std::move(outcome);
  });
  console.endProgress();
  // The files on disk before the batch may end; a file whose data the
  // system could not confirm there failed.
  if (options.sync) {
    QHash<QByteArray, ReportRow*> byTarget;
    for (Outcome& o : outcomes) byTarget.insert(o.row.target, &o.row);
    for (const imaging::WrittenFiles::Unsafe& unsafe : written.syncAll()) {
      for (const std::string& path : unsafe.paths) {
        ReportRow* row = byTarget.value(QByteArray::fromStdString(path));
        if (row == nullptr || !row->reason.isEmpty()) continue;
        row->status = QStringLiteral("failed");
        row->reason = QStringLiteral("Cannot save %1 as %2: %3.")
                          .arg(shown(row->source), shown(row->target), shownReason(unsafe.reason, row->target));
        console.failure(row->reason);
      }
    }
  }
  for (Outcome& o : outcomes) {
    (o.row.reason.isEmpty() ? tally.converted : tally.failed)++;
    tally.notBilevel += o.notBilevel;
    rows.push_back(std::move(o.row));
  }
}

// Every source one page of one file: loaded in order, each failure said as
// it happens, and the file written only when every page loaded.
void convertToOneFile(const Plan& plan, const Options& options, Console& console,
                      std::vector<ReportRow>& rows, Tally& tally, imaging::WrittenFiles& written) {
  const std::vector<const Job*> todo = jobsToConvert(plan);
  if (todo.empty()) return;
  const auto started = Clock::now();
  if (options.skipExisting && exists(options.multipage)) {
    for (const Job* job : todo) {
      rows.push_back({job->source, job->target, QStringLiteral("skipped"), QStringLiteral("the target exists"),
                      job->sourceBytes, {}});
      ++tally.skipped;
    }
    return;
  }
  std::vector<Loaded> pages;
  std::vector<imaging::Picture*> pictures;
  std::size_t failedPages = 0;
  for (const Job* job : todo) {
    pages.push_back(load(job->source));
    if (!pages.back().picture) {
      console.failure(pages.back().error);
      ++failedPages;
    } else {
      pictures.push_back(&pages.back().picture->Pixels());
    }
  }
  QString fileFailure;
  imaging::TiffWriteResult result;
  if (failedPages > 0 || !plan.problems.empty() || tally.failed > 0) {
    fileFailure = QStringLiteral("%1 was not written: not every page could be read").arg(shown(options.multipage));
  } else {
    imaging::TaskPool pool(options.threads != 0 ? options.threads : imaging::TaskPool::threadsOfThisMachine());
    result = imaging::writeTiffPages(pictures, options.multipage.toStdString(), pool, options.tiff);
    if (!result.ok)
      fileFailure = QStringLiteral("Cannot save %1: %2.").arg(shown(options.multipage), shownReason(result.message, options.multipage));
    else
      written.note(options.multipage.toStdString());
  }
  if (fileFailure.isEmpty() && options.sync) {
    for (const imaging::WrittenFiles::Unsafe& unsafe : written.syncAll())
      fileFailure = QStringLiteral("Cannot save %1: %2.").arg(shown(options.multipage), shownReason(unsafe.reason, options.multipage));
  }
  if (!fileFailure.isEmpty()) console.failure(fileFailure);
  const auto out = fileFailure.isEmpty() ? sizeOf(options.multipage) : std::nullopt;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    ReportRow row{todo[i]->source, options.multipage, QStringLiteral("converted"), {}, todo[i]->sourceBytes, out};
    if (!pages[i].picture) row.reason = pages[i].error;
    else if (!fileFailure.isEmpty()) row.reason = fileFailure;
    if (!row.reason.isEmpty()) row.status = QStringLiteral("failed");
    (row.reason.isEmpty() ? tally.converted : tally.failed)++;
    rows.push_back(std::move(row));
  }
  tally.notBilevel = result.pagesNotBilevel;
  if (fileFailure.isEmpty() && options.verbosity == Verbosity::Verbose) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    console.message(QStringLiteral("%1 pages -> %2, %3 bytes, %4 ms")
                        .arg(todo.size()).arg(shown(options.multipage)).arg(out.value_or(0)).arg(ms));
  }
}

void sayPlan(const Plan& plan, const Options& options, Console& console, std::vector<ReportRow>& rows) {
  for (const Job* job : jobsToConvert(plan)) {
    console.message(QStringLiteral("%1 -> %2").arg(shown(job->source), shown(job->target)));
    rows.push_back({job->source, job->target, QStringLiteral("planned"), {}, job->sourceBytes, {}});
  }
  if (!options.tiff.verify) return;
  console.message(QStringLiteral("each file would be read back and compared before it takes its name"));
}

// Empty when the output folder is there (or was made, or would be made in a
// dry run); otherwise why the batch cannot start.
QString prepareOutputFolder(const Options& options, Console& console) {
  QByteArray folder = options.outputFolder;
  if (!options.multipage.isEmpty()) folder = folderOf(options.multipage);
  if (folder.isEmpty()) return {};
  struct stat info {};
  if (::stat(folder.constData(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return QStringLiteral("the output folder %1 is not a folder").arg(shown(folder));
  }
  if (!options.makeOutputFolder)
    return QStringLiteral("the output folder %1 does not exist (--mkdir creates it)").arg(shown(folder));
  if (options.dryRun) {
    console.message(QStringLiteral("would create the folder %1").arg(shown(folder)));
    return {};
  }
  return makeFolders(folder);
}

QString summary(const Tally& tally, const Options& options, double seconds) {
  QString line = options.dryRun
                     ? QStringLiteral("dry run: would convert %1, skip %2; failed or refused %3")
                           .arg(tally.converted).arg(tally.skipped).arg(tally.failed)
                     : QStringLiteral("converted %1, skipped %2, failed %3 in %4 s")
                           .arg(tally.converted).arg(tally.skipped).arg(tally.failed)
                           .arg(seconds, 0, 'f', 2);
  if (tally.notBilevel > 0) {
    line += QStringLiteral("\n%1 picture(s) not black and white were written with LZW instead of Group 4")
                .arg(tally.notBilevel);
  }
  return line;
}

// Writes the report; false (and a failure said) when it cannot be written.
bool writeReport(const Options& options, const std::vector<ReportRow>& rows, Console& console) {
  const QByteArray csv = reportCsv(rows);
  if (options.reportToStandardOutput()) {
    console.raw(csv);
    return true;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(options.report.constData(), "wb"), std::fclose);
  bool ok = file && std::fwrite(csv.constData(), 1, static_cast<std::size_t>(csv.size()), file.get()) ==
                        static_cast<std::size_t>(csv.size());
  const int error = errno;
  ok = file && std::fclose(file.release()) == 0 && ok;
  if (!ok) console.failure(QStringLiteral("Cannot write the report %1: %2.").arg(shown(options.report), systemReason(error)));
  return ok;
}

// Every file's strip buffers (a megabyte or more each) are freed when the
// file is written. By default the allocator hands blocks that large back to
// the system at once, so the next file faults its buffers in afresh, page by
// page and zeroed: on eight screenshots that was over half of all page
// faults. Kept in the process instead, they are reused as they are; the peak
// stays what the files in flight need together.
void keepFreedBuffers() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace

int runConverter(const std::vector<QByteArray>& arguments, const QString& version, const RunnerServices& services) {
  const auto started = Clock::now();
  const CommandLine line = parseCommandLine(arguments);
  switch (line.action) {
    case CommandLine::Action::kHelp: {
      Console console(false, false);
      console.message(helpText().trimmed());
      return console.lost() ? kExitFailed : kExitConverted;
    }
    case CommandLine::Action::kVersion: {
      Console console(false, false);
      console.message(QStringLiteral("fernhollow-convert ") + version);
      return console.lost() ? kExitFailed : kExitConverted;
    }
    case CommandLine::Action::kError: {
      Console console(true, false);
      console.failure(QStringLiteral("fernhollow-convert: ") + line.error);
      console.failure(kTryHelp);
      return kExitUsage;
    }
    case CommandLine::Action::kRun:
      break;
  }
  const Options& options = line.options;
  keepFreedBuffers();
  const bool quiet = options.verbosity == Verbosity::Quiet;
  Console console(options.reportToStandardOutput(), !quiet && !options.dryRun && ::isatty(STDERR_FILENO) == 1);
  if (const QString problem = prepareOutputFolder(options, console); !problem.isEmpty()) {
    console.failure(QStringLiteral("fernhollow-convert: ") + problem);
    console.failure(kTryHelp);
    return kExitUsage;
  }

  const Plan plan = makePlan(options);
  std::vector<ReportRow> rows;
  Tally tally;
  imaging::WrittenFiles written(services.syncFileSystem);
  settleUnconverted(plan, options, console, rows, tally);
  if (options.dryRun) {
    sayPlan(plan, options, console, rows);
    tally.converted = jobsToConvert(plan).size();
  } else if (!options.multipage.isEmpty()) {
    convertToOneFile(plan, options, console, rows, tally, written);
  } else {
    convertEach(plan, options, console, rows, tally, written);
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!quiet) console.message(summary(tally, options, seconds));
  const bool reported = options.report.isEmpty() || writeReport(options, rows, console);
  // A line that could not be written (a full disk, a closed pipe) must not
  // end in success.
  const bool lost = console.lost();
  return tally.failed == 0 && reported && !lost ? kExitConverted : kExitFailed;
}

}  // namespace cli

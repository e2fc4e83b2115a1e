#include "cli/runner.h"

#include <QDateTime>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/failure.h"
#include "cli/console.h"
#include "cli/fixity.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/relative.h"
#include "cli/report.h"
#include "cli/runs.h"
#include "cli/workers.h"
#include "core/pathtext.h"
#include "imaging/task_pool.h"
#include "platform/folderwatch.h"
#include "platform/processors.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

const QString kTryHelp = QStringLiteral("Try 'fernhollow-convert --help' for more information.");

// Creates `folder` and every missing folder above it, however long its
// path. Empty on success.
QString makeFolders(const base::Path& folder) {
  const std::string& bytes = folder.bytes();
  for (std::size_t slash = bytes.find('/', 1);; slash = bytes.find('/', slash + 1)) {
    const base::Path part(slash == std::string::npos ? bytes : bytes.substr(0, slash));
    if (!part.empty()) {
      const base::PathAt at = base::openParent(part);
      if (!at.folder || (::mkdirat(at.folder.get(), at.name.c_str(), 0777) != 0 && errno != EEXIST))
        return QStringLiteral("cannot create the folder %1: %2")
            .arg(core::shown(part), QString::fromStdString(base::errnoText(errno)));
    }
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (base::statAnyLength(folder, info, true) != 0 || !S_ISDIR(info.st_mode))
    return QStringLiteral("%1 is not a folder").arg(core::shown(folder));
  return {};
}

void sayPlan(const Plan& plan, const Options& options, Console& console, Rows& rows) {
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    if (auto settled = settledRow(plan, i, options)) {
      rows.add(settled->first, settled->second);
      continue;
    }
    const Job& job = plan.jobs[i];
    rows.add({plan.source(job), plan.target(job), kPlanned, {}, job.knownSourceBytes(), {}, {}, {}});
  }
  if (!options.tiff.verify || options.verbosity == Verbosity::Quiet) return;
  console.message(QStringLiteral("each file would be read back and compared before it takes its name"));
}

// The folder the batch writes in that may have to be made: -o DIR, or the
// folder of --multipage's file. Empty when there is none.
base::Path outputFolderOf(const Options& options) {
  if (options.tiffToStandardOutput()) return {};
  if (!options.multipage.empty()) return options.multipage.folder().tidied();
  return options.outputFolder;
}

// Empty when the output folder is there, or missing and --mkdir makes it;
// otherwise why the batch cannot start.
QString checkOutputFolder(const Options& options) {
  if (!options.relativeTo.empty())
    if (const base::Problem root = RelativeTo(options.relativeTo).rootProblem())
      return QString::fromStdString(root->reason());
  const base::Path folder = outputFolderOf(options);
  if (folder.empty()) return {};
  struct stat info {};
  if (base::statAnyLength(folder, info, true) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return QStringLiteral("the output folder %1 is not a folder").arg(core::shown(folder));
  }
  if (errno != ENOENT)
    return QStringLiteral("the output folder %1 cannot be reached: %2")
        .arg(core::shown(folder), QString::fromStdString(base::errnoText(errno)));
  if (!options.makeOutputFolder)
    return QStringLiteral("the output folder %1 does not exist (--mkdir creates it)").arg(core::shown(folder));
  return {};
}

// Makes the output folder where it is missing (or says it would, in a dry
// run). Empty on success, otherwise why the batch cannot start.
QString makeOutputFolder(const Options& options, Console& console) {
  const base::Path folder = outputFolderOf(options);
  struct stat info {};
  if (folder.empty() || base::statAnyLength(folder, info, true) == 0) return {};
  if (options.dryRun) {
    if (options.verbosity != Verbosity::Quiet)
      console.message(QStringLiteral("would create the folder %1").arg(core::shown(folder)));
    return {};
  }
  return makeFolders(folder);
}

// Standard output that was closed when the program started (and now
// leads nowhere) is no place to put what the command line sends there.
QString checkStandardOutput(const Options& options, const RunnerServices& services) {
  if (!services.standardOutputClosed) return {};
  if (options.tiffToStandardOutput()) return QStringLiteral("-o - needs standard output, which is closed");
  if (options.reportToStandardOutput()) return QStringLiteral("--report - needs standard output, which is closed");
  return {};
}

// Empty when the manifest can name every output (each lies in its folder)
// and was opened; otherwise why the batch cannot start.
QString prepareManifest(Manifest& manifest, const Plan& plan, const Options& options) {
  if (!manifest.wanted()) return {};
  for (const Job& job : plan.jobs) {
    if (job.state != Job::State::kConvert) continue;
    const base::Path target = options.multipage.empty() ? plan.target(job) : options.multipage;
    if (!manifest.nameOf(target)) {
      return QStringLiteral("the output %1 lies outside the folder of the manifest %2, which names files within it")
          .arg(core::shown(target), core::shown(options.manifest));
    }
  }
  if (const QString error = manifest.open(); !error.isEmpty())
    return QStringLiteral("cannot write the manifest %1: %2").arg(core::shown(options.manifest), error);
  return {};
}

QString summary(const Tally& tally, const Options& options, double seconds) {
  QString line = options.dryRun ? QStringLiteral("dry run: would convert %1, skip %2; failed or refused %3")
                                      .arg(tally.converted)
                                      .arg(tally.skipped)
                                      .arg(tally.failed)
                                : QStringLiteral("converted %1, skipped %2, failed %3 in %4 s")
                                      .arg(tally.converted)
                                      .arg(tally.skipped)
                                      .arg(tally.failed)
                                      .arg(seconds, 0, 'f', 2);
  if (tally.notStarted > 0) line += QStringLiteral("\nstopped early: %1 file(s) not started").arg(tally.notStarted);
  if (tally.failedAtFlush > 0) {
    line += QStringLiteral("\n%1 failed file(s) were written, but the final flush could not confirm them on disk")
                .arg(tally.failedAtFlush);
  }
  if (tally.notBilevel > 0) {
    line += QStringLiteral("\n%1 picture(s) not black and white were written with LZW instead of Group 4")
                .arg(tally.notBilevel);
  }
  return line;
}

RunRecord runRecordOf(const std::vector<QByteArray>& arguments, const QString& version) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return {newRunId(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate), QString::fromLocal8Bit(host), version,
          std::vector<QByteArray>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end())};
}

// Writes `bytes` to `file` whole: a temporary file beside it, renamed over
// it when complete. Empty on success, otherwise why not.
QString writeWhole(const base::Path& file, const QByteArray& bytes) {
  std::string temporary = file.bytes() + ".XXXXXX";
  const base::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  int error = fd ? 0 : errno;
  if (error == 0) error = base::writeAll(fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (error == 0 && ::fchmod(fd.get(), 0644) != 0) error = errno;
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0 && fd) ::unlink(temporary.c_str());
  return error == 0 ? QString() : QString::fromStdString(base::errnoText(error));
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
  Options options = line.options;  // its memory per file settled with the threads
  keepFreedBuffers();
  const bool quiet = options.verbosity == Verbosity::Quiet;
  Console console(options.reportToStandardOutput() || options.tiffToStandardOutput(),
                  !quiet && !options.dryRun && ::isatty(STDERR_FILENO) == 1);
  auto usage = [&](const QString& problem) {
    console.failure(QStringLiteral("fernhollow-convert: ") + problem);
    console.failure(kTryHelp);
    return kExitUsage;
  };
  if (QString problem = checkStandardOutput(options, services); !problem.isEmpty()) return usage(problem);
  if (QString problem = checkOutputFolder(options); !problem.isEmpty()) return usage(problem);
  // The inputs are read before anything is written: a list that cannot be
  // used as given, or a report that would overwrite a file the run reads,
  // leaves everything as it was.
  const Plan plan = options.watch ? Plan() : makePlan(options);
  if (!plan.usageError.isEmpty()) return usage(plan.usageError);
  if (options.watch)
    if (QString problem = watchUsageProblem(options); !problem.isEmpty()) return usage(problem);
  if (QString problem = makeOutputFolder(options, console); !problem.isEmpty()) return usage(problem);
  // A report that cannot be written is found before any file is converted.
  const RunRecord run = runRecordOf(arguments, version);
  ReportWriter report(options, run);
  if (const QString error = report.open(); !error.isEmpty()) {
    console.failure(
        QStringLiteral("fernhollow-convert: cannot write the report %1: %2").arg(core::shown(options.report), error));
    return kExitUsage;
  }

  Manifest manifest(options.dryRun ? base::Path() : options.manifest);
  if (const QString problem = prepareManifest(manifest, plan, options); !problem.isEmpty()) {
    console.failure(QStringLiteral("fernhollow-convert: ") + problem);
    return kExitUsage;
  }
  if (!quiet)
    for (const QString& note : plan.notes) console.failure(QStringLiteral("fernhollow-convert: note: ") + note);
  Rows rows(options, console, report);
  rows.keepFixityIn(manifest);
  imaging::WrittenFiles written(services.syncFileSystem);
  for (const base::Failure& problem : plan.problems)
    rows.add(failedRow(problem.path, {}, problem), sentenceOf(problem));
  if (options.metadata) {
    for (const base::Failure& problem : options.metadata->unmatched(plan))
      rows.add(failedRow(problem.path, {}, problem), sentenceOf(problem));
  }
  ProgressRecords progress(console, options.progressEvery, plan.jobs.size() + rows.tally().failed, [&rows] {
    const Tally now = rows.tally();
    return ProgressCount{now.converted + now.skipped + now.failed, now.failed};
  });
  int stoppedBy = 0;
  if (options.watch) {
    console.markPriorities(platform::standardErrorIsJournal());
    stoppedBy = watchFolders(options, console, rows, report, {services.syncFileSystem, services.stopWatching});
  } else if (options.dryRun) {
    sayPlan(plan, options, console, rows);
  } else {
    // One pool for the batch: its files and the strips within each.
    const Workers workers = workersFor(options, platform::processorsThisProcessMayUse(), threadsOfWork(plan),
                                       platform::memoryThisProcessMayUse());
    if (!workers.note.isEmpty() && !quiet) console.failure(QStringLiteral("fernhollow-convert: note: ") + workers.note);
    options.limits.maxDecodedBytes = workers.memoryPerFile;
    imaging::TaskPool pool(workers.threads);
    if (options.tiffToStandardOutput())
      convertToStandardOutput(plan, options, rows, pool);
    else if (!options.multipage.empty())
      convertToOneFile(plan, options, console, rows, written, pool);
    else
      convertEach(plan, options, console, rows, written, pool);
  }

  progress.finish();

  Tally tally = rows.tally();
  if (options.dryRun)
    tally.converted = static_cast<std::size_t>(std::count_if(
        plan.jobs.begin(), plan.jobs.end(), [](const Job& j) { return j.state == Job::State::kConvert; }));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!quiet) console.message(summary(tally, options, seconds));
  if (rows.stopped()) {
    console.failure(
        QStringLiteral("fernhollow-convert: stopped early: no further file could be written; %1 file(s) not started")
            .arg(tally.notStarted));
  }
  // A line that could not be written (a full disk, a closed pipe) must not
  // end in success.
  bool lost = console.lost();
  // A watch ends only by a signal (its summary says so), or when it cannot
  // watch at all.
  const auto statusNow = [&] {
    if (stoppedBy > 0) return 128 + stoppedBy;
    if (rows.stopped()) return kExitStopped;
    return tally.failed == 0 && !rows.reportFailed() && !lost && stoppedBy != kCouldNotWatch ? kExitConverted
                                                                                             : kExitFailed;
  };
  const RunSummary said{tally.converted, tally.skipped, tally.failed, seconds, statusNow()};
  if (const QString error = report.finish(said); !error.isEmpty()) {
    console.failure(QStringLiteral("Cannot write the report %1: %2.").arg(core::shown(options.report), error));
    lost = true;
  }
  if (const QString error = report.close(); !error.isEmpty() && !rows.reportFailed()) {
    console.failure(QStringLiteral("Cannot write the report %1: %2.").arg(core::shown(options.report), error));
    lost = true;
  }
  if (const QString error = manifest.close(); !error.isEmpty()) {
    console.failure(QStringLiteral("Cannot write the manifest %1: %2.").arg(core::shown(options.manifest), error));
    lost = true;
  }
  if (!options.summary.empty()) {
    if (const QString error = writeWhole(options.summary, summaryLine(run.runId, said)); !error.isEmpty()) {
      console.failure(QStringLiteral("Cannot write the summary %1: %2.").arg(core::shown(options.summary), error));
      lost = true;
    }
  }
  // The report and summary are complete: the process ends by the watch's
  // signal as a batch would.
  if (stoppedBy > 0) endBySignal(stoppedBy);
  return statusNow();
}

}  // namespace cli

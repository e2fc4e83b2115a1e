#include "cli/runner.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <optional>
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
#include "platform/processors.h"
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
      platform::UniqueFd fd =
          platform::openAnyLength(folder.isEmpty() ? QByteArray(".") : folder, O_RDONLY | O_DIRECTORY);
      if (!fd) error = QStringLiteral("cannot open the folder %1: %2").arg(shown(folder), systemReason(errno));
      return fd;
    }
    if (!out_) {
      error = QStringLiteral("cannot open the output folder %1: %2").arg(shown(outPrefix_), outError_);
      return {};
    }
    platform::BeneathFailure failure;
    platform::UniqueFd fd = platform::makeFoldersBeneath(out_.get(), folder.mid(outPrefix_.size()), failure);
    if (!fd)
      error = QStringLiteral("cannot use the folder %1: %2").arg(shown(outPrefix_ + failure.folder), failure.reason);
    return fd;
  }

 private:
  bool mirror_;
  QByteArray outPrefix_;  // the output folder, ending in "/"
  platform::UniqueFd out_;
  QString outError_;
};

// Why a file failed: what could not be done, for the message ("Cannot load
// a.bmp"), and the reason, which is also the report's.
struct Failure {
  QString what;
  QString reason;
  bool empty() const { return reason.isEmpty(); }
  QString line() const { return what + QStringLiteral(": ") + reason + QLatin1Char('.'); }
};

struct Loaded {
  std::unique_ptr<platform::PictureObject> picture;
  Failure failure;  // when there is no picture
};

// The loader's message, "Cannot load NAME: REASON.", as its reason alone:
// messages and the report name the file themselves, escaped alike.
QString loaderReason(const QString& message, const QString& name) {
  QString reason = message;
  const QString lead = QStringLiteral("Cannot load ") + name + QStringLiteral(": ");
  if (reason.startsWith(lead)) reason.remove(0, lead.size());
  if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  return reason;
}

Loaded loadAs(const QString& path, const QString& shownName) {
  const QString what = QStringLiteral("Cannot load ") + shownName;
  try {
    return {platform::LoadPicture(path), {}};
  } catch (const std::bad_alloc&) {
    return {nullptr, {what, QStringLiteral("out of memory")}};
  } catch (const std::exception& e) {
    return {nullptr, {what, loaderReason(QString::fromUtf8(e.what()), path)}};
  }
}

// The picture loader takes text. A name that is not UTF-8, or a path too
// long to hand to the system whole, reaches it as the /proc entry of a
// descriptor opened by its bytes; the file read is exactly the one named.
// A picture on standard input, kept in an anonymous file: the reader
// needs a file it may seek in, which a pipe is not.
Loaded loadStandardInput() {
  const QString what = QStringLiteral("Cannot load standard input");
  const platform::UniqueFd copy(::memfd_create("standard-input", MFD_CLOEXEC));
  if (!copy) return {nullptr, {what, systemReason(errno)}};
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {nullptr, {what, systemReason(errno)}};
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(copy.get(), block.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return {nullptr, {what, systemReason(errno)}};
      done += wrote;
    }
  }
  Loaded loaded = loadAs(QStringLiteral("/proc/self/fd/%1").arg(copy.get()), QStringLiteral("standard input"));
  if (!loaded.picture) loaded.failure.what = what;
  return loaded;
}

Loaded load(const QByteArray& source) {
  if (const auto text = asText(source); text && source.size() < PATH_MAX) return loadAs(*text, shown(source));
  const QString what = QStringLiteral("Cannot load ") + shown(source);
  const platform::UniqueFd fd = platform::openAnyLength(source, O_RDONLY);
  if (!fd) return {nullptr, {what, systemReason(errno)}};
  if (::access("/proc/self/fd", X_OK) != 0) {
    return {
        nullptr,
        {what, QStringLiteral(
                   "its name is not UTF-8 or too long, and without /proc it cannot be handed to the picture reader")}};
  }
  return loadAs(QStringLiteral("/proc/self/fd/%1").arg(fd.get()), shown(source));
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

const QString kConverted = QStringLiteral("converted");
const QString kSkipped = QStringLiteral("skipped");
const QString kFailed = QStringLiteral("failed");
const QString kRefused = QStringLiteral("refused");
const QString kPlanned = QStringLiteral("planned");
const QString kTakenMeanwhile = QStringLiteral("the target appeared while this file was written; it was kept");

struct Outcome {
  ReportRow row;
  QString failureLine;  // for standard error, when the file failed
  std::size_t notBilevel = 0;
};

Outcome convertJob(const Job& job, const Plan& plan, const Options& options, const TargetFolders& folders,
                   imaging::WrittenFiles& written, imaging::TaskPool& pool) {
  const auto started = Clock::now();
  const QByteArray source = plan.source(job), target = plan.target(job);
  Outcome outcome{{source, target, kConverted, {}, job.knownSourceBytes(), {}, {}, {}}, {}, 0};
  auto finish = [&](const Failure& failure) {
    if (!failure.empty()) {
      outcome.row.status = kFailed;
      outcome.row.reason = failure.reason;
      outcome.failureLine = failure.line();
    }
    outcome.row.milliseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    return outcome;
  };
  const QString cannotConvert = QStringLiteral("Cannot convert ") + shown(source);
  const QString cannotSave = QStringLiteral("Cannot save %1 as %2").arg(shown(source), shown(target));
  QString folderError;
  const platform::UniqueFd folder = folders.open(target, folderError);
  if (!folder) return finish({cannotConvert, folderError});
  const QByteArray name = fileNameOf(target);
  if (const std::string refusal = imaging::refusedTargetKindIn(folder.get(), name.toStdString()); !refusal.empty())
    return finish({cannotSave, QString::fromStdString(refusal)});
  struct stat sourceInfo {};
  if (options.keepTimes && platform::statAnyLength(source, sourceInfo, true) != 0)
    return finish({QStringLiteral("Cannot load ") + shown(source), systemReason(errno)});
  const Loaded loaded = load(source);
  if (!loaded.picture) return finish(loaded.failure);
  QByteArray shownFolder = folderOf(target);
  if (shownFolder.size() > 1) shownFolder.chop(1);
  imaging::TiffWriteOptions tiff = options.tiff;
  // Never replace what the user asked to keep, also when it appears now.
  tiff.keepExisting = job.targetMissing && (options.skipExisting || options.update);
  const imaging::Picture& pixels = loaded.picture->Pixels();
  outcome.row.pixels = std::uint64_t{pixels.info().width} * pixels.info().height;
  const imaging::TiffWriteResult result = imaging::writeTiffFileIn(
      loaded.picture->Pixels(), {folder.get(), name.toStdString(), shownFolder.toStdString()}, pool, tiff);
  if (result.targetTaken) {
    outcome.row.status = kSkipped;
    outcome.row.reason = kTakenMeanwhile;
    return finish({});
  }
  if (!result.ok) return finish({cannotSave, shownReason(result.message, target)});
  written.noteFolder(folder.get());
  outcome.notBilevel = result.pagesNotBilevel;
  struct stat targetInfo {};
  if (::fstatat(folder.get(), name.constData(), &targetInfo, 0) == 0)
    outcome.row.bytesOut = static_cast<std::uint64_t>(targetInfo.st_size);
  if (options.keepTimes) {
    if (const QString error = copyTimes(sourceInfo, folder.get(), name); !error.isEmpty())
      return finish(
          {QStringLiteral("%1 was converted to %2, but its times could not be kept").arg(shown(source), shown(target)),
           error});
  }
  return finish({});
}

struct Tally {
  std::size_t converted = 0, skipped = 0, failed = 0, notBilevel = 0;
};

// Where every row goes as soon as it is known, in the plan's order: the
// report, the line on the console, the tally. Safe from several threads.
class Rows {
 public:
  Rows(const Options& options, Console& console, ReportWriter& report)
      : options_(options), console_(console), report_(report) {}

  void add(const ReportRow& row, const QString& failureLine = {}) {
    std::lock_guard lock(mutex_);
    if (row.status == kConverted)
      ++tally_.converted;
    else if (row.status == kSkipped)
      ++tally_.skipped;
    else if (row.status != kPlanned)
      ++tally_.failed;
    if (!failureLine.isEmpty()) {
      console_.failure(failureLine);
    } else if (row.status == kSkipped) {
      if (options_.verbosity == Verbosity::Verbose || options_.dryRun)
        console_.message(QStringLiteral("%1 -> %2: skipped, %3").arg(shown(row.source), shown(row.target), row.reason));
    } else if (row.status == kPlanned) {
      console_.message(QStringLiteral("%1 -> %2").arg(shown(row.source), shown(row.target)));
    } else if (row.status == kConverted && options_.verbosity == Verbosity::Verbose) {
      console_.message(QStringLiteral("%1 -> %2, %3 -> %4 bytes, %5 ms")
                           .arg(shown(row.source), shown(row.target))
                           .arg(row.bytesIn.value_or(0))
                           .arg(row.bytesOut.value_or(0))
                           .arg(row.milliseconds.value_or(0)));
    }
    if (const QString error = report_.write(row); !error.isEmpty()) {
      reportFailed_ = true;
      console_.failure(QStringLiteral("Cannot write the report %1: %2.").arg(shown(options_.report), error));
    }
  }

  // A converted file that failed after all (its data not confirmed on
  // disk): a second row for it, which stands over the first.
  void failAfterAll(const ReportRow& row) {
    {
      std::lock_guard lock(mutex_);
      --tally_.converted;
    }
    add(row, QStringLiteral("Cannot save %1 as %2: %3.").arg(shown(row.source), shown(row.target), row.reason));
  }

  void noteNotBilevel(std::size_t pages) {
    std::lock_guard lock(mutex_);
    tally_.notBilevel += pages;
  }
  Tally tally() {
    std::lock_guard lock(mutex_);
    return tally_;
  }
  bool reportFailed() {
    std::lock_guard lock(mutex_);
    return reportFailed_;
  }

 private:
  const Options& options_;
  Console& console_;
  ReportWriter& report_;
  std::mutex mutex_;
  Tally tally_;
  bool reportFailed_ = false;
};

QString skipReason(const Options& options) {
  return options.update ? QStringLiteral("the target is up to date") : QStringLiteral("the target exists");
}

// The row of a job settled by the plan (refused or skipped); none for one
// still to convert.
std::optional<std::pair<ReportRow, QString>> settledRow(const Plan& plan, std::size_t i, const Options& options) {
  const Job& job = plan.jobs[i];
  const QByteArray source = plan.source(job), target = plan.target(job);
  if (job.state == Job::State::kRefused) {
    const QString reason = plan.reason(i);
    return std::pair(ReportRow{source, target, kRefused, reason, job.knownSourceBytes(), {}, {}, {}},
                     QStringLiteral("Cannot convert %1: %2.").arg(shown(source), reason));
  }
  if (job.state == Job::State::kSkip) {
    struct stat info {};
    std::optional<std::uint64_t> out;
    if (platform::statAnyLength(target, info, true) == 0) out = static_cast<std::uint64_t>(info.st_size);
    return std::pair(ReportRow{source, target, kSkipped, skipReason(options), job.knownSourceBytes(), out, {}, {}},
                     QString());
  }
  return std::nullopt;
}

void sayProblems(const Plan& plan, Rows& rows) {
  for (const Problem& p : plan.problems)
    rows.add({p.path, {}, kFailed, p.reason, {}, {}, {}, {}},
             QStringLiteral("Cannot convert %1: %2.").arg(shown(p.path), p.reason));
}

// How many files may be in flight at once beyond the first unfinished one:
// rows go out in input order, so a slow file holds back the rows (not the
// work) of this many after it.
constexpr std::size_t kWindowPerThread = 8;
constexpr std::size_t kMinimumWindow = 64;

// Converts every job to convert on the pool, each file a whole task whose
// workers also compress its strips; a row goes out as soon as its file and
// every file before it are done. Only a window of files is in flight, so a
// list of millions costs no more memory than a short one.
void convertEach(const Plan& plan, const Options& options, Console& console, Rows& rows, imaging::WrittenFiles& written,
                 unsigned threads) {
  std::uint64_t totalBytes = 0;
  std::size_t total = 0;
  for (const Job& job : plan.jobs) {
    if (job.state != Job::State::kConvert) continue;
    totalBytes += job.knownSourceBytes().value_or(0);
    ++total;
  }
  imaging::TaskPool pool(threads);
  const TargetFolders folders(options);
  const std::size_t window = std::max(kMinimumWindow, kWindowPerThread * pool.threads());
  std::mutex mutex;
  std::condition_variable moved;
  std::vector<std::optional<Outcome>> finished(window);
  std::vector<bool> converted(plan.jobs.size(), false);  // one bit a file, for the flush's verdict
  std::size_t next = 0;                                  // the first job whose row has not gone out
  std::size_t done = 0;
  std::uint64_t bytesDone = 0;
  // Called with the lock held: every row that may go out now goes.
  auto sendReady = [&] {
    while (next < plan.jobs.size()) {
      std::optional<Outcome>& slot = finished[next % window];
      if (plan.jobs[next].state == Job::State::kConvert) {
        if (!slot) break;
        converted[next] = slot->row.status == kConverted;
        rows.add(slot->row, slot->failureLine);
        rows.noteNotBilevel(slot->notBilevel);
        slot.reset();
      } else if (auto settled = settledRow(plan, next, options)) {
        rows.add(settled->first, settled->second);
      }
      ++next;
    }
    moved.notify_all();
  };
  auto work = [&](std::size_t i) {
    Outcome outcome;
    try {
      outcome = convertJob(plan.jobs[i], plan, options, folders, written, pool);
    } catch (const std::exception& e) {
      const QByteArray source = plan.source(plan.jobs[i]);
      outcome.row = {source,
                     plan.target(plan.jobs[i]),
                     kFailed,
                     QString::fromUtf8(e.what()),
                     plan.jobs[i].knownSourceBytes(),
                     {},
                     {},
                     {}};
      outcome.failureLine = QStringLiteral("Cannot convert %1: %2.").arg(shown(source), outcome.row.reason);
    }
    std::lock_guard lock(mutex);
    bytesDone += outcome.row.bytesIn.value_or(0);
    console.advance(++done, total, bytesDone, totalBytes);
    finished[i % window] = std::move(outcome);
    sendReady();
  };
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    if (plan.jobs[i].state != Job::State::kConvert) continue;
    if (pool.threads() == 0) {
      work(i);
      continue;
    }
    std::unique_lock lock(mutex);
    sendReady();
    moved.wait(lock, [&] { return i < next + window; });
    lock.unlock();
    pool.post(imaging::TaskPool::Lane::Whole, [&work, i] { work(i); });
  }
  {
    std::unique_lock lock(mutex);
    sendReady();
    moved.wait(lock, [&] { return next == plan.jobs.size(); });
  }
  console.endProgress();
  if (!options.sync) return;
  // The files on disk before the batch may end; a file whose data the
  // system could not confirm there failed.
  for (const imaging::WrittenFiles::Unsafe& unsafe : written.syncAll()) {
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
      if (!converted[i]) continue;
      const Job& job = plan.jobs[i];
      const QByteArray target = plan.target(job);
      // Device 0: a folder could not be examined; no file can be called safe.
      struct stat info {};
      if (unsafe.device != 0 && (platform::statAnyLength(target, info, false) != 0 ||
                                 static_cast<std::uint64_t>(info.st_dev) != unsafe.device))
        continue;
      converted[i] = false;
      rows.failAfterAll(
          {plan.source(job), target, kFailed, shownReason(unsafe.reason, target), job.knownSourceBytes(), {}, {}, {}});
    }
  }
}

// Writes `bytes` of `from` from its start to standard output. Empty on
// success, otherwise why not.
QString copyToStandardOutput(int from) {
  std::vector<char> block(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return systemReason(errno);
    if (got == 0) return {};
    at += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(STDOUT_FILENO, block.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return systemReason(errno);
      done += wrote;
    }
  }
}

// The one input's TIFF file to standard output. TIFF is written with seeks,
// so it is made complete in an unnamed temporary file first and then sent.
void convertToStandardOutput(const Plan& plan, const Options& options, Rows& rows, unsigned threads) {
  for (const Job& job : plan.jobs) {
    const auto started = Clock::now();
    const QByteArray source = plan.source(job);
    ReportRow row{source, "-", kConverted, {}, job.knownSourceBytes(), {}, {}, {}};
    const Loaded loaded = source == "-" ? loadStandardInput() : load(source);
    Failure failure = loaded.failure;
    if (loaded.picture) {
      const imaging::PictureInfo& info = loaded.picture->Pixels().info();
      row.pixels = std::uint64_t{info.width} * info.height;
      QByteArray temporary = qgetenv("TMPDIR");
      if (temporary.isEmpty()) temporary = "/tmp";
      imaging::TaskPool pool(threads);
      const imaging::UnnamedTiffResult written = imaging::writeUnnamedTiffFile(
          loaded.picture->Pixels(), joined(temporary, "fernhollow-convert.tif").toStdString(), pool, options.tiff);
      const QString cannotWrite = QStringLiteral("Cannot write the TIFF file of %1 to standard output")
                                      .arg(source == "-" ? QStringLiteral("standard input") : shown(source));
      if (!written.result.ok) {
        failure = {cannotWrite, QString::fromStdString(written.result.message)};
      } else if (const QString error = copyToStandardOutput(written.file->descriptor()); !error.isEmpty()) {
        failure = {cannotWrite, error};
      } else {
        struct stat info {};
        if (::fstat(written.file->descriptor(), &info) == 0) row.bytesOut = static_cast<std::uint64_t>(info.st_size);
      }
    }
    if (!failure.empty()) {
      row.status = kFailed;
      row.reason = failure.reason;
    }
    row.milliseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    rows.add(row, failure.empty() ? QString() : failure.line());
  }
}

// Why the multi-page file stays as it is, if it does: it exists and
// --skip-existing, or it is as new as every page's source and --update.
std::optional<QString> keptMultipage(const Plan& plan, const std::vector<const Job*>& todo, const Options& options) {
  struct stat target {};
  if (!(options.skipExisting || options.update) || ::lstat(options.multipage.constData(), &target) != 0)
    return std::nullopt;
  if (options.skipExisting) return QStringLiteral("the target exists");
  for (const Job* job : todo) {
    struct stat source {};
    if (platform::statAnyLength(plan.source(*job), source, true) != 0) return std::nullopt;
    const bool older =
        target.st_mtim.tv_sec < source.st_mtim.tv_sec ||
        (target.st_mtim.tv_sec == source.st_mtim.tv_sec && target.st_mtim.tv_nsec < source.st_mtim.tv_nsec);
    if (older) return std::nullopt;
  }
  return skipReason(options);
}

// Every source one page of one file: loaded in order, each failure said as
// it happens, and the file written only when every page loaded.
void convertToOneFile(const Plan& plan, const Options& options, Console& console, Rows& rows,
                      imaging::WrittenFiles& written, unsigned threads) {
  std::vector<const Job*> todo;
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    if (auto settled = settledRow(plan, i, options))
      rows.add(settled->first, settled->second);
    else
      todo.push_back(&plan.jobs[i]);
  }
  if (todo.empty()) return;
  const auto started = Clock::now();
  if (const auto kept = keptMultipage(plan, todo, options)) {
    for (const Job* job : todo)
      rows.add({plan.source(*job),
                options.multipage,
                kSkipped,
                *kept,
                job->knownSourceBytes(),
                sizeOf(options.multipage),
                {},
                {}});
    return;
  }
  std::vector<Loaded> pages;
  std::vector<imaging::Picture*> pictures;
  std::size_t failedPages = 0;
  for (const Job* job : todo) {
    pages.push_back(load(plan.source(*job)));
    if (!pages.back().picture) {
      console.failure(pages.back().failure.line());
      ++failedPages;
    } else {
      pictures.push_back(&pages.back().picture->Pixels());
    }
  }
  Failure fileFailure;
  const QString cannotSave = QStringLiteral("Cannot save ") + shown(options.multipage);
  imaging::TiffWriteResult result;
  if (failedPages > 0 || !plan.problems.empty() || rows.tally().failed > 0) {
    fileFailure = {shown(options.multipage) + QStringLiteral(" was not written"),
                   QStringLiteral("not every page could be read")};
  } else {
    imaging::TaskPool pool(threads);
    imaging::TiffWriteOptions tiff = options.tiff;
    // An older file that --update replaces is no file that appeared meanwhile.
    struct stat older {};
    tiff.keepExisting = options.skipExisting || (options.update && ::lstat(options.multipage.constData(), &older) != 0);
    result = imaging::writeTiffPages(pictures, options.multipage.toStdString(), pool, tiff);
    if (result.targetTaken)
      fileFailure = {cannotSave, kTakenMeanwhile};
    else if (!result.ok)
      fileFailure = {cannotSave, shownReason(result.message, options.multipage)};
    else
      written.note(options.multipage.toStdString());
  }
  if (fileFailure.empty() && options.sync) {
    for (const imaging::WrittenFiles::Unsafe& unsafe : written.syncAll())
      fileFailure = {cannotSave, shownReason(unsafe.reason, options.multipage)};
  }
  if (!fileFailure.empty() && !result.targetTaken) console.failure(fileFailure.line());
  const auto out = fileFailure.empty() ? sizeOf(options.multipage) : std::nullopt;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    ReportRow row{plan.source(*todo[i]), options.multipage, kConverted, {}, todo[i]->knownSourceBytes(), out, {}, {}};
    if (!pages[i].picture)
      row.reason = pages[i].failure.reason;
    else if (!fileFailure.empty())
      row.reason = fileFailure.reason;
    if (!row.reason.isEmpty()) row.status = result.targetTaken ? kSkipped : kFailed;
    if (pages[i].picture) {
      const imaging::PictureInfo& info = pages[i].picture->Pixels().info();
      row.pixels = std::uint64_t{info.width} * info.height;
    }
    rows.add(row);
  }
  rows.noteNotBilevel(result.pagesNotBilevel);
  if (fileFailure.empty() && options.verbosity == Verbosity::Verbose) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    console.message(QStringLiteral("%1 pages -> %2, %3 bytes, %4 ms")
                        .arg(todo.size())
                        .arg(shown(options.multipage))
                        .arg(out.value_or(0))
                        .arg(ms));
  }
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
  if (!options.tiff.verify) return;
  console.message(QStringLiteral("each file would be read back and compared before it takes its name"));
}

// Empty when the output folder is there (or was made, or would be made in a
// dry run); otherwise why the batch cannot start.
QString prepareOutputFolder(const Options& options, Console& console) {
  if (options.tiffToStandardOutput()) return {};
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
  QString line = options.dryRun ? QStringLiteral("dry run: would convert %1, skip %2; failed or refused %3")
                                      .arg(tally.converted)
                                      .arg(tally.skipped)
                                      .arg(tally.failed)
                                : QStringLiteral("converted %1, skipped %2, failed %3 in %4 s")
                                      .arg(tally.converted)
                                      .arg(tally.skipped)
                                      .arg(tally.failed)
                                      .arg(seconds, 0, 'f', 2);
  if (tally.notBilevel > 0) {
    line += QStringLiteral("\n%1 picture(s) not black and white were written with LZW instead of Group 4")
                .arg(tally.notBilevel);
  }
  return line;
}

// No batch needs more threads than this: beyond it they cost memory and
// start-up time and add no speed on any machine we know.
constexpr unsigned kMostThreads = 256;
// About what one strip of a file holds: a file gives work to at most one
// thread per strip.
constexpr std::uint64_t kBytesPerStrip = 64 * 1024;

// The threads for the batch: as asked (or one per processor this process
// may use), but no more than kMostThreads nor than the batch has work for.
unsigned threadsFor(const Options& options, const Plan& plan, Console& console) {
  std::uint64_t work = 0;
  for (const Job& job : plan.jobs) {
    if (job.state != Job::State::kConvert) continue;
    // A source of unknown size (standard input) may be large.
    work += 1 + job.knownSourceBytes().value_or(kMostThreads * kBytesPerStrip) / kBytesPerStrip;
    if (work >= kMostThreads) break;
  }
  const unsigned wanted = options.threads != 0 ? options.threads : platform::processorsThisProcessMayUse();
  const unsigned bound = static_cast<unsigned>(std::clamp<std::uint64_t>(work, 1, kMostThreads));
  if (wanted <= bound) return wanted;
  if (options.threads != 0 && options.verbosity != Verbosity::Quiet) {
    console.failure(QStringLiteral("fernhollow-convert: note: -j %1 lowered to %2: %3")
                        .arg(options.threads)
                        .arg(bound)
                        .arg(bound == kMostThreads ? QStringLiteral("more threads than that do not help")
                                                   : QStringLiteral("the batch has no work for more threads")));
  }
  return bound;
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
  Console console(options.reportToStandardOutput() || options.tiffToStandardOutput(),
                  !quiet && !options.dryRun && ::isatty(STDERR_FILENO) == 1);
  if (const QString problem = prepareOutputFolder(options, console); !problem.isEmpty()) {
    console.failure(QStringLiteral("fernhollow-convert: ") + problem);
    console.failure(kTryHelp);
    return kExitUsage;
  }
  // A report that cannot be written is found before any file is converted.
  ReportWriter report(options);
  if (const QString error = report.open(); !error.isEmpty()) {
    console.failure(
        QStringLiteral("fernhollow-convert: cannot write the report %1: %2").arg(shown(options.report), error));
    return kExitUsage;
  }

  const Plan plan = makePlan(options);
  if (!quiet)
    for (const QString& note : plan.notes) console.failure(QStringLiteral("fernhollow-convert: note: ") + note);
  Rows rows(options, console, report);
  imaging::WrittenFiles written(services.syncFileSystem);
  sayProblems(plan, rows);
  if (options.dryRun) {
    sayPlan(plan, options, console, rows);
  } else if (options.tiffToStandardOutput()) {
    convertToStandardOutput(plan, options, rows, threadsFor(options, plan, console));
  } else if (!options.multipage.isEmpty()) {
    convertToOneFile(plan, options, console, rows, written, threadsFor(options, plan, console));
  } else {
    convertEach(plan, options, console, rows, written, threadsFor(options, plan, console));
  }

  Tally tally = rows.tally();
  if (options.dryRun)
    tally.converted = static_cast<std::size_t>(std::count_if(
        plan.jobs.begin(), plan.jobs.end(), [](const Job& j) { return j.state == Job::State::kConvert; }));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!quiet) console.message(summary(tally, options, seconds));
  bool reported = !rows.reportFailed();
  if (const QString error = report.close(); !error.isEmpty() && reported) {
    console.failure(QStringLiteral("Cannot write the report %1: %2.").arg(shown(options.report), error));
    reported = false;
  }
  // A line that could not be written (a full disk, a closed pipe) must not
  // end in success.
  const bool lost = console.lost();
  return tally.failed == 0 && reported && !lost ? kExitConverted : kExitFailed;
}

}  // namespace cli

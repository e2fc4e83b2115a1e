// Every job to its own TIFF file: files on the pool, each a whole task whose
// strips the workers also compress, rows out in input order.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/fd.h"
#include "cli/runs.h"
#include "convert/saveasany.h"
#include "core/pathtext.h"
#include "platform/pictureloader.h"

namespace cli {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

TargetFolders::TargetFolders(const Options& options)
    : mirror_(!options.outputFolder.empty() && !options.flat), outputFolder_(options.outputFolder) {
  if (!mirror_) return;
  outPrefix_ = options.outputFolder.bytes() + '/';
  out_ = base::openAnyLength(options.outputFolder, O_RDONLY | O_DIRECTORY);
  if (!out_) outError_ = base::systemFailure(errno, "cannot open the output folder " + options.outputFolder.shown());
}

bool TargetFolders::outputGone() const {
  if (outputFolder_.empty()) return false;
  struct stat byPath {};
  if (base::statAnyLength(outputFolder_, byPath, true) != 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat held {};
  return out_ && ::fstat(out_.get(), &held) == 0 && (held.st_dev != byPath.st_dev || held.st_ino != byPath.st_ino);
}

base::UniqueFd TargetFolders::open(const base::Path& target, base::Failure& failure) const {
  const base::Path folder = target.openableFolder();
  if (!mirror_ || !folder.bytes().starts_with(outPrefix_)) {
    base::UniqueFd fd = base::openAnyLength(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) failure = base::systemFailure(errno, "cannot open the folder " + folder.tidied().shown());
    return fd;
  }
  if (!out_) {
    failure = outError_;
    return {};
  }
  base::Failure why;
  base::UniqueFd fd = base::makeFoldersBeneath(out_.get(), folder.bytes().substr(outPrefix_.size()), why);
  if (!fd) {
    failure = why;
    failure.detail = "cannot use the folder " + base::Path(outPrefix_ + why.path.bytes()).shown() +
                     (why.detail.empty() ? std::string() : ": " + why.detail);
  }
  return fd;
}

// Whatever the system said of a file written into an output folder that
// has gone meanwhile (a folder being removed refuses new files with EPERM on
// some file systems), the folder's going is why: no later file can succeed.
void blameGoneOutput(base::Failure& failure, const TargetFolders& folders) {
  if (failure.target.empty() || failure.fault == base::Fault::kFolderChanged || !folders.outputGone()) return;
  failure.fault = base::Fault::kFolderChanged;
  failure.detail = "the output folder was removed or moved while the file was written" +
                   (failure.detail.empty() ? std::string() : " (" + failure.detail + ")");
}
Outcome convertJob(const Job& job, const Plan& plan, const Options& options, const TargetFolders& folders,
                   imaging::TaskPool& pool) {
  const auto started = Clock::now();
  const base::Path source = plan.source(job), target = plan.target(job);
  Outcome outcome{{source, target, kConverted, {}, job.knownSourceBytes(), {}, {}, {}}, {}, {}, 0, {}};
  auto finish = [&](base::Problem failure) {
    if (failure) {
      blameGoneOutput(*failure, folders);
      outcome.row.status = kFailed;
      outcome.row.reason = reasonOf(*failure);
      outcome.row.code = codeOf(*failure);
      outcome.failureLine = sentenceOf(*failure);
    }
    outcome.row.milliseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    return std::move(outcome);
  };
  base::Failure folderFailure;
  base::UniqueFd folder = folders.open(target, folderFailure);
  if (!folder) return finish(std::move(folderFailure).of(base::Action::kConvert, source, target));
  const std::string name(target.name());
  if (auto refusal = imaging::refusedTargetKindIn(folder.get(), name))
    return finish(std::move(*refusal).of(base::Action::kSave, source, target));
  struct stat sourceInfo {};
  if (options.keepTimes && base::statAnyLength(source, sourceInfo, true) != 0)
    return finish(base::systemFailure(errno).of(base::Action::kLoad, source));
  platform::LoadedPicture loaded = platform::LoadPicture(source, options.limits);
  if (!loaded.picture) return finish(loaded.failure);
  const imaging::PictureInfo& info = loaded.picture->Info();
  outcome.row.pixels = std::uint64_t{info.width} * info.height;
  const platform::EncoderParameters parameters{writeOptionsFor(options, source), &pool};
  convert::SaveResult saved = convert::SaveBitmapToFile(
      loaded.picture->Handle(), imaging::OutputPlace::in(folder.get(), name), convert::kTiffMimeType, &parameters);
  if (!saved) return finish(std::move(*saved.failure).of(base::Action::kSave, source, target));
  base::Problem unreadable;
  const QByteArray sha256 = options.wantsChecksums() ? sha256Of(saved.saved->descriptor(), unreadable) : QByteArray();
  if (unreadable) return finish(std::move(*unreadable).of(base::Action::kSave, source, target));
  // The source's times, to the nanosecond, as they were before the
  // conversion read it.
  if (options.keepTimes) saved.saved->keepTimes(sourceInfo.st_atim, sourceInfo.st_mtim);
  outcome.notBilevel = saved.pagesNotBilevel;
  outcome.row.sha256 = sha256;
  outcome.row.reason = notesText(saved.notes);
  outcome.warningLine = warningOf(source, saved.notes);
  struct stat written {};
  if (::fstat(saved.saved->descriptor(), &written) == 0)
    outcome.row.bytesOut = static_cast<std::uint64_t>(written.st_size);
  // Never replace what the user asked to keep, also when it appears now.
  outcome.pending =
      Pending{std::move(saved.saved), std::move(folder), job.targetMissing && (options.skipExisting || options.update)};
  return finish({});
}

void forEachUnsafe(const Plan& plan, std::vector<bool> candidates, imaging::WrittenFiles& written,
                   const std::function<void(std::size_t, const base::Failure&)>& failed) {
  for (const imaging::WrittenFiles::Unsafe& unsafe : written.syncAll()) {
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
      if (!candidates[i]) continue;
      const Job& job = plan.jobs[i];
      const base::Path target = plan.target(job);
      // Device 0: a folder could not be examined; no file can be called safe.
      struct stat info {};
      if (unsafe.device != 0 &&
          (base::statAnyLength(target, info, false) != 0 || static_cast<std::uint64_t>(info.st_dev) != unsafe.device))
        continue;
      candidates[i] = false;
      failed(i, base::Failure(unsafe.failure).of(base::Action::kSave, plan.source(job), target));
    }
  }
}

NamingResult nameWritten(Pending& pending, const ReportRow& row, const TargetFolders& folders,
                         imaging::WrittenFiles& written) {
  bool taken = false;
  base::Problem naming = pending.keepTaken ? pending.file->nameItUnlessTaken(taken) : pending.file->nameIt();
  if (taken) {
    ReportRow kept{row.source, row.target, kSkipped, kTakenMeanwhile, row.bytesIn, {}, row.pixels, row.milliseconds};
    kept.code = kCodeExists;
    return {false, std::move(kept), {}};
  }
  if (naming) {
    base::Failure failure = std::move(*naming).of(base::Action::kSave, row.source, row.target);
    blameGoneOutput(failure, folders);
    return {false, failedRow(row.source, row.target, failure, row.bytesIn), sentenceOf(failure)};
  }
  written.noteFolder(pending.folder.get());
  return {true, {}, {}};
}

namespace {

// Gives a file whose converted row is out its name: true when it took it.
// A naming that fails, or finds the name taken, gives the file a second
// row, which stands over the first.
bool nameFile(Pending& pending, const ReportRow& row, const TargetFolders& folders, Rows& rows,
              imaging::WrittenFiles& written) {
  NamingResult result = nameWritten(pending, row, folders, written);
  if (!result.named) rows.overrule(result.instead, result.failureLine);
  return result.named;
}

Outcome notStarted(const Job& job, const Plan& plan) {
  ReportRow row{plan.source(job), plan.target(job), kFailed, kNotStartedReason, job.knownSourceBytes(), {}, {}, {}};
  row.code = kCodeNotStarted;
  return {std::move(row), {}, {}, 0, {}};
}

// How many files may be in flight at once beyond the first unfinished one:
// rows go out in input order, so a slow file holds back the rows (not the
// work) of this many after it.
constexpr std::size_t kWindowPerThread = 8;
constexpr std::size_t kMinimumWindow = 64;

// After the flush: a file whose data the system could not confirm on disk
// failed after all.
void failUnsafe(const Plan& plan, const std::vector<bool>& converted, imaging::WrittenFiles& written, Rows& rows) {
  forEachUnsafe(plan, converted, written, [&](std::size_t i, const base::Failure& failure) {
    rows.failAfterAll(failedRow(failure.path, failure.target, failure, plan.jobs[i].knownSourceBytes()),
                      sentenceOf(failure));
  });
}

}  // namespace

// Converts every job to convert on the pool; a row goes out as soon as its
// file and every file before it are done, and only then does its file take
// its name. Only a window of files is in flight, so a list of millions costs
// no more memory than a short one. Once the rows say that no further file
// can succeed, the files in flight finish and the rest are not started.
void convertEach(const Plan& plan, const Options& options, Console& console, Rows& rows, imaging::WrittenFiles& written,
                 imaging::TaskPool& pool) {
  std::uint64_t totalBytes = 0;
  std::size_t total = 0;
  for (const Job& job : plan.jobs) {
    if (job.state != Job::State::kConvert) continue;
    totalBytes += job.knownSourceBytes().value_or(0);
    ++total;
  }
  const TargetFolders folders(options);
  const std::size_t window = std::max(kMinimumWindow, kWindowPerThread * pool.threads());
  std::mutex mutex;
  std::condition_variable moved;
  std::vector<std::optional<Outcome>> finished(window);
  std::vector<bool> converted(plan.jobs.size(), false);  // one bit a file, for the flush's verdict
  std::size_t next = 0;                                  // the first job whose row has not gone out
  std::size_t done = 0;
  std::uint64_t bytesDone = 0;
  struct Naming {
    std::size_t job;
    Pending pending;
    ReportRow row;
  };
  std::vector<Naming> toName;  // rows out, names still to give
  std::size_t unnamed = 0;     // of those, and being given
  std::size_t running = 0;     // files posted to the pool whose work has not returned
  // Called with the lock held: every row that may go out now goes.
  auto sendReady = [&] {
    while (next < plan.jobs.size()) {
      std::optional<Outcome>& slot = finished[next % window];
      if (plan.jobs[next].state == Job::State::kConvert) {
        if (!slot) break;
        converted[next] = slot->row.status == kConverted;
        if (!slot->warningLine.isEmpty()) rows.warn(slot->warningLine);
        rows.add(slot->row, slot->failureLine);
        rows.noteNotBilevel(slot->notBilevel);
        if (slot->pending) {
          toName.push_back({next, std::move(*slot->pending), std::move(slot->row)});
          ++unnamed;
        }
        slot.reset();
      } else if (auto settled = settledRow(plan, next, options)) {
        rows.add(settled->first, settled->second);
      }
      ++next;
    }
    moved.notify_all();
  };
  // Called without the lock: names the files whose rows are out.
  auto nameReady = [&] {
    std::vector<Naming> mine;
    {
      std::lock_guard lock(mutex);
      mine.swap(toName);
    }
    for (Naming& naming : mine) {
      const bool named = nameFile(naming.pending, naming.row, folders, rows, written);
      naming.pending = {};
      std::lock_guard lock(mutex);
      if (!named) converted[naming.job] = false;
      --unnamed;
      moved.notify_all();
    }
  };
  auto work = [&](std::size_t i) {
    Outcome outcome;
    const Job& job = plan.jobs[i];
    try {
      outcome = rows.stopped() ? notStarted(job, plan) : convertJob(job, plan, options, folders, pool);
    } catch (const std::exception& e) {
      const base::Failure failure =
          base::ownFailure(base::Fault::kOther, e.what()).of(base::Action::kConvert, plan.source(job));
      outcome = {failedRow(plan.source(job), plan.target(job), failure, job.knownSourceBytes()),
                 sentenceOf(failure),
                 {},
                 0,
                 {}};
    }
    rows.watch(outcome.row);
    {
      std::lock_guard lock(mutex);
      bytesDone += outcome.row.bytesIn.value_or(0);
      console.advance(++done, total, bytesDone, totalBytes);
      finished[i % window] = std::move(outcome);
      sendReady();
    }
    nameReady();
  };
  // The pool's task: the last thing it touches is the lock, so that the
  // batch ends only when no task is within it.
  auto task = [&](std::size_t i) {
    work(i);
    std::lock_guard lock(mutex);
    --running;
    moved.notify_all();
  };
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    if (plan.jobs[i].state != Job::State::kConvert) continue;
    if (pool.threads() == 0) {
      work(i);
      continue;
    }
    std::unique_lock lock(mutex);
    for (;;) {
      sendReady();
      moved.wait(lock, [&] { return i < next + window || !toName.empty(); });
      if (toName.empty()) break;
      lock.unlock();
      nameReady();
      lock.lock();
    }
    // Once stopped, the rest go by at once, each with its row.
    const bool post = !rows.stopped();
    if (post) ++running;
    lock.unlock();
    if (post)
      pool.post(imaging::TaskPool::Lane::Whole, [&task, i] { task(i); });
    else
      work(i);
  }
  for (;;) {
    std::unique_lock lock(mutex);
    sendReady();
    moved.wait(lock, [&] { return !toName.empty() || (next == plan.jobs.size() && unnamed == 0 && running == 0); });
    if (toName.empty()) break;
    lock.unlock();
    nameReady();
  }
  console.endProgress();
  if (options.sync) failUnsafe(plan, converted, written, rows);
}

}  // namespace cli

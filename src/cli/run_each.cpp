// Every job to its own TIFF file: files on the pool, each a whole task whose
// strips the workers also compress, rows out in input order.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

TargetFolders::TargetFolders(const Options& options) : mirror_(!options.outputFolder.empty() && !options.flat) {
  if (!mirror_) return;
  outPrefix_ = options.outputFolder.bytes() + '/';
  out_ = base::openAnyLength(options.outputFolder, O_RDONLY | O_DIRECTORY);
  if (!out_) outError_ = base::systemFailure(errno, "cannot open the output folder " + options.outputFolder.shown());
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

Outcome convertJob(const Job& job, const Plan& plan, const Options& options, const TargetFolders& folders,
                   imaging::WrittenFiles& written, imaging::TaskPool& pool) {
  const auto started = Clock::now();
  const base::Path source = plan.source(job), target = plan.target(job);
  Outcome outcome{{source, target, kConverted, {}, job.knownSourceBytes(), {}, {}, {}}, {}, {}, 0};
  auto finish = [&](const base::Problem& failure) {
    if (failure) {
      outcome.row.status = kFailed;
      outcome.row.reason = reasonOf(*failure);
      outcome.failureLine = sentenceOf(*failure);
    }
    outcome.row.milliseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    return outcome;
  };
  base::Failure folderFailure;
  const base::UniqueFd folder = folders.open(target, folderFailure);
  if (!folder) return finish(std::move(folderFailure).of(base::Action::kConvert, source));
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
  // Never replace what the user asked to keep, also when it appears now.
  bool taken = false;
  base::Problem naming = job.targetMissing && (options.skipExisting || options.update)
                             ? saved.saved->nameItUnlessTaken(taken)
                             : saved.saved->nameIt();
  if (taken) {
    outcome.row.status = kSkipped;
    outcome.row.reason = kTakenMeanwhile;
    return finish({});
  }
  if (naming) return finish(std::move(*naming).of(base::Action::kSave, source, target));
  written.noteFolder(folder.get());
  outcome.notBilevel = saved.pagesNotBilevel;
  outcome.row.sha256 = sha256;
  outcome.row.reason = notesText(saved.notes);
  outcome.warningLine = warningOf(source, saved.notes);
  struct stat targetInfo {};
  if (::fstatat(folder.get(), name.c_str(), &targetInfo, 0) == 0)
    outcome.row.bytesOut = static_cast<std::uint64_t>(targetInfo.st_size);
  return finish({});
}

namespace {

// How many files may be in flight at once beyond the first unfinished one:
// rows go out in input order, so a slow file holds back the rows (not the
// work) of this many after it.
constexpr std::size_t kWindowPerThread = 8;
constexpr std::size_t kMinimumWindow = 64;

// After the flush: a file whose data the system could not confirm on disk
// failed after all.
void failUnsafe(const Plan& plan, const std::vector<bool>& converted, imaging::WrittenFiles& written, Rows& rows) {
  std::vector<bool> still = converted;
  for (const imaging::WrittenFiles::Unsafe& unsafe : written.syncAll()) {
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
      if (!still[i]) continue;
      const Job& job = plan.jobs[i];
      const base::Path target = plan.target(job);
      // Device 0: a folder could not be examined; no file can be called safe.
      struct stat info {};
      if (unsafe.device != 0 &&
          (base::statAnyLength(target, info, false) != 0 || static_cast<std::uint64_t>(info.st_dev) != unsafe.device))
        continue;
      still[i] = false;
      const base::Failure failure = base::Failure(unsafe.failure).of(base::Action::kSave, plan.source(job), target);
      rows.failAfterAll({plan.source(job), target, kFailed, reasonOf(failure), job.knownSourceBytes(), {}, {}, {}},
                        sentenceOf(failure));
    }
  }
}

}  // namespace

// Converts every job to convert on the pool; a row goes out as soon as its
// file and every file before it are done. Only a window of files is in
// flight, so a list of millions costs no more memory than a short one.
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
      const Job& job = plan.jobs[i];
      const base::Failure failure =
          base::ownFailure(base::Fault::kOther, e.what()).of(base::Action::kConvert, plan.source(job));
      outcome.row = {
          plan.source(job), plan.target(job), kFailed, reasonOf(failure), job.knownSourceBytes(), {}, {}, {}};
      outcome.failureLine = sentenceOf(failure);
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
  if (options.sync) failUnsafe(plan, converted, written, rows);
}

}  // namespace cli

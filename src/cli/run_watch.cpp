// A hot folder: the folders given are watched, and every BMP file that
// arrives in them is converted once it is complete, until a signal ends the
// run. Each file's TIFF is flushed to disk before its row says converted,
// and only then may its source be moved away or deleted.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "cli/runs.h"
#include "cli/uptodate.h"
#include "cli/watch_state.h"
#include "cli/workers.h"
#include "convert/outputpath.h"
#include "core/pathtext.h"
#include "folders/addfolder.h"
#include "folders/treewalk.h"
#include "platform/fileattributes.h"
#include "platform/folderwatch.h"
#include "platform/processors.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
using Event = platform::FolderEvent;

Clock::duration secondsOf(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A folder's spelling as the watcher keeps it: ending in "/", so that a
// file's path is its folder's followed by its name.
std::string folderKey(const base::Path& folder) {
  const std::string tidy = folder.tidied().bytes();
  return tidy.ends_with('/') ? tidy : tidy + '/';
}

QString shownPath(const std::string& path) { return core::shown(base::Path(path)); }

// The real path of a folder, for comparing folders however they are
// spelled; empty when it cannot be resolved.
std::string realFolder(const base::Path& folder) {
  char* real = ::realpath(folder.bytes().c_str(), nullptr);
  if (!real) return {};
  std::string resolved = real;
  std::free(real);
  return resolved.ends_with('/') ? resolved : resolved + '/';
}

// A source picked for this round, locked against other watchers.
struct Taken {
  std::string path;
  FileVersion version;
  base::UniqueFd lock;
};

class Watcher {
 public:
  Watcher(const Options& options, Console& console, Rows& rows, ReportWriter& report, const WatchServices& services)
      : options_(withUpdateRule(options)),
        console_(console),
        rows_(rows),
        report_(report),
        services_(services),
        state_(secondsOf(options.settleSeconds), options.doneMarker),
        bmpFiles_(QStringLiteral("*.") + folders::kFolderAddExtension),
        written_(services.sync) {
    for (const base::Path& input : options.inputs) tops_.push_back(folderKey(input));
  }

  int run() {
    if (const base::Problem problem = watch_.problem()) {
      console_.failure(QStringLiteral("fernhollow-convert: ") + sentenceOf(*problem));
      return kCouldNotWatch;
    }
    // Without change notification (the system's limit of instances
    // reached) the scan still finds every file, only later.
    if (!watch_.notifying() && !options_.pollOnly) {
      console_.warning(QStringLiteral("fernhollow-convert: change notification is not available; the folders are "
                                      "scanned every %1 s instead")
                           .arg(options_.pollSeconds));
      options_.pollOnly = true;
    }
    const Workers workers =
        workersFor(options_, platform::processorsThisProcessMayUse(), 256, platform::memoryThisProcessMayUse());
    options_.limits.maxDecodedBytes = workers.memoryPerFile;
    // Made after the signals are blocked, so that its threads leave them
    // to the watcher.
    imaging::TaskPool pool(workers.threads);
    pool_ = &pool;
    batch_ = std::max<std::size_t>(8, 4 * std::max(1u, pool.threads()));
    sayStart();
    scanAll();
    for (;;) {
      const auto now = Clock::now();
      if (now >= nextScan_) {
        scanAll();
        nextScan_ = Clock::now() + secondsOf(options_.pollSeconds);
      }
      const bool more = convertDue(Clock::now());
      // A full disk, the output folder gone or the report unwritable: no
      // later file can succeed, and the service ends saying so.
      if (rows_.stopped()) return 0;
      const auto next = std::min(nextScan_, state_.nextDue().value_or(nextScan_));
      const auto wait = more ? Clock::duration::zero() : std::max(Clock::duration::zero(), next - Clock::now());
      platform::FolderWatch::Woken woken =
          watch_.wait(std::chrono::ceil<std::chrono::milliseconds>(wait), services_.stopFd);
      for (const Event& event : woken.events) onEvent(event);
      for (const int signal : woken.signalsCaught) {
        if (signal != SIGHUP) return signal;
        reopenReport();
      }
      if (woken.stopRequested) return 0;
    }
  }

 private:
  // Watching is --update's rule kept up: a target as new as its source
  // stands, unless --skip-existing keeps every target.
  static Options withUpdateRule(Options options) {
    options.update = !options.skipExisting;
    return options;
  }

  void sayStart() {
    const bool quiet = options_.verbosity == Verbosity::Quiet;
    for (const std::string& top : tops_) {
      const std::string kind = platform::unwatchedFileSystemOf(base::Path(top));
      if (!kind.empty() && !options_.pollOnly)
        console_.warning(QStringLiteral("fernhollow-convert: %1 lies on %2, where files written by other machines "
                                        "are not announced: they are found by the scan every %3 s")
                             .arg(shownPath(top), QString::fromStdString(kind))
                             .arg(options_.pollSeconds));
    }
    if (quiet) return;
    console_.message(QStringLiteral("fernhollow-convert: watching %1 folder(s)%2, scanning every %3 s")
                         .arg(tops_.size())
                         .arg(options_.recursive ? QStringLiteral(" and the folders below them") : QString())
                         .arg(options_.pollSeconds));
  }

  // A file an event names is taken as the scan would take it: a BMP name,
  // and no temporary or hidden file.
  bool isSource(const std::string& path) const {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const QString shown = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
    return bmpFiles_.matches(shown) &&
           folders::FolderAddKeeps(shown, platform::fileAttributesAt(AT_FDCWD, path).value_or(0));
  }

  // Walks one folder given (or a folder below it) as a batch would, watches
  // every folder found, and has every file found looked at; files known
  // below it that were not found are forgotten.
  void scan(const std::string& folder) {
    const folders::TreeWalk walk = folders::WalkFolderTree(base::Path(folder), options_.recursive);
    for (const base::Failure& problem : walk.problems) sayOnce(problem);
    std::unordered_set<std::string> found;
    const auto now = Clock::now();
    for (const folders::TreeFolder& below : walk.folders) {
      const std::string key = folder + below.below;
      if (!options_.pollOnly && !watch_.watching(base::Path(key)))
        if (const base::Problem problem = watch_.watch(base::Path(key))) sayOnce(*problem);
      for (const std::string& name : below.files) {
        found.insert(key + name);
        state_.touch(key + name, now);
      }
    }
    for (const std::string& known : state_.knownBelow(folder))
      if (!found.contains(known)) state_.forget(known);
  }

  void scanAll() {
    for (const std::string& top : tops_) scan(top);
  }

  // A folder that cannot be walked or watched is said once, not at every
  // scan.
  void sayOnce(const base::Failure& problem) {
    const QString line = sentenceOf(problem);
    if (said_.insert(line.toStdString()).second) console_.failure(line);
  }

  void onEvent(const Event& event) {
    const std::string& path = event.path.bytes();
    const auto now = Clock::now();
    switch (event.kind) {
      case Event::Kind::kWritten:
      case Event::Kind::kArrived:
        if (isSource(path)) state_.touch(path, now);
        if (!options_.doneMarker.empty() && path.ends_with(options_.doneMarker)) {
          const std::string source = path.substr(0, path.size() - options_.doneMarker.size());
          if (isSource(source)) state_.touch(source, now);
        }
        break;
      case Event::Kind::kLeft:
        state_.forget(path);
        break;
      case Event::Kind::kFolderArrived:
        if (options_.recursive) scan(path + '/');
        break;
      case Event::Kind::kFolderLeft:
        state_.forgetBelow(path + '/');
        watch_.forgetBelow(base::Path(path + '/'));
        break;
      case Event::Kind::kMissed:
        scanAll();
        break;
    }
  }

  // Looks at every file due and converts those ready, a round of at most
  // batch_ at a time. True when more are due at once.
  bool convertDue(Clock::time_point now) {
    std::vector<Taken> taken;
    const std::vector<std::string> due = state_.due(now);
    std::size_t looked = 0;
    for (const std::string& path : due) {
      if (taken.size() == batch_) break;
      ++looked;
      const WatchState::Seen seen = state_.look(path, now);
      if (seen.look == WatchState::Look::kShort && seen.firstTimeShort && options_.verbosity != Verbosity::Quiet)
        console_.warning(QStringLiteral("fernhollow-convert: waiting for %1: it is shorter than its header declares")
                             .arg(shownPath(path)));
      if (seen.look != WatchState::Look::kReady) continue;
      base::UniqueFd lock = base::openAnyLength(base::Path(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat info {};
      if (!lock || ::fstat(lock.get(), &info) != 0 || !(versionOf(info) == seen.version)) {
        state_.touch(path, now);  // changed under our eyes: looked at again
        continue;
      }
      // Another watcher of this folder has it: not ours to convert now,
      // nor a failure. Looked at again later, when it will be done.
      if (!platform::tryLockExclusive(lock.get())) {
        state_.retryLater(path, now, std::max(secondsOf(options_.settleSeconds), secondsOf(0.5)));
        continue;
      }
      taken.push_back({path, seen.version, std::move(lock)});
    }
    if (!taken.empty()) convertRound(taken);
    return looked < due.size();
  }

  // Where a source's TIFF file goes: beside it, or under -o with the
  // folders below the folder given mirrored (unless --flat).
  base::Path targetOf(const std::string& source) const {
    const base::Path path(source);
    if (options_.outputFolder.empty()) return convert::TargetPathBesideSource(path);
    if (options_.flat) return convert::TargetPathInFolder(options_.outputFolder, path);
    return convert::TargetPathInFolder(options_.outputFolder.joined(belowTop(source)), path);
  }

  // The folders between the folder given that holds `source` and the file
  // (ending in "/"), or empty.
  std::string belowTop(const std::string& source) const {
    std::size_t longest = 0;
    for (const std::string& top : tops_)
      if (source.starts_with(top) && top.size() > longest) longest = top.size();
    const std::size_t slash = source.rfind('/');
    return slash == std::string::npos || slash + 1 <= longest ? std::string()
                                                              : source.substr(longest, slash + 1 - longest);
  }

  void convertRound(std::vector<Taken>& taken) {
    Plan plan;
    for (const Taken& source : taken) {
      Job& job = plan.add(base::Path(source.path), targetOf(source.path));
      job.sourceBytes = static_cast<std::uint64_t>(source.version.size);
      struct stat sourceInfo {
      }, targetInfo{};
      job.targetMissing = base::statAnyLength(plan.target(job), targetInfo, false) != 0;
      if (job.targetMissing || ::fstat(source.lock.get(), &sourceInfo) != 0) continue;
      if (options_.skipExisting || upToDate(plan.source(job), sourceInfo, plan.target(job), targetInfo, options_))
        job.state = Job::State::kSkip;
    }
    std::vector<Outcome> outcomes = convertJobs(plan);
    const std::vector<bool> durable = flush(plan, outcomes);
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
      if (plan.jobs[i].state != Job::State::kConvert) {
        if (auto settled = settledRow(plan, i, options_)) rows_.add(settled->first, settled->second);
        state_.handled(taken[i].path, taken[i].version);
        continue;
      }
      Outcome& outcome = outcomes[i];
      if (!outcome.warningLine.isEmpty()) rows_.warn(outcome.warningLine);
      const bool converted = outcome.row.status == kConverted;
      const bool gone = converted && durable[i] && afterConversion(taken[i].path);
      rows_.add(outcome.row, outcome.failureLine);
      rows_.noteNotBilevel(outcome.notBilevel);
      if (gone)
        state_.forget(taken[i].path);
      else
        state_.handled(taken[i].path, taken[i].version);
    }
  }

  // Converts the round's jobs on the pool, each a whole task.
  std::vector<Outcome> convertJobs(const Plan& plan) {
    const TargetFolders folders(options_);
    std::vector<Outcome> outcomes(plan.jobs.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t left = 0;
    auto work = [&](std::size_t i) {
      const Job& job = plan.jobs[i];
      Outcome outcome;
      try {
        outcome = convertJob(job, plan, options_, folders, *pool_);
        // Named at once: in a hot folder a file is on disk under its name
        // (the round's flush) before its row says it was converted.
        if (outcome.pending) {
          NamingResult naming = nameWritten(*outcome.pending, outcome.row, folders, written_);
          outcome.pending.reset();
          if (!naming.named) {
            outcome.row = std::move(naming.instead);
            outcome.failureLine = std::move(naming.failureLine);
          }
        }
      } catch (const std::exception& e) {
        const base::Failure failure =
            base::ownFailure(base::Fault::kOther, e.what()).of(base::Action::kConvert, plan.source(job));
        outcome = {failedRow(plan.source(job), plan.target(job), failure, job.knownSourceBytes()),
                   sentenceOf(failure),
                   {},
                   0,
                   {}};
      }
      std::lock_guard lock(mutex);
      outcomes[i] = std::move(outcome);
      --left;
      finished.notify_all();
    };
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
      if (plan.jobs[i].state != Job::State::kConvert) continue;
      if (pool_->threads() == 0) {
        ++left;
        work(i);
        continue;
      }
      {
        std::lock_guard lock(mutex);
        ++left;
      }
      pool_->post(imaging::TaskPool::Lane::Whole, [&work, i] { work(i); });
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return left == 0; });
    return outcomes;
  }

  // Flushes the file systems the round wrote to. A converted file whose
  // data the system could not confirm on disk fails here, before its row
  // is written. Returns which jobs are durable.
  std::vector<bool> flush(const Plan& plan, std::vector<Outcome>& outcomes) {
    std::vector<bool> durable(plan.jobs.size(), options_.sync);
    if (!options_.sync) return durable;
    std::vector<bool> converted(plan.jobs.size());
    for (std::size_t i = 0; i < plan.jobs.size(); ++i)
      converted[i] = plan.jobs[i].state == Job::State::kConvert && outcomes[i].row.status == kConverted;
    forEachUnsafe(plan, std::move(converted), written_, [&](std::size_t i, const base::Failure& failure) {
      durable[i] = false;
      outcomes[i].row = failedRow(failure.path, failure.target, failure, outcomes[i].row.bytesIn);
      outcomes[i].failureLine = sentenceOf(failure);
    });
    return durable;
  }

  // --move-done or --delete-source, for a source whose TIFF is on disk.
  // True when the source left the folder.
  bool afterConversion(const std::string& source) {
    if (options_.deleteSource) {
      if (::unlink(source.c_str()) == 0) return true;
      console_.failure(QStringLiteral("fernhollow-convert: cannot delete %1 after its conversion: %2")
                           .arg(shownPath(source), QString::fromStdString(base::errnoText(errno))));
      return false;
    }
    if (options_.moveDone.empty()) return false;
    const QString problem = moveAway(source);
    if (problem.isEmpty()) return true;
    console_.warning(QStringLiteral("fernhollow-convert: %1 stays where it is: %2").arg(shownPath(source), problem));
    return false;
  }

  // Moves `source` into the --move-done folder (its subfolder under -r),
  // never over a file there. Empty on success, otherwise why not.
  QString moveAway(const std::string& source) {
    const base::UniqueFd top = base::openAnyLength(options_.moveDone, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!top) return QStringLiteral("cannot open %1: %2").arg(core::shown(options_.moveDone), errnoText());
    base::Failure why;
    const std::string below = belowTop(source);
    const base::UniqueFd folder = below.empty() ? base::UniqueFd(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0))
                                                : base::makeFoldersBeneath(top.get(), below, why);
    if (!folder) return QString::fromStdString(why.sentence());
    const std::string name(base::Path(source).name());
    const QString there = core::shown(options_.moveDone.joined(below + name));
    if (::renameat2(AT_FDCWD, source.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return QStringLiteral("%1 already exists").arg(there);
      if (errno != EINVAL && errno != ENOSYS) return QStringLiteral("cannot move it to %1: %2").arg(there, errnoText());
      // A file system without renames that refuse to replace: a new name
      // that cannot replace either, then the old one goes.
      if (::linkat(AT_FDCWD, source.c_str(), folder.get(), name.c_str(), 0) != 0)
        return errno == EEXIST ? QStringLiteral("%1 already exists").arg(there)
                               : QStringLiteral("cannot move it to %1: %2").arg(there, errnoText());
      if (::unlink(source.c_str()) != 0)
        return QStringLiteral("it was linked to %1 but not removed: %2").arg(there, errnoText());
    }
    ::fsync(folder.get());
    return {};
  }

  static QString errnoText() { return QString::fromStdString(base::errnoText(errno)); }

  void reopenReport() {
    if (const QString error = report_.reopenAppending(); !error.isEmpty())
      console_.failure(QStringLiteral("fernhollow-convert: cannot reopen the report %1: %2")
                           .arg(core::shown(options_.report), error));
  }

  Options options_;
  Console& console_;
  Rows& rows_;
  ReportWriter& report_;
  const WatchServices& services_;
  platform::FolderWatch watch_;  // first: the signals are blocked before any thread starts
  WatchState state_;
  folders::WildcardPattern bmpFiles_;
  imaging::WrittenFiles written_;
  imaging::TaskPool* pool_ = nullptr;
  std::size_t batch_ = 8;
  std::vector<std::string> tops_;  // the folders given, each ending in "/"
  Clock::time_point nextScan_ = Clock::now() + secondsOf(options_.pollSeconds);
  std::unordered_set<std::string> said_;
};

}  // namespace

QString watchUsageProblem(const Options& options) {
  std::vector<std::string> tops;
  for (const base::Path& input : options.inputs) {
    struct stat info {};
    if (base::statAnyLength(input, info, true) != 0 || !S_ISDIR(info.st_mode))
      return QStringLiteral("--watch watches folders; %1 is not one").arg(core::shown(input));
    tops.push_back(realFolder(input));
  }
  if (options.moveDone.empty()) return {};
  struct stat info {};
  if (base::statAnyLength(options.moveDone, info, true) != 0 || !S_ISDIR(info.st_mode))
    return QStringLiteral("the folder %1 for --move-done does not exist").arg(core::shown(options.moveDone));
  const std::string done = realFolder(options.moveDone);
  for (const std::string& top : tops)
    if (done == top || (options.recursive && done.starts_with(top)))
      return QStringLiteral("the folder %1 for --move-done is watched itself: files moved there would arrive again")
          .arg(core::shown(options.moveDone));
  return {};
}

int watchFolders(const Options& options, Console& console, Rows& rows, ReportWriter& report,
                 const WatchServices& services) {
  Watcher watcher(options, console, rows, report, services);
  return watcher.run();
}

void endBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace cli

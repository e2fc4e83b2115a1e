#include "cli/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>

#include "base/fd.h"
#include "cli/codes.h"
#include "cli/relative.h"
#include "cli/uptodate.h"
#include "convert/outputpath.h"
#include "core/pathtext.h"
#include "folders/treewalk.h"

namespace cli {

std::uint32_t shardOf(const base::Path& target, std::uint32_t count) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a 64 offset basis
  for (const char byte : target.bytes()) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;  // FNV-1a 64 prime
  }
  return static_cast<std::uint32_t>(hash % count);
}

QString Plan::reason(std::size_t job) const {
  const auto it = refusals_.find(job);
  return it == refusals_.end() ? QString() : it->second.reason;
}

QString Plan::code(std::size_t job) const {
  const auto it = refusals_.find(job);
  return it == refusals_.end() ? QString() : it->second.code;
}

QString Plan::line(std::size_t job) const {
  const auto it = refusals_.find(job);
  return it == refusals_.end() ? QString() : it->second.line;
}

void Plan::refuse(std::size_t job, QString code, QString reason, QString line) {
  jobs[job].state = Job::State::kRefused;
  refusals_[job] = {std::move(code), std::move(reason), std::move(line)};
}

Job& Plan::add(const base::Path& source, const base::Path& target) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::size_t needed = source.size() + target.size() + 2;
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < needed) {
    chunks_.emplace_back();
    chunks_.back().reserve(std::max(kChunk, needed));
  }
  std::vector<char>& chunk = chunks_.back();
  Job job;
  job.chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
  job.offset = static_cast<std::uint32_t>(chunk.size());
  job.sourceSize = static_cast<std::uint32_t>(source.size());
  job.targetSize = static_cast<std::uint32_t>(target.size());
  chunk.insert(chunk.end(), source.bytes().begin(), source.bytes().end());
  chunk.push_back('\0');
  chunk.insert(chunk.end(), target.bytes().begin(), target.bytes().end());
  chunk.push_back('\0');
  return jobs.emplace_back(job);
}

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known() const { return device != 0 || inode != 0; }
  auto operator<=>(const Identity&) const = default;
};

Identity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Which file a target is, before it exists: the folder it goes in (the
// nearest folder on its way that exists, by device and inode) and the rest
// of its path below that folder. Two spellings of one folder ("a.tif" and
// "./a.tif", a folder and a link to it) give one key.
struct TargetKey {
  Identity folder;
  std::string rest;
  auto operator<=>(const TargetKey&) const = default;
};

// Target keys, each folder looked up once however many targets it holds.
class TargetKeys {
 public:
  TargetKey of(const base::Path& target) {
    const base::Path folder = target.openableFolder();
    TargetKey key = folderKey(folder);
    if (!key.rest.empty()) key.rest += '/';
    key.rest += target.name();
    return key;
  }

 private:
  TargetKey folderKey(const base::Path& folder) {
    if (const auto known = folders_.find(folder.bytes()); known != folders_.end()) return known->second;
    TargetKey key;
    struct stat info {};
    if (base::statAnyLength(folder, info, true) == 0) {
      key.folder = identityOf(info);
    } else {
      // Not there yet (made when the batch writes into it): the folder above
      // it, and this one's name.
      const base::Path trimmed = folder.tidied();
      const base::Path above = trimmed.openableFolder();
      key = above == trimmed ? TargetKey{{}, trimmed.bytes()} : folderKey(above);
      if (!key.rest.empty()) key.rest += '/';
      key.rest += trimmed.name();
    }
    return folders_.emplace(folder.bytes(), key).first->second;
  }

  std::map<std::string, TargetKey> folders_;
};

// How many members of a clash its line names: the line stays short
// however large the group, so that what is said grows with the list, not
// with its square.
constexpr std::size_t kClashMembersNamed = 3;

base::Failure problemOf(base::Failure failure, const base::Path& path) {
  return std::move(failure).of(base::Action::kConvert, path);
}

// Turns inputs into jobs one at a time, so that a list of any length is
// read without being held: only the jobs of this shard are kept, with what
// the file system said of each source, asked once.
class PlanBuilder {
 public:
  PlanBuilder(const Options& options, Plan& plan) : options_(options), plan_(plan) {
    struct stat info {};
    if (!options.report.empty() && !options.reportToStandardOutput() &&
        base::statAnyLength(options.report, info, true) == 0)
      report_ = identityOf(info);
    if (!options.relativeTo.empty()) relative_.emplace(options.relativeTo);
  }

  void addInput(const base::Path& input) {
    if (stopped()) return;
    if (options_.tiffToStandardOutput() && input.bytes() == "-") {
      struct stat info {};
      if (::fstat(STDIN_FILENO, &info) == 0) refuseReportOver(identityOf(info), QStringLiteral("standard input"));
      plan_.add(input, input);
      sources_.push_back({});
      return;
    }
    struct stat info {};
    if (base::statAnyLength(input, info, true) != 0) {
      const int error = errno;
      // A missing file still has a target, and that decides its shard.
      if (!options_.multipage.empty() || options_.tiffToStandardOutput() || inShard(targetOf(input)))
        plan_.problems.push_back(problemOf(base::systemFailure(error), input));
    } else if (S_ISDIR(info.st_mode)) {
      addFolder(input);
    } else if (!options_.multipage.empty()) {
      addSource(input, options_.multipage, &info);
    } else if (options_.tiffToStandardOutput()) {
      refuseReportOver(identityOf(info), QStringLiteral("the source %1").arg(core::shown(input)));
      plan_.add(input, base::Path("-")).sourceBytes = static_cast<std::uint64_t>(info.st_size);
      sources_.push_back(identityOf(info));
    } else {
      base::Path folder = options_.outputFolder;
      if (relative_ && !placeBelowRoot(input.openableFolder(), input, folder)) return;
      addSource(input,
                folder.empty() ? convert::TargetPathBesideSource(input) : convert::TargetPathInFolder(folder, input),
                &info);
    }
  }

  // Every name of the list, read in blocks as they come.
  void addList(const base::Path& list) {
    const bool standardInput = list.bytes() == "-";
    base::UniqueFd opened;
    if (!standardInput) {
      opened = base::openAnyLength(list, O_RDONLY);
      if (!opened) {
        if (firstShard()) plan_.problems.push_back(problemOf(base::systemFailure(errno, "cannot read the list"), list));
        return;
      }
    }
    const int fd = standardInput ? STDIN_FILENO : opened.get();
    const QString shownList =
        standardInput ? QStringLiteral("on standard input") : QStringLiteral("%1").arg(core::shown(list));
    struct stat info {};
    if (::fstat(fd, &info) == 0) refuseReportOver(identityOf(info), QStringLiteral("the list ") + shownList);
    const char end = options_.nullSeparated ? '\0' : '\n';
    std::vector<char> block(1 << 16);
    std::string name;
    while (!stopped()) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        if (firstShard())
          plan_.problems.push_back(problemOf(base::systemFailure(errno, "cannot read the list to its end"), list));
        return;
      }
      if (got == 0) break;
      // No name holds a NUL byte: a list that does was meant to be read with
      // -0 (find -print0), and read by lines it would pair one file's
      // picture with another's name.
      if (!options_.nullSeparated && std::memchr(block.data(), '\0', static_cast<std::size_t>(got))) {
        plan_.usageError =
            QStringLiteral(
                "the list %1 holds NUL bytes, which no name holds: give -0 for a list whose names end in "
                "NUL (find -print0)")
                .arg(shownList);
        return;
      }
      for (const char* at = block.data(); at < block.data() + got;) {
        const char* stop =
            static_cast<const char*>(std::memchr(at, end, static_cast<std::size_t>(block.data() + got - at)));
        name.append(at, (stop ? stop : block.data() + got) - at);
        if (!stop) break;
        if (!name.empty()) addInput(base::Path(name));
        name.clear();
        at = stop + 1;
      }
    }
    if (!name.empty()) addInput(base::Path(name));
  }

  bool stopped() const { return !plan_.usageError.isEmpty(); }

  void finish() {
    if (stopped() || options_.tiffToStandardOutput()) return;
    if (options_.multipage.empty()) {
      std::vector<TargetKey> keys;
      keys.reserve(plan_.jobs.size());
      TargetKeys lookup;
      for (const Job& job : plan_.jobs) keys.push_back(lookup.of(plan_.target(job)));
      dropRepeats(keys);
      refuseClashes(keys);
    }
    refuseSourcesAsTargets();
  }

 private:
  void addFolder(const base::Path& input) {
    if (options_.tiffToStandardOutput()) {
      plan_.problems.push_back(
          problemOf(base::ownFailure(base::Fault::kOther, "a folder gives no single picture for -o -"), input));
      return;
    }
    base::Path out = options_.outputFolder;
    if (relative_ && !placeBelowRoot(input, input, out)) return;
    const std::string top = input.bytes().ends_with('/') ? input.bytes() : input.bytes() + '/';
    folders::TreeWalk walk = folders::WalkFolderTree(input, options_.recursive);
    // A folder that cannot be read has no target: one shard says it.
    if (firstShard())
      for (base::Failure& p : walk.problems) plan_.problems.push_back(std::move(p));
    bool any = false;
    for (folders::TreeFolder& folder : walk.folders) {
      base::Path targetFolder(top + folder.below);
      if (!options_.outputFolder.empty()) targetFolder = options_.flat ? out : out.joined(folder.below);
      for (std::string& name : folder.files) {
        any = true;
        const base::Path source(top + folder.below + name);
        addSource(source, convert::TargetPathInFolder(targetFolder, source), nullptr);
        name = std::string();  // the walk's names go as they become jobs
      }
    }
    if (!any && walk.problems.empty() && firstShard()) {
      plan_.notes.push_back(
          QStringLiteral("the folder %1 holds no BMP files%2")
              .arg(core::shown(input),
                   options_.recursive ? QString() : QStringLiteral(" (-r also looks in the folders below it)")));
    }
  }

  base::Path targetOf(const base::Path& source) const {
    return options_.outputFolder.empty() ? convert::TargetPathBesideSource(source)
                                         : convert::TargetPathInFolder(options_.outputFolder, source);
  }

  bool inShard(const base::Path& target) const {
    return !options_.shard || shardOf(target, options_.shard->count) == options_.shard->index - 1;
  }
  bool firstShard() const { return !options_.shard || options_.shard->index == 1; }

  // Opening the report empties its file: one that is a file this run reads
  // (`what`) stops the run before anything is written.
  void refuseReportOver(const Identity& read, const QString& what) {
    if (!report_ || *report_ != read || stopped()) return;
    plan_.usageError = QStringLiteral("the report %1 is %2, which this run reads: writing the report would destroy it")
                           .arg(core::shown(options_.report), what);
  }

  // Sets `out` to the output folder below which `folder` keeps its path
  // from the --relative-to root; false, with the input's failure noted,
  // when it lies outside. That failure has no target to shard by: the
  // shard its source's path falls in reports it.
  bool placeBelowRoot(const base::Path& folder, const base::Path& input, base::Path& out) {
    std::string below;
    base::Problem outside = relative_->below(folder, below);
    if (!outside) {
      if (!below.empty()) out = options_.outputFolder.joined(below);
      return true;
    }
    if (inShard(input)) plan_.problems.push_back(problemOf(std::move(*outside), input));
    return false;
  }

  // `info`: the source's status when known already.
  void addSource(const base::Path& source, const base::Path& target, const struct stat* info) {
    if (stopped() || !inShard(target)) return;
    struct stat own {};
    if (!info && base::statAnyLength(source, own, true) == 0) info = &own;
    if (info) refuseReportOver(identityOf(*info), QStringLiteral("the source %1").arg(core::shown(source)));
    Job& job = plan_.add(source, target);
    if (info) job.sourceBytes = static_cast<std::uint64_t>(info->st_size);
    sources_.push_back(info ? identityOf(*info) : Identity{});
    if (!options_.multipage.empty()) return;
    struct stat targetInfo {};
    job.targetMissing = base::statAnyLength(target, targetInfo, false) != 0;
    if (job.targetMissing) return;
    if (options_.skipExisting) job.state = Job::State::kSkip;
    if (options_.update && info && upToDate(source, *info, target, targetInfo, options_)) job.state = Job::State::kSkip;
  }

  std::vector<std::uint32_t> allJobs() const {
    std::vector<std::uint32_t> order(plan_.jobs.size());
    std::iota(order.begin(), order.end(), 0u);
    return order;
  }

  // One source named twice (a file and its folder, say) is one job: the
  // first.
  void dropRepeats(std::vector<TargetKey>& keys) {
    std::vector<std::uint32_t> order = allJobs();
    auto same = [&](std::uint32_t a, std::uint32_t b) { return sources_[a] == sources_[b] && keys[a] == keys[b]; };
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::tie(sources_[a], keys[a]) < std::tie(sources_[b], keys[b]);
    });
    std::vector<bool> repeat(plan_.jobs.size(), false);
    bool any = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (sources_[order[i]].known() && same(order[i], order[i - 1])) repeat[order[i]] = any = true;
    }
    if (!any) return;
    std::deque<Job> kept;
    std::deque<Identity> keptSources;
    std::vector<TargetKey> keptKeys;
    for (std::size_t i = 0; i < plan_.jobs.size(); ++i) {
      if (repeat[i]) continue;
      kept.push_back(plan_.jobs[i]);
      keptSources.push_back(sources_[i]);
      keptKeys.push_back(std::move(keys[i]));
    }
    plan_.jobs.swap(kept);
    sources_.swap(keptSources);
    keys.swap(keptKeys);
  }

  // Targets are compared as files: by their folder and their name in it,
  // so two spellings of one target clash. Names that differ in letter case
  // are different files here, as on the file system.
  void refuseClashes(const std::vector<TargetKey>& keys) {
    std::vector<std::uint32_t> order = allJobs();
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    for (std::size_t first = 0; first < order.size();) {
      std::size_t last = first + 1;
      while (last < order.size() && keys[order[last]] == keys[order[first]]) ++last;
      if (last - first > 1) {
        std::vector<std::uint32_t> group(order.begin() + first, order.begin() + last);
        std::sort(group.begin(), group.end());
        const QString reason = QStringLiteral("%1 sources would write %2; none of them is converted")
                                   .arg(group.size())
                                   .arg(core::shown(plan_.target(plan_.jobs[group.front()])));
        QStringList named;
        for (std::size_t k = 0; k < std::min(group.size(), kClashMembersNamed); ++k)
          named << core::shown(plan_.source(plan_.jobs[group[k]]));
        QString members = named.join(QStringLiteral(", "));
        if (group.size() > kClashMembersNamed)
          members += QStringLiteral(" and %1 more").arg(group.size() - kClashMembersNamed);
        plan_.refuse(group.front(), kCodeClash, reason, QStringLiteral("Cannot convert %1: %2.").arg(members, reason));
        for (std::size_t k = 1; k < group.size(); ++k) plan_.refuse(group[k], kCodeClash, reason, {});
      }
      first = last;
    }
  }

  // Writing a target that is a source of the batch (or its own source) would
  // replace a picture before, or while, it is read.
  void refuseSourcesAsTargets() {
    std::vector<std::uint32_t> bySource = allJobs();
    std::erase_if(bySource, [this](std::uint32_t i) { return !sources_[i].known(); });
    std::stable_sort(bySource.begin(), bySource.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return sources_[a] < sources_[b]; });
    for (std::size_t i = 0; i < plan_.jobs.size(); ++i) {
      Job& job = plan_.jobs[i];
      if (job.state == Job::State::kRefused || (job.targetMissing && options_.multipage.empty())) continue;
      struct stat info {};
      if (base::statAnyLength(plan_.target(job), info, true) != 0) continue;
      const Identity identity = identityOf(info);
      const auto it = std::lower_bound(bySource.begin(), bySource.end(), identity,
                                       [this](std::uint32_t a, const Identity& b) { return sources_[a] < b; });
      if (it == bySource.end() || sources_[*it] != identity) continue;
      const base::Path source = plan_.source(job), target = plan_.target(job);
      const QString reason = convert::IsOwnTarget(source, target)
                                 ? QString::fromStdString(convert::RefuseOwnTarget(source, target)->reason())
                                 : QStringLiteral("its target %1 is the source %2 of this batch")
                                       .arg(core::shown(target), core::shown(plan_.source(plan_.jobs[*it])));
      plan_.refuse(i, kCodeSourceIsTarget, reason,
                   QStringLiteral("Cannot convert %1: %2.").arg(core::shown(source), reason));
    }
  }

  const Options& options_;
  Plan& plan_;
  std::optional<RelativeTo> relative_;  // with --relative-to
  std::deque<Identity> sources_;        // each job's source, while the plan is made
  std::optional<Identity> report_;      // the report's file, when it exists already
};

}  // namespace

Plan makePlan(const Options& options) {
  Plan plan;
  PlanBuilder builder(options, plan);
  for (const base::Path& input : options.inputs) builder.addInput(input);
  if (!options.filesFrom.empty()) builder.addList(options.filesFrom);
  builder.finish();
  return plan;
}

}  // namespace cli

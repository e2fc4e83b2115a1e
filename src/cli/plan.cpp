#include "cli/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "cli/bytepaths.h"
#include "convert/outputpath.h"
#include "platform/pathat.h"
#include "folders/treewalk.h"

namespace cli {

std::uint32_t shardOf(const QByteArray& target, std::uint32_t count) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a 64 offset basis
  for (const char byte : target) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;  // FNV-1a 64 prime
  }
  return static_cast<std::uint32_t>(hash % count);
}

QString Plan::reason(std::size_t job) const {
  const auto it = reasons_.find(job);
  return it == reasons_.end() ? QString() : it->second;
}

Job& Plan::add(const QByteArray& source, const QByteArray& target) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::size_t needed = static_cast<std::size_t>(source.size() + target.size()) + 2;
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
  chunk.insert(chunk.end(), source.begin(), source.end());
  chunk.push_back('\0');
  chunk.insert(chunk.end(), target.begin(), target.end());
  chunk.push_back('\0');
  return jobs.emplace_back(job);
}

namespace {

QString systemReason(int error) {
  if (error == ENOENT) return QStringLiteral("no such file or folder");
  return QString::fromLocal8Bit(std::strerror(error));
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known() const { return device != 0 || inode != 0; }
  auto operator<=>(const Identity&) const = default;
};

Identity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

bool olderThan(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

QString joinedShown(const std::vector<QByteArray>& paths) {
  QStringList names;
  for (const QByteArray& p : paths) names << shown(p);
  return names.join(QStringLiteral(", "));
}

// Turns inputs into jobs one at a time, so that a list of any length is
// read without being held: only the jobs of this shard are kept, with what
// the file system said of each source, asked once.
class PlanBuilder {
 public:
  PlanBuilder(const Options& options, Plan& plan) : options_(options), plan_(plan) {}

  void addInput(const QByteArray& input) {
    if (options_.tiffToStandardOutput() && input == "-") {
      plan_.add(input, input);
      sources_.push_back({});
      return;
    }
    struct stat info {};
    if (platform::statAnyLength(input, info, true) != 0) {
      plan_.problems.push_back({input, systemReason(errno)});
    } else if (S_ISDIR(info.st_mode)) {
      addFolder(input);
    } else if (!options_.multipage.isEmpty()) {
      addSource(input, options_.multipage, &info);
    } else if (options_.tiffToStandardOutput()) {
      plan_.add(input, "-").sourceBytes = static_cast<std::uint64_t>(info.st_size);
      sources_.push_back(identityOf(info));
    } else {
      const QByteArray folder = options_.outputFolder.isEmpty() ? folderOf(input) : options_.outputFolder;
      addSource(input, joined(folder, convert::TargetFileName(input)), &info);
    }
  }

  // Every name of the list, read in blocks as they come.
  void addList(const QByteArray& list) {
    const bool standardInput = list == "-";
    platform::UniqueFd opened;
    if (!standardInput) {
      opened = platform::openAnyLength(list, O_RDONLY);
      if (!opened) {
        plan_.problems.push_back({list, QStringLiteral("cannot read the list: %1").arg(systemReason(errno))});
        return;
      }
    }
    const int fd = standardInput ? STDIN_FILENO : opened.get();
    const char end = options_.nullSeparated ? '\0' : '\n';
    std::vector<char> block(1 << 16);
    QByteArray name;
    for (;;) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        plan_.problems.push_back(
            {list, QStringLiteral("cannot read the list to its end: %1").arg(systemReason(errno))});
        return;
      }
      if (got == 0) break;
      for (const char* at = block.data(); at < block.data() + got;) {
        const char* stop =
            static_cast<const char*>(std::memchr(at, end, static_cast<std::size_t>(block.data() + got - at)));
        name.append(at, (stop ? stop : block.data() + got) - at);
        if (!stop) break;
        if (!name.isEmpty()) addInput(name);
        name.clear();
        at = stop + 1;
      }
    }
    if (!name.isEmpty()) addInput(name);
  }

  void finish() {
    if (options_.tiffToStandardOutput()) return;
    if (options_.multipage.isEmpty()) {
      dropRepeats();
      refuseClashes();
    }
    refuseSourcesAsTargets();
  }

 private:
  void addFolder(const QByteArray& input) {
    if (options_.tiffToStandardOutput()) {
      plan_.problems.push_back({input, QStringLiteral("a folder gives no single picture for -o -")});
      return;
    }
    const QByteArray top = input.endsWith('/') ? input : input + '/';
    folders::TreeWalk walk = folders::WalkFolderTree(input, options_.recursive);
    for (folders::TreeProblem& p : walk.problems) plan_.problems.push_back({std::move(p.path), std::move(p.reason)});
    bool any = false;
    for (folders::TreeFolder& folder : walk.folders) {
      QByteArray targetFolder = top + folder.below;
      if (!options_.outputFolder.isEmpty())
        targetFolder = options_.flat ? options_.outputFolder : joined(options_.outputFolder, folder.below);
      for (QByteArray& name : folder.files) {
        any = true;
        addSource(top + folder.below + name, joined(targetFolder, convert::TargetFileName(name)), nullptr);
        name = QByteArray();  // the walk's names go as they become jobs
      }
    }
    if (!any && walk.problems.empty()) {
      plan_.notes.push_back(QStringLiteral("the folder %1 holds no BMP files%2")
                                .arg(shown(input), options_.recursive
                                                       ? QString()
                                                       : QStringLiteral(" (-r also looks in the folders below it)")));
    }
  }

  // `info`: the source's status when known already.
  void addSource(const QByteArray& source, const QByteArray& target, const struct stat* info) {
    if (options_.shard && shardOf(target, options_.shard->count) != options_.shard->index - 1) return;
    struct stat own {};
    if (!info && platform::statAnyLength(source, own, true) == 0) info = &own;
    Job& job = plan_.add(source, target);
    if (info) job.sourceBytes = static_cast<std::uint64_t>(info->st_size);
    sources_.push_back(info ? identityOf(*info) : Identity{});
    if (!options_.multipage.isEmpty()) return;
    struct stat targetInfo {};
    job.targetMissing = platform::statAnyLength(target, targetInfo, false) != 0;
    if (job.targetMissing) return;
    if (options_.skipExisting) job.state = Job::State::kSkip;
    // As make, cp -u and rsync -u decide: a target as new as its source is
    // up to date. One that is a link is judged by the link itself.
    if (options_.update && info && !olderThan(targetInfo.st_mtim, info->st_mtim)) job.state = Job::State::kSkip;
  }

  std::vector<std::uint32_t> allJobs() const {
    std::vector<std::uint32_t> order(plan_.jobs.size());
    std::iota(order.begin(), order.end(), 0u);
    return order;
  }

  // One source named twice (a file and its folder, say) is one job: the
  // first.
  void dropRepeats() {
    std::vector<std::uint32_t> order = allJobs();
    auto key = [this](std::uint32_t i) { return std::pair(sources_[i], plan_.target(plan_.jobs[i])); };
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    std::vector<bool> repeat(plan_.jobs.size(), false);
    bool any = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (sources_[order[i]].known() && key(order[i]) == key(order[i - 1])) repeat[order[i]] = any = true;
    }
    if (!any) return;
    std::deque<Job> kept;
    std::deque<Identity> keptSources;
    for (std::size_t i = 0; i < plan_.jobs.size(); ++i) {
      if (repeat[i]) continue;
      kept.push_back(plan_.jobs[i]);
      keptSources.push_back(sources_[i]);
    }
    plan_.jobs.swap(kept);
    sources_.swap(keptSources);
  }

  // Targets are compared as bytes: names that differ in letter case are
  // different files here, as on the file system.
  void refuseClashes() {
    std::vector<std::uint32_t> order = allJobs();
    auto target = [this](std::uint32_t i) { return plan_.target(plan_.jobs[i]); };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return target(a) < target(b); });
    for (std::size_t first = 0; first < order.size();) {
      std::size_t last = first + 1;
      while (last < order.size() && target(order[last]) == target(order[first])) ++last;
      if (last - first > 1) {
        std::vector<std::uint32_t> group(order.begin() + first, order.begin() + last);
        std::sort(group.begin(), group.end());
        std::vector<QByteArray> sources;
        for (std::uint32_t i : group) sources.push_back(plan_.source(plan_.jobs[i]));
        const QString reason = QStringLiteral("%1 sources would write %2 (%3); none of them is converted")
                                   .arg(group.size())
                                   .arg(shown(target(order[first])), joinedShown(sources));
        for (std::uint32_t i : group) {
          plan_.jobs[i].state = Job::State::kRefused;
          plan_.setReason(i, reason);
        }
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
      if (job.state == Job::State::kRefused || (job.targetMissing && options_.multipage.isEmpty())) continue;
      struct stat info {};
      if (platform::statAnyLength(plan_.target(job), info, true) != 0) continue;
      const Identity identity = identityOf(info);
      const auto it = std::lower_bound(bySource.begin(), bySource.end(), identity,
                                       [this](std::uint32_t a, const Identity& b) { return sources_[a] < b; });
      if (it == bySource.end() || sources_[*it] != identity) continue;
      const QByteArray source = plan_.source(job), target = plan_.target(job);
      job.state = Job::State::kRefused;
      plan_.setReason(i, convert::IsOwnTarget(source, target)
                             ? QStringLiteral("it ") + convert::kOwnTargetReason
                             : QStringLiteral("its target %1 is the source %2 of this batch")
                                   .arg(shown(target), shown(plan_.source(plan_.jobs[*it]))));
    }
  }

  const Options& options_;
  Plan& plan_;
  std::deque<Identity> sources_;  // each job's source, while the plan is made
};

}  // namespace

Plan makePlan(const Options& options) {
  Plan plan;
  PlanBuilder builder(options, plan);
  for (const QByteArray& input : options.inputs) builder.addInput(input);
  if (!options.filesFrom.isEmpty()) builder.addList(options.filesFrom);
  builder.finish();
  return plan;
}

}  // namespace cli

#include "cli/plan.h"

#include <sys/stat.h>

#include <QHash>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "cli/bytepaths.h"
#include "convert/outputpath.h"
#include "platform/pathat.h"
#include "folders/treewalk.h"

namespace cli {
namespace {

struct Candidate {
  QByteArray source;
  QByteArray target;
};

QString systemReason(int error) {
  if (error == ENOENT) return QStringLiteral("no such file or folder");
  return QString::fromLocal8Bit(std::strerror(error));
}

void addFolder(const Options& options, const QByteArray& input, std::vector<Candidate>& found,
               std::vector<Problem>& problems) {
  const QByteArray top = input.endsWith('/') ? input : input + '/';
  folders::TreeWalk walk = folders::WalkFolderTree(input, options.recursive);
  for (folders::TreeProblem& p : walk.problems) problems.push_back({std::move(p.path), std::move(p.reason)});
  for (const folders::TreeFolder& folder : walk.folders) {
    QByteArray targetFolder = top + folder.below;
    if (!options.outputFolder.isEmpty())
      targetFolder = options.flat ? options.outputFolder : joined(options.outputFolder, folder.below);
    for (const QByteArray& name : folder.files)
      found.push_back({top + folder.below + name, joined(targetFolder, convert::TargetFileName(name))});
  }
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const Identity&) const = default;
};

std::optional<Identity> identityNow(const QByteArray& path) {
  struct stat info {};
  if (platform::statAnyLength(path, info, true) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

struct Seen {
  Identity identity;
  std::uint64_t bytes = 0;
};

// What the plan learns of each path from the file system, asked once: a
// batch of many small files spends much of its planning in these calls, on
// one thread, before any file is converted.
class FileFacts {
 public:
  std::optional<Seen> of(const QByteArray& path) {
    if (const auto it = known_.constFind(path); it != known_.constEnd()) return *it;
    struct stat info {};
    return remember(path, platform::statAnyLength(path, info, true) == 0 ? &info : nullptr);
  }
  std::optional<Seen> remember(const QByteArray& path, const struct stat* info) {
    std::optional<Seen> seen;
    if (info) seen = Seen{{info->st_dev, info->st_ino}, static_cast<std::uint64_t>(info->st_size)};
    known_.insert(path, seen);
    return seen;
  }
  std::optional<Identity> identityOf(const QByteArray& path) {
    const auto seen = of(path);
    return seen ? std::optional(seen->identity) : std::nullopt;
  }

 private:
  QHash<QByteArray, std::optional<Seen>> known_;
};

// One source named twice (a file and its folder, say) is one job.
std::vector<Candidate> withoutRepeats(std::vector<Candidate> candidates, FileFacts& facts) {
  std::set<std::pair<Identity, QByteArray>> seen;
  std::vector<Candidate> kept;
  for (Candidate& c : candidates) {
    const auto identity = facts.identityOf(c.source);
    if (identity && !seen.insert({*identity, c.target}).second) continue;
    kept.push_back(std::move(c));
  }
  return kept;
}

QString joinedShown(const std::vector<QByteArray>& paths) {
  QStringList names;
  for (const QByteArray& p : paths) names << shown(p);
  return names.join(QStringLiteral(", "));
}

// Targets are compared as bytes: names that differ in letter case are
// different files here, as on the file system.
void refuseClashes(std::vector<Job>& jobs) {
  std::map<QByteArray, std::vector<std::size_t>> byTarget;
  for (std::size_t i = 0; i < jobs.size(); ++i) byTarget[jobs[i].target].push_back(i);
  for (const auto& [target, indices] : byTarget) {
    if (indices.size() < 2) continue;
    std::vector<QByteArray> sources;
    for (std::size_t i : indices) sources.push_back(jobs[i].source);
    for (std::size_t i : indices) {
      jobs[i].state = Job::State::kRefused;
      jobs[i].reason = QStringLiteral("%1 sources would write %2 (%3); none of them is converted")
                           .arg(indices.size())
                           .arg(shown(target), joinedShown(sources));
    }
  }
}

// Writing a target that is a source of the batch (or its own source) would
// replace a picture before, or while, it is read.
void refuseSourcesAsTargets(std::vector<Job>& jobs, FileFacts& facts) {
  std::map<Identity, QByteArray> sources;
  for (const Job& job : jobs)
    if (const auto identity = facts.identityOf(job.source)) sources.emplace(*identity, job.source);
  for (Job& job : jobs) {
    if (job.state != Job::State::kConvert) continue;
    const auto identity = identityNow(job.target);
    if (!identity) continue;
    const auto it = sources.find(*identity);
    if (it == sources.end()) continue;
    job.state = Job::State::kRefused;
    job.reason = convert::IsOwnTarget(job.source, job.target)
                     ? QStringLiteral("it ") + convert::kOwnTargetReason
                     : QStringLiteral("its target %1 is the source %2 of this batch").arg(shown(job.target), shown(it->second));
  }
}

}  // namespace

Plan makePlan(const Options& options) {
  Plan plan;
  FileFacts facts;
  std::vector<Candidate> candidates;
  for (const QByteArray& input : options.inputs) {
    struct stat info {};
    if (platform::statAnyLength(input, info, true) != 0) {
      plan.problems.push_back({input, systemReason(errno)});
    } else if (S_ISDIR(info.st_mode)) {
      addFolder(options, input, candidates, plan.problems);
    } else {
      facts.remember(input, &info);
      if (!options.multipage.isEmpty()) {
        candidates.push_back({input, options.multipage});
      } else {
        const QByteArray folder = options.outputFolder.isEmpty() ? folderOf(input) : options.outputFolder;
        candidates.push_back({input, joined(folder, convert::TargetFileName(input))});
      }
    }
  }
  if (!options.multipage.isEmpty()) {
    for (Candidate& c : candidates) plan.jobs.push_back({c.source, options.multipage, Job::State::kConvert, {}, {}});
  } else {
    for (Candidate& c : withoutRepeats(std::move(candidates), facts))
      plan.jobs.push_back({c.source, c.target, Job::State::kConvert, {}, {}});
    refuseClashes(plan.jobs);
  }
  refuseSourcesAsTargets(plan.jobs, facts);
  for (Job& job : plan.jobs)
    if (const auto seen = facts.of(job.source)) job.sourceBytes = seen->bytes;
  if (!options.multipage.isEmpty()) return plan;
  if (options.skipExisting) {
    for (Job& job : plan.jobs) {
      struct stat info {};
      if (job.state == Job::State::kConvert && platform::statAnyLength(job.target, info, false) == 0)
        job.state = Job::State::kSkip;
    }
  }
  return plan;
}

}  // namespace cli

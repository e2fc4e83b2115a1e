#include "plan.h"

#include <sys/stat.h>

#include <QHash>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "addfolder.h"
#include "bytepaths.h"
#include "directorysearch.h"
#include "fileattributes.h"
#include "guard.h"

namespace cli {
namespace {

// The window's folder add leaves out a file whose only attributes are hidden
// and archive (an ordinary dot file) and names starting with "~".
constexpr std::uint32_t kPlainHiddenFile = platform::kAttrHidden | platform::kAttrArchive;

bool hasBmpExtension(const QByteArray& name) {
  return name.size() > 4 && name.right(4).toLower() == ".bmp";
}

bool isRegularFile(const QByteArray& path) {
  struct stat info {};
  return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// What the walker reports (a folder it could not look up) becomes a problem
// of the input it was walking.
class WalkReporter final : public core::ErrorReporter {
 public:
  WalkReporter(std::vector<Problem>& problems, QByteArray input)
      : problems_(problems), input_(std::move(input)) {}
  void reportApplicationError(const QString& description, const QString&, int) override {
    problems_.push_back({input_, description});
  }

 private:
  std::vector<Problem>& problems_;
  QByteArray input_;
};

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
  const auto text = asText(input);
  if (!text) {
    problems.push_back({input, QStringLiteral("a folder whose path is not UTF-8 cannot be walked; name the files in it instead")});
    return;
  }
  const QString top = text->endsWith(QLatin1Char('/')) ? *text : *text + QLatin1Char('/');
  QStringList folderList{top};
  if (options.recursive) {
    WalkReporter reporter(problems, input);
    // Nothing waits on a command-line walk, so it yields to nobody.
    folders::GetSubDirectories2016(folderList, true, reporter, [] {});
  }
  for (const QString& folder : folderList) {
    std::vector<QByteArray> unwalkable;
    std::vector<QByteArray> files;
    try {
      files = bmpFilesIn(folder, options.recursive ? &unwalkable : nullptr);
    } catch (const std::exception& e) {
      problems.push_back({folder.toUtf8(), QString::fromUtf8(e.what())});
      continue;
    }
    for (const QByteArray& skipped : unwalkable)
      problems.push_back({skipped, QStringLiteral("folder not entered: its name is not UTF-8, which the folder walker cannot carry")});
    // The walker builds each folder's path from the one above it, so the
    // part below the input is what follows the input's own path.
    const QByteArray below = folder.mid(top.size()).toUtf8();
    for (const QByteArray& file : files) {
      QByteArray targetFolder = folderOf(file);
      if (!options.outputFolder.isEmpty())
        targetFolder = options.flat ? options.outputFolder : joined(options.outputFolder, below);
      found.push_back({file, joined(targetFolder, targetNameFor(file))});
    }
  }
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const Identity&) const = default;
};

std::optional<Identity> identityNow(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return std::nullopt;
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
    return remember(path, ::stat(path.constData(), &info) == 0 ? &info : nullptr);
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
    job.reason = it->second == job.source || facts.identityOf(job.source) == identity
                     ? QStringLiteral("it is its own target; it was left unchanged")
                     : QStringLiteral("its target %1 is the source %2 of this batch").arg(shown(job.target), shown(it->second));
  }
}

}  // namespace

std::vector<QByteArray> bmpFilesIn(const QString& folder, std::vector<QByteArray>* unwalkable) {
  const QByteArray prefix = folder.endsWith(QLatin1Char('/')) ? folder.toUtf8() : folder.toUtf8() + '/';
  std::vector<QByteArray> files;
  for (const platform::DirectoryEntry& entry : platform::readDirectory(folder)) {
    if (entry.isFolder) {
      if (!entry.represented && unwalkable) unwalkable->push_back(prefix + entry.nativeName);
      continue;
    }
    if (!hasBmpExtension(entry.nativeName) || entry.nativeName.startsWith('~')) continue;
    const QByteArray path = prefix + entry.nativeName;
    if (!isRegularFile(path)) continue;
    if (platform::fileAttributes(path).value_or(0) == kPlainHiddenFile) continue;
    files.push_back(path);
  }
  return files;
}

Plan makePlan(const Options& options) {
  Plan plan;
  FileFacts facts;
  std::vector<Candidate> candidates;
  for (const QByteArray& input : options.inputs) {
    struct stat info {};
    if (::stat(input.constData(), &info) != 0) {
      plan.problems.push_back({input, systemReason(errno)});
    } else if (S_ISDIR(info.st_mode)) {
      addFolder(options, input, candidates, plan.problems);
    } else {
      facts.remember(input, &info);
      if (!options.multipage.isEmpty()) {
        candidates.push_back({input, options.multipage});
      } else {
        const QByteArray folder = options.outputFolder.isEmpty() ? folderOf(input) : options.outputFolder;
        candidates.push_back({input, joined(folder, targetNameFor(input))});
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
      if (job.state == Job::State::kConvert && ::lstat(job.target.constData(), &info) == 0)
        job.state = Job::State::kSkip;
    }
  }
  return plan;
}

}  // namespace cli

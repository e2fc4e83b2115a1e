#pragma once
// The batch plan: the inputs turned into source and target pairs before
// anything is written. Folders are walked as the window's folder add walks
// them, folder structure is mirrored under the output folder, and every
// target that two sources would write is found here, so that neither is
// converted.
//
// A plan may hold millions of files: their paths sit end to end in one
// block of bytes and a job is a few fixed fields, so that a file costs its
// two paths and a few dozen bytes more.

#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/failure.h"
#include "base/path.h"
#include "cli/options.h"

namespace cli {

struct Job {
  enum class State : std::uint8_t {
    kConvert,
    kSkip,     // --skip-existing or --update, and the target is there (and new enough)
    kRefused,  // the plan's reason says why: a clash, a source that is a target
  };
  std::uint32_t chunk = 0;  // where the source's path starts in the plan's bytes
  std::uint32_t offset = 0;
  std::uint32_t sourceSize = 0;
  std::uint32_t targetSize = 0;  // the target's path follows the source's
  std::uint64_t sourceBytes = kUnknownSize;
  State state = State::kConvert;
  // No file stood at the target when the plan looked: one that appears
  // while this job writes is kept and this job skipped.
  bool targetMissing = true;

  static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
  std::optional<std::uint64_t> knownSourceBytes() const {
    return sourceBytes == kUnknownSize ? std::nullopt : std::optional(sourceBytes);
  }
};

class Plan {
 public:
  // A deque grows without moving what it holds: no moment with the list
  // twice in memory.
  std::deque<Job> jobs;
  // Inputs that give no job: missing, unreadable, a folder that cannot be
  // walked, a list that cannot be read. Each counts as a failure.
  std::vector<base::Failure> problems;
  // Inputs worth a word that are no failure: a folder without BMP files.
  std::vector<QString> notes;
  // Set when the inputs cannot be used as given: a usage error, said in
  // one line, and nothing is done.
  QString usageError;

  base::Path source(const Job& job) const {
    return base::Path(std::string_view(chunks_[job.chunk].data() + job.offset, job.sourceSize));
  }
  base::Path target(const Job& job) const {
    return base::Path(std::string_view(chunks_[job.chunk].data() + job.offset + job.sourceSize + 1, job.targetSize));
  }
  // Why a refused job is not converted, and its report code.
  QString reason(std::size_t job) const;
  QString code(std::size_t job) const;
  // What standard error says of a refused job; empty for a job whose group
  // is said at its first member (sources that clash over one target).
  QString line(std::size_t job) const;

  // Adds a job for `source` writing `target`.
  Job& add(const base::Path& source, const base::Path& target);
  void refuse(std::size_t job, QString code, QString reason, QString line);

 private:
  struct Refusal {
    QString code, reason, line;  // shared by every member of a group
  };

  // Paths in blocks that are filled and never moved: a job's paths stay
  // where they were put.
  std::vector<std::vector<char>> chunks_;
  std::unordered_map<std::size_t, Refusal> refusals_;
};

// Everything the inputs ask for (the arguments, then the list of
// --files-from). With --multipage the targets are that file; otherwise
// shards, clashes, skips and sources that are targets are settled. With
// --shard, an input that gives no job is said by the shard of the target
// its name gives (a missing file), or by shard 1 when it has none (a
// folder without BMP files, a list that cannot be read), so that the
// shards together say what one run says.
Plan makePlan(const Options& options);

// The shard (from 0) that `target` falls in of `count`: FNV-1a (64 bits) of
// the target path's bytes, modulo `count`.
std::uint32_t shardOf(const base::Path& target, std::uint32_t count);

}  // namespace cli

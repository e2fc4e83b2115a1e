#pragma once
// How many threads a batch runs on, and how much memory each file may take
// while it is converted: as asked, or one thread per processor this process
// may use, but never more than the batch has work for, and never more
// files at once than the cgroup's memory limit holds.

#include <QString>
#include <cstdint>
#include <optional>

#include "cli/options.h"
#include "cli/plan.h"

namespace cli {

struct Workers {
  unsigned threads = 1;
  std::uint64_t memoryPerFile = 0;  // what one file may hold decoded
  QString note;                     // what was lowered and why; empty when nothing was
};

// How many threads the batch's jobs to convert could keep busy, up to the
// most that ever help.
unsigned threadsOfWork(const Plan& plan);

// The threads and each file's memory for `options` (its -j and
// --max-memory), given the processors this process may use, the threads
// the work can keep busy, and the cgroup's memory limit, if any.
Workers workersFor(const Options& options, unsigned processors, unsigned work, std::optional<std::uint64_t> memoryMax);

}  // namespace cli

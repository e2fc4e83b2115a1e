#pragma once
// The batch plan: the inputs turned into source and target pairs before
// anything is written. Folders are walked as the window's folder add walks
// them, folder structure is mirrored under the output folder, and every
// target that two sources would write is found here, so that neither is
// converted.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "cli/options.h"

namespace cli {

struct Job {
  enum class State {
    kConvert,
    kSkip,     // --skip-existing and the target exists
    kRefused,  // `reason` says why: a clash, a source that is a target
  };
  QByteArray source;
  QByteArray target;
  State state = State::kConvert;
  QString reason;
  // The source's size when the plan looked at it; none if it could not.
  std::optional<std::uint64_t> sourceBytes;
};

// An input that gives no job: missing, unreadable, a folder that cannot be
// walked. Each counts as a failure.
struct Problem {
  QByteArray path;
  QString reason;
};

struct Plan {
  std::vector<Job> jobs;
  std::vector<Problem> problems;
};

// Everything the inputs ask for. With --multipage the targets are that
// file; otherwise clashes, skips and sources that are targets are settled.
Plan makePlan(const Options& options);

}  // namespace cli

#include "cli/workers.h"

#include <algorithm>

namespace cli {
namespace {

// No batch needs more threads than this: beyond it they cost memory and
// start-up time and add no speed on any machine we know.
constexpr unsigned kMostThreads = 256;
// About what one strip of a file holds: a file gives work to at most one
// thread per strip.
constexpr std::uint64_t kBytesPerStrip = 64 * 1024;
// What the process needs besides the files in flight (its code, the plan,
// the strips being written) is held back from a memory limit: a quarter of
// it, and no more than this.
constexpr std::uint64_t kMostHeldBack = std::uint64_t{256} << 20;

QString mebibytes(std::uint64_t bytes) { return QStringLiteral("%1 MiB").arg(bytes >> 20); }

}  // namespace

unsigned threadsOfWork(const Plan& plan) {
  std::uint64_t work = 0;
  for (const Job& job : plan.jobs) {
    if (job.state != Job::State::kConvert) continue;
    // A source of unknown size (standard input) may be large.
    work += 1 + job.knownSourceBytes().value_or(kMostThreads * kBytesPerStrip) / kBytesPerStrip;
    if (work >= kMostThreads) break;
  }
  return static_cast<unsigned>(std::clamp<std::uint64_t>(work, 1, kMostThreads));
}

Workers workersFor(const Options& options, unsigned processors, unsigned work, std::optional<std::uint64_t> memoryMax) {
  Workers workers;
  workers.memoryPerFile = options.limits.maxDecodedBytes;
  const unsigned wanted = options.threads != 0 ? options.threads : std::max(1u, processors);
  workers.threads = std::min(wanted, work);
  if (options.threads != 0 && workers.threads < options.threads) {
    workers.note = QStringLiteral("-j %1 lowered to %2: %3")
                       .arg(options.threads)
                       .arg(workers.threads)
                       .arg(workers.threads == kMostThreads ? QStringLiteral("more threads than that do not help")
                                                            : QStringLiteral("the batch has no work for more threads"));
  }
  if (!memoryMax) return workers;
  const std::uint64_t usable = *memoryMax - std::min(*memoryMax / 4, kMostHeldBack);
  const std::uint64_t fit = std::max<std::uint64_t>(1, usable / workers.memoryPerFile);
  if (options.threads == 0 && fit < workers.threads) {
    workers.threads = static_cast<unsigned>(fit);
    workers.note = QStringLiteral("%1 thread(s), not %2: the memory limit of %3 holds %1 file(s) of up to %4 at once")
                       .arg(workers.threads)
                       .arg(std::min(wanted, work))
                       .arg(mebibytes(*memoryMax), mebibytes(workers.memoryPerFile));
  }
  if (std::uint64_t{workers.threads} * workers.memoryPerFile > usable) {
    const std::uint64_t asked = workers.memoryPerFile;
    workers.memoryPerFile = usable / workers.threads;
    if (!workers.note.isEmpty()) workers.note += QStringLiteral("; ");
    workers.note += QStringLiteral("each file may take %1, not %2, so that %3 thread(s) fit in the memory limit of %4")
                        .arg(mebibytes(workers.memoryPerFile), mebibytes(asked))
                        .arg(workers.threads)
                        .arg(mebibytes(*memoryMax));
  }
  return workers;
}

}  // namespace cli

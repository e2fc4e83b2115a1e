#include "platform/processors.h"

#include <sched.h>

#include <QFile>
#include <algorithm>
#include <thread>

namespace platform {
namespace {

QByteArray readSmallFile(const QByteArray& path) {
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(4096);
}

// The tightest quota of this process's cgroup and of those above it (a
// parent's limit holds for every child).
std::optional<unsigned> cgroupQuota() {
  // cgroup v2 has one line, "0::/path".
  QByteArray path;
  for (const QByteArray& line : readSmallFile("/proc/self/cgroup").split('\n'))
    if (line.startsWith("0::")) path = line.mid(3).trimmed();
  if (path.isEmpty()) return std::nullopt;
  std::optional<unsigned> tightest;
  for (;;) {
    if (const auto quota = processorsOfCpuMax(readSmallFile("/sys/fs/cgroup" + path + "/cpu.max")))
      tightest = std::min(tightest.value_or(*quota), *quota);
    if (path.isEmpty() || path == "/") break;
    path.truncate(std::max<qsizetype>(path.lastIndexOf('/'), 0));
  }
  return tightest;
}

}  // namespace

std::optional<unsigned> processorsOfCpuMax(const QByteArray& text) {
  const QList<QByteArray> fields = text.simplified().split(' ');
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  bool quotaOk = false, periodOk = false;
  const qulonglong quota = fields[0].toULongLong(&quotaOk), period = fields[1].toULongLong(&periodOk);
  if (!quotaOk || !periodOk || quota == 0 || period == 0) return std::nullopt;
  return static_cast<unsigned>(std::max<qulonglong>(1, (quota + period - 1) / period));
}

unsigned processorsThisProcessMayUse() {
  unsigned count = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = std::max(1, CPU_COUNT(&allowed));
  if (const auto quota = cgroupQuota()) count = std::min(count, *quota);
  return count;
}

}  // namespace platform

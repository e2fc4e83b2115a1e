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

// The cgroup a /proc/PID/cgroup text puts the process in: for cgroup v2
// (an empty `controller`) the line "0::/path", for v1 the line
// "N:a,b,...:/path" whose list names `controller`.
QByteArray cgroupOf(const QByteArray& membership, const QByteArray& controller) {
  for (const QByteArray& line : membership.split('\n')) {
    const QList<QByteArray> fields = line.trimmed().split(':');
    if (fields.size() < 3) continue;
    const bool wanted =
        controller.isEmpty() ? fields[0] == "0" && fields[1].isEmpty() : fields[1].split(',').contains(controller);
    if (wanted) return line.trimmed().mid(fields[0].size() + fields[1].size() + 2);
  }
  return {};
}

// The tightest limit that the file `name` sets in the cgroup `path` (below
// the hierarchy `hierarchy`) and in those above it, as `read` reads each: a
// parent's limit holds for every child.
template <typename T>
std::optional<T> tightestOfCgroups(const QByteArray& hierarchy, QByteArray path, const char* name,
                                   std::optional<T> (*read)(const QByteArray&)) {
  if (path.isEmpty()) return std::nullopt;
  std::optional<T> tightest;
  for (;;) {
    if (const auto limit = read(readSmallFile(hierarchy + path + "/" + name)))
      tightest = std::min(tightest.value_or(*limit), *limit);
    if (path.isEmpty() || path == "/") break;
    path.truncate(std::max<qsizetype>(path.lastIndexOf('/'), 0));
  }
  return tightest;
}

// A memory limit's bytes; none for "max" (v2) or for v1's way of saying no
// limit, the largest count of pages it can hold.
std::optional<std::uint64_t> bytesOfMemoryLimit(const QByteArray& text) {
  bool ok = false;
  const qulonglong bytes = text.trimmed().toULongLong(&ok);
  if (!ok || bytes >= (std::uint64_t{1} << 62)) return std::nullopt;
  return bytes;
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
  const QByteArray root = "/sys/fs/cgroup";
  const QByteArray path = cgroupOf(readSmallFile("/proc/self/cgroup"), {});
  if (const auto quota = tightestOfCgroups(root, path, "cpu.max", processorsOfCpuMax)) count = std::min(count, *quota);
  return count;
}

std::optional<std::uint64_t> memoryLimitOfCgroups(const QByteArray& membership, const QByteArray& root) {
  const auto v2 = tightestOfCgroups(root, cgroupOf(membership, {}), "memory.max", bytesOfMemoryLimit);
  const auto v1 =
      tightestOfCgroups(root + "/memory", cgroupOf(membership, "memory"), "memory.limit_in_bytes", bytesOfMemoryLimit);
  if (v1 && v2) return std::min(*v1, *v2);
  return v1 ? v1 : v2;
}

std::optional<std::uint64_t> memoryThisProcessMayUse() {
  return memoryLimitOfCgroups(readSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup");
}

}  // namespace platform

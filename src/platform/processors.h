#pragma once
// How many processors this process may keep busy: the ones its CPU affinity
// allows, fewer when a cgroup (v2) quota gives it less time than that; and
// how much memory its cgroups let it take. Schedulers (taskset, Slurm,
// containers) say a job's share this way.

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace platform {

unsigned processorsThisProcessMayUse();

// The processors a cgroup v2 "cpu.max" text ("QUOTA PERIOD" or "max
// PERIOD") allows, rounded up; none when it sets no limit.
std::optional<unsigned> processorsOfCpuMax(const QByteArray& text);

// The bytes of memory this process may take before the system stops it:
// the tightest limit of its cgroup and those above it, cgroup v2's
// "memory.max" or v1's "memory.limit_in_bytes"; none when nothing limits it.
std::optional<std::uint64_t> memoryThisProcessMayUse();

// The same for a process whose /proc/PID/cgroup says `membership`, with the
// cgroup file systems mounted under `root` (/sys/fs/cgroup).
std::optional<std::uint64_t> memoryLimitOfCgroups(const QByteArray& membership, const QByteArray& root);

}  // namespace platform

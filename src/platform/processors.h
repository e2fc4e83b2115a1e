#pragma once
// How many processors this process may keep busy: the ones its CPU affinity
// allows, fewer when a cgroup (v2) quota gives it less time than that.
// Schedulers (taskset, Slurm, containers) say a job's share this way.

#include <QByteArray>
#include <optional>

namespace platform {

unsigned processorsThisProcessMayUse();

// The processors a cgroup v2 "cpu.max" text ("QUOTA PERIOD" or "max
// PERIOD") allows, rounded up; none when it sets no limit.
std::optional<unsigned> processorsOfCpuMax(const QByteArray& text);

}  // namespace platform

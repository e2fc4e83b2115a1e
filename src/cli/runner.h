#pragma once
// The converter from its arguments to its exit status: parse, plan, convert
// (or only say what would be done), report.

#include <QByteArray>
#include <QString>
#include <vector>

#include "output/written_files.h"

namespace cli {

inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// The run stopped early on what no further file could escape: a full file
// system, the output folder gone, a report that cannot be written.
inline constexpr int kExitStopped = 3;

// What the converter uses of the system that a test may stand in for.
struct RunnerServices {
  // Flushes a file system (syncfs); the batch ends only after it.
  imaging::WrittenFiles::SyncCall syncFileSystem = imaging::WrittenFiles::systemSync();
  // Standard output was closed when the program started (see
  // base::openClosedStandardStreams).
  bool standardOutputClosed = false;
  // With --watch: when this descriptor becomes readable the watch ends as a
  // signal would end it, and the converter returns its status (-1: none).
  int stopWatching = -1;
};

// `arguments` are the program's raw arguments, its name first.
int runConverter(const std::vector<QByteArray>& arguments, const QString& version, const RunnerServices& services = {});

}  // namespace cli

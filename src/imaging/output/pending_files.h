#pragma once
// Temporary files this process has named in a target folder and not yet
// renamed or removed. An interruption removes them, so a run that ends early
// leaves nothing of its own behind.

#include <string>

namespace imaging {

struct PendingSlot;

// One temporary file name at a time, relative to a folder descriptor that
// the owner keeps open while the name is armed. The first arm installs the
// handlers for SIGINT, SIGTERM and SIGHUP, where their action is still the
// default: they remove every armed name, then end the process as the signal
// would have.
class PendingFile {
 public:
  PendingFile();
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // `name` is a plain file name in `folder`, shorter than NAME_MAX + 1.
  void arm(int folder, const std::string& name);
  void disarm();

 private:
  PendingSlot* slot_;
};

// Removes every armed temporary file and disarms it. Async-signal-safe; also
// called when the window ends a run by closing.
void removePendingFiles();

// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ,
// which by default ends the whole process: no message, no summary, the
// other files of the batch not converted. Ignored, the write fails with
// EFBIG ("File too large") and only that file fails. Called once by each
// program at its start.
void failWritesPastTheFileSizeLimit();

}  // namespace imaging

#pragma once
// Temporary files this process names in a target folder and has not yet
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
//
// A name is armed before the file is made and marked made after: the
// handler waits for every other thread that is making a file at that moment,
// and once it has begun no thread may make another (arm says no), so no
// temporary file appears after its sweep.
class PendingFile {
 public:
  PendingFile();
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Announces that `name`, a plain file name in `folder` shorter than
  // NAME_MAX + 1, is about to be made. False when the process is ending:
  // then no file may be made.
  [[nodiscard]] bool arm(int folder, const std::string& name);
  // The file of the armed name was made (or failed to be: disarm).
  void made();
  void disarm();

 private:
  PendingSlot* slot_;
};

// Removes every armed temporary file and disarms it, after waiting for
// files being made at this moment, and makes arm say no for as long as the
// object lives: for the window while it ends the program. (The signal
// handlers do the same, and never let naming resume.)
class PendingFilesRemoved {
 public:
  PendingFilesRemoved();
  ~PendingFilesRemoved();
  PendingFilesRemoved(const PendingFilesRemoved&) = delete;
  PendingFilesRemoved& operator=(const PendingFilesRemoved&) = delete;
};

// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ,
// which by default ends the whole process: no message, no summary, the
// other files of the batch not converted. Ignored, the write fails with
// EFBIG ("File too large") and only that file fails. Called once by each
// program at its start.
void failWritesPastTheFileSizeLimit();

}  // namespace imaging

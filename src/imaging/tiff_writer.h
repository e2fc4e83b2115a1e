#pragma once
// Writes a Picture as a TIFF file with libtiff.

#include <sys/types.h>

#include <functional>
#include <string>

#include "picture.h"
#include "task_pool.h"

namespace imaging {

struct TiffWriteResult {
  bool ok = false;
  std::string message;  // libtiff's or the system's reason when !ok
};

// True when the libtiff we run against can write LZW-compressed TIFF.
bool tiffEncoderAvailable();

// The calls on the target's folder that some file systems refuse, made
// through this table so that tests can act as such a file system. Both work
// relative to the folder's descriptor and set errno as the system does.
struct FolderCalls {
  // Opens a new unnamed file for reading and writing (O_TMPFILE).
  std::function<int(int folder, mode_t mode)> openUnnamed;
  std::function<int(int folder, const char* from, const char* to)> renameAt;
};
FolderCalls systemFolderCalls();

// Writes `picture` to a temporary file in the folder of `targetPath` and
// gives it that name only when complete. On failure no temporary file
// remains and whatever stood at `targetPath` is untouched. The picture is
// read on the calling thread; its strips are compressed on `pool`, the
// calling thread helping while it waits for them.
TiffWriteResult writeTiffFile(Picture& picture, const std::string& targetPath,
                              const FolderCalls& calls = systemFolderCalls(),
                              TaskPool& pool = TaskPool::shared());

}  // namespace imaging

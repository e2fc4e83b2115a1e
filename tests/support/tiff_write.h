#pragma once
// Writing a TIFF file and naming it in one call, as a caller that has no
// reason to wait between the two does; what the tests of the writer call.

#include <span>
#include <string>

#include "base/failure.h"
#include "imaging/picture.h"
#include "imaging/task_pool.h"
#include "tiff/writer.h"

namespace tiff_write {

struct Written {
  bool ok = false;
  std::string message;       // the failure's reason, when !ok
  base::Failure failure;     // when !ok
  bool targetTaken = false;  // keepExisting, and a file took the name meanwhile
  std::size_t pagesNotBilevel = 0;
};

// Writes `pages` as one file at `target` and names it there; with
// `keepExisting` a name taken meanwhile is left as it is.
inline Written writeTiffPages(std::span<imaging::Picture* const> pages, const std::string& target,
                              imaging::TaskPool& pool, const imaging::TiffWriteOptions& options = {},
                              const imaging::FolderCalls& calls = imaging::systemFolderCalls(),
                              bool keepExisting = false) {
  Written written;
  imaging::UnnamedTiffResult result =
      imaging::writeUnnamedTiff(pages, imaging::OutputPlace::at(base::Path(target)), pool, options, calls);
  written.pagesNotBilevel = result.pagesNotBilevel;
  if (!result.failure)
    result.failure = keepExisting ? result.file->nameItUnlessTaken(written.targetTaken) : result.file->nameIt();
  written.ok = !result.failure;
  if (result.failure) {
    written.failure = *result.failure;
    written.message = result.failure->reason();
  }
  return written;
}

// Writes `picture` for `target` and leaves it unnamed.
inline imaging::UnnamedTiffResult writeUnnamed(imaging::Picture& picture, const std::string& target,
                                               imaging::TaskPool& pool, const imaging::TiffWriteOptions& options = {},
                                               const imaging::FolderCalls& calls = imaging::systemFolderCalls()) {
  imaging::Picture* const pages[] = {&picture};
  return imaging::writeUnnamedTiff(pages, imaging::OutputPlace::at(base::Path(target)), pool, options, calls);
}

inline Written writeTiffFile(imaging::Picture& picture, const std::string& target, imaging::TaskPool& pool,
                             const imaging::TiffWriteOptions& options = {},
                             const imaging::FolderCalls& calls = imaging::systemFolderCalls(),
                             bool keepExisting = false) {
  imaging::Picture* const pages[] = {&picture};
  return writeTiffPages(pages, target, pool, options, calls, keepExisting);
}

}  // namespace tiff_write

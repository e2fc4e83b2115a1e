#pragma once
// Writes a Picture as a TIFF file with libtiff, into an output file that
// takes its name only when complete (output/output_file.h).

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "imaging/picture.h"
#include "imaging/task_pool.h"
#include "output/output_file.h"

namespace imaging {

struct TiffWriteResult {
  bool ok = false;
  std::string message;  // libtiff's or the system's reason when !ok
  // Pages written with LZW because Group 4 was asked for and the picture is
  // not bilevel.
  std::size_t pagesNotBilevel = 0;
  // keepExisting was asked for and a file took the target's name while this
  // one was written: nothing was written and that file is as it was.
  bool targetTaken = false;
};

enum class TiffCompression {
  Lzw,      // with the horizontal predictor where samples are whole bytes
  Deflate,  // likewise
  Zstd,     // likewise
  None,
  Group4,  // CCITT T.6, for bilevel pictures; other pictures get LZW
};

// How a file is written. The defaults are what the window writes.
struct TiffWriteOptions {
  TiffCompression compression = TiffCompression::Lzw;
  // Once the file is complete and before it takes the target's name, every
  // page is read back with libtiff and compared with its picture; a
  // difference fails the write, naming the first differing pixel.
  bool verify = false;
  // The finished file takes the target's name only if nothing has it by
  // then; otherwise it is dropped (targetTaken). Never a replace.
  bool keepExisting = false;
};

// True when the libtiff we run against can write LZW-compressed TIFF.
bool tiffEncoderAvailable();
// True when it can write `compression`.
bool tiffCompressionAvailable(TiffCompression compression);

// A complete TIFF file in the folder of its target that has no name there
// yet (or, where the file system cannot keep unnamed files, a hidden
// temporary name). Letting it go removes it; nameIt() gives it the target's
// name, replacing an older file there as writeTiffFile does.
class UnnamedTiffFile {
 public:
  explicit UnnamedTiffFile(std::unique_ptr<OutputFile> file);
  ~UnnamedTiffFile();
  UnnamedTiffFile(const UnnamedTiffFile&) = delete;
  UnnamedTiffFile& operator=(const UnnamedTiffFile&) = delete;

  // Whether the target's folder is still the one the file waits in, as it
  // was when the file was made there (same folder, owner and permissions).
  bool folderUnchanged() const;

  // Empty when the file took its name; the reason otherwise, and then
  // nothing of it remains. Called once. The file's modification time becomes
  // the time of its naming.
  std::string nameIt();
  // As nameIt, except that a name that is taken stays as it is: then
  // `taken` is set, and nothing of this file remains.
  std::string nameItUnlessTaken(bool& taken);

  // The finished file, open for reading, for a caller that sends its bytes
  // elsewhere (a pipe) instead of naming it; -1 once it was named.
  int descriptor() const;

 private:
  std::string name(bool* taken);

  std::unique_ptr<OutputFile> file_;
};

struct UnnamedTiffResult {
  TiffWriteResult result;
  std::unique_ptr<UnnamedTiffFile> file;  // set when result.ok
};

// Writes `picture` to a temporary file in the folder of `targetPath` and
// gives it that name only when complete. On failure no temporary file
// remains and whatever stood at `targetPath` is untouched. The picture is
// read on the calling thread; LZW strips are compressed on `pool`, the
// calling thread helping while it waits for them (a pool of no threads:
// all on the calling thread).
TiffWriteResult writeTiffFile(Picture& picture, const std::string& targetPath, TaskPool& pool,
                              const TiffWriteOptions& options = {}, const FolderCalls& calls = systemFolderCalls());

// As writeTiffFile, up to the naming: the finished file waits unnamed, so
// that a caller can write ahead and decide later whether it takes its name.
UnnamedTiffResult writeUnnamedTiffFile(Picture& picture, const std::string& targetPath, TaskPool& pool,
                                       const TiffWriteOptions& options = {},
                                       const FolderCalls& calls = systemFolderCalls());

// As writeTiffFile, into a folder the caller holds open.
TiffWriteResult writeTiffFileIn(Picture& picture, const TargetInFolder& place, TaskPool& pool,
                                const TiffWriteOptions& options = {}, const FolderCalls& calls = systemFolderCalls());

// As writeTiffFile, with each picture one page of a multi-page file, in
// order; each page is stored as it would be alone. Nothing is written when
// any page fails.
TiffWriteResult writeTiffPages(std::span<Picture* const> pages, const std::string& targetPath, TaskPool& pool,
                               const TiffWriteOptions& options = {}, const FolderCalls& calls = systemFolderCalls());

}  // namespace imaging

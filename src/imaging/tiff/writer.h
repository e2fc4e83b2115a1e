#pragma once
// Writes a Picture as a TIFF file with libtiff, into an output file that
// takes its name only when complete (output/output_file.h).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/failure.h"
#include "imaging/picture.h"
#include "imaging/task_pool.h"
#include "output/output_file.h"

namespace imaging {

enum class TiffCompression {
  Lzw,      // with the horizontal predictor where samples are whole bytes
  Deflate,  // likewise
  Zstd,     // likewise
  None,
  Group4,  // CCITT T.6, for bilevel pictures; other pictures get LZW
  Jpeg,    // tiles only; lossy, for 8-bit pictures without alpha
};

// How JPEG codes a colour picture.
enum class JpegColour {
  Rgb,    // red, green and blue apart: what every reader decodes correctly
  YCbCr,  // luma and chroma, chroma halved both ways: smaller
};

// How a file is written: everything a caller may choose about its content.
// The defaults are what the window writes. Work done ahead with other
// options is no work for these (compare them whole).
struct TiffWriteOptions {
  TiffCompression compression = TiffCompression::Lzw;
  // Once the file is complete and before it takes the target's name, every
  // page is read back with libtiff and compared with its picture; a
  // difference fails the write, naming the first differing pixel.
  bool verify = false;
  // Tiles of tileWidth × tileHeight pixels (multiples of 16) instead of
  // strips; 0 for strips. Tiled pages store palettes expanded.
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
  // With tiles: after the full size, reduced images each half the size of
  // the one before, down to one tile, marked as reduced-resolution images of
  // the same picture.
  bool pyramid = false;
  int jpegQuality = 85;  // 1 to 100, for Jpeg
  JpegColour jpegColour = JpegColour::Rgb;

  bool tiled() const { return tileWidth != 0 && tileHeight != 0; }

  friend bool operator==(const TiffWriteOptions&, const TiffWriteOptions&) = default;
};

// True when the libtiff we run against can write LZW-compressed TIFF.
bool tiffEncoderAvailable();
// True when it can write `compression`.
bool tiffCompressionAvailable(TiffCompression compression);

// A complete TIFF file in the folder of its target that has no name there
// yet (or, where the file system cannot keep unnamed files, a hidden
// temporary name). Letting it go unnamed removes it; nameIt() gives it the
// target's name, replacing an older file there.
class UnnamedTiffFile {
 public:
  explicit UnnamedTiffFile(std::unique_ptr<OutputFile> file);
  ~UnnamedTiffFile();
  UnnamedTiffFile(const UnnamedTiffFile&) = delete;
  UnnamedTiffFile& operator=(const UnnamedTiffFile&) = delete;

  // Whether the target's folder is still the one the file waits in, as it
  // was when the file was made there (same folder, owner and permissions).
  bool folderUnchanged() const;

  // Nothing when the file took its name; the failure otherwise, and then
  // nothing of it remains. Called once. The file's modification time
  // becomes the time of its naming.
  base::Problem nameIt();
  // As nameIt, except that a name that is taken stays as it is: then
  // `taken` is set, and nothing of this file remains.
  base::Problem nameItUnlessTaken(bool& taken);

  // The finished file, open for reading, for a caller that sends its bytes
  // elsewhere (a pipe) instead of naming it; -1 once it was named.
  int descriptor() const;
  // The folder the file is in, open (also once named: for the flush).
  int folder() const;

 private:
  base::Problem name(bool* taken);

  std::unique_ptr<OutputFile> file_;
  bool named_ = false;
};

struct UnnamedTiffResult {
  base::Problem failure;                  // set when nothing was written
  std::unique_ptr<UnnamedTiffFile> file;  // set otherwise
  // Pages written with LZW because Group 4 was asked for and the picture
  // is not bilevel.
  std::size_t pagesNotBilevel = 0;
};

// Writes `pages` (each stored as it would be alone) as one TIFF file in
// the place's folder, complete and without the target's name, which the
// caller gives it at its moment. On failure nothing of it remains and
// whatever stood at the target is untouched. The pictures are read on the
// calling thread; LZW strips are compressed on `pool`, the calling thread
// helping while it waits for them (a pool of no threads: all on the
// calling thread).
UnnamedTiffResult writeUnnamedTiff(std::span<Picture* const> pages, const OutputPlace& place, TaskPool& pool,
                                   const TiffWriteOptions& options = {},
                                   const FolderCalls& calls = systemFolderCalls());

}  // namespace imaging

#pragma once
// Writes a Picture as a TIFF file with libtiff, into an output file that
// takes its name only when complete (output/output_file.h).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// The rules a file is written to.
enum class TiffProfile {
  Any,  // whatever keeps every pixel as it is: palettes, alpha, any compression
  // TIFF 6.0 baseline: uncompressed; black and white, 4- and 8-bit grey and
  // palettes, 8-bit RGB (with alpha). 16-bit samples are refused.
  Baseline,
  // What archives' validators accept (the SLUB baseline profile of
  // checkit_tiff): uncompressed; black and white, 8-bit grey, 8- or 16-bit
  // RGB; palettes expanded (grey ones to grey); no alpha (refused, unless
  // flattened); a colour profile always (sRGB or its grey where the picture
  // gives none); a resolution per inch from 300 to 4000; only the tags it
  // allows (no Artist), their text in printable ASCII.
  Archive,
};

// Text tags a caller adds to every page; empty ones are left out.
struct TiffDescription {
  std::string imageDescription;
  std::string artist;
  std::string copyright;
  friend bool operator==(const TiffDescription&, const TiffDescription&) = default;
};

struct Rgb8 {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// How a file is written: everything a caller may choose about its content.
// The defaults are what the window writes. Work done ahead with other
// options is no work for these (compare them whole).
struct TiffWriteOptions {
  TiffCompression compression = TiffCompression::Lzw;
  // Once the file is complete and before it takes the target's name, every
  // page is read back with libtiff and compared with its picture; a
  // difference fails the write, naming the first differing pixel. With a
  // profile, the file's tags are also held to its rules.
  bool verify = false;
  TiffProfile profile = TiffProfile::Any;
  // Dots per inch written for every page; 0: the picture's own.
  std::uint32_t dpi = 0;
  // Dots per inch for a picture that gives none; 0: 96, said in the notes.
  std::uint32_t dpiIfMissing = 0;
  // A picture that declares sRGB (without a profile of its own) gets the
  // sRGB profile, or its grey where it is stored grey. Archive always does.
  bool embedSrgb = false;
  // Transparent pixels are put on this colour and the alpha left out.
  std::optional<Rgb8> flatten;
  TiffDescription description;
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

// What the writer decided on its own that its caller should tell.
struct WriteNote {
  enum class Kind {
    ResolutionAssumed,     // the picture gave no resolution: 96 dpi was written
    ColourProfileLeftOut,  // the picture's colour profile (or calibration) could not be used
  };
  Kind kind = Kind::ResolutionAssumed;
  std::string detail;  // for a person, naming no file

  friend bool operator==(const WriteNote&, const WriteNote&) = default;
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
  // The access and modification times the file gets at its naming, set
  // through its own descriptor (call before nameIt).
  void keepTimes(const struct timespec& accessed, const struct timespec& modified);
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
  std::vector<WriteNote> notes;  // each said once, whatever page it came from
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

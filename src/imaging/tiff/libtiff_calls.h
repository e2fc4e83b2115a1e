#pragma once
// What the strip writer and the tile writer share about talking to libtiff
// while writing one file: its messages kept for the file being written, and
// a failed call turned into a failure that says why.

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "base/failure.h"
#include "tiff/writer.h"

namespace imaging {

// What libtiff reported while writing one file. The first error is kept: the
// later ones usually follow from it.
struct LibtiffMessages {
  std::string error;
  int systemError = 0;  // errno when the first error came, if it was set
};

// The error handler that fills a LibtiffMessages (its user data).
int collectLibtiffError(TIFF*, void* userData, const char*, const char* fmt, va_list ap);
// Warnings while writing concern tags we set on purpose; a batch has no
// console to show them on.
int ignoreLibtiffWarning(TIFF*, void*, const char*, const char*, va_list);

// libtiff's COMPRESSION_ value for `compression`.
std::uint16_t libtiffCompression(TiffCompression compression);

// libtiff reports a failed write(2) as "Write error at scanline N" without
// the reason; errno still holds it when the handler runs, provided it was
// cleared before the libtiff call.
inline void clearErrno() { errno = 0; }

// Why libtiff could not do `what`, from what it reported.
base::Problem libtiffFailure(const LibtiffMessages& messages, const char* what);

template <typename... Args>
bool setField(TIFF* tif, std::uint32_t tag, Args... args) {
  return TIFFSetField(tif, tag, args...) == 1;
}

// How a directory's pixels are laid out and compressed.
struct ImageStructure {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t photometric = 0;
  bool unassociatedAlpha = false;  // the last sample
  std::uint16_t compression = 1;
  bool predictor = false;  // horizontal differencing
};
// Sets the tags of `structure`, contiguous samples, top row first; false
// when libtiff refuses one.
bool setImageStructure(TIFF* tif, const ImageStructure& structure);

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace imaging

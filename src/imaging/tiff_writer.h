#pragma once
// Writes a Picture as a TIFF file with libtiff.

#include <string>

#include "picture.h"

namespace imaging {

struct TiffWriteResult {
  bool ok = false;
  std::string message;  // libtiff's or the system's reason when !ok
};

// True when the libtiff we run against can write LZW-compressed TIFF.
bool tiffEncoderAvailable();

// Writes `picture` to a temporary file in the folder of `targetPath` and
// renames it over `targetPath` only when complete. On failure the temporary
// file is removed and whatever stood at `targetPath` is untouched.
TiffWriteResult writeTiffFile(Picture& picture, const std::string& targetPath);

}  // namespace imaging

#pragma once
// Reads a written TIFF back with libtiff and compares its pixels with the
// picture it was written from: a check of the whole path from the picture's
// rows to the bytes on disk that does not trust the writer's own code.

#include <cstdint>
#include <string>

#include "picture.h"

namespace imaging {

// Empty when directory `page` (0 first) of the TIFF file at `path` shows
// exactly the pixels of `source`: colours compared as 16-bit values after
// palettes are looked up (an index past a palette's end is black), a
// missing alpha being opaque. Otherwise the first differing pixel by row and
// column, both from 0, or why the file could not be read. Reads `source`
// from its first row.
std::string verifyTiffPage(const std::string& path, std::uint16_t page, Picture& source);

}  // namespace imaging

#pragma once
// Reads a tiled TIFF page back with libtiff, with its pyramid of reduced
// levels, and compares every level with a reduction of the source made
// here, apart from the writer's own: a check that each level holds what it
// should, not only that the writer did what it did.

#include <cstdint>
#include <string>

#include "imaging/picture.h"
#include "tiff/readback.h"

namespace imaging {

// The most the mean of a channel over a block of 32 × 32 pixels of a JPEG
// tile may differ from the mean it stands for, in steps of 1/255, at
// `quality` (chroma halved when `ycbcr`): about the step in which JPEG
// keeps a block's mean (6 at quality 85, 20 for YCbCr). A tile in the
// wrong place or of wrong colours differs by far more.
double jpegBlockTolerance(int quality, bool ycbcr);

// Compares directory `directory` of the file with `source` and, with
// `pyramid`, each reduced level after it with the source halved again and
// again (2 × 2 means of the stored values, colours weighted by alpha, as
// the manual says), read from the source's first row once. Lossless tiles
// must match exactly; JPEG tiles (YCbCr decoded to RGB) within
// jpegBlockTolerance(jpegQuality) block by block. The result's row and column are those of
// the level named in its message.
ReadbackResult compareTiledTiffWithPicture(const std::string& tiffPath, Picture& source, std::uint16_t directory,
                                           bool pyramid, int jpegQuality);

}  // namespace imaging

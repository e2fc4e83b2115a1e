#pragma once
// Tiled pages, with or without a pyramid of reduced levels: how a picture
// is stored in tiles (planTiles) and the writing of one page's directories
// (writeTiledPage). The strip writer (writer.cpp) opens and finishes the
// file and sets the tags both kinds of page share.

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/failure.h"
#include "imaging/picture.h"
#include "imaging/task_pool.h"
#include "tiff/libtiff_calls.h"
#include "tiff/pyramid.h"
#include "tiff/tile_codecs.h"
#include "tiff/writer.h"

namespace imaging {

// How one picture is stored in tiles. Palettes are expanded: a reduced
// level has no palette to land in, and image servers show tiled palette
// files in wrong colours. A palette of greys only becomes 8-bit grey, any
// other palette 8-bit RGB.
struct TilePlan {
  LevelSamples samples;
  std::uint16_t photometric = PHOTOMETRIC_RGB;  // of the stored samples (YCbCr for such JPEG)
  bool expandPalette = false;
  // For an expanded palette: the stored samples of each index (an index
  // past the palette's end is black).
  std::array<std::array<std::uint8_t, 3>, 256> paletteSamples{};
  TileCoding coding;
  std::vector<LevelSize> levels;     // the full size first
  std::uint64_t estimatedBytes = 0;  // an upper bound of what the page adds to the file
};

// Nothing on success, otherwise why the picture cannot be written so (JPEG
// for a picture it would spoil or cannot hold).
base::Problem planTiles(const PictureInfo& info, const TiffWriteOptions& options, TilePlan& plan);

// Sets the tags every directory of the page shares with strip pages (colour
// profile, resolution, page number); `level` 0 is the full size, each level
// after it half the one before.
using SharedTags = std::function<base::Problem(TIFF*, std::size_t level)>;

// Writes the page's directories: the full size, then each reduced level,
// each followed by TIFFWriteDirectory. The picture is read once, a band of
// one tile's height at a time, top first; its tiles are compressed on
// `pool`, and each band is halved into the next level as it goes, so the
// memory held does not grow with the picture's height. The reduced levels'
// tiles wait until their directory comes: in memory up to a bound, beyond
// it in an unnamed file in `spillFolder` (an open folder, or -1 for the
// system's temporary folder).
base::Problem writeTiledPage(TIFF* tif, Picture& picture, const TilePlan& plan, TaskPool& pool,
                             const LibtiffMessages& messages, const SharedTags& sharedTags, int spillFolder);

}  // namespace imaging

#pragma once
// How one page is stored, decided once from its picture and the write
// options before a byte is written: the samples, the compression, the
// resolution, the colour profile and the rules of the profile asked for.
// Whatever stores pages (strips, tiles) starts from this plan.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "imaging/picture.h"
#include "tiff/writer.h"

namespace imaging {

// How rows read from the picture become the rows the file stores.
enum class RowForm {
  AsRead,
  Index1To4,     // 1-bit indexes widened to 4-bit ones (the palette kept)
  IndexToGrey8,  // indexes looked up in a grey palette, one byte each
  IndexToRgb8,   // indexes looked up in the palette, three bytes each
  DropAlpha,     // RGBA whose alpha is opaque everywhere, as RGB
  FlattenAlpha,  // RGBA put on the background colour, as RGB
};

struct TiffPlan {
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t photometric = 1;  // PHOTOMETRIC_MINISBLACK
  bool unassociatedAlpha = false;
  bool predictor = false;
  RowForm form = RowForm::AsRead;
  // Colour map of 2^bitsPerSample entries; empty unless photometric is palette.
  std::vector<std::uint16_t> red, green, blue;
  // The picture's palette as the rows are looked up in (IndexTo… forms),
  // and the background (FlattenAlpha).
  std::vector<PaletteEntry> lookup;
  Rgb8 background;
  PixelLayout sourceLayout = PixelLayout::Rgb8;
  std::uint32_t width = 0;
  std::uint64_t sourceRowBytes = 0;
  std::uint64_t fileRowBytes = 0;
  std::uint32_t rowsPerStrip = 1;
  std::uint32_t stripCount = 1;
  // Resolution as stored: per inch or per centimetre.
  double xResolution = 96;
  double yResolution = 96;
  std::uint16_t resolutionUnit = 2;  // RESUNIT_INCH
  std::uint16_t compression = 5;     // COMPRESSION_LZW
  // Group 4 was asked for, and the picture is not bilevel.
  bool notBilevel = false;
  // The ICC profile written: the picture's own, or one made here.
  std::vector<std::uint8_t> iccProfile;
  // An upper bound of the bytes this page adds to the file.
  std::uint64_t estimatedBytes = 0;
  // Text tags by number, in ascending order, as the file stores them.
  std::vector<std::pair<std::uint32_t, std::string>> texts;
  // The XMP packet recording where the page came from; empty: none.
  std::string xmp;
  std::vector<WriteNote> notes;
};

// Nothing on success, otherwise why the page cannot be written as asked
// (under a profile: the rule it cannot meet). Reads the picture through
// once where the answer depends on its pixels (whether alpha is used).
base::Problem makePlan(Picture& picture, const TiffWriteOptions& options, TiffPlan& plan);

// Only what a page shares with every way of storing it (resolution, colour
// profile, description), for pages whose samples another plan lays out
// (tiles): stored as grey or as RGB.
base::Problem planSharedTags(Picture& picture, const TiffWriteOptions& options, bool storedAsGrey, TiffPlan& plan);

// `plan`'s rows as the file stores them: `rows` rows read from the picture
// in `source` (sourceRowBytes each), written to `out` (fileRowBytes each).
// Returns `source` itself where the plan stores rows as read.
std::span<std::uint8_t> storedRows(const TiffPlan& plan, std::span<std::uint8_t> source, std::vector<std::uint8_t>& out,
                                   std::uint32_t rows);

}  // namespace imaging

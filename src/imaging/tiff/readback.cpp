// Reads a TIFF back and compares it with its source, pixel by pixel.

#include "tiff/readback.h"
#include "tiff/readback_parts.h"

#include <tiffio.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace imaging {

namespace {

// Deleters that release the TIFF and its open options on every early return.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Warnings are dropped; returning 1 tells libtiff the message was handled.
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// index counts samples, not bytes; memcpy is used because the row's bytes need not be aligned for
// uint16_t.
std::uint16_t sample16(const std::uint8_t* row, std::size_t index) {
  std::uint16_t v = 0;
  std::memcpy(&v, row + 2 * index, sizeof v);
  return v;
}

// The `bits`-wide value at `index` of a row packed most significant bit first.
unsigned packedValue(const std::uint8_t* row, std::uint64_t index, unsigned bits) {
  const std::uint64_t bit = index * bits;
  // For 4-bit values, index 3 is bit 12: byte 1, shifted by 8 − 4 − 4 = 0 and masked to the low
  // nibble. This works for widths that divide 8 (1, 4 and 8 bits here).
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// How the TIFF's pixels become colours.
struct TiffLayout {
  // Filled by readLayout. red, green and blue point into libtiff's colour map for a palette TIFF
  // and stay null otherwise.
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;

  Rgba16 pixel(const std::uint8_t* row, std::uint32_t x) const {
    if (photometric == PHOTOMETRIC_RGB) {
      // Alpha starts opaque, so a three-sample row keeps 65535. 8-bit samples are widened by 257,
      // which maps 255 to 65535.
      Rgba16 out{0, 0, 0, 65535};
      for (unsigned c = 0; c < samples && c < 4; ++c) {
        const std::size_t at = std::size_t{x} * samples + c;
        out[c] = bits == 16 ? sample16(row, at) : static_cast<std::uint16_t>(row[at] * 257);
      }
      return out;
    }
    // A single-sample pixel is read whole at 16 bits and unpacked from the packed row at other
    // depths; for 8 bits the unpacking is simply the byte at x.
    const unsigned value = bits == 16 ? sample16(row, x) : packedValue(row, x, bits);
    if (photometric == PHOTOMETRIC_PALETTE) return {red[value], green[value], blue[value], 65535};
    const unsigned max = (1u << bits) - 1;
    // Scales the value to 16 bits: a 4-bit value of 5 becomes 5 × 65535 / 15 = 21845, and a 1-bit
    // 1 becomes 65535.
    auto grey = static_cast<std::uint16_t>(std::uint64_t{value} * 65535 / max);
    // MinIsWhite stores 0 as white, so the scaled value is inverted.
    if (photometric == PHOTOMETRIC_MINISWHITE) grey = static_cast<std::uint16_t>(65535 - grey);
    return {grey, grey, grey, 65535};
  }
};

// The pixel as a flattened file holds it: its colour put on the
// background in the source's own depth, then widened; alpha opaque.
Rgba16 flattened(const PictureInfo& info, Rgba16 pixel, const Rgb8& background) {
  const bool wide = info.layout == PixelLayout::Rgba16;
  // Only sources with alpha are changed; every other layout is already opaque.
  if (!wide && info.layout != PixelLayout::Rgba8) return pixel;
  const std::uint32_t max = wide ? 65535 : 255, step = wide ? 1 : 257;
  // Works in the source's own depth. The 8-bit values were widened by 257, so dividing by step
  // restores them exactly, and the background is scaled by max / 255 (1 for 8 bits, 257 for 16).
  const std::uint32_t alpha = pixel[3] / step;
  const std::uint8_t bg[3] = {background.red, background.green, background.blue};
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t value = onBackground(pixel[c] / step, alpha, bg[c] * (max / 255), max);
    pixel[c] = static_cast<std::uint16_t>(value * step);
  }
  pixel[3] = 65535;
  return pixel;
}

// The fields that say how to read the pixels; empty when they are not a
// kind this check reads (those the writer produces, and a few more).
std::string readLayout(TIFF* tif, TiffLayout& layout) {
  // Width, height and colour model have no defaults and must be present. Bits, samples and planar
  // layout fall back to libtiff's defaults.
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    return "the TIFF lacks its size or colour model";
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
  // Rows are read with TIFFReadScanline, which needs strips with interleaved samples.
  if (TIFFIsTiled(tif) || layout.planar != PLANARCONFIG_CONTIG) {
    return "the TIFF is tiled or stores its channels apart";
  }
  switch (layout.photometric) {
    case PHOTOMETRIC_RGB:
      if ((layout.bits == 8 || layout.bits == 16) && (layout.samples == 3 || layout.samples == 4)) return {};
      break;
    case PHOTOMETRIC_PALETTE:
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &layout.red, &layout.green, &layout.blue))
        return "the palette TIFF has no colour map";
      // Once its map is found, a palette TIFF goes through the same sample checks as grey, except
      // that 16-bit palettes are refused.
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (layout.samples == 1 && (layout.bits == 1 || layout.bits == 4 || layout.bits == 8 ||
                                  (layout.bits == 16 && layout.photometric != PHOTOMETRIC_PALETTE)))
        return {};
      break;
    default:
      break;
  }
  return "the TIFF's pixel format (" + std::to_string(layout.samples) + " × " + std::to_string(layout.bits) +
         " bits, colour model " + std::to_string(layout.photometric) + ") is not one this check reads";
}

}  // namespace

int keepFirstLibtiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* message = static_cast<std::string*>(user);
  // Only the first message is kept, and later ones are dropped. vsnprintf cuts the message to 511
  // characters, and a null module is named libtiff.
  if (message->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *message = std::string(module ? module : "libtiff") + ": " + text;
  }
  return 1;
}

Rgba16 sourcePixel(const PictureInfo& info, const std::uint8_t* row, std::uint32_t x) {
  auto fromIndex = [&](unsigned index) -> Rgba16 {
    if (index >= info.palette.size()) return {0, 0, 0, 65535};
    const PaletteEntry& e = info.palette[index];
    return {static_cast<std::uint16_t>(e.red * 257), static_cast<std::uint16_t>(e.green * 257),
            static_cast<std::uint16_t>(e.blue * 257), 65535};
  };
  auto wide8 = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); };
  switch (info.layout) {
    case PixelLayout::Index1:
      return fromIndex(packedValue(row, x, 1));
    case PixelLayout::Index4:
      return fromIndex(packedValue(row, x, 4));
    case PixelLayout::Index8:
      return fromIndex(row[x]);
    case PixelLayout::Grey8:
      return {wide8(row[x]), wide8(row[x]), wide8(row[x]), 65535};
    case PixelLayout::Rgb8:
      return {wide8(row[3 * x]), wide8(row[3 * x + 1]), wide8(row[3 * x + 2]), 65535};
    case PixelLayout::Rgba8:
      return {wide8(row[4 * x]), wide8(row[4 * x + 1]), wide8(row[4 * x + 2]), wide8(row[4 * x + 3])};
    case PixelLayout::Rgb16:
      return {sample16(row, 3 * std::size_t{x}), sample16(row, 3 * std::size_t{x} + 1),
              sample16(row, 3 * std::size_t{x} + 2), 65535};
    case PixelLayout::Rgba16:
      return {sample16(row, 4 * std::size_t{x}), sample16(row, 4 * std::size_t{x} + 1),
              sample16(row, 4 * std::size_t{x} + 2), sample16(row, 4 * std::size_t{x} + 3)};
  }
  // A layout not handled above yields all zeros, which is a transparent black.
  return {};
}

ReadbackResult unreadableResult(std::string message) {
  ReadbackResult result;
  result.message = std::move(message);
  return result;
}

std::string describeColour(const Rgba16& c) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // a literal put in front of a temporary string.
  std::string text = "(";
  for (std::size_t i = 0; i < c.size(); ++i) text.append(i == 0 ? "" : ", ").append(std::to_string(c[i]));
  return text.append(")");
}

ReadbackResult compareTiffWithPicture(const std::string& tiffPath, Picture& source, std::uint16_t page,
                                      const std::optional<Rgb8>& background) {
  // Declared before the options and the TIFF so that it outlives both, since the error handler
  // writes into it until TIFFClose has run.
  std::string libtiffError;
  std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return unreadableResult("not enough memory to start libtiff");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepFirstLibtiffError, &libtiffError);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(tiffPath.c_str(), "r", options.get()));
  if (!tif) return unreadableResult("the TIFF cannot be opened: " + libtiffError);
  // Opening leaves the first directory current, so only a later page needs to be looked for; the
  // message counts pages from 1.
  if (page > 0 && !TIFFSetDirectory(tif.get(), page))
    return unreadableResult("the TIFF has no page " + std::to_string(page + 1) + ": " + libtiffError);

  TiffLayout layout;
  if (std::string problem = readLayout(tif.get(), layout); !problem.empty()) {
    return unreadableResult(problem);
  }
  const PictureInfo& info = source.info();
  if (layout.width != info.width || layout.height != info.height) {
    return unreadableResult("the TIFF is " + std::to_string(layout.width) + " × " + std::to_string(layout.height) +
                            " pixels, the source " + std::to_string(info.width) + " × " + std::to_string(info.height));
  }
  // libtiff's scanline size must hold width × bits × samples rounded up to whole bytes, or pixel()
  // would read past the row: 10 pixels of 4-bit grey need (40 + 7) / 8 = 5 bytes.
  std::vector<std::uint8_t> tiffRow(static_cast<std::size_t>(TIFFScanlineSize64(tif.get())));
  std::vector<std::uint8_t> sourceRow(source.rowBytes());
  const std::uint64_t neededTiffRow = (std::uint64_t{layout.width} * layout.bits * layout.samples + 7) / 8;
  if (tiffRow.size() < neededTiffRow) return unreadableResult("the TIFF's rows are shorter than its width");
  // Direct-colour rows stored sample for sample as the source holds them
  // are compared as bytes; colours are looked at only where they differ.
  const bool sameSamples = !background && layout.photometric == PHOTOMETRIC_RGB &&
                           layout.bits * layout.samples == bitsPerPixel(info.layout) &&
                           (info.layout == PixelLayout::Rgb8 || info.layout == PixelLayout::Rgba8 ||
                            info.layout == PixelLayout::Rgb16 || info.layout == PixelLayout::Rgba16);
  for (std::uint32_t y = 0; y < info.height; ++y) {
    std::string error;
    // Both sides are read one row at a time from row 0 down. A source row that fails to read ends
    // the check as Unreadable with the source's own error.
    if (!source.readRows(y, 1, sourceRow, error)) return unreadableResult("the source: " + error);
    if (TIFFReadScanline(tif.get(), tiffRow.data(), y, 0) < 0) {
      return unreadableResult("row " + std::to_string(y) + " of the TIFF cannot be read: " + libtiffError);
    }
    // The byte comparison is used only without a background, which changes the source's values,
    // and only when the TIFF's pixel width matches a direct-colour source layout. Any other row
    // goes through the colour loop.
    if (sameSamples && std::memcmp(tiffRow.data(), sourceRow.data(), sourceRow.size()) == 0) continue;
    for (std::uint32_t x = 0; x < info.width; ++x) {
      // Flattening comes after widening, so flattened narrows the value back first.
      Rgba16 expected = sourcePixel(info, sourceRow.data(), x);
      if (background) expected = flattened(info, expected, *background);
      const Rgba16 found = layout.pixel(tiffRow.data(), x);
      // Returns at the first differing pixel, scanning each row left to right from the top.
      if (expected != found) {
        ReadbackResult result;
        result.outcome = ReadbackResult::Outcome::Differs;
        result.row = y;
        result.column = x;
        result.message = "the pixel at row " + std::to_string(y) + ", column " + std::to_string(x) +
                         " (from the top left, counting from 0) is " + describeColour(found) + " in the TIFF but " +
                         describeColour(expected) + " in the source";
        return result;
      }
    }
  }
  // Reached only when every row matched, either as bytes or colour by colour.
  ReadbackResult same;
  same.outcome = ReadbackResult::Outcome::Same;
  return same;
}

}  // namespace imaging

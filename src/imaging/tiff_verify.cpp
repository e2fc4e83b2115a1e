/*
 * Opens a written TIFF with libtiff, moves to the asked directory and accepts only a few layouts,
 * all with contiguous samples: 1- or 8-bit grey, 4- or 8-bit palette, and 8- or 16-bit RGB with 3
 * or 4 samples. It reads the source picture in blocks of rows and the file one scanline at a time.
 * It turns each pixel on both sides into a 16-bit RGBA Colour and stops at the first pixel that
 * differs. Both sides widen 8-bit values the same way, so equal stored bytes always compare equal.
 */
#include "tiff_verify.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace imaging {
namespace {

// One pixel as red, green, blue and alpha, 16 bits each.
using Colour = std::array<std::uint16_t, 4>;
// The alpha given to every pixel that has no alpha sample, so an RGB pixel equals an RGBA one with
// full alpha.
constexpr std::uint16_t kOpaque = 0xFFFF;
// Rows of the source read at once: enough to keep readRows calls few.
constexpr std::uint32_t kRowsPerRead = 64;

// Keeps only the first libtiff error, cut to 511 characters, in the string passed as user data.
// Returning 1 marks it handled.
int collectError(TIFF*, void* userData, const char*, const char* fmt, va_list ap) {
  auto* message = static_cast<std::string*>(userData);
  if (message->empty()) {
    std::array<char, 512> text{};
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    *message = text.data();
  }
  return 1;
}

// Warnings while reading back are dropped; only errors can fail the check.
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Scales 8 bits to 16 so that 0 stays 0 and 255 becomes 65535; for example, 128 becomes 32896.
std::uint16_t widen(std::uint8_t value) { return static_cast<std::uint16_t>(value * 257); }

Colour fromPalette(const std::vector<PaletteEntry>& palette, unsigned index) {
  // An index past the palette's end reads as opaque black.
  if (index >= palette.size()) return {0, 0, 0, kOpaque};
  const PaletteEntry& e = palette[index];
  return {widen(e.red), widen(e.green), widen(e.blue), kOpaque};
}

// Samples are packed most significant bit first. For example, with bits 4 and x 3, the bit offset
// is 12, so the code reads byte 1 with shift 8-4-4=0, which gives its low nibble. This holds only
// for widths that divide 8.
unsigned packedSample(const std::uint8_t* row, std::uint32_t x, unsigned bits) {
  const std::uint64_t bit = std::uint64_t{x} * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Reads in host byte order through memcpy, so an unaligned address is fine.
std::uint16_t sample16(const std::uint8_t* at) {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The colour of pixel `x` of a source row laid out as `info` says.
Colour sourceColour(const PictureInfo& info, const std::uint8_t* row, std::uint32_t x) {
  switch (info.layout) {
    case PixelLayout::Index1:
      return fromPalette(info.palette, packedSample(row, x, 1));
    case PixelLayout::Index4:
      return fromPalette(info.palette, packedSample(row, x, 4));
    case PixelLayout::Index8:
      return fromPalette(info.palette, row[x]);
    case PixelLayout::Grey8:
      return {widen(row[x]), widen(row[x]), widen(row[x]), kOpaque};
    case PixelLayout::Rgb8:
      return {widen(row[3 * x]), widen(row[3 * x + 1]), widen(row[3 * x + 2]), kOpaque};
    case PixelLayout::Rgba8: {
      const std::uint8_t* p = row + 4 * std::size_t{x};
      return {widen(p[0]), widen(p[1]), widen(p[2]), widen(p[3])};
    }
    case PixelLayout::Rgb16: {
      const std::uint8_t* p = row + 6 * std::size_t{x};
      return {sample16(p), sample16(p + 2), sample16(p + 4), kOpaque};
    }
    case PixelLayout::Rgba16: {
      const std::uint8_t* p = row + 8 * std::size_t{x};
      return {sample16(p), sample16(p + 2), sample16(p + 4), sample16(p + 6)};
    }
  }
  // Only a layout outside the cases above gets here, and it yields all zeros.
  return {};
}

// What a directory says about its pixels, as far as the comparison needs.
struct FileLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, photometric = 0;
  std::vector<Colour> palette;
};

// Empty when the layout is one this check reads, otherwise why not.
std::string readLayout(TIFF* tif, FileLayout& out) {
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  // Width, height and colour model must be present. Bits, samples and planar configuration fall
  // back to libtiff's defaults.
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out.photometric))
    return "the file lacks its size or colour model";
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool grey = out.photometric == PHOTOMETRIC_MINISBLACK || out.photometric == PHOTOMETRIC_MINISWHITE;
  // This set also bounds what fileColour relies on: packedSample's widths and a palette of exactly
  // 2^bits entries.
  const bool known =
      planar == PLANARCONFIG_CONTIG &&
      ((grey && out.samples == 1 && (out.bits == 1 || out.bits == 8)) ||
       (out.photometric == PHOTOMETRIC_PALETTE && out.samples == 1 && (out.bits == 4 || out.bits == 8)) ||
       (out.photometric == PHOTOMETRIC_RGB && (out.samples == 3 || out.samples == 4) &&
        (out.bits == 8 || out.bits == 16)));
  if (!known) return "the file stores its pixels in a way this check does not read";
  if (out.photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return "the file lacks its palette";
    // libtiff's colour map holds 2^bits entries of 16 bits each, so 16 or 256 entries here,
    // already comparable without widening.
    for (unsigned i = 0; i < (1u << out.bits); ++i) out.palette.push_back({red[i], green[i], blue[i], kOpaque});
  }
  return {};
}

Colour fileColour(const FileLayout& layout, const std::uint8_t* row, std::uint32_t x) {
  if (layout.photometric == PHOTOMETRIC_PALETTE) return layout.palette[packedSample(row, x, layout.bits)];
  if (layout.photometric != PHOTOMETRIC_RGB) {
    // Grey is inverted first for min-is-white, then scaled by 65535/max. For 8 bits the factor is
    // 257; for 1 bit it is 65535, so 1 becomes 65535.
    const unsigned max = (1u << layout.bits) - 1;
    unsigned value = packedSample(row, x, layout.bits);
    if (layout.photometric == PHOTOMETRIC_MINISWHITE) value = max - value;
    const auto grey = static_cast<std::uint16_t>(value * (0xFFFFu / max));
    return {grey, grey, grey, kOpaque};
  }
  // With 3 samples the alpha slot keeps kOpaque; 16-bit samples sit at twice the sample offset.
  Colour colour{0, 0, 0, kOpaque};
  for (unsigned s = 0; s < layout.samples; ++s) {
    const std::size_t at = std::size_t{x} * layout.samples + s;
    colour[s] = layout.bits == 16 ? sample16(row + 2 * at) : widen(row[at]);
  }
  return colour;
}

std::string where(std::uint32_t row, std::uint32_t column) {
  return "the first differing pixel is at row " + std::to_string(row) + ", column " +
         std::to_string(column);
}

std::string compareRows(TIFF* tif, const FileLayout& layout, Picture& source, std::string& libtiffError) {
  const PictureInfo& info = source.info();
  std::vector<std::uint8_t> fileRow(static_cast<std::size_t>(TIFFScanlineSize64(tif)));
  const std::uint64_t sourceRowBytes = source.rowBytes();
  // Holds up to 64 source rows; for example, a height of 100 is read as 64 rows, then 36.
  std::vector<std::uint8_t> sourceRows(sourceRowBytes * std::min(kRowsPerRead, info.height));
  for (std::uint32_t first = 0; first < info.height; first += kRowsPerRead) {
    const std::uint32_t count = std::min(kRowsPerRead, info.height - first);
    std::string error;
    if (!source.readRows(first, count, std::span(sourceRows.data(), sourceRowBytes * count), error))
      return "cannot read the picture again: " + error;
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint32_t y = first + r;
      // The handler fills libtiffError, so a failed read names libtiff's reason.
      if (TIFFReadScanline(tif, fileRow.data(), y, 0) < 0)
        return "cannot read row " + std::to_string(y) + " back: " + libtiffError;
      const std::uint8_t* sourceRow = sourceRows.data() + r * sourceRowBytes;
      // Rows and columns are scanned in order, so the first mismatch is the first differing pixel
      // in reading order.
      for (std::uint32_t x = 0; x < info.width; ++x)
        if (fileColour(layout, fileRow.data(), x) != sourceColour(info, sourceRow, x)) return where(y, x);
    }
  }
  return {};
}

}  // namespace

std::string verifyTiffPage(const std::string& path, std::uint16_t page, Picture& source) {
  std::string libtiffError;
  std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return "not enough memory to start libtiff";
  // The handlers are set before the open so that open errors are captured too.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectError, &libtiffError);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path.c_str(), "r", options.get()));
  if (!tif) return "libtiff cannot open the file: " + libtiffError;
  // Directories count from 0; the message counts pages from 1.
  if (!TIFFSetDirectory(tif.get(), page)) return "the file has no page " + std::to_string(page + 1);
  FileLayout layout;
  if (auto error = readLayout(tif.get(), layout); !error.empty()) return error;
  const PictureInfo& info = source.info();
  // The sizes must match before the row loop, which walks the picture's width and height over both
  // buffers.
  if (layout.width != info.width || layout.height != info.height) {
    return "the file is " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
           " pixels, the picture " + std::to_string(info.width) + " x " + std::to_string(info.height);
  }
  return compareRows(tif.get(), layout, source, libtiffError);
}

}  // namespace imaging

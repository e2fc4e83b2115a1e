// Reads BMP files. Parses untrusted input, in phases: file header → info
// header → validation (64-bit arithmetic, against the file size and the
// Limits) → allocation → pixels. Nothing is allocated from a header field
// before it has been checked against the bytes actually present.

#include "bmp/decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "bmp/header.h"
#include "bmp/huffman.h"
#include "bmp/pixels.h"
#include "bmp/source.h"

namespace imaging {

namespace {

using bmp::ByteSource;
using bmp::ReadStatus;

using bmp::BitmapInfoHeader;
using bmp::HeaderKind;
using namespace bmp;  // the header constants, under the format's own names

constexpr std::uint32_t kFileHeaderSize = 14;
// An OS/2 bitmap array ("BA") starts with a 14-byte header of its own
// (type, size, offset of the next array header, display size) before the
// first picture's file header.
constexpr std::uint32_t kArrayHeaderSize = 14;
// Real arrays hold a handful of sizes of one picture; a longer chain is
// damage, and walking it would cost a read per header.
constexpr std::uint32_t kMaxArrayPictures = 4096;
// The same biCompression field in OS/2 2.x headers gives 3 and 4 other meanings.
constexpr std::uint32_t kOs2Huffman1D = 3;
constexpr std::uint32_t kOs2Rle24 = 4;

// bV5CSType values as big-endian text: a profile ('MBED', 'LINK'), sRGB
// ('sRGB'), the system's default space, which is sRGB ('Win '), and 0 for
// calibrated RGB given by end points and gamma.
constexpr std::uint32_t PROFILE_EMBEDDED = 0x4D424544;
constexpr std::uint32_t LCS_CALIBRATED_RGB = 0;
constexpr std::uint32_t LCS_sRGB = 0x73524742;
constexpr std::uint32_t LCS_WINDOWS_COLOR_SPACE = 0x57696E20;

// Uncompressed rows are read from the file in strips of about this size.
constexpr std::uint64_t kStripBytes = 2u << 20;

enum class Encoding { Uncompressed, Rle8, Rle4, Rle24, Huffman1D, Jpeg, Png };

struct BitmapFileHeader {
  std::uint32_t bfSize = 0;
  std::uint32_t bfOffBits = 0;  // from the start of the file, in arrays too
  // Where the info header starts: after the file header, and in a bitmap
  // array after the array header too.
  std::uint64_t infoOffset = kFileHeaderSize;
  std::uint32_t otherPictures = 0;  // further pictures of a bitmap array
  // A packed DIB has no file header: the pixels follow the palette.
  bool packedDib = false;
  DibOptions dib;
};

// What validation decided about the pixels.
struct DecodePlan {
  Encoding encoding = Encoding::Uncompressed;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool topDown = false;
  std::uint64_t dataOffset = 0;
  std::uint64_t stride = 0;              // stored row, padding included
  std::uint64_t paletteOffset = 0;       // first byte past the headers and masks
  std::array<std::uint32_t, 4> masks{};  // in force for packed pixels
};

struct Problem {
  LoadFailure reason = LoadFailure::None;
  std::string message;
  explicit operator bool() const { return reason != LoadFailure::None; }
};

Problem badHeader(const std::string& what) { return {LoadFailure::BadHeader, "bad BMP header: " + what}; }
Problem unsupported(const std::string& what) { return {LoadFailure::Unsupported, "unsupported BMP variant: " + what}; }
Problem truncated(std::uint64_t missing, const std::string& what) {
  return {LoadFailure::Truncated,
          "the file is truncated: " + std::to_string(missing) + " bytes of " + what + " are missing"};
}

LoadResult failure(const Problem& problem) {
  LoadResult result;
  result.failure = problem.reason;
  result.message = problem.message;
  return result;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Reads [offset, offset + length) of the source; Short becomes Truncated.
Problem readRange(ByteSource& source, std::uint64_t offset, std::size_t length, const char* what,
                  std::vector<std::uint8_t>& scratch, std::span<const std::uint8_t>& view) {
  std::uint64_t missing = 0;
  std::string error;
  switch (source.read(offset, length, scratch, view, missing, error)) {
    case ReadStatus::Ok:
      return {};
    case ReadStatus::Short:
      return truncated(missing, what);
    case ReadStatus::Failed:
      return {LoadFailure::Io, error};
  }
  return {LoadFailure::Io, "the file could not be read"};
}

// ---- Phase 1: file header --------------------------------------------------

// The further pictures of a bitmap array: the chain of array headers that
// starts at `first`. Each must lie in the file, after the one before (so
// the chain cannot loop), and be an array header.
Problem countArrayPictures(ByteSource& source, std::uint64_t first, std::uint32_t& others) {
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> bytes;
  std::uint64_t at = first;
  for (;;) {
    if (Problem p = readRange(source, at, kArrayHeaderSize, "the bitmap array", scratch, bytes)) return p;
    const std::uint32_t next = le32(bytes, 6);
    if (next == 0) return {};
    if (next <= at || next > source.size() - std::min<std::uint64_t>(source.size(), kArrayHeaderSize)) {
      return badHeader("the bitmap array's next picture at byte " + std::to_string(next) +
                       " lies outside the file or before the one that names it");
    }
    if (Problem p = readRange(source, next, 2, "the bitmap array", scratch, bytes)) return p;
    if (bytes[0] != 'B' || bytes[1] != 'A') {
      return badHeader("the bitmap array's entry at byte " + std::to_string(next) + " is not an array header");
    }
    if (++others > kMaxArrayPictures) {
      return badHeader("the bitmap array lists more than " + std::to_string(kMaxArrayPictures) + " pictures");
    }
    at = next;
  }
}

Problem readFileHeader(ByteSource& source, BitmapFileHeader& header) {
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> bytes;
  if (source.size() < 2 || readRange(source, 0, 2, "", scratch, bytes)) {
    return {LoadFailure::NotBmp, "not a BMP picture"};
  }
  std::uint64_t at = 0;
  if (bytes[0] == 'B' && bytes[1] == 'A') {
    // A viewer shows the first picture of an array; so do we.
    if (Problem p = countArrayPictures(source, 0, header.otherPictures)) return p;
    at = kArrayHeaderSize;
    if (Problem p = readRange(source, at, 2, "the BMP headers", scratch, bytes)) return p;
    if (bytes[0] != 'B' || bytes[1] != 'M') {
      return unsupported("a bitmap array of icons or pointers");
    }
  } else if (bytes[0] != 'B' || bytes[1] != 'M') {
    return {LoadFailure::NotBmp, "not a BMP picture"};
  }
  if (Problem p = readRange(source, at, kFileHeaderSize + 4, "the BMP headers", scratch, bytes)) return p;
  header.bfSize = le32(bytes, 2);
  header.bfOffBits = le32(bytes, 10);
  header.infoOffset = at + kFileHeaderSize;
  return {};
}

// ---- Phase 2: info header --------------------------------------------------

Problem readInfoHeader(ByteSource& source, std::uint64_t at, BitmapInfoHeader& info) {
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> bytes;
  if (Problem p = readRange(source, at, 4, "the BMP headers", scratch, bytes)) return p;
  const std::uint32_t size = le32(bytes, 0);
  HeaderKind kind = HeaderKind::Windows;
  if (!bmp::headerKind(size, kind)) {
    if (size < kCoreHeader) return badHeader("an info header of " + std::to_string(size) + " bytes");
    return unsupported("an info header of " + std::to_string(size) + " bytes");
  }
  if (Problem p = readRange(source, at, size, "the BMP headers", scratch, bytes)) return p;
  info = bmp::parseInfoHeader(bytes, kind);
  return {};
}

// Reads the masks that follow a 40-byte header (12 bytes, 16 with alpha).
Problem readTrailingMasks(ByteSource& source, std::uint64_t infoOffset, BitmapInfoHeader& info) {
  const bool alpha = info.biCompression == BI_ALPHABITFIELDS;
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> bytes;
  if (Problem p = readRange(source, infoOffset + info.biSize, alpha ? 16 : 12, "the BMP headers", scratch, bytes)) {
    return p;
  }
  for (std::size_t i = 0; i < (alpha ? 4u : 3u); ++i) info.masks[i] = le32(bytes, 4 * i);
  return {};
}

// ---- Phase 3: validation ---------------------------------------------------

Problem chooseEncoding(const BitmapInfoHeader& info, Encoding& encoding) {
  const std::uint32_t c = info.biCompression;
  const unsigned bits = info.biBitCount;
  if (info.kind == HeaderKind::Os2 && c >= kOs2Huffman1D) {
    if (c == kOs2Huffman1D) {
      encoding = Encoding::Huffman1D;
      if (bits == 1) return {};
      return badHeader(std::to_string(bits) + " bits per pixel cannot be Huffman-compressed");
    }
    if (c == kOs2Rle24) {
      encoding = Encoding::Rle24;
      if (bits == 24) return {};
      return badHeader(std::to_string(bits) + " bits per pixel cannot be RLE24-compressed");
    }
    return unsupported("OS/2 compression type " + std::to_string(c));
  }
  if (c >= BI_CMYK && c <= BI_CMYKRLE4) return unsupported("CMYK pixels");
  const bool packed = bits == 16 || bits == 24 || bits == 32;
  switch (c) {
    case BI_RGB:
      encoding = Encoding::Uncompressed;
      if (bits == 1 || bits == 2 || bits == 4 || bits == 8 || packed || bits == 64) return {};
      return badHeader(std::to_string(bits) + " bits per pixel is not a BMP depth");
    case BI_RLE8:
    case BI_RLE4: {
      const unsigned needed = c == BI_RLE8 ? 8 : 4;
      encoding = c == BI_RLE8 ? Encoding::Rle8 : Encoding::Rle4;
      if (bits == needed) return {};
      return badHeader(std::to_string(bits) + " bits per pixel cannot be RLE" + std::to_string(needed) + "-compressed");
    }
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      encoding = Encoding::Uncompressed;
      if (packed) return {};
      return badHeader(std::to_string(bits) + " bits per pixel cannot be split by bit masks");
    case BI_JPEG:
      encoding = Encoding::Jpeg;
      return {};
    case BI_PNG:
      encoding = Encoding::Png;
      return {};
    default:
      return unsupported("compression type " + std::to_string(c));
  }
}

Problem checkDimensions(const BitmapInfoHeader& info, const DibOptions& dib, const Limits& limits, DecodePlan& plan) {
  if (info.biPlanes != 1) {
    return badHeader(std::to_string(info.biPlanes) + " colour planes (a BMP picture has 1)");
  }
  if (info.biWidth <= 0) return badHeader("a width of " + std::to_string(info.biWidth) + " pixels");
  // -INT32_MIN does not fit in 32 bits; no real picture is that tall anyway.
  if (info.biHeight == std::numeric_limits<std::int32_t>::min() || info.biHeight == 0) {
    return badHeader("a height of " + std::to_string(info.biHeight) + " pixels");
  }
  if (dib.doubledHeight && (info.biHeight < 0 || info.biHeight % 2 != 0)) {
    return badHeader("a height of " + std::to_string(info.biHeight) +
                     " rows cannot hold as many colour rows as mask rows");
  }
  plan.topDown = info.biHeight < 0;
  plan.width = static_cast<std::uint32_t>(info.biWidth);
  plan.height = static_cast<std::uint32_t>(plan.topDown ? -info.biHeight : info.biHeight);
  if (dib.doubledHeight) plan.height /= 2;
  const std::uint64_t pixels = std::uint64_t{plan.width} * plan.height;
  if (pixels > limits.maxPixels) {
    return {LoadFailure::TooLarge, "too large: " + std::to_string(plan.width) + " × " + std::to_string(plan.height) +
                                       " pixels exceeds the limit of " + std::to_string(limits.maxPixels) + " pixels"};
  }
  return {};
}

// Masks must each be one run of bits inside the pixel, and must not overlap.
Problem checkMasks(const std::array<std::uint32_t, 4>& masks, unsigned bits) {
  static constexpr const char* kNames[] = {"red", "green", "blue", "alpha"};
  const std::uint64_t inside = (std::uint64_t{1} << bits) - 1;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!bmp::isContiguous(masks[i])) {
      return badHeader(std::string("the ") + kNames[i] + " mask " + hex(masks[i]) + " is not one run of bits");
    }
    if (masks[i] & ~inside) {
      return badHeader(std::string("the ") + kNames[i] + " mask " + hex(masks[i]) + " does not fit in " +
                       std::to_string(bits) + "-bit pixels");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (masks[i] & masks[j]) {
        return badHeader(std::string("the ") + kNames[j] + " and " + kNames[i] + " masks overlap");
      }
    }
  }
  if ((masks[0] | masks[1] | masks[2]) == 0) return badHeader("the colour masks are all zero");
  return {};
}

// The masks in force for packed pixels. Uncompressed 16- and 32-bit pixels
// have fixed colour masks; a V3 or later header may still declare alpha in
// the otherwise unused bits, which is honoured when it fits.
Problem chooseMasks(const BitmapInfoHeader& info, const DibOptions& dib, DecodePlan& plan) {
  const unsigned bits = info.biBitCount;
  if (info.biCompression == BI_BITFIELDS || info.biCompression == BI_ALPHABITFIELDS) {
    plan.masks = info.masks;
    const bool alphaDeclared =
        info.biCompression == BI_ALPHABITFIELDS || (info.kind == HeaderKind::Windows && info.biSize >= kInfoHeaderV3);
    if (!alphaDeclared) plan.masks[3] = 0;
    return checkMasks(plan.masks, bits);
  }
  if (bits == 16) plan.masks = {0x7C00, 0x03E0, 0x001F, 0};
  if (bits == 32) plan.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (bits == 32 && dib.alphaInFourthByte) {
    plan.masks[3] = 0xFF000000;
    return {};
  }
  if ((bits == 16 || bits == 32) && info.kind == HeaderKind::Windows && info.biSize >= kInfoHeaderV3) {
    std::array<std::uint32_t, 4> withAlpha = plan.masks;
    withAlpha[3] = info.masks[3];
    if (!checkMasks(withAlpha, bits)) plan.masks = withAlpha;
  }
  return {};
}

// Where a packed DIB's pixels start: after the palette the header declares.
// Direct-colour pictures may carry one too (a display hint), skipped here.
std::uint64_t packedDataOffset(const BitmapInfoHeader& info, std::uint64_t paletteOffset) {
  const std::uint64_t entryBytes = info.kind == HeaderKind::Core ? 3 : 4;
  const std::uint64_t entries =
      info.biClrUsed != 0 ? info.biClrUsed
                          : (info.biBitCount >= 1 && info.biBitCount <= 8 ? std::uint64_t{1} << info.biBitCount : 0);
  return paletteOffset + entries * entryBytes;
}

Problem planDecoding(const BitmapFileHeader& file, BitmapInfoHeader& info, ByteSource& source, const Limits& limits,
                     DecodePlan& plan) {
  if (Problem p = chooseEncoding(info, plan.encoding)) return p;
  if (Problem p = checkDimensions(info, file.dib, limits, plan)) return p;
  plan.paletteOffset = file.infoOffset + std::uint64_t{info.biSize};
  const bool bitfields = info.biCompression == BI_BITFIELDS || info.biCompression == BI_ALPHABITFIELDS;
  if (bitfields && info.kind == HeaderKind::Windows && info.biSize == kInfoHeader) {
    if (Problem p = readTrailingMasks(source, file.infoOffset, info)) return p;
    plan.paletteOffset += info.biCompression == BI_ALPHABITFIELDS ? 16 : 12;
  }
  if (plan.encoding == Encoding::Uncompressed) {
    if (Problem p = chooseMasks(info, file.dib, plan)) return p;
  }
  plan.dataOffset = file.packedDib ? packedDataOffset(info, plan.paletteOffset) : file.bfOffBits;
  if (plan.dataOffset < plan.paletteOffset) {
    return badHeader("the pixel data offset " + std::to_string(plan.dataOffset) + " lies inside the headers");
  }
  plan.stride = (std::uint64_t{plan.width} * info.biBitCount + 31) / 32 * 4;
  return {};
}

// ---- Phase 4: palette, resolution, profile ----------------------------------

Problem readPalette(ByteSource& source, const BitmapInfoHeader& info, const DecodePlan& plan,
                    std::vector<PaletteEntry>& palette) {
  if (info.biBitCount > 8 || plan.encoding == Encoding::Jpeg || plan.encoding == Encoding::Png) {
    return {};
  }
  const std::uint64_t entryBytes = info.kind == HeaderKind::Core ? 3 : 4;
  const std::uint64_t depthEntries = std::uint64_t{1} << info.biBitCount;
  if (info.biClrUsed != 0 &&
      info.biClrUsed * entryBytes > source.size() - std::min(source.size(), plan.paletteOffset)) {
    return badHeader("a palette of " + std::to_string(info.biClrUsed) + " colours is larger than the file");
  }
  // Entries past what the depth can index are never used; entries the data
  // offset leaves no room for are missing, and indices to them mean black.
  const std::uint64_t declared = info.biClrUsed != 0 ? info.biClrUsed : depthEntries;
  // A palette whose size the header states, cut into by the data offset,
  // has no one meaning: decoders in wide use disagree (one reads the whole
  // palette and the pixels from its end, ignoring an offset that points
  // backwards; another shortens the palette and reads the pixels at the
  // offset), so the same file shows two different pictures. Either the
  // count or the offset is wrong, and a converted file is kept, so it is
  // refused rather than guessed. Without a count (0, or an OS/2 1.x header)
  // the depth only gives the most entries there can be; writers often store
  // fewer and put the pixels right after them, which is read as written.
  const std::uint64_t stated = std::min(declared, depthEntries);
  if (info.biClrUsed != 0 && plan.dataOffset < plan.paletteOffset + stated * entryBytes) {
    return badHeader("the pixel data offset " + std::to_string(plan.dataOffset) + " lies inside the palette of " +
                     std::to_string(stated) + " colours, which ends at byte " +
                     std::to_string(plan.paletteOffset + stated * entryBytes));
  }
  const std::uint64_t room = (plan.dataOffset - plan.paletteOffset) / entryBytes;
  const std::uint64_t present =
      std::min(room, (source.size() - std::min(source.size(), plan.paletteOffset)) / entryBytes);
  const std::uint64_t count = std::min({declared, depthEntries, present});
  if (count == 0) return {};
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> bytes;
  if (Problem p = readRange(source, plan.paletteOffset, count * entryBytes, "the palette", scratch, bytes)) {
    return p;
  }
  palette.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes.data() + i * entryBytes;
    palette[i] = PaletteEntry{entry[2], entry[1], entry[0]};
  }
  return {};
}

// Only an embedded profile is read. A linked profile names a file by a path
// that the picture chose; following it would let a picture read our disk.
Problem readProfile(ByteSource& source, const BitmapInfoHeader& info, std::uint64_t infoOffset, const Limits& limits,
                    std::vector<std::uint8_t>& profile) {
  if (info.kind != HeaderKind::Windows || info.biSize < kInfoHeaderV5 || info.bV5CSType != PROFILE_EMBEDDED ||
      info.bV5ProfileSize == 0) {
    return {};
  }
  // bV5ProfileData counts from the start of the info header.
  const std::uint64_t offset = infoOffset + std::uint64_t{info.bV5ProfileData};
  const std::uint64_t size = info.bV5ProfileSize;
  if (info.bV5ProfileData < info.biSize || offset > source.size() || size > source.size() - offset) {
    return badHeader("the embedded colour profile lies outside the file");
  }
  if (size > limits.maxDecodedBytes) {
    return {LoadFailure::TooLarge,
            "too large: the embedded colour profile of " + std::to_string(size) + " bytes exceeds the limit"};
  }
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> bytes;
  if (Problem p = readRange(source, offset, size, "the colour profile", scratch, bytes)) return p;
  profile.assign(bytes.begin(), bytes.end());
  return {};
}

// What a V4 or V5 header says of the colours besides a profile. End points
// that are all zero (writers that fill no more than the masks) say nothing.
void readDeclaredColours(const BitmapInfoHeader& info, PictureInfo& picture) {
  if (info.kind != HeaderKind::Windows || info.biSize < kInfoHeaderV4) return;
  if (info.bV5CSType == LCS_sRGB || info.bV5CSType == LCS_WINDOWS_COLOR_SPACE) {
    picture.declared = DeclaredColours::Srgb;
    return;
  }
  if (info.bV5CSType != LCS_CALIBRATED_RGB) return;
  bool any = false;
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k < 3; ++k) {
      // FXPT2DOT30: two integer bits, thirty fraction bits, unsigned.
      picture.calibration.endpoints[c][k] = info.bV4Endpoints[c][k] / 1073741824.0;
      any = any || info.bV4Endpoints[c][k] != 0;
    }
    picture.calibration.gamma[c] = info.bV4Gamma[c] / 65536.0;
  }
  if (any) picture.declared = DeclaredColours::Calibrated;
}

// ---- Phase 5: pixels -------------------------------------------------------

// Rows read from the source on demand, a strip at a time.
class StreamedPicture final : public Picture {
 public:
  StreamedPicture(PictureInfo info, std::unique_ptr<ByteSource> source, bmp::RowConverter converter,
                  const DecodePlan& plan)
      : info_(std::move(info)),
        source_(std::move(source)),
        converter_(std::move(converter)),
        dataOffset_(plan.dataOffset),
        stride_(plan.stride),
        topDown_(plan.topDown) {}

  const PictureInfo& info() const override { return info_; }
  bool prefersBottomUp() const override { return !topDown_; }

  bool readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out, std::string& error) override {
    if (!rowRequestFits(firstRow, count, out, error)) return false;
    const std::uint64_t outStride = rowBytes();
    const std::uint64_t rowsPerStrip = std::max<std::uint64_t>(1, kStripBytes / stride_);
    std::uint32_t done = 0;
    while (done < count) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, rowsPerStrip));
      const std::uint32_t top = firstRow + done;
      // Stored row numbers of picture rows [top, top + n): one contiguous run.
      const std::uint64_t storedFirst = topDown_ ? top : info_.height - (std::uint64_t{top} + n);
      std::span<const std::uint8_t> view;
      if (fetch(storedFirst, n, view, error) != ReadStatus::Ok) return false;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t stored = topDown_ ? std::uint64_t{top} + i : info_.height - 1 - (std::uint64_t{top} + i);
        converter_.convert(view.data() + (stored - storedFirst) * stride_,
                           out.data() + (std::uint64_t{done} + i) * outStride);
      }
      done += n;
    }
    return true;
  }

  enum class AlphaScan { Used, AllZero, Truncated, Failed };

  // Whether some stored pixel has a non-zero alpha value. Stops at the first
  // one, so only pictures whose alpha is all zero are read through.
  AlphaScan scanAlpha(std::string& error) {
    const std::uint64_t rowsPerStrip = std::max<std::uint64_t>(1, kStripBytes / stride_);
    for (std::uint64_t first = 0; first < info_.height; first += rowsPerStrip) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(info_.height - first, rowsPerStrip));
      std::span<const std::uint8_t> view;
      switch (fetch(first, n, view, error)) {
        case ReadStatus::Ok:
          break;
        case ReadStatus::Short:
          return AlphaScan::Truncated;
        case ReadStatus::Failed:
          return AlphaScan::Failed;
      }
      for (std::uint32_t i = 0; i < n; ++i) {
        if (converter_.rowHasAlpha(view.data() + std::uint64_t{i} * stride_)) return AlphaScan::Used;
      }
    }
    return AlphaScan::AllZero;
  }

  void replaceConverter(bmp::RowConverter converter, PixelLayout layout) {
    converter_ = std::move(converter);
    info_.layout = layout;
  }

 private:
  // Stored rows [storedFirst, storedFirst + n); the last row's padding may
  // be missing from the file.
  ReadStatus fetch(std::uint64_t storedFirst, std::uint32_t n, std::span<const std::uint8_t>& view,
                   std::string& error) {
    const std::uint64_t length = (std::uint64_t{n} - 1) * stride_ + converter_.sourceRowBytes();
    std::uint64_t missing = 0;
    const ReadStatus status =
        source_->read(dataOffset_ + storedFirst * stride_, length, scratch_, view, missing, error);
    if (status == ReadStatus::Short) {
      error = "the file is truncated: " + std::to_string(missing) + " bytes of pixel data are missing";
    }
    return status;
  }

  PictureInfo info_;
  std::unique_ptr<ByteSource> source_;
  bmp::RowConverter converter_;
  std::uint64_t dataOffset_;
  std::uint64_t stride_;
  bool topDown_;
  std::vector<std::uint8_t> scratch_;
};

bmp::RowConverter makeConverter(unsigned bits, const DecodePlan& plan, bool keepAlpha) {
  std::array<bmp::Channel, 4> channels{};
  for (std::size_t i = 0; i < 4; ++i) channels[i] = bmp::channelFromMask(plan.masks[i]);
  using Masks = std::array<std::uint32_t, 4>;
  const bool bgrx = plan.masks == Masks{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  const bool bgra = plan.masks == Masks{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  bmp::StoredRow kind = bmp::StoredRow::Masked;
  switch (bits) {
    case 1:
      kind = bmp::StoredRow::Index1;
      break;
    case 2:
      kind = bmp::StoredRow::Index2;
      break;
    case 4:
      kind = bmp::StoredRow::Index4;
      break;
    case 8:
      kind = bmp::StoredRow::Index8;
      break;
    case 24:
      kind = plan.masks[0] == 0 ? bmp::StoredRow::Bgr24 : bmp::StoredRow::Masked;
      break;
    case 32:
      kind = bgrx ? bmp::StoredRow::Bgrx32 : bgra ? bmp::StoredRow::Bgra32 : bmp::StoredRow::Masked;
      break;
    case 64:
      kind = bmp::StoredRow::Bgra64;
      break;
    default:
      break;
  }
  return bmp::RowConverter(kind, plan.width, bits / 8, channels, keepAlpha);
}

LoadResult loadUncompressed(std::unique_ptr<ByteSource> source, const BitmapInfoHeader& info, const DecodePlan& plan,
                            PictureInfo pictureInfo) {
  const unsigned bits = info.biBitCount;
  bmp::RowConverter converter = makeConverter(bits, plan, false);
  // The last row's padding is not required: some writers leave it out.
  const std::uint64_t needed =
      plan.dataOffset + (std::uint64_t{plan.height} - 1) * plan.stride + converter.sourceRowBytes();
  if (needed > source->size()) {
    const Problem p = truncated(needed - source->size(), "pixel data");
    return failure(p);
  }
  const bool mayHaveAlpha = converter.carriesAlpha();
  pictureInfo.layout = converter.layout();
  auto picture = std::make_unique<StreamedPicture>(std::move(pictureInfo), std::move(source), converter, plan);
  // Alpha counts only when some pixel uses it: writers often leave the alpha
  // bits zero, which would otherwise make the picture invisible.
  if (mayHaveAlpha) {
    std::string error;
    switch (picture->scanAlpha(error)) {
      case StreamedPicture::AlphaScan::Used: {
        bmp::RowConverter withAlpha = makeConverter(bits, plan, true);
        const PixelLayout layout = withAlpha.layout();
        picture->replaceConverter(std::move(withAlpha), layout);
        break;
      }
      case StreamedPicture::AlphaScan::AllZero:
        break;
      case StreamedPicture::AlphaScan::Truncated:
        return failure({LoadFailure::Truncated, error});
      case StreamedPicture::AlphaScan::Failed:
        return failure({LoadFailure::Io, error});
    }
  }
  LoadResult result;
  result.picture = std::move(picture);
  return result;
}

PixelLayout compressedLayout(Encoding encoding) {
  switch (encoding) {
    case Encoding::Rle4:
      return PixelLayout::Index4;
    case Encoding::Rle24:
      return PixelLayout::Rgb8;
    case Encoding::Huffman1D:
      return PixelLayout::Index1;
    default:
      return PixelLayout::Index8;
  }
}

// The failure for a stream that ended before its last row.
Problem streamEnded(const BitmapInfoHeader& info, const DecodePlan& plan, const ByteSource& source) {
  const std::uint64_t declaredEnd = plan.dataOffset + std::uint64_t{info.biSizeImage};
  if (info.biSizeImage != 0 && declaredEnd > source.size()) {
    return truncated(declaredEnd - source.size(), "pixel data");
  }
  return {LoadFailure::Truncated, "the file is truncated: the compressed pixel data ends before the last row"};
}

// Compressed pixels are decoded whole into memory, within the limit.
LoadResult loadCompressed(ByteSource& source, const BitmapInfoHeader& info, const DecodePlan& plan,
                          const Limits& limits, PictureInfo pictureInfo) {
  pictureInfo.layout = compressedLayout(plan.encoding);
  const std::uint64_t decodedBytes = rowBytes(pictureInfo.layout, plan.width) * plan.height;
  const std::uint64_t compressedBytes = source.size() - std::min(source.size(), plan.dataOffset);
  const std::uint64_t heldBytes = decodedBytes + compressedBytes;
  if (heldBytes > limits.maxDecodedBytes) {
    return failure({LoadFailure::TooLarge, "too large: decoding " + std::to_string(plan.width) + " × " +
                                               std::to_string(plan.height) + " compressed pixels needs " +
                                               std::to_string(heldBytes) + " bytes, over the limit of " +
                                               std::to_string(limits.maxDecodedBytes) + " bytes"});
  }
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> data;
  if (Problem p = readRange(source, plan.dataOffset, compressedBytes, "pixel data", scratch, data)) {
    return failure(p);
  }
  // Pixels an RLE stream skips with a delta or an early end of line are 0:
  // index 0, or black in RLE24.
  std::vector<std::uint8_t> pixels(decodedBytes, 0);
  if (plan.encoding == Encoding::Huffman1D) {
    const bmp::HuffmanResult end = bmp::decodeHuffman1D(data, plan.width, plan.height, plan.topDown, pixels);
    if (end.end == bmp::HuffmanEnd::Truncated) return failure(streamEnded(info, plan, source));
    if (end.end == bmp::HuffmanEnd::BadCode) {
      return failure({LoadFailure::BadData, "bad BMP data: row " + std::to_string(end.row + 1) +
                                                " of the Huffman-coded pixels holds an invalid "
                                                "code or runs past the row's end"});
    }
  } else {
    const unsigned bits = plan.encoding == Encoding::Rle8 ? 8 : plan.encoding == Encoding::Rle4 ? 4 : 24;
    if (bmp::decodeRle(data, bits, plan.width, plan.height, plan.topDown, pixels) != bmp::RleEnd::Complete) {
      return failure(streamEnded(info, plan, source));
    }
  }
  LoadResult result;
  result.picture = std::make_unique<MemoryPicture>(std::move(pictureInfo), std::move(pixels));
  return result;
}

LoadResult embeddedStream(const ByteSource& source, const BitmapInfoHeader& info, const DecodePlan& plan,
                          PictureInfo pictureInfo) {
  const char* kind = plan.encoding == Encoding::Jpeg ? "JPEG" : "PNG";
  const std::uint64_t available = source.size() - std::min(source.size(), plan.dataOffset);
  const std::uint64_t size = info.biSizeImage != 0 ? info.biSizeImage : available;
  if (size > available) {
    const Problem p = truncated(size - available, std::string("the embedded ") + kind + " stream");
    return failure(p);
  }
  if (size == 0) {
    const Problem p = badHeader(std::string("the embedded ") + kind + " stream is empty");
    return failure(p);
  }
  LoadResult result;
  result.failure = LoadFailure::EmbeddedStream;
  result.message = std::string("the BMP file wraps a ") + kind + " stream";
  result.embeddedOffset = plan.dataOffset;
  result.embeddedSize = size;
  result.embeddedInfo = std::move(pictureInfo);
  return result;
}

LoadResult loadPicture(std::unique_ptr<ByteSource> source, const BitmapFileHeader& file, const Limits& limits) {
  auto failed = [](const Problem& p) { return failure(p); };
  BitmapInfoHeader info;
  if (Problem p = readInfoHeader(*source, file.infoOffset, info)) return failed(p);
  DecodePlan plan;
  if (Problem p = planDecoding(file, info, *source, limits, plan)) return failed(p);

  PictureInfo pictureInfo;
  pictureInfo.width = plan.width;
  pictureInfo.height = plan.height;
  pictureInfo.xPixelsPerMetre = std::max(info.biXPelsPerMeter, 0);
  pictureInfo.yPixelsPerMetre = std::max(info.biYPelsPerMeter, 0);
  readDeclaredColours(info, pictureInfo);
  if (Problem p = readPalette(*source, info, plan, pictureInfo.palette)) return failed(p);
  if (Problem p = readProfile(*source, info, file.infoOffset, limits, pictureInfo.iccProfile)) return failed(p);

  switch (plan.encoding) {
    case Encoding::Jpeg:
    case Encoding::Png:
      return embeddedStream(*source, info, plan, std::move(pictureInfo));
    case Encoding::Rle8:
    case Encoding::Rle4:
    case Encoding::Rle24:
    case Encoding::Huffman1D:
      return loadCompressed(*source, info, plan, limits, std::move(pictureInfo));
    case Encoding::Uncompressed:
      break;
  }
  return loadUncompressed(std::move(source), info, plan, std::move(pictureInfo));
}

}  // namespace

LoadResult loadBmp(std::unique_ptr<bmp::ByteSource> source, const Limits& limits) {
  BitmapFileHeader file;
  if (Problem p = readFileHeader(*source, file)) return failure(p);
  LoadResult result = loadPicture(std::move(source), file, limits);
  result.otherPictures = file.otherPictures;
  return result;
}

bool hasBmpSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 'B' && (bytes[1] == 'M' || bytes[1] == 'A');
}

LoadResult loadBmpFile(base::UniqueFd file, const Limits& limits) {
  std::string error;
  FileIdentity identity;
  std::unique_ptr<ByteSource> source = bmp::fileSource(std::move(file), error, identity);
  if (!source) return failure({LoadFailure::Io, error});
  LoadResult result = loadBmp(std::move(source), limits);
  result.sourceIdentity = identity;
  return result;
}

LoadResult loadDibMemory(std::span<const std::uint8_t> dib, const DibOptions& options, const Limits& limits) {
  BitmapFileHeader file;
  file.infoOffset = 0;
  file.packedDib = true;
  file.dib = options;
  return loadPicture(bmp::memorySource(dib), file, limits);
}

}  // namespace imaging

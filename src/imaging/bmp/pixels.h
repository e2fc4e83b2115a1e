#pragma once
// Pixel paths of the BMP decoder: stored rows converted to a PixelLayout, and
// the RLE4/RLE8 state machine. Parses untrusted input: every read is bounded
// by the spans handed in, and the callers validate sizes before calling.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/picture.h"

namespace imaging::bmp {

// One channel of a packed pixel, described by a contiguous bit mask.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned width = 0;  // 0: the channel is absent and reads as 0
};

// True when `mask` is zero or a single run of one bits.
bool isContiguous(std::uint32_t mask);
Channel channelFromMask(std::uint32_t mask);

enum class StoredRow {
  Index1,  // copied as stored (same bit order as PixelLayout::Index1)
  Index2,  // expanded to one nibble per pixel (PixelLayout::Index4)
  Index4,  // copied as stored
  Index8,  // copied as stored
  Bgr24,   // B, G, R bytes
  Bgrx32,  // B, G, R, unused byte
  Bgra32,  // B, G, R, A bytes
  Masked,  // 16-, 24- or 32-bit little-endian pixels split by bit masks
  Bgra64,  // B, G, R, A as signed 2.13 fixed point, 1.0 = 8192; colour linear light
};

// Order of the channels in RowConverter's channel array.
enum ChannelIndex { kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3 };

// Converts one stored row (without its padding) into one row of the output
// layout. Chosen once per picture; the per-pixel loops have no indirection.
class RowConverter {
 public:
  RowConverter() = default;
  // `channels` only matter for Masked; `bytesPerPixel` is 2, 3 or 4 there.
  // `keepAlpha` adds the alpha channel to the output (Masked, Bgra64).
  RowConverter(StoredRow kind, std::uint32_t width, unsigned bytesPerPixel, const std::array<Channel, 4>& channels,
               bool keepAlpha);

  // The layout that convert() produces.
  PixelLayout layout() const { return layout_; }
  // Bytes of one stored row, padding excluded.
  std::uint64_t sourceRowBytes() const { return sourceRowBytes_; }
  // True when the stored pixels have an alpha channel that could be kept.
  bool carriesAlpha() const;

  // `src` holds sourceRowBytes(), `dst` rowBytes(layout(), width) bytes.
  void convert(const std::uint8_t* src, std::uint8_t* dst) const;
  // True when any pixel of the stored row has a non-zero alpha value.
  bool rowHasAlpha(const std::uint8_t* src) const;

 private:
  // A channel's value scaled to the full 8- or 16-bit range, by rounding.
  struct Scaler {
    Channel channel;
    std::vector<std::uint16_t> table;  // for widths up to 16 bits
    std::uint32_t outMax = 0;
    std::uint32_t operator()(std::uint32_t pixel) const;
  };
  template <bool Wide, unsigned Bytes, bool Alpha>
  void convertMasked(const std::uint8_t* src, std::uint8_t* dst) const;
  template <bool Wide>
  void dispatchMasked(const std::uint8_t* src, std::uint8_t* dst) const;
  void convertBgra64(const std::uint8_t* src, std::uint8_t* dst) const;

  StoredRow kind_ = StoredRow::Index8;
  PixelLayout layout_ = PixelLayout::Index8;
  std::uint32_t width_ = 0;
  unsigned bytesPerPixel_ = 1;
  bool keepAlpha_ = false;
  std::uint64_t sourceRowBytes_ = 0;
  std::array<Scaler, 4> scalers_;
};

// Where an RLE stream left off.
enum class RleEnd {
  Complete,   // end-of-bitmap marker, or every row reached
  Truncated,  // the data ended while rows were still to come
};

// Decodes a BMP RLE8 (bitsPerPixel 8), RLE4 (4) or OS/2 RLE24 (24) stream
// into `pixels`: an Index8, Index4 or Rgb8 image of `height` rows of
// rowBytes each, top row first. RLE24 is RLE8 with 3-byte B, G, R values in
// runs and literals. The caller fills `pixels` beforehand with the value
// that pixels the stream skips (deltas, early end of line) keep.
// Runs and literal groups that reach past the right edge are clipped; a delta
// or end of line that moves below the last row ends the picture.
RleEnd decodeRle(std::span<const std::uint8_t> data, unsigned bitsPerPixel, std::uint32_t width, std::uint32_t height,
                 bool topDown, std::span<std::uint8_t> pixels);

}  // namespace imaging::bmp

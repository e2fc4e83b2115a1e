// Pixel paths of the BMP decoder. Parses untrusted input: see bmp_pixels.h.

#include "bmp/pixels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace imaging::bmp {

namespace {

// The BMP range of a 64-bit pixel channel: signed 2.13 fixed point, where
// 8192 means full intensity. Values outside 0..1 are clamped.
constexpr std::int32_t kFixedOne = 8192;

std::uint32_t loadLittleEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }

template <unsigned Bytes>
std::uint32_t loadPixel(const std::uint8_t* p) {
  if constexpr (Bytes == 2) {
    return loadLittleEndian16(p);
  } else if constexpr (Bytes == 3) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
}

std::int32_t clampedFixed(std::uint32_t stored) {
  return std::clamp<std::int32_t>(static_cast<std::int16_t>(stored), 0, kFixedOne);
}

// Alpha is linear in every format: scaled, not curved.
std::uint16_t fixedToUnit16(std::uint32_t stored) {
  return static_cast<std::uint16_t>((clampedFixed(stored) * 65535 + kFixedOne / 2) / kFixedOne);
}

// 64-bit colour values are linear light; the TIFF gets sRGB-encoded samples
// so that viewers, which assume sRGB, show the colours the file means. The
// clamped input has only 8193 values, so the curve is tabulated once.
std::uint16_t fixedToSrgb16(std::uint32_t stored) {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(kFixedOne + 1);
    for (std::int32_t i = 0; i <= kFixedOne; ++i) {
      const double linear = static_cast<double>(i) / kFixedOne;
      const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
      t[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::lround(std::clamp(encoded, 0.0, 1.0) * 65535.0));
    }
    return t;
  }();
  return table[static_cast<std::size_t>(clampedFixed(stored))];
}

// 16-bit layouts are in host byte order. The caller's buffer carries no
// alignment promise, so samples are stored bytewise.
template <bool Wide>
void store(std::uint8_t*& dst, std::uint32_t value) {
  if constexpr (Wide) {
    const auto sample = static_cast<std::uint16_t>(value);
    std::memcpy(dst, &sample, sizeof sample);
    dst += sizeof sample;
  } else {
    *dst++ = static_cast<std::uint8_t>(value);
  }
}

// The last byte of an index row may hold bits past the right edge; they are
// cleared so that equal pictures give equal rows.
void clearTrailingBits(std::uint8_t* dst, std::uint32_t width, unsigned bitsPerPixel) {
  const std::uint64_t bits = std::uint64_t{width} * bitsPerPixel;
  const unsigned used = bits % 8;
  if (used != 0) dst[bits / 8] &= static_cast<std::uint8_t>(0xFF00u >> used);
}

}  // namespace

bool isContiguous(std::uint32_t mask) {
  if (mask == 0) return true;
  const std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

Channel channelFromMask(std::uint32_t mask) {
  Channel channel;
  channel.mask = mask;
  if (mask != 0) {
    channel.shift = static_cast<unsigned>(std::countr_zero(mask));
    channel.width = static_cast<unsigned>(std::popcount(mask));
  }
  return channel;
}

std::uint32_t RowConverter::Scaler::operator()(std::uint32_t pixel) const {
  const std::uint32_t value = (pixel & channel.mask) >> channel.shift;
  if (!table.empty()) return table[value];
  // Channels wider than 16 bits: value × outMax / max, rounded to nearest.
  const std::uint64_t max = channel.mask >> channel.shift;
  return static_cast<std::uint32_t>((std::uint64_t{value} * outMax + max / 2) / max);
}

RowConverter::RowConverter(StoredRow kind, std::uint32_t width, unsigned bytesPerPixel,
                           const std::array<Channel, 4>& channels, bool keepAlpha)
    : kind_(kind), width_(width), bytesPerPixel_(bytesPerPixel), keepAlpha_(keepAlpha) {
  switch (kind) {
    case StoredRow::Index1:
      layout_ = PixelLayout::Index1;
      sourceRowBytes_ = (std::uint64_t{width} + 7) / 8;
      break;
    case StoredRow::Index2:
      layout_ = PixelLayout::Index4;
      sourceRowBytes_ = (std::uint64_t{width} + 3) / 4;
      break;
    case StoredRow::Index4:
      layout_ = PixelLayout::Index4;
      sourceRowBytes_ = (std::uint64_t{width} + 1) / 2;
      break;
    case StoredRow::Index8:
      layout_ = PixelLayout::Index8;
      sourceRowBytes_ = width;
      break;
    case StoredRow::Bgr24:
      layout_ = PixelLayout::Rgb8;
      sourceRowBytes_ = std::uint64_t{width} * 3;
      break;
    case StoredRow::Bgrx32:
      layout_ = PixelLayout::Rgb8;
      sourceRowBytes_ = std::uint64_t{width} * 4;
      break;
    case StoredRow::Bgra32:
      layout_ = keepAlpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
      sourceRowBytes_ = std::uint64_t{width} * 4;
      break;
    case StoredRow::Bgra64:
      layout_ = keepAlpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16;
      sourceRowBytes_ = std::uint64_t{width} * 8;
      break;
    case StoredRow::Masked: {
      sourceRowBytes_ = std::uint64_t{width} * bytesPerPixel;
      const unsigned used = keepAlpha ? 4 : 3;
      bool wide = false;
      for (unsigned i = 0; i < used; ++i) wide = wide || channels[i].width > 8;
      layout_ = wide ? (keepAlpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                     : (keepAlpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
      for (unsigned i = 0; i < 4; ++i) {
        Scaler& scaler = scalers_[i];
        scaler.channel = channels[i];
        scaler.outMax = wide ? 65535 : 255;
        if (channels[i].width > 16) continue;
        const std::uint32_t max = (std::uint32_t{1} << channels[i].width) - 1;
        scaler.table.resize(std::size_t{max} + 1);
        for (std::uint32_t v = 0; v <= max; ++v) {
          scaler.table[v] =
              max == 0 ? 0 : static_cast<std::uint16_t>((std::uint64_t{v} * scaler.outMax + max / 2) / max);
        }
      }
      break;
    }
  }
}

bool RowConverter::carriesAlpha() const {
  return kind_ == StoredRow::Bgra64 || kind_ == StoredRow::Bgra32 ||
         (kind_ == StoredRow::Masked && scalers_[kAlpha].channel.width > 0);
}

template <bool Wide, unsigned Bytes, bool Alpha>
void RowConverter::convertMasked(const std::uint8_t* src, std::uint8_t* dst) const {
  const Scaler& red = scalers_[kRed];
  const Scaler& green = scalers_[kGreen];
  const Scaler& blue = scalers_[kBlue];
  const Scaler& alpha = scalers_[kAlpha];
  for (std::uint32_t x = 0; x < width_; ++x, src += Bytes) {
    const std::uint32_t pixel = loadPixel<Bytes>(src);
    store<Wide>(dst, red(pixel));
    store<Wide>(dst, green(pixel));
    store<Wide>(dst, blue(pixel));
    if constexpr (Alpha) store<Wide>(dst, alpha(pixel));
  }
}

template <bool Wide>
void RowConverter::dispatchMasked(const std::uint8_t* src, std::uint8_t* dst) const {
  switch (bytesPerPixel_ * 2 + (keepAlpha_ ? 1 : 0)) {
    case 4:
      convertMasked<Wide, 2, false>(src, dst);
      break;
    case 5:
      convertMasked<Wide, 2, true>(src, dst);
      break;
    case 6:
      convertMasked<Wide, 3, false>(src, dst);
      break;
    case 7:
      convertMasked<Wide, 3, true>(src, dst);
      break;
    case 8:
      convertMasked<Wide, 4, false>(src, dst);
      break;
    case 9:
      convertMasked<Wide, 4, true>(src, dst);
      break;
    default:
      break;
  }
}

void RowConverter::convertBgra64(const std::uint8_t* src, std::uint8_t* dst) const {
  for (std::uint32_t x = 0; x < width_; ++x, src += 8) {
    store<true>(dst, fixedToSrgb16(loadLittleEndian16(src + 4)));
    store<true>(dst, fixedToSrgb16(loadLittleEndian16(src + 2)));
    store<true>(dst, fixedToSrgb16(loadLittleEndian16(src)));
    if (keepAlpha_) store<true>(dst, fixedToUnit16(loadLittleEndian16(src + 6)));
  }
}

void RowConverter::convert(const std::uint8_t* src, std::uint8_t* dst) const {
  switch (kind_) {
    case StoredRow::Index1:
      std::memcpy(dst, src, sourceRowBytes_);
      clearTrailingBits(dst, width_, 1);
      break;
    case StoredRow::Index4:
      std::memcpy(dst, src, sourceRowBytes_);
      clearTrailingBits(dst, width_, 4);
      break;
    case StoredRow::Index8:
      std::memcpy(dst, src, sourceRowBytes_);
      break;
    case StoredRow::Index2: {
      // Each output byte holds two 2-bit indices, i.e. one nibble of the source.
      const std::uint64_t outBytes = (std::uint64_t{width_} + 1) / 2;
      for (std::uint64_t i = 0; i < outBytes; ++i) {
        const unsigned pair = (i & 1) ? (src[i / 2] & 0x0Fu) : (src[i / 2] >> 4);
        dst[i] = static_cast<std::uint8_t>((pair >> 2) << 4 | (pair & 3u));
      }
      clearTrailingBits(dst, width_, 4);
      break;
    }
    case StoredRow::Bgr24:
      copySwappingRedBlue(src, 3, dst, width_);
      break;
    case StoredRow::Bgrx32:
      copySwappingRedBlue(src, 4, dst, width_);
      break;
    case StoredRow::Bgra32:
      if (!keepAlpha_) {
        copySwappingRedBlue(src, 4, dst, width_);
        break;
      }
      for (std::uint32_t x = 0; x < width_; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
      }
      break;
    case StoredRow::Masked:
      if (layout_ == PixelLayout::Rgb8 || layout_ == PixelLayout::Rgba8) {
        dispatchMasked<false>(src, dst);
      } else {
        dispatchMasked<true>(src, dst);
      }
      break;
    case StoredRow::Bgra64:
      convertBgra64(src, dst);
      break;
  }
}

bool RowConverter::rowHasAlpha(const std::uint8_t* src) const {
  if (kind_ == StoredRow::Bgra64) {
    for (std::uint32_t x = 0; x < width_; ++x, src += 8) {
      if (static_cast<std::int16_t>(loadLittleEndian16(src + 6)) > 0) return true;
    }
    return false;
  }
  if (kind_ == StoredRow::Bgra32) {
    for (std::uint32_t x = 0; x < width_; ++x) {
      if (src[4 * x + 3] != 0) return true;
    }
    return false;
  }
  if (kind_ != StoredRow::Masked) return false;
  const std::uint32_t mask = scalers_[kAlpha].channel.mask;
  if (mask == 0) return false;
  for (std::uint32_t x = 0; x < width_; ++x, src += bytesPerPixel_) {
    std::uint32_t pixel = 0;
    switch (bytesPerPixel_) {
      case 2:
        pixel = loadPixel<2>(src);
        break;
      case 3:
        pixel = loadPixel<3>(src);
        break;
      default:
        pixel = loadPixel<4>(src);
        break;
    }
    if (pixel & mask) return true;
  }
  return false;
}

RleEnd decodeRle(std::span<const std::uint8_t> data, unsigned bitsPerPixel, std::uint32_t width, std::uint32_t height,
                 bool topDown, std::span<std::uint8_t> pixels) {
  const bool nibbles = bitsPerPixel == 4;
  const bool triples = bitsPerPixel == 24;
  const PixelLayout layout = nibbles ? PixelLayout::Index4 : triples ? PixelLayout::Rgb8 : PixelLayout::Index8;
  const std::uint64_t stride = rowBytes(layout, width);
  // Stored bytes of one pixel value in a run or literal (RLE4: two per byte).
  const std::size_t valueBytes = triples ? 3 : 1;
  // x and y may run far past the picture on hostile input: 64 bits cannot wrap.
  std::uint64_t x = 0;
  std::uint64_t y = 0;  // rows in stored order: 0 is the first row in the file
  std::size_t pos = 0;

  // Writes the stored value at `value` (B, G, R for RLE24) or the index `index`.
  auto put = [&](std::uint64_t column, unsigned index, const std::uint8_t* value) {
    const std::uint64_t row = topDown ? y : height - 1 - y;
    std::uint8_t* base = pixels.data() + row * stride;
    if (triples) {
      copySwappingRedBlue(value, 3, base + column * 3, 1);
    } else if (!nibbles) {
      base[column] = static_cast<std::uint8_t>(index);
    } else if (column % 2 == 0) {
      base[column / 2] = static_cast<std::uint8_t>((base[column / 2] & 0x0F) | index << 4);
    } else {
      base[column / 2] = static_cast<std::uint8_t>((base[column / 2] & 0xF0) | index);
    }
  };
  // Pixels [x, x + count) inside the row, the rest of a run being clipped.
  auto visible = [&](std::uint64_t count) { return x >= width ? 0 : std::min(count, width - x); };

  while (y < height) {
    if (data.size() - pos < 2) {
      // A stream that stops right after the last pixel only lacks its markers.
      return (y + 1 == height && x >= width) ? RleEnd::Complete : RleEnd::Truncated;
    }
    const unsigned count = data[pos];
    const unsigned code = data[pos + 1];
    if (count > 0) {
      // Encoded run: RLE8 and RLE24 repeat one value, RLE4 alternates two nibbles.
      if (data.size() - pos < 1 + valueBytes) return RleEnd::Truncated;
      const std::uint8_t* value = data.data() + pos + 1;
      pos += 1 + valueBytes;
      const unsigned first = nibbles ? code >> 4 : code;
      const unsigned second = nibbles ? code & 0x0F : code;
      const std::uint64_t n = visible(count);
      for (std::uint64_t i = 0; i < n; ++i) put(x + i, i % 2 == 0 ? first : second, value);
      x += count;
      continue;
    }
    pos += 2;
    switch (code) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return RleEnd::Complete;
      case 2:  // delta: move right and down (in stored order)
        if (data.size() - pos < 2) return RleEnd::Truncated;
        x += data[pos];
        y += data[pos + 1];
        pos += 2;
        break;
      default: {  // literal group of `code` values, padded to an even byte count
        const std::size_t bytes = nibbles ? (code + 1) / 2 : code * valueBytes;
        if (data.size() - pos < bytes) return RleEnd::Truncated;
        const std::uint8_t* literal = data.data() + pos;
        const std::uint64_t n = visible(code);
        for (std::uint64_t i = 0; i < n; ++i) {
          const unsigned index = triples    ? 0
                                 : !nibbles ? literal[i]
                                            : (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F);
          put(x + i, index, triples ? literal + i * 3 : nullptr);
        }
        x += code;
        pos += bytes;
        if (bytes % 2 == 1 && pos < data.size()) ++pos;
        break;
      }
    }
  }
  return RleEnd::Complete;
}

}  // namespace imaging::bmp

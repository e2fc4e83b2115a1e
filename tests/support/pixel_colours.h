#pragma once
// Pixels compared as colours, not as bytes: a source picture's pixel in its
// own layout and a TIFF file's pixel as libtiff hands back its samples are
// both widened to 16 bits per channel, so a check holds whatever
// representation the writer chose. Used by the writer's tests and by the
// fuzz targets, which cannot use gtest: nothing here reports, callers do.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <tiff.h>

#include "imaging/picture.h"

namespace testsupport {

using Rgba16 = std::array<std::uint32_t, 4>;

// Sample `index` of a row packed `bits` to the sample, most significant bits
// first; 16-bit samples in the machine's order (what libtiff hands back and
// what our pictures hold).
inline std::uint32_t sampleAt(std::span<const std::uint8_t> row, std::uint64_t index, unsigned bits) {
  if (bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row.data() + index * 2, 2);
    return v;
  }
  const std::uint64_t bit = index * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

inline std::uint32_t to16(std::uint32_t v, unsigned bits) { return v * (65535 / ((1u << bits) - 1)); }

// Pixel `x` of a row of a picture as its layout means it. An index past a
// short palette is black, as the decoder shows it.
inline Rgba16 sourceColour(const imaging::PictureInfo& info, std::span<const std::uint8_t> row, std::uint32_t x) {
  const auto channels = [&](unsigned count, unsigned bits) {
    Rgba16 c{0, 0, 0, 65535};
    for (unsigned i = 0; i < count; ++i) c[i] = to16(sampleAt(row, std::uint64_t{x} * count + i, bits), bits);
    return c;
  };
  switch (info.layout) {
    case imaging::PixelLayout::Index1:
    case imaging::PixelLayout::Index4:
    case imaging::PixelLayout::Index8: {
      const auto bits = static_cast<unsigned>(imaging::bitsPerPixel(info.layout));
      const std::uint32_t index = sampleAt(row, x, bits);
      if (index >= info.palette.size()) return {0, 0, 0, 65535};
      const imaging::PaletteEntry& e = info.palette[index];
      return {e.red * 257u, e.green * 257u, e.blue * 257u, 65535};
    }
    case imaging::PixelLayout::Grey8: {
      const std::uint32_t v = row[x] * 257u;
      return {v, v, v, 65535};
    }
    case imaging::PixelLayout::Rgb8:
      return channels(3, 8);
    case imaging::PixelLayout::Rgba8:
      return channels(4, 8);
    case imaging::PixelLayout::Rgb16:
      return channels(3, 16);
    case imaging::PixelLayout::Rgba16:
      return channels(4, 16);
  }
  return {};
}

// How a TIFF file's samples are to be read (its tags, as libtiff gives them).
struct TiffSamples {
  unsigned bitsPerSample = 0;
  unsigned samplesPerPixel = 0;
  unsigned photometric = 0;
  std::span<const std::uint16_t> red, green, blue;  // the colour map, for palette files
};

// Pixel `x` of a scanline of the file as its tags mean it: empty for a
// photometric interpretation our writer never uses, or an index past the map.
inline std::optional<Rgba16> fileColour(const TiffSamples& f, std::span<const std::uint8_t> row, std::uint32_t x) {
  const unsigned bits = f.bitsPerSample;
  const auto sample = [&](unsigned i) { return sampleAt(row, std::uint64_t{x} * f.samplesPerPixel + i, bits); };
  const std::uint32_t alpha = f.samplesPerPixel == 4 ? to16(sample(3), bits) : 65535;
  switch (f.photometric) {
    case PHOTOMETRIC_MINISBLACK: {
      const std::uint32_t v = to16(sample(0), bits);
      return Rgba16{v, v, v, alpha};
    }
    case PHOTOMETRIC_MINISWHITE: {
      const std::uint32_t v = 65535 - to16(sample(0), bits);
      return Rgba16{v, v, v, alpha};
    }
    case PHOTOMETRIC_PALETTE: {
      const std::uint32_t i = sample(0);
      if (i >= f.red.size() || i >= f.green.size() || i >= f.blue.size()) return std::nullopt;
      return Rgba16{f.red[i], f.green[i], f.blue[i], alpha};
    }
    case PHOTOMETRIC_RGB:
      return Rgba16{to16(sample(0), bits), to16(sample(1), bits), to16(sample(2), bits), alpha};
  }
  return std::nullopt;
}

}  // namespace testsupport

#pragma once
// Pictures made in memory for the writer's tests: noise of any layout, with
// palettes random or grey.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/picture.h"

namespace test_pictures {

using imaging::MemoryPicture;
using imaging::PaletteEntry;
using imaging::PictureInfo;
using imaging::PixelLayout;

// Noise: the hardest case for LZW and the predictor, and every index value
// (including those past a short palette) turns up.
inline std::vector<std::uint8_t> noise(std::size_t bytes, std::uint64_t seed) {
  std::vector<std::uint8_t> out(bytes);
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : out) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return out;
}

inline std::vector<PaletteEntry> randomPalette(std::size_t n, std::uint64_t seed) {
  const auto bytes = noise(n * 3, seed);
  std::vector<PaletteEntry> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  return p;
}

inline std::vector<PaletteEntry> greyRamp() {
  std::vector<PaletteEntry> p(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    p[i] = {v, v, v};
  }
  return p;
}

inline MemoryPicture makePicture(PixelLayout layout, std::uint32_t width, std::uint32_t height,
                                 std::vector<PaletteEntry> palette = {}, std::uint64_t seed = 1) {
  PictureInfo info;
  info.width = width;
  info.height = height;
  info.layout = layout;
  info.palette = std::move(palette);
  return MemoryPicture(info, noise(imaging::rowBytes(layout, width) * height, seed));
}

}  // namespace test_pictures

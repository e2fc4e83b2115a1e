/*
 * Builds the sizes of a pyramid's levels and halves a block of pixels into the next level.
 * halveBlock picks a routine by sample depth, alpha and channel count. halveOpaque first sums each
 * pair of rows into a buffer twice the sample's width, then adds neighbouring columns.
 * halveWithAlpha weights each colour of a 2 × 2 block by its alpha. Both routines touch the byte
 * rows only through memcpy, so samples may start at any address.
 */
#include "tiff/pyramid.h"

#include <array>
#include <cstring>
#include <vector>

namespace imaging {
namespace {

// A row of samples of type Sample, read and written through memcpy: the
// rows are bytes, and 16-bit samples may lie at any address.
template <typename Sample>
Sample sampleAt(const std::uint8_t* row, std::size_t index) {
  Sample v;
  std::memcpy(&v, row + index * sizeof(Sample), sizeof(Sample));
  return v;
}

template <typename Sample>
void putSample(std::uint8_t* row, std::size_t index, Sample v) {
  std::memcpy(row + index * sizeof(Sample), &v, sizeof(Sample));
}

// Opaque pixels: the two rows summed first (a loop over plain samples that
// the compiler widens to vector instructions), then neighbouring pixels.
template <typename Sample, typename Sum, std::size_t Channels>
void halveOpaque(const std::uint8_t* in, std::size_t inStride, std::uint32_t cols, std::uint32_t rows,
                 std::uint8_t* out, std::size_t outStride) {
  const std::size_t samples = std::size_t{cols} * Channels;
  std::vector<Sum> sums(samples);
  std::vector<Sample> top(samples), bottom(samples);
  for (std::uint32_t y = 0; 2 * y < rows; ++y) {
    const std::uint8_t* first = in + 2 * std::size_t{y} * inStride;
    // With an odd row count, the last output row pairs the last input row with itself, so that row
    // counts twice: for rows = 3, y = 0 uses rows 0 and 1, and y = 1 uses row 2 twice.
    const std::uint8_t* second = 2 * y + 1 < rows ? first + inStride : first;
    std::memcpy(top.data(), first, samples * sizeof(Sample));
    std::memcpy(bottom.data(), second, samples * sizeof(Sample));
    // Sum is twice the sample's width, so a pair of rows fits (8-bit: at most 510), and so do the
    // four samples added below (at most 1020, or 262140 for 16-bit samples).
    for (std::size_t i = 0; i < samples; ++i) sums[i] = static_cast<Sum>(Sum{top[i]} + Sum{bottom[i]});
    std::uint8_t* target = out + std::size_t{y} * outStride;
    const std::uint32_t pairs = cols / 2;
    for (std::uint32_t x = 0; x < pairs; ++x) {
      const Sum* left = sums.data() + 2 * std::size_t{x} * Channels;
      for (std::size_t c = 0; c < Channels; ++c)
        putSample<Sample>(target, x * Channels + c, static_cast<Sample>((left[c] + left[c + Channels] + 2) >> 2));
    }
    if (cols % 2 != 0) {
      const Sum* last = sums.data() + (std::size_t{cols} - 1) * Channels;
      for (std::size_t c = 0; c < Channels; ++c)
        putSample<Sample>(target, pairs * Channels + c, static_cast<Sample>((2 * last[c] + 2) >> 2));
    }
  }
}

// Pixels with alpha (red, green, blue, alpha): colours weighted by alpha.
template <typename Sample>
void halveWithAlpha(const std::uint8_t* in, std::size_t inStride, std::uint32_t cols, std::uint32_t rows,
                    std::uint8_t* out, std::size_t outStride) {
  for (std::uint32_t y = 0; 2 * y < rows; ++y) {
    const std::uint8_t* first = in + 2 * std::size_t{y} * inStride;
    const std::uint8_t* second = 2 * y + 1 < rows ? first + inStride : first;
    std::uint8_t* target = out + std::size_t{y} * outStride;
    for (std::uint32_t x = 0; 2 * x < cols; ++x) {
      const std::size_t left = 2 * std::size_t{x};
      const std::size_t right = 2 * x + 1 < cols ? left + 1 : left;
      const std::array<const std::uint8_t*, 4> rowOf = {first, first, second, second};
      const std::array<std::size_t, 4> columnOf = {left, right, left, right};
      std::uint64_t alphaSum = 0;
      // The sums are 64-bit because a 16-bit colour times a 16-bit alpha, summed over four pixels,
      // does not fit in 32 bits.
      std::array<std::uint64_t, 3> plain{}, weighted{};
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t base = columnOf[k] * 4;
        const std::uint64_t alpha = sampleAt<Sample>(rowOf[k], base + 3);
        alphaSum += alpha;
        for (std::size_t c = 0; c < 3; ++c) {
          const std::uint64_t v = sampleAt<Sample>(rowOf[k], base + c);
          plain[c] += v;
          weighted[c] += v * alpha;
        }
      }
      for (std::size_t c = 0; c < 3; ++c) {
        // Adding half of alphaSum rounds the weighted mean half up. One opaque pixel of red 200
        // among three transparent pixels of red 0 gives (51000 + 127) / 255 = 200, where the plain
        // mean would be 50; its alpha becomes (255 + 2) / 4 = 64.
        const std::uint64_t v = alphaSum == 0 ? (plain[c] + 2) / 4 : (weighted[c] + alphaSum / 2) / alphaSum;
        putSample<Sample>(target, x * 4 + c, static_cast<Sample>(v));
      }
      putSample<Sample>(target, x * 4 + 3, static_cast<Sample>((alphaSum + 2) / 4));
    }
  }
}

}  // namespace

// From 1000 × 600 with 256 × 256 tiles, the levels are 500 × 300 and then 250 × 150, where both
// sides fit and the loop stops. Without pyramid, only the full size is returned.
std::vector<LevelSize> pyramidLevels(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth,
                                     std::uint32_t tileHeight, bool pyramid) {
  std::vector<LevelSize> levels{{width, height}};
  while (pyramid && (levels.back().width > tileWidth || levels.back().height > tileHeight)) {
    const LevelSize& last = levels.back();
    levels.push_back({(last.width + 1) / 2, (last.height + 1) / 2});
  }
  return levels;
}

void halveBlock(const std::uint8_t* in, std::size_t inStride, std::uint32_t cols, std::uint32_t rows, std::uint8_t* out,
                std::size_t outStride, const LevelSamples& samples) {
  const bool wide = samples.bitsPerSample == 16;
  // Alpha takes its own path whatever samplesPerPixel says, reading four samples per pixel.
  // Otherwise, any samplesPerPixel other than 1 is halved as three channels.
  if (samples.alpha) {
    if (wide)
      halveWithAlpha<std::uint16_t>(in, inStride, cols, rows, out, outStride);
    else
      halveWithAlpha<std::uint8_t>(in, inStride, cols, rows, out, outStride);
    return;
  }
  switch (samples.samplesPerPixel) {
    case 1:
      if (wide)
        halveOpaque<std::uint16_t, std::uint32_t, 1>(in, inStride, cols, rows, out, outStride);
      else
        halveOpaque<std::uint8_t, std::uint16_t, 1>(in, inStride, cols, rows, out, outStride);
      return;
    default:
      if (wide)
        halveOpaque<std::uint16_t, std::uint32_t, 3>(in, inStride, cols, rows, out, outStride);
      else
        halveOpaque<std::uint8_t, std::uint16_t, 3>(in, inStride, cols, rows, out, outStride);
      return;
  }
}

}  // namespace imaging

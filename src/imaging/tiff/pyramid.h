#pragma once
// The levels of a pyramid: the picture at full size, then each level half
// the size of the one before, made by averaging 2 × 2 pixels, until a level
// fits in one tile.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

struct LevelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The full size first; with `pyramid`, then every reduced level. A level
// has half the width and height of the one before, rounded up, so that the
// last column and row of an odd size still count.
std::vector<LevelSize> pyramidLevels(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth,
                                     std::uint32_t tileHeight, bool pyramid);

// How a level's pixels are stored: whole 8- or 16-bit samples, the last of
// them alpha (not premultiplied) when `alpha`.
struct LevelSamples {
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 3;
  bool alpha = false;
};

// Halves `cols` × `rows` pixels at `in` (rows `inStride` bytes apart) into
// ceil(cols / 2) × ceil(rows / 2) pixels at `out`. Each new pixel is the
// mean of the 2 × 2 it covers (at an odd edge the pixels there count twice),
// rounded half up, taken of the stored values as they are, without undoing
// their gamma. With alpha, the colours are weighted by their alpha, so that
// the colour of a transparent pixel does not bleed into its neighbours; a
// block that is wholly transparent keeps the plain mean of its colours.
void halveBlock(const std::uint8_t* in, std::size_t inStride, std::uint32_t cols, std::uint32_t rows, std::uint8_t* out,
                std::size_t outStride, const LevelSamples& samples);

}  // namespace imaging

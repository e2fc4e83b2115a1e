#pragma once
// Compression of one tile at a time, on any thread: each thread keeps its
// own coders (the LZW tables, a zlib stream, a Zstandard context, a JPEG
// compressor), so tiles of one file are compressed side by side on the
// pool and libtiff only stores the finished bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

// How the tiles of one image are coded.
struct TileCoding {
  std::uint16_t compression = 1;  // libtiff's COMPRESSION_ value
  bool predictor = false;         // TIFF's horizontal differencing (lossless codecs only)
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 3;
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
  bool bigEndianFile = false;  // 16-bit samples are given in the host's order
  int jpegQuality = 85;
  // JPEG of colour tiles as luma and chroma (chroma halved both ways), not
  // as red, green and blue.
  bool jpegYCbCr = false;

  std::size_t pixelBytes() const { return std::size_t{bitsPerSample} / 8 * samplesPerPixel; }
  std::size_t rowBytes() const { return pixelBytes() * tileWidth; }
  std::size_t tileBytes() const { return rowBytes() * tileHeight; }
};

// The most a tile of `rawBytes` can grow to under `compression`.
std::uint64_t compressedTileBound(std::uint16_t compression, std::uint64_t rawBytes);

// Fills `tile` (tileBytes() long) from `cols` × `rows` pixels at `source`,
// rows `sourceStride` bytes apart, and compresses it into `out`. A tile at
// the right or bottom edge is padded: with the edge pixels repeated for
// JPEG, which then has no sharp edge to blur into the picture, and with
// zeros otherwise, which cost next to nothing. The predictor, where asked
// for, is applied while copying. Throws std::runtime_error if a coder
// fails (only for want of memory).
void encodeTile(const std::uint8_t* source, std::size_t sourceStride, std::uint32_t cols, std::uint32_t rows,
                const TileCoding& coding, std::vector<std::uint8_t>& out);

// The JPEG tables every tile of a JPEG image leaves out, for the image's
// JPEGTables tag.
std::vector<std::uint8_t> jpegTables(const TileCoding& coding);

}  // namespace imaging

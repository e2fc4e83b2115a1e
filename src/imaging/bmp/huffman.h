#pragma once
// The one-dimensional modified Huffman code of fax machines (ITU-T T.4, 1D)
// as OS/2 2.x bitmaps use it for 1-bit pixels. Parses untrusted input: every
// read is bounded by the span handed in.

#include <cstdint>
#include <span>
#include <string>

namespace imaging::bmp {

enum class HuffmanEnd {
  Complete,   // every row decoded
  Truncated,  // the data ended while rows were still to come
  BadCode,    // a bit pattern that is no code, or runs that overrun a row
};

struct HuffmanResult {
  HuffmanEnd end = HuffmanEnd::Complete;
  std::uint64_t row = 0;  // stored row where decoding stopped (failures only)
};

// Decodes `height` rows of `width` pixels into `pixels`, an Index1 image of
// rowBytes each, top row first. Each row is a sequence of run lengths
// alternating white and black, starting with white (a white run of 0 when
// the row starts black); white pixels become index 0, black index 1, and the
// palette gives their colours. EOL codes (with any fill bits before them) may
// precede a row; rows may also be padded with zero bits to a byte boundary.
HuffmanResult decodeHuffman1D(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                              bool topDown, std::span<std::uint8_t> pixels);

}  // namespace imaging::bmp

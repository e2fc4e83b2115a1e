#pragma once
// One strip through a fresh encoder, as the tests call it (the writer keeps
// one encoder per thread instead).

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tiff/lzw_encoder.h"

namespace lzw_encode {

inline void encodeStripLzw(std::span<const std::uint8_t> rows, const imaging::StripLayout& layout,
                           std::vector<std::uint8_t>& out) {
  imaging::StripEncoder encoder;
  encoder.encode(rows, layout, out);
}

// LZW alone, no predictor: replaces `out` with the compressed bytes.
inline void encodeLzw(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  imaging::StripLayout layout;
  layout.rowBytes = std::max<std::size_t>(bytes.size(), 1);
  encodeStripLzw(bytes, layout, out);
}

}  // namespace lzw_encode

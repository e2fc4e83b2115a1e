#pragma once

// The LZW encoder and predictor written for plainness, not speed: one map
// lookup per byte, one bit at a time out. The encoder under test must give
// exactly its bytes (the same codes, the same Clears) whichever way it
// matches strings. Shared by the encoder's tests and its fuzz target.

#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <vector>

namespace lzwtest {

struct ReferenceOutput {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> clearsAt;  // input offsets at which a Clear was written, after the first
};

// TIFF's LZW: 9- to 12-bit codes, most significant bit first, the width
// growing as soon as the next code to assign no longer fits, a Clear once
// code 4093 is assigned, the last string's code assigned too before
// EndOfInformation.
inline ReferenceOutput referenceLzw(std::span<const std::uint8_t> input) {
  ReferenceOutput out;
  std::uint32_t bits = 0;
  unsigned count = 0, width = 9;
  auto put = [&](std::uint32_t code) {
    for (int i = int(width) - 1; i >= 0; --i) {
      bits = bits << 1 | ((code >> i) & 1);
      if (++count == 8) out.bytes.push_back(static_cast<std::uint8_t>(bits)), bits = 0, count = 0;
    }
  };
  std::unordered_map<std::uint32_t, std::uint32_t> table;  // prefix << 8 | byte -> code
  std::uint32_t next = 258;
  auto assigned = [&](std::size_t offset) {
    ++next;
    const std::uint32_t limit = width == 12 ? 4093 : (1u << width) - 1;
    if (next <= limit) return;
    if (width < 12) {
      ++width;
      return;
    }
    put(256);
    out.clearsAt.push_back(offset);
    table.clear(), next = 258, width = 9;
  };
  put(256);
  std::uint32_t prefix = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i == 0) {
      prefix = input[0];
      continue;
    }
    const std::uint32_t key = prefix << 8 | input[i];
    if (const auto found = table.find(key); found != table.end()) {
      prefix = found->second;
      continue;
    }
    put(prefix);
    table.emplace(key, next);
    prefix = input[i];
    assigned(i);
  }
  if (!input.empty()) {
    put(prefix);
    assigned(input.size());
  }
  put(257);
  if (count > 0) out.bytes.push_back(static_cast<std::uint8_t>(bits << (8 - count)));
  return out;
}

// Rows as the file stores them before compression: with the horizontal
// predictor each sample less the same sample of the pixel before; 16-bit
// samples, given in the host's order, in the file's order.
inline std::vector<std::uint8_t> referencePredict(std::span<const std::uint8_t> rows, std::size_t rowBytes,
                                                  unsigned bitsPerSample, unsigned samplesPerPixel, bool predictor,
                                                  bool bigEndianFile) {
  std::vector<std::uint8_t> out(rows.begin(), rows.end());
  if (bitsPerSample == 8 && predictor) {
    for (std::size_t y = 0; y < rows.size(); y += rowBytes)
      for (std::size_t i = samplesPerPixel; i < rowBytes; ++i)
        out[y + i] = static_cast<std::uint8_t>(rows[y + i] - rows[y + i - samplesPerPixel]);
  } else if (bitsPerSample == 16) {
    const std::size_t distance = std::size_t{samplesPerPixel} * 2;
    for (std::size_t y = 0; y < rows.size(); y += rowBytes)
      for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
        std::uint16_t v, before = 0;
        std::memcpy(&v, &rows[y + i], 2);
        if (predictor && i >= distance) std::memcpy(&before, &rows[y + i - distance], 2);
        const auto d = static_cast<std::uint16_t>(v - before);
        out[y + i] = static_cast<std::uint8_t>(bigEndianFile ? d >> 8 : d);
        out[y + i + 1] = static_cast<std::uint8_t>(bigEndianFile ? d : d >> 8);
      }
  }
  return out;
}

}  // namespace lzwtest

#pragma once

// TIFF's LZW compression (codes of 9 to 12 bits, most significant bit first,
// the width growing one code early, Clear at the start and whenever the code
// table is full, EndOfInformation at the end) with TIFF's horizontal
// predictor, applied to one strip at a time. The output is a strip as
// libtiff's raw strip writing expects it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace imaging {

// How the uncompressed rows of a strip are laid out.
struct StripLayout {
  std::size_t rowBytes = 0;  // bytes per row in the file, padding included
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  // Horizontal differencing before compression; only for 8- and 16-bit
  // samples, and rowBytes must then hold whole pixels.
  bool horizontalPredictor = false;
  // Byte order of the file: 16-bit samples are given in the host's order
  // and written in the file's.
  bool bigEndianFile = false;
};

// The largest output encodeLzw or StripEncoder::encode can produce for
// `inputBytes` bytes.
std::size_t lzwBound(std::size_t inputBytes);

// Whether a way of matching strings faster than one table lookup per byte
// is used. Auto decides per strip; the output is the same either way.
enum class Matching { Auto, Never, Always };

// Predicts and compresses strips. Holds the code table, a row buffer and an
// output buffer, so one encoder per thread avoids allocating per strip; it
// keeps nothing between strips that could change the output: only which
// way of matching strings the last strip found fast.
class StripEncoder {
 public:
  StripEncoder();
  ~StripEncoder();
  StripEncoder(const StripEncoder&) = delete;
  StripEncoder& operator=(const StripEncoder&) = delete;

  // Replaces `out` with the compressed strip. Throws std::invalid_argument
  // when `rows` is not a whole number of rows or the layout cannot be
  // predicted.
  void encode(std::span<const std::uint8_t> rows, const StripLayout& layout, std::vector<std::uint8_t>& out);

  // For benchmarks and tests: forces run matching on or off. Runs of one
  // byte value are then matched whole, from the codes of the runs already in
  // the table. Auto decides from a sample of the strip.
  void setRunMatching(Matching mode) { runMatching_ = mode; }
  // For benchmarks and tests: forces long-string matching on or off. A
  // string is then extended by comparing the input with an earlier
  // occurrence of a longer string of the table that starts with it. Auto
  // decides from the length of the strings of the strip before.
  void setLongMatching(Matching mode) { longMatching_ = mode; }

 private:
  class Codes;
  struct Runs;
  struct Nodes;
  enum class Mode { Plain, Runs, Long };
  template <Mode kMode>
  void encodeRows(std::span<const std::uint8_t> rows, const StripLayout& layout, Codes& codes);
  template <Mode kMode>
  void predictRow(const std::uint8_t* row, std::size_t bytes, const StripLayout& layout, std::uint8_t* to,
                  Codes& codes);

  std::vector<std::uint32_t> table_;
  std::unique_ptr<Runs> runs_;
  std::unique_ptr<Nodes> nodes_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> predicted_;  // a whole predicted strip, for long-string matching
  std::array<std::uint8_t, 4096> chunk_{};
  Matching runMatching_ = Matching::Auto;
  Matching longMatching_ = Matching::Auto;
  // Whether the strip before made long strings: strips of one picture are
  // alike, so the next one is matched the same way.
  bool lastStripLong_ = false;
};

// Compresses one strip with a fresh encoder.
void encodeStripLzw(std::span<const std::uint8_t> rows, const StripLayout& layout, std::vector<std::uint8_t>& out);

// LZW alone, no predictor: replaces `out` with the compressed bytes.
void encodeLzw(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

}  // namespace imaging

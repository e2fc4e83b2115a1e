#pragma once

// TIFF's LZW compression (codes of 9 to 12 bits, most significant bit first,
// the width growing one code early, Clear at the start and whenever the code
// table is full, EndOfInformation at the end) with TIFF's horizontal
// predictor, applied to one strip at a time. The output is a strip as
// libtiff's raw strip writing expects it.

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

// The largest output StripEncoder::encode can produce for
// `inputBytes` bytes.
std::size_t lzwBound(std::size_t inputBytes);

// How strings are matched. The output is the same every way; only the time
// differs.
enum class Matching {
  // As the strip goes: every 128 codes the encoder looks at what the codes
  // since the last look took, tries the ways below where they could pay and
  // keeps them while they do; nothing is taken from the strip before.
  Auto,
  // One table lookup per byte throughout.
  Lookups,
  // Runs of one byte value taken whole, from the codes of the runs the
  // table holds; other strings one lookup per byte.
  Runs,
  // Runs taken whole, and a string extended by comparing the input with an
  // earlier occurrence of a longer string of the table that starts the
  // same way.
  Long,
  // For tests: the three ways in turn, changing every 16 codes, so that
  // every change of way is met at every kind of place in a strip.
  Alternating,
};

// Predicts and compresses strips. Holds the code table, the predicted strip
// and an output buffer, so one encoder per thread avoids allocating per
// strip; nothing kept from one strip changes the output of the next, nor
// the way its strings are matched.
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

  // For benchmarks and tests: forces a way of matching strings.
  void setMatching(Matching matching) { matching_ = matching; }

 private:
  struct Tables;
  class Codes;

  std::unique_ptr<Tables> tables_;
  std::unique_ptr<std::uint8_t[]> predicted_;  // the strip after the predictor
  std::size_t predictedSize_ = 0;
  std::vector<std::uint8_t> buffer_;
  Matching matching_ = Matching::Auto;
};

}  // namespace imaging

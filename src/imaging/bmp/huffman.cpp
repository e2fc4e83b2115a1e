// T.4 one-dimensional modified Huffman decoding. Parses untrusted input: see
// bmp_huffman.h. Codes are looked up through a table indexed by the next 13
// bits (the longest code), built once from the code lists of the standard.

#include "bmp/huffman.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/picture.h"

namespace imaging::bmp {

namespace {

struct Code {
  const char* bits;  // the code word, most significant bit first
  std::uint16_t run;
};

// Terminating codes: run lengths 0 to 63, in order.
constexpr std::array<const char*, 64> kWhiteTerminating = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

constexpr std::array<const char*, 64> kBlackTerminating = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",         "0010",
    "00011",        "000101",       "000100",       "0000100",      "0000101",      "0000111",      "00000100",
    "00000111",     "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",  "00001101000",
    "00001101100",  "00000110111",  "00000101000",  "00000010111",  "00000011000",  "000011001010", "000011001011",
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111", "000001100100",
    "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111"};

// Make-up codes: run lengths 64 to 1728 in steps of 64, in order.
constexpr std::array<const char*, 27> kWhiteMakeUp = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

constexpr std::array<const char*, 27> kBlackMakeUp = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};

// Make-up codes shared by both colours: 1792 to 2560 in steps of 64.
constexpr std::array<const char*, 13> kExtendedMakeUp = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011", "000000010100", "000000010101",
    "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111"};

constexpr unsigned kPeekBits = 13;
constexpr unsigned kEolZeros = 11;  // an EOL is 11 zero bits, then a one

struct Entry {
  std::uint16_t run = 0;
  std::uint8_t length = 0;  // 0: no code starts with these bits
  bool makeUp = false;
};

using Table = std::vector<Entry>;

void addCode(Table& table, const char* bits, std::uint16_t run, bool makeUp) {
  const auto length = static_cast<unsigned>(std::strlen(bits));
  unsigned prefix = 0;
  for (unsigned i = 0; i < length; ++i) prefix = prefix << 1 | (bits[i] == '1' ? 1u : 0u);
  const unsigned free = kPeekBits - length;
  for (unsigned rest = 0; rest < (1u << free); ++rest) {
    table[(prefix << free) | rest] = Entry{run, static_cast<std::uint8_t>(length), makeUp};
  }
}

Table buildTable(const std::array<const char*, 64>& terminating, const std::array<const char*, 27>& makeUp) {
  Table table(std::size_t{1} << kPeekBits);
  for (std::size_t i = 0; i < terminating.size(); ++i)
    addCode(table, terminating[i], static_cast<std::uint16_t>(i), false);
  for (std::size_t i = 0; i < makeUp.size(); ++i) {
    addCode(table, makeUp[i], static_cast<std::uint16_t>(64 * (i + 1)), true);
  }
  for (std::size_t i = 0; i < kExtendedMakeUp.size(); ++i) {
    addCode(table, kExtendedMakeUp[i], static_cast<std::uint16_t>(1792 + 64 * i), true);
  }
  return table;
}

const Table& whiteTable() {
  static const Table table = buildTable(kWhiteTerminating, kWhiteMakeUp);
  return table;
}
const Table& blackTable() {
  static const Table table = buildTable(kBlackTerminating, kBlackMakeUp);
  return table;
}

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t remaining() const { return data_.size() * 8 - pos_; }
  bool bit(std::uint64_t at) const { return (data_[at / 8] >> (7 - at % 8)) & 1u; }

  // The next `count` bits (≤ 32), zeros past the end of the data.
  unsigned peek(unsigned count) const {
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) {
      const std::uint64_t at = pos_ + i;
      value = value << 1 | (at < data_.size() * 8 && bit(at) ? 1u : 0u);
    }
    return value;
  }
  void skip(std::uint64_t count) { pos_ += count; }
  bool restIsZero() const {
    for (std::uint64_t at = pos_; at < data_.size() * 8; ++at) {
      if (bit(at)) return false;
    }
    return true;
  }

  // Skips to the next byte boundary; false when a skipped bit is set.
  bool alignWithZeros() {
    while (pos_ % 8 != 0 && pos_ < data_.size() * 8) {
      if (bit(pos_)) return false;
      ++pos_;
    }
    return true;
  }

  // Consumes EOL codes with any fill zeros before them. Zeros that do not
  // end in a one after at least 11 of them are left where they are.
  void skipEols() {
    for (;;) {
      std::uint64_t zeros = 0;
      while (pos_ + zeros < data_.size() * 8 && !bit(pos_ + zeros)) ++zeros;
      if (zeros < kEolZeros || pos_ + zeros >= data_.size() * 8) return;
      pos_ += zeros + 1;
    }
  }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

void setBlack(std::uint8_t* row, std::uint64_t from, std::uint64_t count) {
  for (std::uint64_t x = from; x < from + count; ++x) {
    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
  }
}

// Decodes one row at the reader's position into `row` (zeroed beforehand).
HuffmanEnd decodeRow(BitReader& reader, std::uint32_t width, std::uint8_t* row) {
  std::uint64_t x = 0;
  bool black = false;
  for (;;) {
    // A run: make-up codes, then one terminating code.
    std::uint64_t run = 0;
    for (;;) {
      if (reader.remaining() == 0) return HuffmanEnd::Truncated;
      const Entry& entry = (black ? blackTable() : whiteTable())[reader.peek(kPeekBits)];
      // Zero bits up to the end are fill before a code that never came.
      if (entry.length == 0) return reader.restIsZero() ? HuffmanEnd::Truncated : HuffmanEnd::BadCode;
      if (entry.length > reader.remaining()) return HuffmanEnd::Truncated;
      reader.skip(entry.length);
      run += entry.run;
      if (run > width - x) return HuffmanEnd::BadCode;
      if (!entry.makeUp) break;
    }
    if (black) setBlack(row, x, run);
    x += run;
    black = !black;
    if (x == width) return HuffmanEnd::Complete;
  }
}

HuffmanResult decode(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, bool topDown,
                     std::span<std::uint8_t> pixels, bool byteAligned) {
  const std::uint64_t stride = rowBytes(PixelLayout::Index1, width);
  std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  BitReader reader(data);
  for (std::uint64_t y = 0; y < height; ++y) {
    if (byteAligned && !reader.alignWithZeros()) return {HuffmanEnd::BadCode, y};
    reader.skipEols();
    const std::uint64_t row = topDown ? y : height - 1 - y;
    const HuffmanEnd end = decodeRow(reader, width, pixels.data() + row * stride);
    if (end != HuffmanEnd::Complete) return {end, y};
  }
  return {};
}

}  // namespace

// Whether rows start on byte boundaries is not recorded in the file. A
// stream is first read with byte-aligned rows, where a set bit in the
// padding already proves the guess wrong, then with rows packed end to end;
// the result that reaches further (every row, ideally) is the one kept.
HuffmanResult decodeHuffman1D(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                              bool topDown, std::span<std::uint8_t> pixels) {
  const HuffmanResult aligned = decode(data, width, height, topDown, pixels, true);
  if (aligned.end == HuffmanEnd::Complete) return aligned;
  const HuffmanResult packed = decode(data, width, height, topDown, pixels, false);
  if (packed.end == HuffmanEnd::Complete || packed.row >= aligned.row) return packed;
  return decode(data, width, height, topDown, pixels, true);
}

}  // namespace imaging::bmp

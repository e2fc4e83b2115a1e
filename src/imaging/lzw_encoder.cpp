#include "lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace imaging {
namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstFree = 258;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;
// Readers expect a Clear once code 4093 has been assigned: the last two
// 12-bit codes stay unused, as libtiff's own encoder leaves them.
constexpr std::uint32_t kLastCode = 4093;

// The code table: open addressing over (prefix code, byte) keys, each slot
// packing the 20-bit key above the 12-bit code. With 16384 slots (64 KiB)
// the table is never more than a quarter full and a missing string is
// nearly always known at the first probe; on photographs that beats 8192
// slots, which fit the first-level cache, by 15% (bench/lzw_bench).
//
// The search branches on hit or miss. Computing both outcomes without a
// branch was slower: it puts the table load of every byte on one chain of
// dependent instructions, where a predicted miss lets the processor start
// on the next string at once.
constexpr unsigned kSlotBits = 14;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // key 0xFFFFF needs prefix 4095, never assigned

// A string's slot is its prefix code XORed with a fixed random number for
// its last byte. Finding the next string waits on this one's lookup, so the
// slot must be quick to compute: one XOR, where a multiplicative hash costs
// a multiply and a shift. On data of long strings (scans, screenshots,
// icons) that made the encoder a third faster; strings ending in the same
// byte never share a slot.
constexpr std::array<std::uint16_t, 256> makeScatter() {
  std::array<std::uint16_t, 256> scatter{};
  std::uint32_t x = 0x12345678;
  for (auto& v : scatter) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<std::uint16_t>(x >> (32 - kSlotBits));
  }
  return scatter;
}
constexpr std::array<std::uint16_t, 256> kScatter = makeScatter();
static_assert(kSlots >= 4096, "a 12-bit prefix code XORed with a scatter value must stay inside the table");

}  // namespace

std::size_t lzwBound(std::size_t inputBytes) {
  // Every code stands for at least one input byte and is at most 12 bits;
  // add a Clear per table fill (one per 3836 codes), the first Clear,
  // EndOfInformation, and the bytes the bit writer stores past its position.
  return inputBytes + inputBytes / 2 + inputBytes / 1024 + 24;
}

// The LZW state of one strip: the current string's code, the table and the
// bit writer. Input arrives in pieces; the string runs across them.
class StripEncoder::Codes {
 public:
  Codes(std::uint32_t* table, std::uint8_t* out) : table_(table), out_(out) {
    put(kClear);
    reset();
  }

  void feed(const std::uint8_t* p, const std::uint8_t* end) {
    if (p == end) return;
    if (!started_) {
      prefix_ = *p++;
      started_ = true;
    }
    std::uint32_t prefix = prefix_;
    for (; p != end; ++p) {
      const std::uint32_t c = *p;
      const std::uint32_t key = prefix << 8 | c;
      std::uint32_t slot = prefix ^ kScatter[c];
      for (;;) {
        const std::uint32_t entry = table_[slot];
        if ((entry >> 12) == key) {
          prefix = entry & 0xFFF;
          goto next;
        }
        if (entry == kEmpty) break;
        slot = (slot + 1) & (kSlots - 1);
      }
      put(prefix);
      table_[slot] = key << 12 | next_;
      prefix = c;
      if (++next_ > limit_) grow();
    next:;
    }
    prefix_ = prefix;
  }

  // Ends the strip and returns the end of the output.
  std::uint8_t* finish() {
    if (started_) {
      put(prefix_);
      // The reader adds an entry for this code too, and may widen its codes
      // before reading EndOfInformation.
      if (++next_ > limit_) grow();
    }
    put(kEndOfInformation);
    return out_ + (pending_ > 0 ? 1 : 0);
  }

 private:
  // Codes go out most significant bit first. The accumulator holds the
  // unwritten bits at its top; after each code all eight of its bytes are
  // stored and the position advances by the whole bytes, so fewer than 8
  // bits stay pending and no branch is needed.
  void put(std::uint32_t code) {
    pending_ += width_;
    bits_ |= std::uint64_t{code} << (64 - pending_);
    const std::uint64_t big = std::endian::native == std::endian::big ? bits_ : __builtin_bswap64(bits_);
    std::memcpy(out_, &big, 8);
    out_ += pending_ >> 3;
    bits_ <<= pending_ & ~7u;
    pending_ &= 7;
  }

  void reset() {
    std::fill_n(table_, kSlots, kEmpty);
    next_ = kFirstFree;
    width_ = kMinWidth;
    limit_ = (1u << kMinWidth) - 1;
  }

  // The code about to be assigned no longer fits: widen, or start over.
  void grow() {
    if (width_ == kMaxWidth) {
      put(kClear);
      reset();
      return;
    }
    ++width_;
    limit_ = width_ == kMaxWidth ? kLastCode : (1u << width_) - 1;
  }

  std::uint32_t* table_;
  std::uint8_t* out_;
  std::uint64_t bits_ = 0;
  unsigned pending_ = 0;
  unsigned width_ = kMinWidth;
  std::uint32_t next_ = kFirstFree;
  std::uint32_t limit_ = 0;
  std::uint32_t prefix_ = 0;
  bool started_ = false;
};

StripEncoder::StripEncoder() : table_(kSlots) {}

namespace {

void checkLayout(std::span<const std::uint8_t> rows, const StripLayout& layout) {
  if (layout.rowBytes == 0 || rows.size() % layout.rowBytes != 0)
    throw std::invalid_argument("LZW strip: not a whole number of rows");
  if (layout.bitsPerSample == 16 && layout.rowBytes % 2 != 0)
    throw std::invalid_argument("LZW strip: 16-bit rows of an odd number of bytes");
  if (!layout.horizontalPredictor) return;
  if (layout.bitsPerSample != 8 && layout.bitsPerSample != 16)
    throw std::invalid_argument("LZW strip: the predictor needs 8- or 16-bit samples");
  const std::size_t pixelBytes = std::size_t{layout.samplesPerPixel} * layout.bitsPerSample / 8;
  if (pixelBytes == 0 || layout.rowBytes % pixelBytes != 0)
    throw std::invalid_argument("LZW strip: the predictor needs whole pixels per row");
}

std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// Differences one row into the chunk buffer a piece at a time (each sample
// minus the same sample of the pixel before it, modulo the sample size) and
// feeds each piece on, so the row is read once and the differences stay in
// the first-level cache.
void StripEncoder::predictRow(const std::uint8_t* row, std::size_t bytes, const StripLayout& layout,
                              Codes& codes) {
  const std::size_t sampleBytes = layout.bitsPerSample / 8;
  // Without the predictor nothing is subtracted: only 16-bit samples whose
  // byte order changes come this way.
  const std::size_t distance = layout.horizontalPredictor
                                   ? std::size_t{layout.samplesPerPixel} * sampleBytes
                                   : std::numeric_limits<std::size_t>::max();
  std::uint8_t* chunk = chunk_.data();
  for (std::size_t begin = 0; begin < bytes; begin += chunk_.size()) {
    const std::size_t end = std::min(bytes, begin + chunk_.size());
    if (sampleBytes == 1) {
      for (std::size_t i = begin; i < end; ++i)
        chunk[i - begin] = static_cast<std::uint8_t>(row[i] - (i >= distance ? row[i - distance] : 0));
    } else {
      const bool swap = (std::endian::native == std::endian::big) != layout.bigEndianFile;
      for (std::size_t i = begin; i < end; i += 2) {
        auto d = static_cast<std::uint16_t>(load16(row + i) - (i >= distance ? load16(row + i - distance) : 0));
        if (swap) d = __builtin_bswap16(d);
        std::memcpy(chunk + (i - begin), &d, 2);
      }
    }
    codes.feed(chunk, chunk + (end - begin));
  }
}

void StripEncoder::encode(std::span<const std::uint8_t> rows, const StripLayout& layout,
                          std::vector<std::uint8_t>& out) {
  checkLayout(rows, layout);
  out.resize(lzwBound(rows.size()));
  Codes codes(table_.data(), out.data());
  const bool swap16 = layout.bitsPerSample == 16 &&
                      (std::endian::native == std::endian::big) != layout.bigEndianFile;
  if (layout.horizontalPredictor || swap16) {
    for (std::size_t y = 0; y < rows.size(); y += layout.rowBytes)
      predictRow(rows.data() + y, layout.rowBytes, layout, codes);
  } else {
    codes.feed(rows.data(), rows.data() + rows.size());
  }
  out.resize(static_cast<std::size_t>(codes.finish() - out.data()));
}

void encodeStripLzw(std::span<const std::uint8_t> rows, const StripLayout& layout,
                    std::vector<std::uint8_t>& out) {
  StripEncoder encoder;
  encoder.encode(rows, layout, out);
}

void encodeLzw(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  StripLayout layout;
  layout.rowBytes = std::max<std::size_t>(bytes.size(), 1);
  encodeStripLzw(bytes, layout, out);
}

}  // namespace imaging

#include "tiff/lzw_encoder.h"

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

// A run of one byte value c is matched, one code at a time, as the strings
// c, cc, ccc, ... that the table holds; the table is prefix-closed, so if it
// holds c^k it holds every shorter run of c too. Remembering per byte value
// how many there are and their codes lets a run be matched by one look at
// that list instead of a table lookup per byte. Between two Clears at most
// 3836 codes are assigned, so a byte value never has more runs than this.
constexpr std::size_t kRunStride = 4096;

// The share of sampled positions in runs (worthMatchingRuns) from which a
// strip's runs are matched whole.
constexpr std::size_t kRunSharePercent = 20;

// The input bytes per code of a strip from which the next strip's strings
// are matched by comparing input (StripEncoder::Nodes). Below it a string
// is seldom long enough for the comparison to pay for its set-up.
constexpr std::size_t kLongStringBytes = 24;

// The length of the run of *s's value that starts at s, at least 1. Kept
// inline: called from two loops, the compiler would otherwise make it a
// call, which costs the screenshots 3% of their instructions.
[[gnu::always_inline]] inline std::size_t runLength(const std::uint8_t* s, const std::uint8_t* end) {
  const std::uint8_t c = *s;
  const std::uint8_t* q = s + 1;
  const std::uint64_t pattern = 0x0101010101010101ull * c;
  for (; end - q >= 8; q += 8) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    if (const std::uint64_t differs = word ^ pattern; differs != 0) {
      const int bits =
          std::endian::native == std::endian::little ? std::countr_zero(differs) : std::countl_zero(differs);
      return static_cast<std::size_t>(q - s) + static_cast<std::size_t>(bits >> 3);
    }
  }
  while (q != end && *q == c) ++q;
  return static_cast<std::size_t>(q - s);
}

// How many bytes from a and b on are equal, at most `limit`. The two may
// overlap: b is an earlier place of the same input.
std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  for (; limit - n >= 8; n += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (const std::uint64_t differs = x ^ y; differs != 0) {
      const int bits =
          std::endian::native == std::endian::little ? std::countr_zero(differs) : std::countl_zero(differs);
      return n + static_cast<std::size_t>(bits >> 3);
    }
  }
  while (n != limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

// The strings of the table as a tree, for matching long strings by
// comparing input instead of one table lookup per byte. The table is
// prefix-closed, so when the input goes on as an earlier occurrence of a
// longer string of the table that starts with the current one, every string
// in between is in the table too: as many bytes as compare equal are taken
// at once, and the code of the string they end is found by walking up from
// the longer one. Each string keeps one such longer string (`far`): the
// newest string made from it, which in repeating data is where the input
// goes on the next time. Only an encoder that keeps this up to date on
// every code it assigns may use it; it is reset at every Clear.
struct StripEncoder::Nodes {
  struct Node {
    std::uint32_t position;  // where in the strip the string occurs
    std::uint16_t length;
    std::uint16_t prefix;  // the string one byte shorter
    // The string itself or its nearest prefix whose length is 1 modulo 16:
    // the walk up skips 16 bytes at a time.
    std::uint16_t landmark;
    std::uint16_t far;  // a string that starts with this one (or itself)
  };
  std::array<Node, 4096> node;

  void reset() {
    for (std::uint16_t c = 0; c < 256; ++c) node[c] = {0, 1, c, c, c};
  }
  // The string `code` was made from `prefix` and a byte, at `position`.
  void add(std::uint32_t code, std::uint32_t prefix, std::size_t position) {
    const Node& from = node[prefix];
    const auto length = static_cast<std::uint16_t>(from.length + 1);
    node[code] = {static_cast<std::uint32_t>(position), length, static_cast<std::uint16_t>(prefix),
                  length % 16 == 1 ? static_cast<std::uint16_t>(code) : from.landmark,
                  static_cast<std::uint16_t>(code)};
  }
  // The prefix of `code` that is `length` bytes long.
  std::uint32_t prefixOf(std::uint32_t code, std::uint32_t length) const {
    while (node[code].length > length) {
      const Node& mark = node[node[code].landmark];
      code = mark.length > length ? mark.prefix : node[code].prefix;
    }
    return code;
  }
};

// The runs of every byte value that the table holds. Only an encoder that
// keeps this up to date on every code it assigns may use it; it is reset at
// every Clear.
struct StripEncoder::Runs {
  // codes[c * kRunStride + k - 2] is the code of k ≥ 2 bytes of value c
  // (one byte is its own code). Left uninitialised: only the first
  // count[c] - 1 of each byte value are read, and the pages of values that
  // never run stay untouched.
  std::unique_ptr<std::uint16_t[]> codes = std::make_unique_for_overwrite<std::uint16_t[]>(256 * kRunStride);
  std::array<std::uint16_t, 256> count{};  // how many runs of each value the table holds
  std::array<std::uint16_t, 256> top{};    // the code of the longest of them

  void reset() {
    for (std::uint32_t c = 0; c < 256; ++c) {
      count[c] = 1;
      top[c] = static_cast<std::uint16_t>(c);
    }
  }
  std::uint32_t code(std::uint32_t c, std::uint32_t length) const {
    return length == 1 ? c : codes[c * kRunStride + length - 2];
  }
  // The table gained the run one longer than the longest of c's.
  void lengthen(std::uint32_t c, std::uint32_t code) {
    codes[c * kRunStride + count[c] - 1] = static_cast<std::uint16_t>(code);
    ++count[c];
    top[c] = static_cast<std::uint16_t>(code);
  }
};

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
  // `runs` and `nodes` are kept up to date when given; feed<Mode::Runs> needs
  // the runs, feedLong both.
  Codes(std::uint32_t* table, Runs* runs, Nodes* nodes, std::uint8_t* out)
      : table_(table), runs_(runs), nodes_(nodes), out_(out) {
    put(kClear);
    reset();
  }

  // With kRuns, a string that starts a run is matched from the remembered
  // runs (takeRun). Without, nothing is paid for runs: photographs, whose
  // strings seldom start a run, lose more to the test than runs would gain.
  template <Mode kMode>
  void feed(const std::uint8_t* p, const std::uint8_t* end) {
    static_assert(kMode != Mode::Long, "feedLong takes the whole strip");
    constexpr bool kRuns = kMode == Mode::Runs;
    if (p == end) return;
    if (!started_) {
      prefix_ = *p++;
      started_ = true;
    }
    std::uint32_t prefix = prefix_;
    while (p != end) {
      const std::uint32_t c = *p++;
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
      if constexpr (kRuns) {
        if (prefix == runs_->top[c]) runs_->lengthen(c, next_);
      }
      prefix = c;
      if (++next_ > limit_) grow();
      if constexpr (kRuns) {
        if (p != end && *p == c) p = takeRun<false>(p - 1, end, prefix, nullptr);
      }
    next:;
    }
    prefix_ = prefix;
  }

  // The whole strip, [begin, end), in one piece: a string is first taken
  // as far as it runs (takeRun), then as far as it goes on as its `far`
  // string does, then by table lookups. Where a comparison took bytes, the
  // string it stopped in may branch off to another long one, so after the
  // next lookup the comparison is tried again; elsewhere a string goes on
  // one lookup per byte, as short strings do best. Every string ends where
  // the byte-by-byte search ends it, so the codes are the same.
  void feedLong(const std::uint8_t* const begin, const std::uint8_t* const end) {
    Nodes& nodes = *nodes_;
    const std::uint8_t* p = begin;
    while (p != end) {
      const std::uint8_t* s = p;  // where the string starts
      std::uint32_t prefix = *p++;
      if (p != end && *p == prefix) {
        p = takeRun<true>(s, end, prefix, begin);
        s = p - nodes.node[prefix].length;  // the run may have written codes
      }
      // The strings from which this one was extended by comparison; their
      // `far` becomes the string this one makes.
      const std::uint32_t first = prefix;
      std::uint32_t last = prefix;
      bool compare = true;
      for (;;) {
        if (compare) {
          compare = false;
          const auto length = static_cast<std::uint32_t>(p - s);
          const std::uint32_t far = nodes.node[prefix].far;
          const Nodes::Node& f = nodes.node[far];
          if (f.length > length) {
            const std::size_t limit = std::min<std::size_t>(f.length - length, static_cast<std::size_t>(end - p));
            if (const std::size_t m = matchLength(p, begin + f.position + length, limit); m != 0) {
              prefix = nodes.prefixOf(far, length + static_cast<std::uint32_t>(m));
              p += m;
              compare = true;
            }
          }
        }
        if (p == end) {
          prefix_ = prefix;
          started_ = true;
          return;
        }
        const std::uint32_t c = *p;
        const std::uint32_t key = prefix << 8 | c;
        std::uint32_t slot = prefix ^ kScatter[c];
        std::uint32_t entry;
        while ((entry = table_[slot]) != kEmpty && (entry >> 12) != key) slot = (slot + 1) & (kSlots - 1);
        if (entry != kEmpty) {
          prefix = entry & 0xFFF;
          if (compare) last = prefix;
          ++p;
          continue;
        }
        put(prefix);
        table_[slot] = key << 12 | next_;
        nodes.add(next_, prefix, static_cast<std::size_t>(s - begin));
        nodes.node[first].far = nodes.node[last].far = static_cast<std::uint16_t>(next_);
        if (prefix == runs_->top[c]) runs_->lengthen(c, next_);
        if (++next_ > limit_) grow();
        break;  // the next string starts with c
      }
    }
  }

  // How many codes have been assigned since the strip began.
  std::uint64_t codesAssigned() const {
    return clears_ * std::uint64_t{kLastCode + 1 - kFirstFree} + (next_ - kFirstFree);
  }
  // How many input bytes were taken whole as runs.
  std::uint64_t runBytes() const { return runBytes_; }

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

  // A new string starts at s with a run of at least two bytes of one value
  // c. The longest run of c in the table that fits is matched whole; while
  // the run goes on past it, that run's code is written and the run one
  // longer added, as the byte-by-byte search would do. Sets `prefix` to the
  // string matched so far and returns where the search goes on. With kLong
  // the strings' tree is kept too, positions counted from `begin`.
  template <bool kLong>
  const std::uint8_t* takeRun(const std::uint8_t* s, const std::uint8_t* end, std::uint32_t& prefix,
                              const std::uint8_t* begin) {
    const std::uint32_t c = *s;
    std::size_t length = runLength(s, end);
    runBytes_ += length;
    for (;;) {
      const std::uint32_t known = runs_->count[c];
      if (length <= known) {
        prefix = runs_->code(c, static_cast<std::uint32_t>(length));
        return s + length;
      }
      const std::uint32_t code = runs_->code(c, known);
      put(code);
      // The run one longer is not in the table: its slot is the first free
      // one on its probe sequence.
      std::uint32_t slot = code ^ kScatter[c];
      while (table_[slot] != kEmpty) slot = (slot + 1) & (kSlots - 1);
      table_[slot] = (code << 8 | c) << 12 | next_;
      runs_->lengthen(c, next_);
      if constexpr (kLong) nodes_->add(next_, code, static_cast<std::size_t>(s - begin));
      s += known;
      length -= known;
      if (++next_ > limit_) grow();
    }
  }

  void reset() {
    std::fill_n(table_, kSlots, kEmpty);
    if (runs_) runs_->reset();
    if (nodes_) nodes_->reset();
    next_ = kFirstFree;
    width_ = kMinWidth;
    limit_ = (1u << kMinWidth) - 1;
  }

  // The code about to be assigned no longer fits: widen, or start over.
  void grow() {
    if (width_ == kMaxWidth) {
      put(kClear);
      ++clears_;
      reset();
      return;
    }
    ++width_;
    limit_ = width_ == kMaxWidth ? kLastCode : (1u << width_) - 1;
  }

  std::uint32_t* table_;
  Runs* runs_;
  Nodes* nodes_;
  std::uint8_t* out_;
  std::uint64_t bits_ = 0;
  unsigned pending_ = 0;
  unsigned width_ = kMinWidth;
  std::uint32_t next_ = kFirstFree;
  std::uint32_t limit_ = 0;
  std::uint32_t prefix_ = 0;
  bool started_ = false;
  std::uint64_t clears_ = 0;
  std::uint64_t runBytes_ = 0;
};

StripEncoder::StripEncoder() : table_(kSlots), runs_(std::make_unique<Runs>()), nodes_(std::make_unique<Nodes>()) {}
StripEncoder::~StripEncoder() = default;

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

// Whether the strip is worth matching runs in: a sample of its positions,
// counting those where four bytes in a row repeat (are zero after the
// predictor, or equal their predecessor without it). Screenshots, scans and
// icons score high; photographs low.
bool worthMatchingRuns(std::span<const std::uint8_t> rows, const StripLayout& layout) {
  const std::size_t distance =
      layout.horizontalPredictor ? std::size_t{layout.samplesPerPixel} * layout.bitsPerSample / 8 : 1;
  if (rows.size() < distance + 4) return false;
  // About a thousand samples: a strip of a megabyte pays a few microseconds.
  // An odd step keeps the samples from lining up with the pixels.
  const std::size_t step = std::max<std::size_t>(61, rows.size() / 1024) | 1;
  std::size_t samples = 0, repeats = 0;
  for (std::size_t i = distance; i + 4 <= rows.size(); i += step, ++samples)
    repeats += std::memcmp(rows.data() + i, rows.data() + i - distance, 4) == 0;
  return repeats * 100 >= samples * kRunSharePercent;
}

// Differences bytes [begin, end) of a row into `to` (each sample minus the
// same sample of the pixel before it, modulo the sample size), in the
// file's byte order.
void predictPiece(const std::uint8_t* row, std::size_t begin, std::size_t end, const StripLayout& layout,
                  std::uint8_t* to) {
  const std::size_t sampleBytes = layout.bitsPerSample / 8;
  // Without the predictor nothing is subtracted: only 16-bit samples whose
  // byte order changes come this way.
  const std::size_t distance = layout.horizontalPredictor ? std::size_t{layout.samplesPerPixel} * sampleBytes
                                                          : std::numeric_limits<std::size_t>::max();
  if (sampleBytes == 1) {
    for (std::size_t i = begin; i < end; ++i)
      to[i - begin] = static_cast<std::uint8_t>(row[i] - (i >= distance ? row[i - distance] : 0));
  } else {
    const bool swap = (std::endian::native == std::endian::big) != layout.bigEndianFile;
    for (std::size_t i = begin; i < end; i += 2) {
      auto d = static_cast<std::uint16_t>(load16(row + i) - (i >= distance ? load16(row + i - distance) : 0));
      if (swap) d = __builtin_bswap16(d);
      std::memcpy(to + (i - begin), &d, 2);
    }
  }
}

}  // namespace

// Differences a row a piece at a time and feeds each piece on, so the row
// is read once and the differences stay in the first-level cache: into the
// chunk buffer, or for long-string matching into the strip's place `to`,
// where all of it stays for comparing, and fed later.
template <StripEncoder::Mode kMode>
void StripEncoder::predictRow(const std::uint8_t* row, std::size_t bytes, const StripLayout& layout, std::uint8_t* to,
                              Codes& codes) {
  for (std::size_t begin = 0; begin < bytes; begin += chunk_.size()) {
    const std::size_t end = std::min(bytes, begin + chunk_.size());
    if constexpr (kMode == Mode::Long) {
      predictPiece(row, begin, end, layout, to + begin);
    } else {
      predictPiece(row, begin, end, layout, chunk_.data());
      codes.template feed<kMode>(chunk_.data(), chunk_.data() + (end - begin));
    }
  }
}

template <StripEncoder::Mode kMode>
void StripEncoder::encodeRows(std::span<const std::uint8_t> rows, const StripLayout& layout, Codes& codes) {
  const bool swap16 = layout.bitsPerSample == 16 && (std::endian::native == std::endian::big) != layout.bigEndianFile;
  const bool predict = layout.horizontalPredictor || swap16;
  if constexpr (kMode == Mode::Long) {
    if (!predict) return codes.feedLong(rows.data(), rows.data() + rows.size());
    // A buffer of the encoder's, kept warm from strip to strip.
    if (predicted_.size() < rows.size()) predicted_.resize(rows.size());
    for (std::size_t y = 0; y < rows.size(); y += layout.rowBytes)
      predictRow<kMode>(rows.data() + y, layout.rowBytes, layout, predicted_.data() + y, codes);
    codes.feedLong(predicted_.data(), predicted_.data() + rows.size());
  } else if (predict) {
    for (std::size_t y = 0; y < rows.size(); y += layout.rowBytes)
      predictRow<kMode>(rows.data() + y, layout.rowBytes, layout, nullptr, codes);
  } else {
    codes.template feed<kMode>(rows.data(), rows.data() + rows.size());
  }
}

void StripEncoder::encode(std::span<const std::uint8_t> rows, const StripLayout& layout,
                          std::vector<std::uint8_t>& out) {
  checkLayout(rows, layout);
  // Codes go to a buffer of the encoder's, warm and never cleared, and only
  // the bytes made are copied out: sizing `out` to the bound would clear
  // half again the strip's size, and fault in fresh pages, for every strip.
  const std::size_t bound = lzwBound(rows.size());
  if (buffer_.size() < bound) buffer_.resize(bound);
  // A string's place in the strip is kept in 32 bits.
  const bool longStrings = rows.size() <= std::numeric_limits<std::uint32_t>::max() &&
                           (longMatching_ == Matching::Always || (longMatching_ == Matching::Auto && lastStripLong_));
  const bool runs = longStrings || runMatching_ == Matching::Always ||
                    (runMatching_ == Matching::Auto && worthMatchingRuns(rows, layout));
  Codes codes(table_.data(), runs ? runs_.get() : nullptr, longStrings ? nodes_.get() : nullptr, buffer_.data());
  if (longStrings)
    encodeRows<Mode::Long>(rows, layout, codes);
  else if (runs)
    encodeRows<Mode::Runs>(rows, layout, codes);
  else
    encodeRows<Mode::Plain>(rows, layout, codes);
  out.assign(buffer_.data(), codes.finish());
  // Bytes taken as runs cost little in every mode that matches runs; what
  // decides is how long the strings are apart from them.
  if (!rows.empty())
    lastStripLong_ =
        rows.size() - codes.runBytes() >= kLongStringBytes * std::max<std::uint64_t>(codes.codesAssigned(), 1);
}

void encodeStripLzw(std::span<const std::uint8_t> rows, const StripLayout& layout, std::vector<std::uint8_t>& out) {
  StripEncoder encoder;
  encoder.encode(rows, layout, out);
}

void encodeLzw(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  StripLayout layout;
  layout.rowBytes = std::max<std::size_t>(bytes.size(), 1);
  encodeStripLzw(bytes, layout, out);
}

}  // namespace imaging

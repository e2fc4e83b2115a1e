#include "tiff/lzw_encoder.h"

#include <algorithm>
#include <array>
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
constexpr std::size_t kCodes = 4096;

// The code table: open addressing over (prefix code, byte) keys. A slot
// holds only the 16-bit code of its string, and the key is kept by code, so
// the next lookup can start as soon as the slot is read, while the key is
// compared beside it. 32768 slots (64 KiB) keep the table at most an eighth
// full: a string that is not there is nearly always known at the first
// probe, where each further probe costs a mispredicted branch.
constexpr unsigned kSlotBits = 15;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::uint32_t kSlotMask = kSlots - 1;

// A string's slot is its prefix code XORed with a fixed random number for
// its last byte. Finding the next string waits on this one's lookup, so the
// slot must be quick to compute: one XOR, where a multiplicative hash costs
// a multiply and a shift. Strings ending in the same byte never share a
// slot.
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
static_assert(kSlots >= kCodes, "a 12-bit prefix code XORed with a scatter value must stay inside the table");

// Long matching finds an earlier, longer string that goes on from the
// string matched so far as the input does by that string's code and the
// next four bytes: a table of 4096 places, by their hash.
constexpr unsigned kJumpBits = 12;
constexpr std::size_t kJumpBytes = 4;

// A run of one byte value c is matched, one code at a time, as the strings
// c, cc, ccc, ... that the table holds; the table is prefix-closed, so if it
// holds c^k it holds every shorter run of c too. Between two Clears at most
// 3836 codes are assigned, so a byte value never has more runs than this.
constexpr std::size_t kRunStride = 4096;

// How the way of matching is chosen: every 128 codes, from what the input
// bytes those codes took show. Each way costs something per string and
// saves lookups, so it is tried where it could pay and kept while it does
// (Codes::look): runs are tried from 4 bytes a code and kept while runs
// take a byte a code (matching runs costs little where there are none, a
// lookup per byte costs much where there are); long matching is tried
// from 6 bytes a code besides runs and kept while comparing takes 6 bytes
// a code. Below that the branches it adds per string, which go either way,
// cost more than the lookups it saves: the icons and A4 pages compare 3 to
// 5 bytes a code and lose a third, the rendered charts 4.5 and gain
// nothing, the repeats of 4099 bytes 8 and gain a little. A way that did
// not pay is tried again after 1, 2, 4, ... up to 32 looks, except that in
// the first 1024 codes after a Clear, which are short in any picture, the
// wait does not grow. Trying long matching means making its tables from
// the codes since it was last used, so it is tried only with 32 bytes of
// the strip left for each of them: never in small strips such as icons.
constexpr std::uint32_t kLookEvery = 128;
constexpr std::uint32_t kAlternateEvery = 16;
constexpr std::uint64_t kTryRuns = 4;
constexpr std::uint64_t kRunsPay = 1;
constexpr std::uint64_t kTryLong = 6;
constexpr std::uint64_t kLongPays = 6;
constexpr std::uint32_t kLongestWait = 32;
constexpr std::uint32_t kSettledCodes = 1024;
constexpr std::uint64_t kLeftPerCodeToTry = 32;

constexpr std::uint32_t widthLimit(unsigned width) { return width == kMaxWidth ? kLastCode : (1u << width) - 1; }

// The length of the run of *s's value that starts at s, at least 1.
std::size_t runLength(const std::uint8_t* s, const std::uint8_t* end) {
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
// overlap: b is an earlier place of the same input, which ends at `end`,
// so eight bytes are compared at a time wherever a has eight left.
std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit, const std::uint8_t* end) {
  std::size_t n = 0;
  for (; n < limit && end - (a + n) >= 8; n += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (const std::uint64_t differs = x ^ y; differs != 0) {
      const int bits =
          std::endian::native == std::endian::little ? std::countr_zero(differs) : std::countl_zero(differs);
      return std::min(limit, n + static_cast<std::size_t>(bits >> 3));
    }
  }
  if (n >= limit) return limit;
  while (n != limit && a[n] == b[n]) ++n;
  return n;
}

std::uint32_t jumpHash(std::uint32_t code, const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return ((v ^ code * 0x9E3779B1u) * 2654435761u) >> (32 - kJumpBits);
}

// Codes go out most significant bit first. The accumulator holds the
// unwritten bits at its top; after each code all eight of its bytes are
// stored and the position advances by the whole bytes, so fewer than 8 bits
// stay pending and no branch is needed.
struct BitWriter {
  std::uint8_t* out;
  std::uint64_t bits = 0;
  unsigned pending = 0;
  unsigned width = kMinWidth;

  void put(std::uint32_t code) {
    pending += width;
    bits |= std::uint64_t{code} << (64 - pending);
    const std::uint64_t big = std::endian::native == std::endian::big ? bits : __builtin_bswap64(bits);
    std::memcpy(out, &big, 8);
    out += pending >> 3;
    bits <<= pending & ~7u;
    pending &= 7;
  }
};

// What changes with every code, kept in locals by the loops.
struct CodeState {
  std::uint32_t next = kFirstFree;
  // The code after which something must be done: the codes widen, the
  // table is full, or the way of matching is looked at.
  std::uint32_t limit = widthLimit(kMinWidth);
};

}  // namespace

// The code table, and what long matching keeps besides.
struct StripEncoder::Tables {
  std::array<std::uint16_t, kSlots> slots{};  // the code of each slot's string; 0 while free
  std::array<std::uint32_t, kCodes> keys{};   // each code's prefix << 8 | last byte
  // Long matching's tables, kept only while it is used and made from the
  // keys when it starts in the middle of a table (Codes::ensureLong): where
  // each code's string ends in the strip (one past its last byte), and its
  // length.
  std::array<std::uint32_t, kCodes> ends{};
  std::array<std::uint16_t, kCodes> length{};
  // The string itself or its nearest prefix whose length is 1 modulo 16:
  // finding a prefix walks up 16 bytes at a time.
  std::array<std::uint16_t, kCodes> landmark{};
  // A string that starts with this one (or itself): the newest one made
  // from it, which in repeating input is where the input goes on next.
  std::array<std::uint16_t, kCodes> far{};
  // By the hash of a string's code and the kJumpBytes after it: that code
  // << 16 | the longest string made so far that goes on from it with those
  // bytes, or 0.
  std::array<std::uint32_t, std::size_t{1} << kJumpBits> jumps{};
  // The runs of the table, kept only while runs are taken and made from the
  // keys when that starts (Codes::ensureRuns).
  // runCodes[c * kRunStride + k - 2] is the code of k ≥ 2 bytes of value c
  // (one byte is its own code). Left uninitialised: only the first
  // runCount[c] - 1 of each byte value are read, and the pages of values
  // that never run stay untouched.
  std::unique_ptr<std::uint16_t[]> runCodes = std::make_unique_for_overwrite<std::uint16_t[]>(256 * kRunStride);
  std::array<std::uint16_t, 256> runCount{};  // how many runs of each value the table holds
  std::array<std::uint16_t, 256> runTop{};    // the code of the longest of them

  Tables() {
    for (std::uint16_t c = 0; c < 256; ++c) length[c] = 1, landmark[c] = c;
  }

  std::uint32_t prefixCode(std::uint32_t code) const { return keys[code] >> 8; }

  // The prefix of `code` that is `n` bytes long.
  std::uint32_t prefixOf(std::uint32_t code, std::uint32_t n) const {
    while (length[code] > n) {
      const std::uint32_t mark = landmark[code];
      code = length[mark] > n ? prefixCode(mark) : prefixCode(code);
    }
    return code;
  }

  std::uint32_t runCode(std::uint32_t c, std::uint32_t n) const {
    return n == 1 ? c : runCodes[c * kRunStride + n - 2];
  }
};

// The LZW codes of one strip, [begin, end) after the predictor.
class StripEncoder::Codes {
 public:
  Codes(Tables& tables, const std::uint8_t* begin, const std::uint8_t* end, std::uint8_t* out, Matching matching)
      : t_(tables), begin_(begin), end_(end), matching_(matching) {
    // A string's place in the strip is kept in 32 bits.
    if (static_cast<std::uint64_t>(end - begin) > std::numeric_limits<std::uint32_t>::max())
      matching_ = Matching::Lookups;
    way_ = matching_ == Matching::Runs ? Way::Runs : matching_ == Matching::Long ? Way::Long : Way::Lookups;
    writer_.out = out;
    writer_.put(kClear);
    clear(begin);
    state_.limit = std::min(widthLimit(kMinWidth), look_);
  }

  // Encodes the strip and returns the end of the output.
  std::uint8_t* run() {
    for (const std::uint8_t* p = begin_; p != end_;) {
      if (way_ == Way::Long)
        p = longStrings(p);
      else if (way_ == Way::Runs)
        p = lookups<true>(p);
      else
        p = lookups<false>(p);
    }
    BitWriter& writer = writer_;
    write(state_.next);
    if (begin_ != end_) {
      writer.put(pending_);
      // The reader adds an entry for this code too, and may widen its codes
      // or clear its table before reading EndOfInformation.
      if (++state_.next > widthLimit(writer.width)) {
        if (writer.width == kMaxWidth) {
          writer.put(kClear);
          writer.width = kMinWidth;
        } else {
          ++writer.width;
        }
      }
    }
    writer.put(kEndOfInformation);
    return writer.out + (writer.pending > 0 ? 1 : 0);
  }

 private:
  // The ways of matching strings, each doing what the one before does and
  // more, and each keeping its own tables up to date on every code:
  // Lookups one table lookup per byte; Runs takes runs of one byte value
  // whole; Long compares input with earlier strings besides.
  enum class Way { Lookups, Runs, Long };

  std::uint32_t offset(const std::uint8_t* p) const { return static_cast<std::uint32_t>(p - begin_); }

  // The table is empty again: at the start and after each Clear. Tables
  // the present way does not keep are made when a way that needs them
  // starts (ensureRuns, ensureLong).
  void clear(const std::uint8_t* at) {
    t_.slots.fill(0);
    runsKnown_ = longKnown_ = 0;
    if (way_ != Way::Lookups) resetRuns();
    if (way_ == Way::Long) resetLong();
    start_ = offset(at);
    lookCode_ = kFirstFree;
    lookOffset_ = offset(at);
    lookRunBytes_ = runBytes_;
    lookComparedBytes_ = comparedBytes_;
    look_ = kFirstFree + lookEvery() - 1;
  }

  std::uint32_t lookEvery() const { return matching_ == Matching::Alternating ? kAlternateEvery : kLookEvery; }

  // Writes the code written when `next` was assigned, for every code
  // assigned since the last call: each is its key's prefix. The loops only
  // assign codes; they go out here, at every limit, all of them at the
  // width of the time.
  void write(std::uint32_t next) {
    BitWriter w = writer_;  // in registers, not read again after every byte stored
    const std::uint32_t* const keys = t_.keys.data();
    for (std::uint32_t code = written_; code < next; ++code) w.put(keys[code] >> 8);
    writer_ = w;
    written_ = next;
  }

  // Called when the code just assigned passed st.limit: the codes widen,
  // the table is full, or the way of matching is looked at. `at` is where
  // the next string starts. Returns whether the way of matching changed.
  [[gnu::always_inline]] bool passLimit(CodeState& st, const std::uint8_t* at) {
    const bool changed = atLimit(st.next, at);
    st = state_;
    return changed;
  }

  bool atLimit(std::uint32_t next, const std::uint8_t* at) {
    write(next);
    BitWriter& w = writer_;
    if (next > widthLimit(w.width)) {
      if (w.width == kMaxWidth) {
        w.put(kClear);
        w.width = kMinWidth;
        next = written_ = kFirstFree;
        clear(at);
      } else {
        ++w.width;
      }
    }
    bool changed = false;
    if (next > look_) changed = look(next, at);
    state_ = {next, std::min(widthLimit(w.width), look_)};
    return changed;
  }

  // Looks at the strings made since the last look and chooses the way of
  // matching the next ones, one step up or down at a time.
  bool look(std::uint32_t next, const std::uint8_t* at) {
    const std::uint64_t codes = next - lookCode_;
    const std::uint64_t bytes = offset(at) - lookOffset_;
    const std::uint64_t runBytes = std::min(runBytes_ - lookRunBytes_, bytes);
    const std::uint64_t comparedBytes = comparedBytes_ - lookComparedBytes_;
    lookCode_ = next;
    lookOffset_ = offset(at);
    lookRunBytes_ = runBytes_;
    lookComparedBytes_ = comparedBytes_;
    look_ = next + lookEvery() - 1;
    Way way = way_;
    if (matching_ == Matching::Alternating) {
      way = way_ == Way::Lookups ? Way::Runs : way_ == Way::Runs ? Way::Long : Way::Lookups;
    } else if (matching_ == Matching::Auto) {
      const bool settled = next >= kFirstFree + kSettledCodes;
      // Trying long matching means making its tables from the codes since
      // it was last used: only where enough of the strip is left to pay.
      const bool longWorthTrying =
          static_cast<std::uint64_t>(end_ - at) >= kLeftPerCodeToTry * (next - std::max(longKnown_, kFirstFree));
      if (way_ == Way::Lookups) {
        if (longWorthTrying && bytes >= kTryLong * codes && longTrial_.due())
          way = Way::Long;
        else if (bytes >= kTryRuns * codes && runsTrial_.due())
          way = Way::Runs;
      } else if (way_ == Way::Runs) {
        if (longWorthTrying && bytes - runBytes >= kTryLong * codes && longTrial_.due())
          way = Way::Long;
        else if (runBytes >= kRunsPay * codes)
          runsTrial_.paid();
        else
          way = Way::Lookups, runsTrial_.failed(settled);
      } else if (comparedBytes >= kLongPays * codes) {
        longTrial_.paid();
      } else {
        way = Way::Runs, longTrial_.failed(settled);
      }
    }
    if (way == way_) return false;
    way_ = way;
    return true;
  }

  // When a way of matching is tried again after it did not pay.
  struct Trial {
    std::uint32_t wait = 0;     // looks to let pass before the next try
    std::uint32_t backoff = 1;  // the wait after the next failure
    bool due() {
      if (wait == 0) return true;
      --wait;
      return false;
    }
    void paid() { backoff = 1; }
    void failed(bool settled) {
      wait = backoff;
      if (settled) backoff = std::min(backoff * 2, kLongestWait);
    }
  };

  // One table lookup per byte. The path of a string going on comes first
  // and is as short as it can be: the slot read gives the code, and the next
  // slot is read at once, while the key is compared beside it. With kRuns,
  // a string that starts a run is matched from the remembered runs
  // (takeRun). Returns where the next string starts when the way of
  // matching changes, or the end.
  template <bool kRuns>
  const std::uint8_t* lookups(const std::uint8_t* p) {
    if constexpr (kRuns) ensureRuns();
    CodeState st = state_;
    // One register for all the tables, which lie at fixed distances.
    Tables& t = t_;
    const std::uint8_t* const end = end_;
    const auto leave = [&](const std::uint8_t* at) {
      if constexpr (kRuns) runsKnown_ = st.next;
      state_ = st;
      return at;
    };

    std::uint32_t prefix = *p++;
    if constexpr (kRuns) {
      if (p != end && *p == prefix) {
        bool changed = false;
        p = takeRun<false>(st, p - 1, prefix, changed);
        if (changed) return leave(p);
      }
    }
    if (p == end) {
      pending_ = prefix;
      return leave(end);
    }
    std::uint32_t c = *p;
    std::uint32_t slot = prefix ^ kScatter[c];
    std::uint32_t code = t.slots[slot];
    for (const std::uint8_t* const last = end - 1; p != last;) {
      // The string `prefix` may go on with c = *p: its lookup starts at
      // `slot`, which holds `code`.
      const std::uint32_t after = p[1];
      const std::uint32_t key = prefix << 8 | c;
      if (code != 0 && t.keys[code] == key) [[likely]] {
      hit:
        prefix = code;
        slot = code ^ kScatter[after];
        code = t.slots[slot];
      } else {
        if (code != 0) {
          code = probe(key, slot);
          if (code != 0) goto hit;
        }
        const std::uint32_t made = st.next;
        t.slots[slot] = static_cast<std::uint16_t>(made);
        t.keys[made] = key;
        if constexpr (kRuns) {
          if (prefix == t.runTop[c]) addRun(c, made);
        }
        prefix = c;
        slot = c ^ kScatter[after];
        if (++st.next > st.limit && passLimit(st, p)) return leave(p);
        code = t.slots[slot];
        if constexpr (kRuns) {
          if (after == c) {
            bool changed = false;
            p = takeRun<false>(st, p, prefix, changed);
            if (changed) return leave(p);
            if (p == end) {
              pending_ = prefix;
              return leave(end);
            }
            c = *p;
            slot = prefix ^ kScatter[c];
            code = t.slots[slot];
            continue;
          }
        }
      }
      c = after;
      ++p;
    }
    if (const std::uint32_t key = prefix << 8 | c; code != 0 && t.keys[code] != key) code = probe(key, slot);
    // The last byte.
    if (code != 0) {
      prefix = code;
    } else {
      const std::uint32_t made = st.next;
      t.slots[slot] = static_cast<std::uint16_t>(made);
      t.keys[made] = prefix << 8 | c;
      if constexpr (kRuns) {
        if (prefix == t.runTop[c]) addRun(c, made);
      }
      prefix = c;
      if (++st.next > st.limit) passLimit(st, p);
    }
    pending_ = prefix;
    return leave(end);
  }

  // Goes on from a slot whose code is not that of `key`: the code of `key`,
  // or 0 with `slot` at the free slot where it belongs.
  std::uint32_t probe(std::uint32_t key, std::uint32_t& slot) const {
    for (;;) {
      slot = (slot + 1) & kSlotMask;
      const std::uint32_t code = t_.slots[slot];
      if (code == 0 || t_.keys[code] == key) return code;
    }
  }

  // The code of `prefix` followed by c, or 0 with `slot` where it belongs.
  std::uint32_t find(std::uint32_t prefix, std::uint32_t c, std::uint32_t& slot) const {
    const std::uint32_t key = prefix << 8 | c;
    slot = prefix ^ kScatter[c];
    const std::uint32_t code = t_.slots[slot];
    return code != 0 && t_.keys[code] != key ? probe(key, slot) : code;
  }

  // Long matching: a string is first taken as far as it runs (takeRun),
  // then as far as the input goes on as the longest earlier string that
  // went on from there with the same bytes (jumps), then as far as it goes
  // on as its `far` string does, then by table lookups. Where a comparison took bytes, the
  // string it stopped in may branch off to another long one, so after the
  // next lookup the comparison is tried again; elsewhere a string goes on
  // one lookup per byte, as short strings do best. Every string ends where
  // the byte-by-byte search ends it, so the codes are the same. Returns
  // where the next string starts when the way of matching changes, or the
  // end.
  const std::uint8_t* longStrings(const std::uint8_t* p) {
    ensureRuns();
    ensureLong();
    Tables& t = t_;
    const std::uint8_t* const begin = begin_;
    const std::uint8_t* const end = end_;
    CodeState st = state_;
    const auto leave = [&](const std::uint8_t* at) {
      runsKnown_ = longKnown_ = st.next;
      state_ = st;
      return at;
    };
    while (p != end) {
      const std::uint8_t* s = p;  // where the string starts
      std::uint32_t prefix = *p++;
      if (p != end && *p == prefix) {
        bool changed = false;
        p = takeRun<true>(st, s, prefix, changed);
        if (changed) return leave(p);
        s = p - t.length[prefix];  // the run may have written codes
      }
      // Where this string's bytes so far and the next ones were seen before.
      const std::uint32_t origin = prefix;
      if (static_cast<std::size_t>(end - p) >= kJumpBytes) {
        const std::uint32_t jump = t.jumps[jumpHash(prefix, p)], to = jump & 0xFFFF;
        if (jump >> 16 == prefix && to != 0) {
          const std::uint32_t length = t.length[prefix], toLength = t.length[to];
          const std::uint8_t* toAt = begin + t.ends[to] - toLength + length;
          const std::size_t limit = std::min<std::size_t>(toLength - length, static_cast<std::size_t>(end - p));
          if (const std::size_t m = matchLength(p, toAt, limit, end); m != 0) {
            prefix = t.prefixOf(to, length + static_cast<std::uint32_t>(m));
            p += m;
            comparedBytes_ += m;
          }
        }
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
          const std::uint32_t far = t.far[prefix];
          if (const std::uint32_t farLength = t.length[far]; farLength > length) {
            const std::size_t limit = std::min<std::size_t>(farLength - length, static_cast<std::size_t>(end - p));
            const std::uint8_t* farAt = begin + t.ends[far] - farLength + length;
            if (const std::size_t m = matchLength(p, farAt, limit, end); m != 0) {
              prefix = t.prefixOf(far, length + static_cast<std::uint32_t>(m));
              p += m;
              comparedBytes_ += m;
              compare = true;
            }
          }
        }
        if (p == end) {
          pending_ = prefix;
          return leave(end);
        }
        const std::uint32_t c = *p;
        std::uint32_t slot;
        if (const std::uint32_t code = find(prefix, c, slot); code != 0) {
          prefix = code;
          if (compare) last = prefix;
          ++p;
          continue;
        }
        const std::uint32_t made = st.next;
        t.slots[slot] = static_cast<std::uint16_t>(made);
        t.keys[made] = prefix << 8 | c;
        t.ends[made] = offset(p) + 1;
        if (prefix == t.runTop[c]) addRun(c, made);
        rememberLong(made);
        addJump(origin, made, offset(s));
        t.far[first] = t.far[last] = static_cast<std::uint16_t>(made);
        if (++st.next > st.limit && passLimit(st, p)) return leave(p);
        break;  // the next string starts with c
      }
    }
    return leave(end);
  }

  // A new string starts at s with a run of at least two bytes of one value
  // c. The longest run of c in the table that fits is matched whole; while
  // the run goes on past it, that run's code is written and the run one
  // longer added, as the byte-by-byte search would do. Sets `prefix` to the
  // string matched so far and returns where the search goes on, or, with
  // `changed` set, where the next string starts when the way of matching
  // changed. With kLong long matching's tables are kept too.
  template <bool kLong>
  const std::uint8_t* takeRun(CodeState& st, const std::uint8_t* s, std::uint32_t& prefix, bool& changed) {
    Tables& t = t_;
    const std::uint32_t c = *s;
    std::size_t length = runLength(s, end_);
    runBytes_ += length;
    for (;;) {
      const std::uint32_t known = t.runCount[c];
      if (length <= known) {
        prefix = t.runCode(c, static_cast<std::uint32_t>(length));
        return s + length;
      }
      const std::uint32_t code = t.runCode(c, known);
      // The run one longer is not in the table: its slot is the first free
      // one on its probe sequence.
      std::uint32_t slot = code ^ kScatter[c];
      while (t.slots[slot] != 0) slot = (slot + 1) & kSlotMask;
      const std::uint32_t made = st.next;
      t.slots[slot] = static_cast<std::uint16_t>(made);
      t.keys[made] = code << 8 | c;
      addRun(c, made);
      if constexpr (kLong) {
        t.ends[made] = offset(s) + known + 1;
        rememberLong(made);
      }
      s += known;
      length -= known;
      if (++st.next > st.limit && passLimit(st, s)) {
        changed = true;
        return s;
      }
    }
  }

  // The table gained the run one longer than the longest of c's.
  void addRun(std::uint32_t c, std::uint32_t code) {
    Tables& t = t_;
    t.runCodes[c * kRunStride + t.runCount[c] - 1] = static_cast<std::uint16_t>(code);
    ++t.runCount[c];
    t.runTop[c] = static_cast<std::uint16_t>(code);
  }

  // Keeps long matching's tables up to date with `code`, just made.
  void rememberLong(std::uint32_t code) {
    Tables& t = t_;
    const std::uint32_t prefix = t.prefixCode(code);
    const auto length = static_cast<std::uint16_t>(t.length[prefix] + 1);
    t.length[code] = length;
    t.landmark[code] = length % 16 == 1 ? static_cast<std::uint16_t>(code) : t.landmark[prefix];
    t.far[code] = static_cast<std::uint16_t>(code);
  }

  // `code`, whose string starts at `start` with the string `origin`, is the
  // place to compare with where `origin` is followed by the same bytes,
  // unless a longer one is there.
  void addJump(std::uint32_t origin, std::uint32_t code, std::uint32_t start) {
    Tables& t = t_;
    const std::size_t at = std::size_t{start} + t.length[origin];
    if (static_cast<std::size_t>(end_ - begin_) - at < kJumpBytes) return;
    std::uint32_t& jump = t.jumps[jumpHash(origin, begin_ + at)];
    const std::uint32_t was = jump & 0xFFFF;
    if (jump >> 16 != origin || was == 0 || t.length[was] <= t.length[code]) jump = origin << 16 | code;
  }

  void resetRuns() {
    for (std::uint32_t c = 0; c < 256; ++c) {
      t_.runCount[c] = 1;
      t_.runTop[c] = static_cast<std::uint16_t>(c);
    }
    runsKnown_ = kFirstFree;
  }

  void resetLong() {
    for (std::uint32_t c = 0; c < 256; ++c) t_.far[c] = static_cast<std::uint16_t>(c);
    t_.jumps.fill(0);
    longKnown_ = kFirstFree;
  }

  // The runs of the table, made up to the present code: a way that takes
  // runs may start in the middle of a table.
  void ensureRuns() {
    Tables& t = t_;
    if (runsKnown_ == 0) resetRuns();
    for (std::uint32_t code = runsKnown_; code < state_.next; ++code) {
      const std::uint32_t key = t.keys[code], c = key & 0xFF;
      if (key >> 8 == t.runTop[c]) addRun(c, code);
    }
    runsKnown_ = state_.next;
  }

  // Long matching's tables, made up to the present code, in the order the
  // codes were assigned.
  void ensureLong() {
    Tables& t = t_;
    if (longKnown_ == 0) resetLong();
    for (std::uint32_t code = longKnown_; code < state_.next; ++code) {
      rememberLong(code);
      // Each code's prefix was written when it was assigned, and the next
      // string starts with the byte the code added: where a string ends
      // follows from where the one before ended.
      const std::uint32_t start = code == kFirstFree ? start_ : t.ends[code - 1] - 1;
      t.ends[code] = start + t.length[code];
      addJump(begin_[start], code, start);
      t.far[t.prefixCode(code)] = static_cast<std::uint16_t>(code);
    }
    longKnown_ = state_.next;
  }

  Tables& t_;
  const std::uint8_t* const begin_;
  const std::uint8_t* const end_;
  Matching matching_;
  Way way_ = Way::Lookups;
  // Up to which code the runs and long matching's tables are made, or 0
  // when not even started since the Clear.
  std::uint32_t runsKnown_ = 0;
  std::uint32_t longKnown_ = 0;
  std::uint32_t start_ = 0;  // where the first string after the Clear starts
  CodeState state_;
  BitWriter writer_{};
  std::uint32_t written_ = kFirstFree;  // the codes assigned before it are written
  std::uint32_t pending_ = 0;           // the code of the string the strip ends in
  std::uint64_t runBytes_ = 0;          // input bytes taken as runs
  std::uint64_t comparedBytes_ = 0;     // input bytes taken by comparing
  Trial runsTrial_, longTrial_;
  // The last look at the way of matching: the next code then, where the
  // next string started, the bytes taken as runs and by comparing; and the
  // code after which to look again.
  std::uint32_t lookCode_ = kFirstFree;
  std::uint32_t lookOffset_ = 0;
  std::uint64_t lookRunBytes_ = 0;
  std::uint64_t lookComparedBytes_ = 0;
  std::uint32_t look_ = 0;
};

std::size_t lzwBound(std::size_t inputBytes) {
  // Every code stands for at least one input byte and is at most 12 bits;
  // add a Clear per table fill (one per 3836 codes), the first Clear,
  // EndOfInformation, and the bytes the bit writer stores past its position.
  return inputBytes + inputBytes / 2 + inputBytes / 1024 + 24;
}

StripEncoder::StripEncoder() : tables_(std::make_unique<Tables>()) {}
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

// Sixteen bytes, or eight 16-bit samples, at a time: the compiler's vector
// types, which every target it builds for supports.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Samples8 = std::uint16_t __attribute__((vector_size(16)));

template <typename V>
V load(const std::uint8_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
void store(std::uint8_t* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Differences one row into `to`: each sample less the same sample of the
// pixel before it (modulo the sample size), in the file's byte order.
// Without the predictor nothing is subtracted: only 16-bit samples whose
// byte order changes come this way.
void predictRow(const std::uint8_t* row, std::size_t bytes, const StripLayout& layout, std::uint8_t* to) {
  const std::size_t distance =
      layout.horizontalPredictor ? std::size_t{layout.samplesPerPixel} * layout.bitsPerSample / 8 : 0;
  if (layout.bitsPerSample == 8) {
    std::memcpy(to, row, distance);
    std::size_t i = distance;
    for (; i + 16 <= bytes; i += 16) store(to + i, load<Bytes16>(row + i) - load<Bytes16>(row + i - distance));
    for (; i < bytes; ++i) to[i] = static_cast<std::uint8_t>(row[i] - row[i - distance]);
    return;
  }
  const bool swap = (std::endian::native == std::endian::big) != layout.bigEndianFile;
  const auto sample = [&](std::size_t i) {
    std::uint16_t v, before = 0;
    std::memcpy(&v, row + i, 2);
    if (distance != 0 && i >= distance) std::memcpy(&before, row + i - distance, 2);
    v = static_cast<std::uint16_t>(v - before);
    if (swap) v = static_cast<std::uint16_t>(v << 8 | v >> 8);
    std::memcpy(to + i, &v, 2);
  };
  std::size_t i = 0;
  for (; i < distance; i += 2) sample(i);
  for (; i + 16 <= bytes; i += 16) {
    Samples8 d = load<Samples8>(row + i);
    if (distance != 0) d -= load<Samples8>(row + i - distance);
    if (swap) d = d << 8 | d >> 8;
    store(to + i, d);
  }
  for (; i < bytes; i += 2) sample(i);
}

}  // namespace

void StripEncoder::encode(std::span<const std::uint8_t> rows, const StripLayout& layout,
                          std::vector<std::uint8_t>& out) {
  checkLayout(rows, layout);
  // Codes go to a buffer of the encoder's, warm and never cleared, and only
  // the bytes made are copied out: sizing `out` to the bound would clear
  // half again the strip's size, and fault in fresh pages, for every strip.
  const std::size_t bound = lzwBound(rows.size());
  if (buffer_.size() < bound) buffer_.resize(bound);
  const bool swap16 = layout.bitsPerSample == 16 && (std::endian::native == std::endian::big) != layout.bigEndianFile;
  const std::uint8_t* data = rows.data();
  if (layout.horizontalPredictor || swap16) {
    // The whole strip is predicted first: long matching compares it with
    // its own earlier bytes.
    if (predictedSize_ < rows.size()) {
      predicted_ = std::make_unique_for_overwrite<std::uint8_t[]>(rows.size());
      predictedSize_ = rows.size();
    }
    for (std::size_t y = 0; y < rows.size(); y += layout.rowBytes)
      predictRow(rows.data() + y, layout.rowBytes, layout, predicted_.get() + y);
    data = predicted_.get();
  }
  Codes codes(*tables_, data, data + rows.size(), buffer_.data(), matching_);
  out.assign(buffer_.data(), codes.run());
}

}  // namespace imaging

// Our LZW encoder and predictor, judged by libtiff's decoder: every strip is
// stored raw in a TIFF and read back through libtiff, which must return the
// rows exactly. libtiff forgives a missing or misread EndOfInformation, other
// readers may not, so a strict decoder below checks the code stream's end.
// Sizes are compared with libtiff's own encoder, since a code table that
// never finds its strings would still decode correctly.

#include "lzw_encode.h"
#include "tiff/lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lzw_reference.h"
#include "lzw_roundtrip.h"

namespace {

using imaging::StripLayout;
using lzwtest::StripTags;

// A decoder that accepts only what the format describes: Clear first, codes
// widening one early, a Clear by the time the writer has assigned 4093,
// EndOfInformation, then nothing but zero padding.
std::optional<std::vector<std::uint8_t>> strictDecode(std::span<const std::uint8_t> in) {
  std::size_t bit = 0;
  auto read = [&](unsigned width) -> std::optional<std::uint32_t> {
    if (bit + width > in.size() * 8) return std::nullopt;
    std::uint32_t code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) code = code << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    return code;
  };
  std::vector<std::uint32_t> prefix(4096);
  std::vector<std::uint8_t> suffix(4096);
  for (std::uint32_t i = 0; i < 256; ++i) suffix[i] = static_cast<std::uint8_t>(i);
  auto spell = [&](std::uint32_t code) {
    std::vector<std::uint8_t> s;
    for (; code >= 258; code = prefix[code]) s.push_back(suffix[code]);
    s.push_back(static_cast<std::uint8_t>(code));
    return std::vector<std::uint8_t>(s.rbegin(), s.rend());
  };
  std::vector<std::uint8_t> out;
  if (read(9) != 256u) return std::nullopt;
  unsigned width = 9;
  std::uint32_t next = 258;
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::uint32_t previous = kNone;
  for (;;) {
    const auto code = read(width);
    if (!code) return std::nullopt;
    if (*code == 257) break;
    if (*code == 256) {
      width = 9, next = 258, previous = kNone;
      continue;
    }
    std::vector<std::uint8_t> s;
    if (*code < 256 || (*code >= 258 && *code < next)) {
      s = spell(*code);
    } else if (*code == next && previous != kNone) {
      s = spell(previous);
      s.push_back(s.front());
    } else {
      return std::nullopt;
    }
    if (previous != kNone) {
      if (next > 4092) return std::nullopt;  // the writer clears once it assigns 4093
      prefix[next] = previous, suffix[next] = s.front();
      ++next;
      if (next == (1u << width) - 1 && width < 12) ++width;
    }
    out.insert(out.end(), s.begin(), s.end());
    previous = *code;
  }
  for (; bit < in.size() * 8; ++bit)
    if ((in[bit / 8] >> (7 - bit % 8)) & 1) return std::nullopt;
  if (bit / 8 != in.size()) return std::nullopt;
  return out;
}

enum class Fill { Random, Flat, Photo };

struct Shape {
  const char* name;
  std::uint32_t width, height;
  std::uint16_t bits, samples, photometric;
  bool predictor;
  Fill fill;
  bool bigEndian = false;
};

std::size_t rowBytesOf(const Shape& s) { return (std::size_t{s.width} * s.bits * s.samples + 7) / 8; }

// Rows in the host's byte order: random bytes, one repeated value, or smooth
// shading with a little noise, as in a photograph.
std::vector<std::uint8_t> makeRows(const Shape& s) {
  const std::size_t rowBytes = rowBytesOf(s);
  std::vector<std::uint8_t> rows(rowBytes * s.height);
  std::uint64_t state = 0x2545F4914F6CDD1Dull ^ s.width;
  auto random = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 20);
  };
  for (std::uint32_t y = 0; y < s.height; ++y) {
    std::uint8_t* row = rows.data() + y * rowBytes;
    if (s.fill == Fill::Random) {
      for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(random());
    } else if (s.fill == Fill::Flat) {
      std::memset(row, 0x5A, rowBytes);
    } else {
      const std::size_t sampleBytes = s.bits / 8;
      for (std::size_t i = 0; i < rowBytes / sampleBytes; ++i) {
        const std::size_t wholePixel = i / s.samples;  // the pixel the sample belongs to
        const auto pixel = static_cast<double>(wholePixel);
        const double shade = 0.5 + 0.3 * std::sin(pixel / 37.0) * std::cos(y / 23.0);
        const double noise = double(random() % 7) - 3;
        if (sampleBytes == 1) {
          row[i] = static_cast<std::uint8_t>(std::lround(shade * 230 + noise + i % s.samples * 5));
        } else {
          const auto v = static_cast<std::uint16_t>(std::lround(shade * 60000 + noise * 40));
          std::memcpy(row + 2 * i, &v, 2);
        }
      }
    }
  }
  return rows;
}

StripTags tagsOf(const Shape& s) {
  return {s.width, s.height, s.bits, s.samples, s.photometric, s.predictor, s.bigEndian};
}

StripLayout layoutOf(const Shape& s) {
  StripLayout layout;
  layout.rowBytes = rowBytesOf(s);
  layout.bitsPerSample = s.bits;
  layout.samplesPerPixel = s.samples;
  layout.horizontalPredictor = s.predictor;
  layout.bigEndianFile = s.bigEndian;
  return layout;
}

constexpr std::uint16_t kGrey = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t kPalette = PHOTOMETRIC_PALETTE;
constexpr std::uint16_t kRgb = PHOTOMETRIC_RGB;

const Shape kShapes[] = {
    {"grey1_w1", 1, 7, 1, 1, kGrey, false, Fill::Random},
    {"grey1_w13", 13, 5, 1, 1, kGrey, false, Fill::Random},
    {"grey1_w5000_flat", 5000, 40, 1, 1, kGrey, false, Fill::Flat},
    {"palette4_w5", 5, 9, 4, 1, kPalette, false, Fill::Random},
    {"palette4_w333", 333, 20, 4, 1, kPalette, false, Fill::Random},
    {"palette8_w1920", 1920, 12, 8, 1, kPalette, false, Fill::Photo},
    {"grey8_w1", 1, 1, 8, 1, kGrey, true, Fill::Random},
    {"grey8_w2", 2, 3, 8, 1, kGrey, true, Fill::Photo},
    {"grey8_w255", 255, 30, 8, 1, kGrey, true, Fill::Photo},
    {"grey8_w5000_flat", 5000, 60, 8, 1, kGrey, true, Fill::Flat},
    {"grey8_w5000_flat_plain", 5000, 400, 8, 1, kGrey, false, Fill::Flat},
    // 256 KiB of noise fills the code table dozens of times.
    {"grey8_w4096_random", 4096, 64, 8, 1, kGrey, false, Fill::Random},
    {"rgb8_w1", 1, 10, 8, 3, kRgb, true, Fill::Photo},
    {"rgb8_w17", 17, 10, 8, 3, kRgb, true, Fill::Random},
    {"rgb8_w2048_photo", 2048, 32, 8, 3, kRgb, true, Fill::Photo},
    {"rgb8_w3000_random", 3000, 8, 8, 3, kRgb, true, Fill::Random},
    {"rgba8_w48", 48, 48, 8, 4, kRgb, true, Fill::Photo},
    {"rgba8_w4999", 4999, 6, 8, 4, kRgb, true, Fill::Photo},
    {"grey16_w3_big", 3, 4, 16, 1, kGrey, true, Fill::Photo, true},
    {"grey16_w700_plain_big", 700, 10, 16, 1, kGrey, false, Fill::Photo, true},
    {"grey16_w700_plain", 700, 10, 16, 1, kGrey, false, Fill::Random},
    {"rgb16_w1000", 1000, 10, 16, 3, kRgb, true, Fill::Photo},
    {"rgb16_w1000_big", 1000, 10, 16, 3, kRgb, true, Fill::Photo, true},
    {"rgba16_w513_random_big", 513, 9, 16, 4, kRgb, true, Fill::Random, true},
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class LzwRoundTrip : public testing::TestWithParam<Shape> {};

TEST_P(LzwRoundTrip, LibtiffReadsBackEveryByte) {
  const Shape& shape = GetParam();
  const std::vector<std::uint8_t> rows = makeRows(shape);
  std::vector<std::uint8_t> strip;
  lzw_encode::encodeStripLzw(rows, layoutOf(shape), strip);
  EXPECT_LE(strip.size(), imaging::lzwBound(rows.size()));

  const auto decoded = lzwtest::decodeWithLibtiff(strip, tagsOf(shape));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ((*decoded)[i], rows[i]) << "byte " << i << " of " << rows.size();

  const auto strict = strictDecode(strip);
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(strict->size(), rows.size());
  if (!shape.predictor && (shape.bits != 16 || !shape.bigEndian)) {
    EXPECT_EQ(*strict, rows);
  }

  // As small as libtiff's output, give or take its own early restarts of the
  // code table.
  const std::uint64_t theirs = lzwtest::libtiffStripBytes(rows, tagsOf(shape));
  ASSERT_GT(theirs, 0u);
  EXPECT_LE(strip.size(), theirs + theirs / 50 + 4) << "libtiff: " << theirs;
}

INSTANTIATE_TEST_SUITE_P(Shapes, LzwRoundTrip, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(LzwEncoder, ReusedEncoderKeepsNoStateBetweenStrips) {
  // A big strip leaves the table full of strings; the next strip must not see them.
  const Shape first{"", 4096, 16, 8, 3, kRgb, true, Fill::Photo};
  const Shape second{"", 1000, 3, 8, 1, kGrey, false, Fill::Random};
  imaging::StripEncoder encoder;
  std::vector<std::uint8_t> strip;
  encoder.encode(makeRows(first), layoutOf(first), strip);
  const std::vector<std::uint8_t> rows = makeRows(second);
  encoder.encode(rows, layoutOf(second), strip);
  EXPECT_EQ(lzwtest::decodeWithLibtiff(strip, tagsOf(second)), rows);
}

// Strips for the ways of matching strings: each is encoded matching byte
// by byte, runs whole, long strings by comparison, and as chosen
// automatically; all must give the reference encoder's very bytes.
struct RunCase {
  std::string name;
  StripTags tags;
  std::vector<std::uint8_t> rows;
};

StripLayout layoutOf(const StripTags& t) {
  StripLayout layout;
  layout.rowBytes = (std::size_t{t.width} * t.samplesPerPixel * t.bitsPerSample + 7) / 8;
  layout.bitsPerSample = t.bitsPerSample;
  layout.samplesPerPixel = t.samplesPerPixel;
  layout.horizontalPredictor = t.predictor;
  layout.bigEndianFile = t.bigEndianFile;
  return layout;
}

// One row of grey bytes, `bytes` long (1 row so any length fits).
RunCase greyBytes(std::string name, std::vector<std::uint8_t> bytes) {
  const auto width = static_cast<std::uint32_t>(bytes.size());
  return {std::move(name), {width, 1, 8, 1, kGrey, false, false}, std::move(bytes)};
}

RunCase makeRowsCase(std::string name, const Shape& shape) { return {std::move(name), tagsOf(shape), makeRows(shape)}; }

std::vector<RunCase> runCases() {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto random = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 24);
  };
  std::vector<RunCase> cases;
  {
    // Every run length from 1 to 300; the values recur, so runs are met
    // both shorter and longer than the runs the table already holds.
    std::vector<std::uint8_t> b;
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t length = 1; length <= 300; ++length) {
        b.insert(b.end(), length, static_cast<std::uint8_t>(pass == 0 ? length % 5 : 9));
        b.push_back(0xFF);
      }
    cases.push_back(greyBytes("every run length 1 to 300", std::move(b)));
  }
  cases.push_back(makeRowsCase("photo between run strips", {"", 700, 40, 8, 3, kRgb, true, Fill::Photo}));
  {
    // Runs of a few values, of random lengths: the table fills and is
    // cleared hundreds of times, now and then in the middle of a run.
    std::vector<std::uint8_t> b;
    while (b.size() < 1500000) b.insert(b.end(), 1 + random() % 300, static_cast<std::uint8_t>(random() % 8));
    cases.push_back(greyBytes("runs across Clears", std::move(b)));
  }
  cases.push_back(makeRowsCase("noise between run strips", {"", 5000, 20, 8, 1, kGrey, false, Fill::Random}));
  // One run longer than every run the table can hold: 3836 codes cover
  // about 7.4 million bytes of one value.
  cases.push_back(greyBytes("one run past a full table", std::vector<std::uint8_t>(8u << 20, 0x41)));
  {
    // Noise with short runs in it.
    std::vector<std::uint8_t> b;
    while (b.size() < 300000) {
      b.push_back(static_cast<std::uint8_t>(random()));
      if (random() % 4 == 0) b.insert(b.end(), random() % 40, static_cast<std::uint8_t>(random() % 3));
    }
    cases.push_back(greyBytes("noise with runs", std::move(b)));
  }
  {
    // Predicted pictures with flat areas: runs of zero differences. RGBA
    // 8-bit, and 16-bit RGB in a big-endian file.
    for (const StripTags tags :
         {StripTags{640, 48, 8, 4, kRgb, true, false}, StripTags{300, 30, 16, 3, kRgb, true, true}}) {
      const StripLayout layout = layoutOf(tags);
      std::vector<std::uint8_t> rows(layout.rowBytes * tags.height);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t x = i % layout.rowBytes, y = i / layout.rowBytes;
        rows[i] = (x / 97 + y / 11) % 3 == 0 ? static_cast<std::uint8_t>(random())
                                             : static_cast<std::uint8_t>(x / 97 * 40 + i % 2);
      }
      cases.push_back({tags.bitsPerSample == 8 ? "predicted RGBA with flat areas" : "predicted 16-bit with flat areas",
                       tags, std::move(rows)});
    }
  }
  {
    // Rows repeating a 32-byte gradient, shifted 7 bytes more on each row:
    // after the predictor 29 bytes of one difference and 3 of another, and
    // strings of a hundred bytes and more. 8-bit RGB, and the same bytes as
    // 16-bit samples in a big-endian file.
    for (const StripTags tags :
         {StripTags{1600, 60, 8, 3, kRgb, true, false}, StripTags{800, 40, 16, 3, kRgb, true, true}}) {
      const StripLayout layout = layoutOf(tags);
      std::vector<std::uint8_t> rows(layout.rowBytes * tags.height);
      for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>((i % layout.rowBytes + i / layout.rowBytes * 7) % 32 * 5);
      cases.push_back({tags.bitsPerSample == 8 ? "repeating gradient rows" : "repeating gradient rows, 16-bit", tags,
                       std::move(rows)});
    }
  }
  {
    // Rows repeating a tile of noise 53 bytes long (not whole pixels), each
    // starting at a random place in it: strings that grow long at every
    // place of the tile and break at every row's start. 8-bit RGB, and
    // 16-bit samples in a big-endian file.
    std::vector<std::uint8_t> tile(53);
    for (auto& v : tile) v = static_cast<std::uint8_t>(random());
    for (const StripTags tags :
         {StripTags{2000, 90, 8, 3, kRgb, true, false}, StripTags{1000, 60, 16, 3, kRgb, true, true}}) {
      const StripLayout layout = layoutOf(tags);
      std::vector<std::uint8_t> rows(layout.rowBytes * tags.height);
      for (std::size_t y = 0; y < tags.height; ++y) {
        const std::size_t start = random() % tile.size();
        for (std::size_t i = 0; i < layout.rowBytes; ++i)
          rows[y * layout.rowBytes + i] = tile[(i + start) % tile.size()];
      }
      cases.push_back({tags.bitsPerSample == 8 ? "rows of a shifted tile" : "rows of a shifted tile, 16-bit", tags,
                       std::move(rows)});
    }
    // Bands of noise and of that tile, of lengths that start and end them
    // anywhere: strings turning long and short again within one strip.
    std::vector<std::uint8_t> b;
    const std::size_t bands[] = {70000, 150000, 9000, 210000, 40000, 120000};
    for (std::size_t k = 0; k < std::size(bands); ++k)
      for (std::size_t i = 0; i < bands[k]; ++i)
        b.push_back(k % 2 == 1 ? tile[(i + k) % tile.size()] : static_cast<std::uint8_t>(random()));
    cases.push_back(greyBytes("bands of noise and repeats", std::move(b)));
  }
  {
    // A white page with dark specks and grey-edged glyphs.
    const StripTags tags{900, 80, 8, 3, kRgb, true, false};
    std::vector<std::uint8_t> rows(std::size_t{900} * 3 * 80, 0xFF);
    for (std::size_t y = 0; y < 80; ++y)
      for (std::size_t x = 0; x < 900; ++x)
        if ((y / 10 % 2 == 1 && (x * 7 + y * 3) % 23 < 4) || random() % 2000 == 0)
          std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>((y * 900 + x) * 3), 3,
                      static_cast<std::uint8_t>(random() % 200));
    cases.push_back({"white page with text-like specks", tags, std::move(rows)});
  }
  {
    // Random blocks repeated, of periods short and long, with noise between.
    std::vector<std::uint8_t> b;
    for (const std::size_t period : {2, 3, 5, 17, 32, 61, 255, 1000}) {
      std::vector<std::uint8_t> block(period);
      for (auto& v : block) v = static_cast<std::uint8_t>(random());
      for (std::size_t i = 0; i < 60000; ++i) b.push_back(block[i % period]);
      for (int i = 0; i < 50; ++i) b.push_back(static_cast<std::uint8_t>(random()));
    }
    cases.push_back(greyBytes("repeated blocks", std::move(b)));
  }
  {
    // Repeating input cut one byte before, at and after each of the first
    // Clears: a Clear in the middle of a long string, or just at the end.
    std::vector<std::uint8_t> b(400000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 37 < 30 ? 15 : i % 37 * 3);
    const auto clears = lzwtest::referenceLzw(b).clearsAt;
    for (std::size_t k = 0; k < std::min<std::size_t>(clears.size(), 2); ++k)
      for (const std::size_t n : {clears[k] - 1, clears[k], clears[k] + 1})
        cases.push_back(greyBytes("repeating input of " + std::to_string(n) + " bytes around a Clear",
                                  std::vector<std::uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n))));
  }
  {
    // Predicted rows wider than the piece the predictor hands on at a time:
    // runs of zero cross from one piece to the next, and the strip starts
    // with one.
    const StripTags tags{9000, 6, 8, 1, kGrey, true, false};
    std::vector<std::uint8_t> rows(std::size_t{tags.width} * tags.height, 0);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (i % 9000 > 500 && random() % 900 == 0) rows[i] = static_cast<std::uint8_t>(random());
    cases.push_back({"predicted runs across pieces", tags, std::move(rows)});
  }
  return cases;
}

TEST(LzwEncoder, EveryWayOfMatchingGivesTheReferenceBytes) {
  // One encoder of each kind for all the strips, so each strip starts from
  // whatever the one before left: run strips follow photo and noise strips,
  // on which the automatic choices go the other way.
  using imaging::Matching;
  struct Way {
    const char* name;
    Matching matching;
  };
  const Way ways[] = {{"byte by byte", Matching::Lookups},
                      {"runs whole", Matching::Runs},
                      {"long strings compared", Matching::Long},
                      {"both in turn", Matching::Alternating},
                      {"chosen automatically", Matching::Auto}};
  std::vector<imaging::StripEncoder> encoders(std::size(ways));
  for (std::size_t w = 0; w < std::size(ways); ++w) encoders[w].setMatching(ways[w].matching);
  std::vector<RunCase> cases = runCases();
  for (const Shape& shape : kShapes) cases.push_back(makeRowsCase(shape.name, shape));
  // Twice, so that the automatic choice also meets each strip after itself.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RunCase& c : cases) {
      SCOPED_TRACE(c.name);
      const StripLayout layout = layoutOf(c.tags);
      const auto expected =
          lzwtest::referenceLzw(lzwtest::referencePredict(c.rows, layout.rowBytes, layout.bitsPerSample,
                                                          layout.samplesPerPixel, layout.horizontalPredictor,
                                                          layout.bigEndianFile))
              .bytes;
      std::vector<std::uint8_t> strip;
      for (std::size_t w = 0; w < std::size(ways); ++w) {
        encoders[w].encode(c.rows, layout, strip);
        ASSERT_TRUE(strip == expected) << ways[w].name << ": " << strip.size() << " bytes against " << expected.size();
      }
      if (pass == 0) {
        const auto decoded = lzwtest::decodeWithLibtiff(strip, c.tags);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_TRUE(*decoded == c.rows);
        ASSERT_TRUE(strictDecode(strip).has_value());
      }
    }
  }
}

TEST(LzwEncoder, EndsCleanlyAtEveryCodeWidthAndTableRestart) {
  // Whether the last code widens the codes or fills the table decides the
  // width of EndOfInformation; noise gives about one code per byte, so these
  // lengths end at every width change and at the first Clear.
  std::vector<std::uint8_t> noise(4400);
  std::uint32_t state = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 23);
  std::vector<std::uint8_t> out;
  for (std::size_t n = 1; n <= noise.size(); ++n) {
    const std::span<const std::uint8_t> input(noise.data(), n);
    lzw_encode::encodeLzw(input, out);
    const auto decoded = strictDecode(out);
    ASSERT_TRUE(decoded.has_value()) << n << " bytes";
    ASSERT_TRUE(std::equal(decoded->begin(), decoded->end(), input.begin(), input.end())) << n << " bytes";
  }
}

TEST(LzwEncoder, EmptyInputIsClearThenEndOfInformation) {
  std::vector<std::uint8_t> out;
  lzw_encode::encodeLzw({}, out);
  // 9-bit codes 256 and 257, most significant bit first.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x80, 0x40, 0x40}));
}

TEST(LzwEncoder, RejectsLayoutsItCannotEncode) {
  const std::vector<std::uint8_t> rows(12);
  struct Case {
    const char* why;
    StripLayout layout;
  };
  const Case cases[] = {
      {"no row bytes", {0, 8, 1, false, false}},
      {"partial row", {5, 8, 1, false, false}},
      {"predicting 4-bit samples", {6, 4, 1, true, false}},
      {"predicting half a pixel", {4, 8, 3, true, false}},
      {"16-bit row of odd bytes", {3, 16, 1, false, false}},
  };
  std::vector<std::uint8_t> out;
  for (const Case& c : cases) {
    EXPECT_THROW(lzw_encode::encodeStripLzw(rows, c.layout, out), std::invalid_argument) << c.why;
  }
}

}  // namespace

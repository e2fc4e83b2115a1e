// Colour profiles: what the check lets through and why it refuses, and the
// profiles made here read back field by field.

#include "colour/icc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes at `at` as one number, most significant first, the byte order of every number
// in an ICC profile; bytes 02 40 00 00 give 0x02400000.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// Writes v back in the same order over four bytes that must already exist; the check cases use it
// to plant one bad field in a copy of a profile.
void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::string fourCc(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// The tag `signature`'s data, empty when the profile has none.
Bytes tagData(const Bytes& profile, const std::string& signature) {
  // The tag count sits at byte 128, just past the 128-byte header, and the table of 12-byte
  // entries (signature, offset, size) follows it from byte 132.
  const std::uint32_t count = be32(profile, 128);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entry i starts 12 bytes per entry after 132, so entry 2 starts at 156.
    const std::size_t entry = 132 + 12 * i;
    if (fourCc(profile, entry) != signature) continue;
    const std::uint32_t offset = be32(profile, entry + 4), size = be32(profile, entry + 8);
    // Offset counts from the profile's first byte, and only the first entry with the signature is
    // returned. Offset and size are used as read, so callers pass profiles the check accepts.
    return Bytes(profile.begin() + offset, profile.begin() + offset + size);
  }
  // An empty result is how the tests below tell that a profile lacks a tag.
  return {};
}

// An XYZType tag's three numbers.
std::array<double, 3> xyzOf(const Bytes& profile, const std::string& signature) {
  const Bytes data = tagData(profile, signature);
  EXPECT_EQ(fourCc(data, 0), "XYZ ") << signature;
  std::array<double, 3> out{};
  // XYZType data is the 'XYZ ' signature, four reserved bytes, then three signed 16.16 fixed-point
  // numbers from byte 8. The cast to int32 keeps the sign before dividing by 65536, so 0xF6D6
  // gives 63190 / 65536, about 0.9642.
  for (int i = 0; i < 3; ++i) out[i] = static_cast<std::int32_t>(be32(data, 8 + 4 * i)) / 65536.0;
  return out;
}

TEST(Icc, ProfilesMadeHerePassTheirOwnCheck) {
  struct Case {
    const Bytes& profile;
    imaging::icc::DataSpace space;
  };
  const Case cases[] = {{imaging::icc::srgbProfile(), imaging::icc::DataSpace::Rgb},
                        {imaging::icc::greyProfile(), imaging::icc::DataSpace::Grey}};
  for (const Case& c : cases) {
    const imaging::icc::Checked checked = imaging::icc::check(c.profile);
    EXPECT_EQ(checked.problem, "");
    EXPECT_EQ(checked.space, c.space);
    // The length the check reports must equal the whole buffer, so no bytes trail the declared
    // length.
    EXPECT_EQ(checked.length, c.profile.size());
    EXPECT_EQ(be32(c.profile, 8), 0x02400000u);  // version 2.4
    EXPECT_EQ(fourCc(c.profile, 12), "mntr");
    EXPECT_EQ(fourCc(c.profile, 36), "acsp");
    // Perceptual intent, then the connection space's white, D50.
    EXPECT_EQ(be32(c.profile, 64), 0u);
    // The header's white point is three 16.16 numbers at bytes 68 to 79: 0xF6D6 is about 0.9642,
    // 0x10000 is 1.0, and 0xD32D (54061) is about 0.8249.
    EXPECT_EQ(be32(c.profile, 68), 0xF6D6u);
    EXPECT_EQ(be32(c.profile, 72), 0x10000u);
    EXPECT_EQ(be32(c.profile, 76), 0xD32Du);
    for (const char* tag : {"desc", "cprt", "wtpt"}) EXPECT_FALSE(tagData(c.profile, tag).empty()) << tag;
  }
  // The grey profile carries a grey tone curve and no red colorant tag.
  EXPECT_FALSE(tagData(imaging::icc::greyProfile(), "kTRC").empty());
  EXPECT_TRUE(tagData(imaging::icc::greyProfile(), "rXYZ").empty());
}

// The colorants follow from the standard's chromaticities and D65 white,
// adapted to D50 by Bradford: the values published with the standard's
// profiles, to their four decimals, and adding up to D50 exactly.
TEST(Icc, SrgbColorantsAreTheStandardsAdaptedToD50) {
  const Bytes& srgb = imaging::icc::srgbProfile();
  const std::array<double, 3> red = xyzOf(srgb, "rXYZ"), green = xyzOf(srgb, "gXYZ"), blue = xyzOf(srgb, "bXYZ");
  const std::array<double, 3> wantRed{0.4361, 0.2225, 0.0139}, wantGreen{0.3851, 0.7169, 0.0971},
      wantBlue{0.1431, 0.0606, 0.7141};
  const std::array<double, 3> d50{0.9642, 1.0, 0.8249};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(red[i], wantRed[i], 2e-4);
    EXPECT_NEAR(green[i], wantGreen[i], 2e-4);
    EXPECT_NEAR(blue[i], wantBlue[i], 2e-4);
    // The three colorants must add up to D50 within one 16.16 step, 1 / 65536.
    EXPECT_NEAR(red[i] + green[i] + blue[i], d50[i], 1.0 / 65536);
  }
  const std::array<double, 3> white = xyzOf(srgb, "wtpt");
  // The white point tag holds D65; only X and Z are compared.
  EXPECT_NEAR(white[0], 0.9505, 1e-4);
  EXPECT_NEAR(white[2], 1.0891, 1e-4);
  // One tone curve, from the standard's formula: its linear foot and the
  // 2.4 power above it.
  const Bytes curve = tagData(srgb, "rTRC");
  ASSERT_EQ(fourCc(curve, 0), "curv");
  // A curv tag gives its entry count at byte 8, then that many 16-bit entries from byte 12, where
  // 0 to 65535 map to 0 to 1.
  const std::uint32_t n = be32(curve, 8);
  ASSERT_EQ(n, 1024u);
  auto entry = [&](std::uint32_t i) { return (curve[12 + 2 * i] << 8 | curve[13 + 2 * i]) / 65535.0; };
  EXPECT_EQ(entry(0), 0.0);
  EXPECT_EQ(entry(n - 1), 1.0);
  // Entry 10 is input 10 / 1023, about 0.0098, below the formula's linear foot, so it is divided
  // by 12.92. Entry 512, about 0.5005, lies above the foot and takes the 2.4 power.
  EXPECT_NEAR(entry(10), 10.0 / 1023 / 12.92, 1e-5);
  EXPECT_NEAR(entry(512), std::pow((512.0 / 1023 + 0.055) / 1.055, 2.4), 1e-5);
  EXPECT_EQ(tagData(srgb, "gTRC"), curve);
}

TEST(Icc, CalibratedRgbFromChromaticitiesOrXyz) {
  // The public suite's V4 file: sRGB's primaries as chromaticities, gamma
  // 2.2, which gives sRGB's colorants and a gamma curve.
  imaging::Calibration suite;
  // Each primary is given as x, y, z chromaticities that add to 1, for example 0.64 + 0.33 + 0.03.
  suite.endpoints = {{{0.64, 0.33, 0.03}, {0.30, 0.60, 0.10}, {0.15, 0.06, 0.79}}};
  suite.gamma = {2.2, 2.2, 2.2};
  std::string problem;
  const Bytes fromSuite = imaging::icc::calibratedProfile(suite, problem);
  ASSERT_EQ(problem, "");
  EXPECT_EQ(imaging::icc::check(fromSuite).problem, "");
  for (const char* tag : {"rXYZ", "gXYZ", "bXYZ"}) {
    const auto got = xyzOf(fromSuite, tag), want = xyzOf(imaging::icc::srgbProfile(), tag);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << tag;
  }
  const Bytes gamma = tagData(fromSuite, "gTRC");
  EXPECT_EQ(be32(gamma, 8), 1u);
  // A count of 1 means a single gamma stored as 8.8 fixed point: 2.2 × 256 = 563.2, kept as 563.
  EXPECT_EQ(gamma[12] << 8 | gamma[13], 563);  // 2.2 as u8Fixed8

  // The same primaries as X, Y, Z at full strength (sRGB's D65 matrix).
  imaging::Calibration xyz = suite;
  xyz.endpoints = {{{0.4124, 0.2126, 0.0193}, {0.3576, 0.7152, 0.1192}, {0.1805, 0.0722, 0.9505}}};
  const Bytes fromXyz = imaging::icc::calibratedProfile(xyz, problem);
  ASSERT_EQ(problem, "");
  for (const char* tag : {"rXYZ", "gXYZ", "bXYZ"}) {
    const auto got = xyzOf(fromXyz, tag), want = xyzOf(fromSuite, tag);
    // The matrix is given to four decimals only, so the match allows 2e-3 instead of 1e-4.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2e-3) << tag;
  }

  struct Broken {
    const char* what;
    std::function<void(imaging::Calibration&)> change;
  };
  // Each change breaks one thing in a copy of the valid calibration. The profile must then come
  // back empty, with a reason given.
  const Broken broken[] = {
      {"no gamma", [](imaging::Calibration& c) { c.gamma[1] = 0; }},
      {"gamma past 256", [](imaging::Calibration& c) { c.gamma[2] = 300; }},
      {"two primaries the same", [](imaging::Calibration& c) { c.endpoints[1] = c.endpoints[0]; }},
      {"a primary of no luminance",
       [](imaging::Calibration& c) {
         // A luminance (Y) of zero leaves this primary with no brightness.
         c.endpoints[2] = {0.5, 0, 0.5};
       }},
  };
  for (const Broken& b : broken) {
    imaging::Calibration c = suite;
    b.change(c);
    // Cleared so that each case has to report its own problem.
    problem.clear();
    EXPECT_TRUE(imaging::icc::calibratedProfile(c, problem).empty()) << b.what;
    EXPECT_FALSE(problem.empty()) << b.what;
  }
}

TEST(Icc, CheckRefusesWhatReadersCannotTrust) {
  const Bytes& good = imaging::icc::srgbProfile();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* words;  // in the problem
  };
  // Each case alters one field in a copy of the sRGB profile. The words must then appear in the
  // problem: the declared size at byte 0, the version at 8, the device class at 12, the connection
  // space at 20 and the signature at 36.
  const Case cases[] = {
      {"too short", [](Bytes& p) { p.resize(100); }, "shorter than a profile's header"},
      {"a size past the bytes (the length of a stray text)", [](Bytes& p) { putBe32(p, 0, 1313821741); },
       "1313821741 bytes long"},
      {"no signature", [](Bytes& p) { p[36] = 'x'; }, "'acsp'"},
      {"version 5", [](Bytes& p) { p[8] = 5; }, "version 5"},
      {"a device link", [](Bytes& p) { putBe32(p, 12, 0x6C696E6B); }, "'link'"},
      {"a connection space of RGB", [](Bytes& p) { putBe32(p, 20, 0x52474220); }, "connection space 'RGB'"},
      {"a tag table past the end", [](Bytes& p) { putBe32(p, 128, 100000); }, "table of 100000 tags"},
      {"a tag past the end", [](Bytes& p) { putBe32(p, 132 + 4, static_cast<std::uint32_t>(p.size()) - 2); },
       "tag 'desc'"},
      {"a tag's size past the end", [](Bytes& p) { putBe32(p, 132 + 8, 0xFFFFFFF0); }, "tag 'desc'"},
  };
  for (const Case& c : cases) {
    Bytes profile = good;
    c.change(profile);
    const imaging::icc::Checked checked = imaging::icc::check(profile);
    EXPECT_NE(checked.problem.find(c.words), std::string::npos) << c.what << ": " << checked.problem;
  }
  // Bytes after the profile's own length are padding, not part of it.
  Bytes padded = good;
  // Seven zero bytes are added beyond the declared length.
  padded.resize(good.size() + 7, 0);
  const imaging::icc::Checked checked = imaging::icc::check(padded);
  EXPECT_EQ(checked.problem, "");
  // The check reports the profile's declared length, not the buffer's size.
  EXPECT_EQ(checked.length, good.size());
}

}  // namespace

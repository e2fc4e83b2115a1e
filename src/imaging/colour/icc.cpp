// ICC profiles: checks and the profiles made here. Parses untrusted input
// (check): every offset and size is compared in 64-bit arithmetic with the
// bytes given before anything is read at it. The profiles made here follow
// ICC.1:2001-04 (version 2.4), which every colour-managed reader takes.

#include "colour/icc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace imaging::icc {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kTagEntryBytes = 12;

constexpr std::uint32_t sig(std::string_view four) {
  return std::uint32_t(std::uint8_t(four[0])) << 24 | std::uint32_t(std::uint8_t(four[1])) << 16 |
         std::uint32_t(std::uint8_t(four[2])) << 8 | std::uint32_t(std::uint8_t(four[3]));
}

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// ---- checks ------------------------------------------------------------------

Checked refused(std::string problem) {
  Checked checked;
  checked.problem = std::move(problem);
  return checked;
}

// Classes that describe the colours of a picture's pixels; device links,
// abstract and named-colour profiles do not.
bool describesPixels(std::uint32_t deviceClass) {
  return deviceClass == sig("scnr") || deviceClass == sig("mntr") || deviceClass == sig("prtr") ||
         deviceClass == sig("spac");
}

DataSpace spaceOf(std::uint32_t space) {
  if (space == sig("RGB ")) return DataSpace::Rgb;
  if (space == sig("GRAY")) return DataSpace::Grey;
  return DataSpace::Other;
}

// ---- making profiles ---------------------------------------------------------

using Xyz = std::array<double, 3>;
using Matrix = std::array<Xyz, 3>;  // rows

// The connection space's white (D50), as every profile's header states it.
constexpr Xyz kD50{0.9642, 1.0, 0.8249};
// Chromaticities of IEC 61966-2-1: the primaries and the white point (D65).
constexpr double kSrgbPrimaries[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr double kD65[2] = {0.3127, 0.3290};
// The profiles' creation date: fixed, so that a file made twice is the
// same file.
constexpr std::uint16_t kMadeOn[6] = {2026, 1, 1, 0, 0, 0};
constexpr std::string_view kCopyright = "No copyright, use freely (CC0 1.0)";

Xyz fromChromaticity(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

Xyz times(const Matrix& m, const Xyz& v) {
  Xyz out{};
  for (std::size_t r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
  return out;
}

Matrix times(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  return out;
}

double determinant(const Matrix& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Empty when `m` is (nearly) singular.
std::optional<Matrix> inverse(const Matrix& m) {
  const double d = determinant(m);
  if (!std::isfinite(d) || std::fabs(d) < 1e-9) return std::nullopt;
  Matrix out{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / d;
    }
  }
  return out;
}

// The Bradford transform, the one ICC profiles use for adapting colours to
// the connection space's white.
constexpr Matrix kBradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

Matrix adaptationTo(const Xyz& to, const Xyz& from) {
  const Xyz coneTo = times(kBradford, to), coneFrom = times(kBradford, from);
  Matrix scale{};
  for (std::size_t i = 0; i < 3; ++i) scale[i][i] = coneTo[i] / coneFrom[i];
  return times(*inverse(kBradford), times(scale, kBradford));
}

// What a matrix/TRC profile says: the colorants' XYZ (columns, white Y = 1)
// under `white`, which they add up to.
struct Colorants {
  Matrix columns{};
  Xyz white{};
};

// From primaries' XYZ with Y = 1 each (columns of `primaries`), scaled so
// that they add up to `white`; empty when they cannot make it.
std::optional<Colorants> colorantsFor(const Matrix& primaries, const Xyz& white) {
  const auto inv = inverse(primaries);
  if (!inv) return std::nullopt;
  const Xyz weight = times(*inv, white);
  if (!(weight[0] > 0 && weight[1] > 0 && weight[2] > 0)) return std::nullopt;
  Colorants out;
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) out.columns[r][c] = primaries[r][c] * weight[c];
  out.white = white;
  return out;
}

class Bytes {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(std::uint8_t(v >> 8));
    u8(std::uint8_t(v));
  }
  void u32(std::uint32_t v) {
    u16(std::uint16_t(v >> 16));
    u16(std::uint16_t(v));
  }
  void s15Fixed16(double v) { u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0)))); }
  void text(std::string_view ascii) {
    bytes_.insert(bytes_.end(), ascii.begin(), ascii.end());
    u8(0);
  }
  void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void alignTo4() { zeros((4 - bytes_.size() % 4) % 4); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Tag {
  std::uint32_t signature = 0;
  std::vector<std::uint8_t> data;
  int sameAs = -1;  // the index of an earlier tag whose data this one shares
};

Tag xyzTag(std::string_view signature, const Xyz& xyz) {
  Bytes b;
  b.u32(sig("XYZ "));
  b.u32(0);
  for (double v : xyz) b.s15Fixed16(v);
  return {sig(signature), std::move(b.bytes())};
}

Tag descriptionTag(std::string_view ascii) {
  // textDescriptionType: the ASCII description, then empty Unicode and
  // ScriptCode descriptions (the latter a fixed 67 bytes).
  Bytes b;
  b.u32(sig("desc"));
  b.u32(0);
  b.u32(static_cast<std::uint32_t>(ascii.size() + 1));
  b.text(ascii);
  b.u32(0);
  b.u32(0);
  b.u16(0);
  b.u8(0);
  b.zeros(67);
  return {sig("desc"), std::move(b.bytes())};
}

Tag copyrightTag() {
  Bytes b;
  b.u32(sig("text"));
  b.u32(0);
  b.text(kCopyright);
  return {sig("cprt"), std::move(b.bytes())};
}

// curveType: one entry is a gamma (u8Fixed8), more are samples of the
// curve over [0, 1].
Tag curveTag(std::string_view signature, const std::vector<std::uint16_t>& entries) {
  Bytes b;
  b.u32(sig("curv"));
  b.u32(0);
  b.u32(static_cast<std::uint32_t>(entries.size()));
  for (std::uint16_t e : entries) b.u16(e);
  return {sig(signature), std::move(b.bytes())};
}

// sRGB's tone curve from its defining formula, in the 1024 samples that
// give 16-bit samples their steps.
std::vector<std::uint16_t> srgbCurve() {
  constexpr std::size_t kSamples = 1024;
  std::vector<std::uint16_t> curve(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double v = static_cast<double>(i) / (kSamples - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    curve[i] = static_cast<std::uint16_t>(std::lround(linear * 65535.0));
  }
  return curve;
}

std::vector<std::uint8_t> assemble(std::uint32_t space, std::vector<Tag> tags) {
  Bytes b;
  b.zeros(kHeaderBytes);
  b.u32(static_cast<std::uint32_t>(tags.size()));
  b.zeros(tags.size() * kTagEntryBytes);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;  // offset, size per tag
  for (const Tag& tag : tags) {
    if (tag.sameAs >= 0) {
      placed.push_back(placed[static_cast<std::size_t>(tag.sameAs)]);
      continue;
    }
    b.alignTo4();
    const auto at = static_cast<std::uint32_t>(b.bytes().size());
    b.bytes().insert(b.bytes().end(), tag.data.begin(), tag.data.end());
    placed.emplace_back(at, static_cast<std::uint32_t>(tag.data.size()));
  }
  b.alignTo4();
  std::vector<std::uint8_t> out = std::move(b.bytes());
  Bytes header;
  header.u32(static_cast<std::uint32_t>(out.size()));
  header.u32(0);            // no preferred colour management module
  header.u32(0x02400000);   // version 2.4.0
  header.u32(sig("mntr"));  // display class: colours as shown
  header.u32(space);
  header.u32(sig("XYZ "));
  for (std::uint16_t part : kMadeOn) header.u16(part);
  header.u32(sig("acsp"));
  header.zeros(24);  // platform, flags, manufacturer, model, attributes
  header.u32(0);     // perceptual rendering intent
  for (double v : kD50) header.s15Fixed16(v);
  std::copy(header.bytes().begin(), header.bytes().end(), out.begin());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    Bytes entry;
    entry.u32(tags[i].signature);
    entry.u32(placed[i].first);
    entry.u32(placed[i].second);
    std::copy(entry.bytes().begin(), entry.bytes().end(), out.begin() + kHeaderBytes + 4 + i * kTagEntryBytes);
  }
  return out;
}

// The fixed-point colorants after adaptation to D50, each row adjusted so
// that the three add up to D50 exactly in the profile's own numbers, as
// readers check a matrix profile's white.
Matrix adaptedColorants(const Colorants& colorants) {
  Matrix adapted = times(adaptationTo(kD50, colorants.white), colorants.columns);
  for (std::size_t r = 0; r < 3; ++r) {
    long sum = 0;
    for (std::size_t c = 0; c < 3; ++c) sum += std::lround(adapted[r][c] * 65536.0);
    adapted[r][1] += static_cast<double>(std::lround(kD50[r] * 65536.0) - sum) / 65536.0;
  }
  return adapted;
}

std::vector<std::uint8_t> matrixProfile(const Colorants& colorants, std::string_view description,
                                        const std::array<std::vector<std::uint16_t>, 3>& curves) {
  const Matrix adapted = adaptedColorants(colorants);
  std::vector<Tag> tags;
  tags.push_back(descriptionTag(description));
  tags.push_back(copyrightTag());
  tags.push_back(xyzTag("wtpt", colorants.white));
  tags.push_back(xyzTag("rXYZ", {adapted[0][0], adapted[1][0], adapted[2][0]}));
  tags.push_back(xyzTag("gXYZ", {adapted[0][1], adapted[1][1], adapted[2][1]}));
  tags.push_back(xyzTag("bXYZ", {adapted[0][2], adapted[1][2], adapted[2][2]}));
  const std::string_view curveNames[3] = {"rTRC", "gTRC", "bTRC"};
  for (std::size_t c = 0; c < 3; ++c) {
    Tag curve = curveTag(curveNames[c], curves[c]);
    // Channels with the same curve share its bytes.
    for (std::size_t earlier = 0; earlier < c; ++earlier) {
      if (curves[earlier] == curves[c]) {
        curve.data.clear();
        curve.sameAs = static_cast<int>(tags.size() - c + earlier);
        break;
      }
    }
    tags.push_back(std::move(curve));
  }
  return assemble(sig("RGB "), std::move(tags));
}

Matrix primariesFromChromaticities(const double (&xy)[3][2]) {
  Matrix m{};
  for (std::size_t c = 0; c < 3; ++c) {
    const Xyz p = fromChromaticity(xy[c][0], xy[c][1]);
    for (std::size_t r = 0; r < 3; ++r) m[r][c] = p[r];
  }
  return m;
}

}  // namespace

std::string signatureText(std::uint32_t signature) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((signature >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      static const char kHex[] = "0123456789ABCDEF";
      std::string hex = "0x";
      for (int s = 28; s >= 0; s -= 4) hex += kHex[(signature >> s) & 0xF];
      return hex;
    }
    text += c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return "'" + text + "'";
}

Checked check(std::span<const std::uint8_t> profile) {
  const std::uint64_t given = profile.size();
  if (given < kHeaderBytes + 4)
    return refused("it is " + std::to_string(given) + " bytes long, shorter than a profile's header");
  const std::uint64_t length = be32(profile, 0);
  if (length < kHeaderBytes + 4 || length > given)
    return refused("its header says it is " + std::to_string(length) + " bytes long, but " + std::to_string(given) +
                   " bytes were given");
  if (be32(profile, 36) != sig("acsp")) return refused("it lacks the signature 'acsp' of a colour profile");
  const unsigned major = profile[8];
  if (major != 2 && major != 4)
    return refused("its version " + std::to_string(major) + "." + std::to_string(profile[9] >> 4) +
                   " is not 2 or 4, which readers take");
  const std::uint32_t deviceClass = be32(profile, 12);
  if (!describesPixels(deviceClass))
    return refused("its class " + signatureText(deviceClass) + " does not describe a picture's colours");
  const std::uint32_t connection = be32(profile, 20);
  if (connection != sig("XYZ ") && connection != sig("Lab "))
    return refused("its connection space " + signatureText(connection) + " is neither XYZ nor Lab");
  const std::uint64_t tagCount = be32(profile, kHeaderBytes);
  const std::uint64_t tableEnd = kHeaderBytes + 4 + tagCount * kTagEntryBytes;
  if (tableEnd > length)
    return refused("its table of " + std::to_string(tagCount) + " tags runs past its end at byte " +
                   std::to_string(length));
  for (std::uint64_t i = 0; i < tagCount; ++i) {
    const std::size_t entry = kHeaderBytes + 4 + static_cast<std::size_t>(i) * kTagEntryBytes;
    const std::uint64_t offset = be32(profile, entry + 4), size = be32(profile, entry + 8);
    if (offset < kHeaderBytes || offset + size > length)
      return refused("its tag " + signatureText(be32(profile, entry)) + " lies outside the profile");
  }
  Checked checked;
  const std::uint32_t space = be32(profile, 16);
  checked.space = spaceOf(space);
  checked.spaceName = signatureText(space);
  checked.length = static_cast<std::size_t>(length);
  return checked;
}

const std::vector<std::uint8_t>& srgbProfile() {
  static const std::vector<std::uint8_t> profile = [] {
    const Xyz white = fromChromaticity(kD65[0], kD65[1]);
    const std::vector<std::uint16_t> curve = srgbCurve();
    return matrixProfile(*colorantsFor(primariesFromChromaticities(kSrgbPrimaries), white), "sRGB (IEC 61966-2-1)",
                         {curve, curve, curve});
  }();
  return profile;
}

const std::vector<std::uint8_t>& greyProfile() {
  static const std::vector<std::uint8_t> profile = [] {
    std::vector<Tag> tags;
    tags.push_back(descriptionTag("Grey with the sRGB tone curve (IEC 61966-2-1)"));
    tags.push_back(copyrightTag());
    tags.push_back(xyzTag("wtpt", fromChromaticity(kD65[0], kD65[1])));
    tags.push_back(curveTag("kTRC", srgbCurve()));
    return assemble(sig("GRAY"), std::move(tags));
  }();
  return profile;
}

std::vector<std::uint8_t> calibratedProfile(const Calibration& calibration, std::string& problem) {
  std::array<std::vector<std::uint16_t>, 3> curves;
  for (std::size_t c = 0; c < 3; ++c) {
    const double gamma = calibration.gamma[c];
    const long fixed = std::isfinite(gamma) ? std::lround(gamma * 256.0) : 0;
    if (fixed < 1 || fixed > 0xFFFF) {
      problem = "its gamma of " + std::to_string(gamma) + " is no tone curve";
      return {};
    }
    curves[c] = {static_cast<std::uint16_t>(fixed)};
  }
  const auto& e = calibration.endpoints;
  bool chromaticities = true;
  for (const auto& point : e) chromaticities = chromaticities && std::fabs(point[0] + point[1] + point[2] - 1.0) < 0.01;
  std::optional<Colorants> colorants;
  if (chromaticities) {
    double xy[3][2];
    bool positive = true;
    for (std::size_t c = 0; c < 3; ++c) {
      xy[c][0] = e[c][0];
      xy[c][1] = e[c][1];
      positive = positive && e[c][1] > 0;
    }
    if (positive) colorants = colorantsFor(primariesFromChromaticities(xy), fromChromaticity(kD65[0], kD65[1]));
  } else {
    // X, Y, Z of each primary at full strength: their sum is the white,
    // scaled here to Y = 1.
    Xyz white{};
    for (std::size_t k = 0; k < 3; ++k) white[k] = e[0][k] + e[1][k] + e[2][k];
    if (white[1] > 0) {
      Colorants given;
      for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) given.columns[r][c] = e[c][r] / white[1];
        given.white[r] = white[r] / white[1];
      }
      if (inverse(given.columns)) colorants = given;
    }
  }
  if (!colorants) {
    problem = "its end points describe no colours";
    return {};
  }
  for (const Xyz& row : colorants->columns)
    for (double v : row)
      if (!std::isfinite(v) || std::fabs(v) > 8) {
        problem = "its end points describe no colours";
        return {};
      }
  return matrixProfile(*colorants, "Calibrated RGB from the picture's header", curves);
}

}  // namespace imaging::icc

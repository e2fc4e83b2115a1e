// How a page is stored: samples, compression, resolution, colour profile,
// each decided in its own step, and the rules of the profile asked for
// checked on the plan before anything is written.

#include "tiff/plan.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "colour/icc.h"
#include "tiff/libtiff_calls.h"
#include "tiff/provenance.h"

namespace imaging {
namespace {

using base::Fault;
using base::Problem;

Problem fail(std::string detail) { return base::ownFailure(Fault::kOther, std::move(detail)); }
Problem breaksRule(std::string detail) { return base::ownFailure(Fault::kProfileRule, std::move(detail)); }

// What every file names as the program that wrote it.
constexpr std::string_view kSoftware = "Fernhollow " FH_VERSION;
constexpr std::uint32_t kDefaultDpi = 96;
// Resolutions past a million dots per inch are damage, not scans: they are
// taken as none given.
constexpr std::int64_t kMaxPixelsPerMetre = 39'370'078;
constexpr double kMetresPerInch = 0.0254;
// The archive profile's range of dots per inch.
constexpr double kArchiveMinDpi = 300;
constexpr double kArchiveMaxDpi = 4000;
// Uncompressed rows per strip. Each strip restarts the LZW dictionary, so
// smaller strips cost output size; larger ones cost memory and make readers
// load more than they need.
constexpr std::uint64_t kStripTargetBytes = 1024 * 1024;
constexpr PaletteEntry kBlack{0, 0, 0};
constexpr PaletteEntry kWhite{255, 255, 255};

const char* profileName(TiffProfile profile) {
  return profile == TiffProfile::Archive ? "the archive profile" : "TIFF 6 baseline";
}

// ---- samples -------------------------------------------------------------------

bool isGreyRamp(const std::vector<PaletteEntry>& palette) {
  if (palette.size() != 256) return false;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    if (!(palette[i] == PaletteEntry{v, v, v})) return false;
  }
  return true;
}

// Every entry grey (an index past the end is black, also grey).
bool isGreyPalette(const std::vector<PaletteEntry>& palette) {
  return std::all_of(palette.begin(), palette.end(),
                     [](const PaletteEntry& e) { return e.red == e.green && e.green == e.blue; });
}

bool isBlackAndWhite(const std::vector<PaletteEntry>& palette) {
  return palette.size() >= 2 &&
         ((palette[0] == kBlack && palette[1] == kWhite) || (palette[0] == kWhite && palette[1] == kBlack));
}

void setColourMap(TiffPlan& plan, const std::vector<PaletteEntry>& palette) {
  // Entries past the palette's end stay 0, so an index beyond it reads black.
  const std::size_t entries = std::size_t{1} << plan.bitsPerSample;
  plan.red.assign(entries, 0);
  plan.green.assign(entries, 0);
  plan.blue.assign(entries, 0);
  const std::size_t used = std::min(entries, palette.size());
  for (std::size_t i = 0; i < used; ++i) {
    plan.red[i] = static_cast<std::uint16_t>(palette[i].red * 257);
    plan.green[i] = static_cast<std::uint16_t>(palette[i].green * 257);
    plan.blue[i] = static_cast<std::uint16_t>(palette[i].blue * 257);
  }
}

void planBilevel(TiffPlan& plan, const std::vector<PaletteEntry>& palette) {
  plan.bitsPerSample = 1;
  plan.photometric = palette[0] == kBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
}

// Two-colour palettes other than black and white are stored as 4-bit
// palette images: 1-bit palette TIFFs are outside the baseline and several
// readers show them wrongly.
void planIndex1AsPalette(TiffPlan& plan, const std::vector<PaletteEntry>& palette) {
  plan.bitsPerSample = 4;
  plan.photometric = PHOTOMETRIC_PALETTE;
  plan.form = RowForm::Index1To4;
  // Only the entries a 1-bit index can reach go into the map; the rest of it
  // is black like any padding.
  setColourMap(plan,
               std::vector<PaletteEntry>(palette.begin(), palette.begin() + std::min<std::size_t>(2, palette.size())));
}

void planLookup(TiffPlan& plan, const std::vector<PaletteEntry>& palette, bool grey) {
  plan.form = grey ? RowForm::IndexToGrey8 : RowForm::IndexToRgb8;
  plan.photometric = grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  plan.samplesPerPixel = grey ? 1 : 3;
  plan.bitsPerSample = 8;
  plan.lookup = palette;
  plan.predictor = true;
}

// What the colour profile a page is to carry asks of its samples: an RGB
// profile cannot describe grey samples, nor a grey one colour.
enum class Wanted { Either, Rgb, Grey };

// Indexed pictures. Any and Baseline keep palettes (black and white and the
// grey ramp as such); Archive expands them, grey ones to grey.
void planIndexed(TiffPlan& plan, const PictureInfo& info, TiffProfile profile, Wanted wanted) {
  const std::vector<PaletteEntry>& palette = info.palette;
  const bool grey = wanted != Wanted::Rgb && isGreyPalette(palette);
  if (info.layout == PixelLayout::Index1 && wanted != Wanted::Rgb && isBlackAndWhite(palette)) {
    planBilevel(plan, palette);
    return;
  }
  if (profile == TiffProfile::Archive || (wanted == Wanted::Grey && grey)) {
    planLookup(plan, palette, grey);
    return;
  }
  switch (info.layout) {
    case PixelLayout::Index1:
      planIndex1AsPalette(plan, palette);
      return;
    case PixelLayout::Index8:
      // A palette that maps every index to the same grey is a grey picture;
      // stored as one it compresses better with the predictor.
      if (wanted != Wanted::Rgb && isGreyRamp(palette)) {
        plan.predictor = true;
        return;
      }
      plan.bitsPerSample = 8;
      break;
    default:
      plan.bitsPerSample = 4;
      break;
  }
  plan.photometric = PHOTOMETRIC_PALETTE;
  setColourMap(plan, palette);
}

// Whether any pixel of an RGBA picture is less than opaque. Reads it through.
Problem findTransparency(Picture& picture, bool& found) {
  const PictureInfo& info = picture.info();
  const bool wide = info.layout == PixelLayout::Rgba16;
  const std::uint64_t rowBytes = picture.rowBytes();
  const auto rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kStripTargetBytes / rowBytes, 1, info.height));
  std::vector<std::uint8_t> block(rowBytes * rows);
  found = false;
  for (std::uint32_t y = 0; y < info.height && !found; y += rows) {
    const std::uint32_t count = std::min(rows, info.height - y);
    std::string error;
    if (!picture.readRows(y, count, std::span(block.data(), rowBytes * count), error))
      return fail("cannot read the picture: " + error);
    const std::uint64_t pixels = std::uint64_t{info.width} * count;
    for (std::uint64_t i = 0; i < pixels && !found; ++i) {
      if (wide) {
        std::uint16_t alpha;
        std::memcpy(&alpha, block.data() + i * 8 + 6, 2);
        found = alpha != 0xFFFF;
      } else {
        found = block[i * 4 + 3] != 0xFF;
      }
    }
  }
  return {};
}

Problem planSamples(TiffPlan& plan, Picture& picture, const TiffWriteOptions& options, Wanted wanted) {
  const PictureInfo& info = picture.info();
  switch (info.layout) {
    case PixelLayout::Index1:
    case PixelLayout::Index4:
    case PixelLayout::Index8:
      planIndexed(plan, info, options.profile, wanted);
      break;
    case PixelLayout::Grey8:
      plan.predictor = true;
      break;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16: {
      const bool wide = info.layout == PixelLayout::Rgb16 || info.layout == PixelLayout::Rgba16;
      const bool alpha = info.layout == PixelLayout::Rgba8 || info.layout == PixelLayout::Rgba16;
      plan.bitsPerSample = wide ? 16 : 8;
      plan.samplesPerPixel = 3;
      plan.photometric = PHOTOMETRIC_RGB;
      plan.predictor = true;
      if (wide && options.profile == TiffProfile::Baseline)
        return breaksRule("its 16-bit samples lie outside TIFF 6 baseline, which has 8-bit RGB only");
      if (!alpha) break;
      if (options.flatten) {
        plan.form = RowForm::FlattenAlpha;
        plan.background = *options.flatten;
      } else if (options.profile == TiffProfile::Archive) {
        bool transparent = false;
        if (auto problem = findTransparency(picture, transparent)) return problem;
        if (transparent) return breaksRule("it has transparent pixels, which the archive profile does not allow");
        plan.form = RowForm::DropAlpha;
      } else {
        plan.samplesPerPixel = 4;
        plan.unassociatedAlpha = true;
      }
      break;
    }
  }
  return {};
}

// ---- compression ----------------------------------------------------------------

// Group 4 codes bilevel pictures only; any other picture gets LZW. The
// predictor only helps a compression that finds repeats in the differences.
// The profiles store pixels uncompressed.
void planCompression(TiffPlan& plan, const TiffWriteOptions& options) {
  plan.compression =
      options.profile == TiffProfile::Any ? libtiffCompression(options.compression) : std::uint16_t{COMPRESSION_NONE};
  if (plan.compression == COMPRESSION_CCITTFAX4 && plan.bitsPerSample != 1) {
    plan.compression = COMPRESSION_LZW;
    plan.notBilevel = true;
  }
  if (plan.compression == COMPRESSION_NONE || plan.compression == COMPRESSION_CCITTFAX4) plan.predictor = false;
}

// ---- resolution -----------------------------------------------------------------

// One axis of the resolution: from the picture (pixels per metre) or in
// whole dots per inch (the caller's, or the default).
struct Axis {
  std::int64_t pixelsPerMetre = 0;  // from the picture when not 0
  std::uint32_t dpi = 0;            // otherwise
};

// The whole number of dots per inch that a writer rounding to pixels per
// metre turned into exactly `ppm`, or 0.
std::int64_t wholeDpi(std::int64_t ppm) {
  const std::int64_t dpi = std::llround(static_cast<double>(ppm) * kMetresPerInch);
  return dpi > 0 && std::llround(static_cast<double>(dpi) / kMetresPerInch) == ppm ? dpi : 0;
}

std::string dpiText(double dpi) {
  char text[32];
  std::snprintf(text, sizeof text, dpi == std::floor(dpi) ? "%.0f" : "%.2f", dpi);
  return text;
}

// A whole number of dots per inch (or per centimetre) where one gives the
// picture's pixels per metre back exactly: 11811 is 300 dpi, not the
// 299.9994 its product with 0.0254 is. Other values are kept per
// centimetre, their own unit, except under the archive profile, which asks
// for inches.
Problem planResolution(TiffPlan& plan, const PictureInfo& info, const TiffWriteOptions& options) {
  Axis axes[2];
  const std::int32_t given[2] = {info.xPixelsPerMetre, info.yPixelsPerMetre};
  bool assumed = false;
  for (int i = 0; i < 2; ++i) {
    if (options.dpi != 0) {
      axes[i].dpi = options.dpi;
    } else if (given[i] > 0 && given[i] <= kMaxPixelsPerMetre) {
      axes[i].pixelsPerMetre = given[i];
    } else {
      axes[i].dpi = options.dpiIfMissing != 0 ? options.dpiIfMissing : kDefaultDpi;
      assumed = assumed || options.dpiIfMissing == 0;
    }
  }
  if (assumed) {
    plan.notes.push_back({WriteNote::Kind::ResolutionAssumed,
                          "the picture gives no resolution: " + std::to_string(kDefaultDpi) + " dpi assumed"});
  }
  const bool inWholeInches = std::all_of(std::begin(axes), std::end(axes), [](const Axis& a) {
    return a.pixelsPerMetre == 0 || wholeDpi(a.pixelsPerMetre);
  });
  const bool fromPicture =
      std::all_of(std::begin(axes), std::end(axes), [](const Axis& a) { return a.pixelsPerMetre; });
  double values[2];
  plan.resolutionUnit = RESUNIT_INCH;
  for (int i = 0; i < 2; ++i) {
    const Axis& a = axes[i];
    if (a.pixelsPerMetre == 0) {
      values[i] = a.dpi;
    } else if (inWholeInches) {
      values[i] = static_cast<double>(wholeDpi(a.pixelsPerMetre));
    } else if (fromPicture && options.profile != TiffProfile::Archive) {
      plan.resolutionUnit = RESUNIT_CENTIMETER;
      values[i] = static_cast<double>(a.pixelsPerMetre) / 100.0;
    } else {
      values[i] = static_cast<double>(a.pixelsPerMetre) * kMetresPerInch;
    }
  }
  plan.xResolution = values[0];
  plan.yResolution = values[1];
  if (options.profile != TiffProfile::Archive) return {};
  if (assumed) {
    return breaksRule("it gives no resolution, and the archive profile needs one from " + dpiText(kArchiveMinDpi) +
                      " to " + dpiText(kArchiveMaxDpi) + " dots per inch");
  }
  for (double v : values) {
    if (v < kArchiveMinDpi || v > kArchiveMaxDpi) {
      return breaksRule("its resolution of " + dpiText(values[0]) + " × " + dpiText(values[1]) +
                        " dots per inch lies outside the archive profile's " + dpiText(kArchiveMinDpi) + " to " +
                        dpiText(kArchiveMaxDpi));
    }
  }
  return {};
}

// ---- colour profile ---------------------------------------------------------------

// The picture's own profile, checked; empty with a note when it cannot be
// used.
struct OwnProfile {
  bool usable = false;
  icc::Checked checked;
};

OwnProfile checkOwnProfile(const PictureInfo& info, TiffPlan& plan) {
  OwnProfile own;
  if (info.iccProfile.empty()) return own;
  own.checked = icc::check(info.iccProfile);
  own.usable = own.checked.problem.empty();
  if (!own.usable) {
    plan.notes.push_back(
        {WriteNote::Kind::ColourProfileLeftOut, "its colour profile was left out: " + own.checked.problem});
  }
  return own;
}

bool storedGrey(const TiffPlan& plan) {
  return plan.photometric == PHOTOMETRIC_MINISBLACK || plan.photometric == PHOTOMETRIC_MINISWHITE;
}

// The profile a page carries: the picture's own where it fits the stored
// samples, else one made from the calibration its header states, else,
// where asked for, sRGB's (or its grey).
void planColourProfile(TiffPlan& plan, const PictureInfo& info, const TiffWriteOptions& options,
                       const OwnProfile& own) {
  const bool grey = storedGrey(plan);
  if (own.usable) {
    const icc::DataSpace fits = grey ? icc::DataSpace::Grey : icc::DataSpace::Rgb;
    if (own.checked.space == fits) {
      plan.iccProfile.assign(info.iccProfile.begin(),
                             info.iccProfile.begin() + static_cast<std::ptrdiff_t>(own.checked.length));
      return;
    }
    plan.notes.push_back({WriteNote::Kind::ColourProfileLeftOut, "its colour profile was left out: it is for " +
                                                                     own.checked.spaceName + ", the file " +
                                                                     (grey ? "grey" : "RGB")});
  } else if (info.declared == DeclaredColours::Calibrated && !grey) {
    std::string problem;
    plan.iccProfile = icc::calibratedProfile(info.calibration, problem);
    if (!plan.iccProfile.empty()) return;
    plan.notes.push_back({WriteNote::Kind::ColourProfileLeftOut, "its calibrated colours were left out: " + problem});
  }
  const bool srgb = options.profile == TiffProfile::Archive ||
                    (options.embedSrgb && info.declared == DeclaredColours::Srgb && info.iccProfile.empty());
  if (srgb) plan.iccProfile = grey ? icc::greyProfile() : icc::srgbProfile();
}

// What the colour profile to come asks of the samples: the picture's own
// profile or its calibration say RGB or grey.
Wanted wantedBy(const PictureInfo& info, const OwnProfile& own) {
  if (own.usable) {
    if (own.checked.space == icc::DataSpace::Rgb) return Wanted::Rgb;
    if (own.checked.space == icc::DataSpace::Grey) return Wanted::Grey;
    return Wanted::Either;
  }
  if (info.declared == DeclaredColours::Calibrated) {
    std::string problem;
    if (!icc::calibratedProfile(info.calibration, problem).empty()) return Wanted::Rgb;
  }
  return Wanted::Either;
}

// ---- description ------------------------------------------------------------------

// Text as the archive profile takes it: printable ASCII, every other byte
// as \xNN and the backslash doubled, so the bytes can be read back from it.
std::string printableText(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// Text as it was given, but for NUL, which would end it.
std::string keptText(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\0')
      out += "\\x00";
    else
      out += c;
  }
  return out;
}

// The source's modification time as TIFF writes dates ("YYYY:MM:DD
// HH:MM:SS", local time); none for a year of other than four digits, or,
// under the archive profile, one its validator finds implausible (before
// 1501 or after 2099).
std::optional<std::string> dateTimeText(std::int64_t seconds, bool archive) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!::localtime_r(&time, &local)) return std::nullopt;
  const int year = local.tm_year + 1900;
  if (year < 1000 || year > 9999 || (archive && (year < 1501 || year > 2099))) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// What the file says of itself: the program that made it, the source's
// name and time, the caller's words, and the record of its source and
// options.
Problem planDescription(TiffPlan& plan, const PictureOrigin& origin, const TiffWriteOptions& options) {
  const bool archive = options.profile == TiffProfile::Archive;
  if (archive && !options.description.artist.empty())
    return breaksRule("the archive profile does not allow the Artist tag");
  auto text = [&](std::uint32_t tag, std::string_view bytes) {
    if (!bytes.empty()) plan.texts.emplace_back(tag, archive ? printableText(bytes) : keptText(bytes));
  };
  if (!origin.name.empty()) {
    if (archive)
      text(TIFFTAG_DOCUMENTNAME, origin.name);
    else
      plan.texts.emplace_back(TIFFTAG_DOCUMENTNAME, base::Path(origin.name).shown());
  }
  text(TIFFTAG_IMAGEDESCRIPTION, options.description.imageDescription);
  text(TIFFTAG_SOFTWARE, kSoftware);
  if (origin.modified) {
    if (auto date = dateTimeText(*origin.modified, archive)) plan.texts.emplace_back(TIFFTAG_DATETIME, *date);
  }
  text(TIFFTAG_ARTIST, options.description.artist);
  text(TIFFTAG_COPYRIGHT, options.description.copyright);
  if (!origin.sha256.empty()) {
    plan.xmp = xmpPacketOf(
        {base::Path(origin.name).shown(), origin.sha256, origin.bytes, origin.modifiedExactly, optionsDigest(options)});
  }
  return {};
}

// ---- size ---------------------------------------------------------------------

// The most the compression can make of `pixels` bytes. LZW can grow data by
// up to half (12-bit codes for single bytes), Deflate and Zstandard by far
// less. Group 4 codes a change of colour at every pixel in up to 9 bits, so
// bilevel data can grow ninefold.
std::uint64_t compressedBound(std::uint16_t compression, std::uint64_t pixels) {
  switch (compression) {
    case COMPRESSION_NONE:
      return pixels;
    case COMPRESSION_CCITTFAX4:
      return pixels * 9;
    default:
      return pixels + pixels / 2;
  }
}

// An upper bound of the bytes one page adds to the file: its pixels as the
// compression may grow them, plus every other thing written.
std::uint64_t estimatePageBytes(const TiffPlan& plan, std::uint32_t height) {
  const std::uint64_t pixels = plan.fileRowBytes * height;
  const std::uint64_t stripTables = std::uint64_t{plan.stripCount} * 16;
  const std::uint64_t colourMap = plan.red.size() * 6;
  const std::uint64_t headersAndTags = 64 * 1024;
  return compressedBound(plan.compression, pixels) + stripTables + colourMap + plan.iccProfile.size() + headersAndTags;
}

Problem planStrips(TiffPlan& plan, const PictureInfo& info) {
  plan.sourceLayout = info.layout;
  plan.width = info.width;
  plan.sourceRowBytes = rowBytes(info.layout, info.width);
  plan.fileRowBytes = (std::uint64_t{info.width} * plan.bitsPerSample * plan.samplesPerPixel + 7) / 8;
  plan.rowsPerStrip =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kStripTargetBytes / plan.fileRowBytes, 1, info.height));
  plan.stripCount =
      static_cast<std::uint32_t>((std::uint64_t{info.height} + plan.rowsPerStrip - 1) / plan.rowsPerStrip);
  const std::uint64_t stripBytes = std::max(plan.sourceRowBytes, plan.fileRowBytes) * plan.rowsPerStrip;
  if (stripBytes > static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))
    return base::ownFailure(Fault::kTooLarge, "the picture's rows are too long to store");
  return {};
}

}  // namespace

Problem makePlan(Picture& picture, const TiffWriteOptions& options, TiffPlan& plan) {
  const PictureInfo& info = picture.info();
  if (info.width == 0 || info.height == 0) return fail("the picture has no pixels");
  const OwnProfile own = checkOwnProfile(info, plan);
  if (auto problem = planSamples(plan, picture, options, wantedBy(info, own))) return problem;
  planCompression(plan, options);
  if (auto problem = planStrips(plan, info)) return problem;
  if (auto problem = planResolution(plan, info, options)) return problem;
  planColourProfile(plan, info, options, own);
  if (auto problem = planDescription(plan, picture.origin(), options)) return problem;
  plan.estimatedBytes = estimatePageBytes(plan, info.height);
  if (options.profile != TiffProfile::Any && plan.estimatedBytes > std::numeric_limits<std::uint32_t>::max()) {
    return breaksRule(std::string("it may not fit the 4 GB of a classic TIFF file, which ") +
                      profileName(options.profile) + " asks for");
  }
  return {};
}

Problem planSharedTags(Picture& picture, const TiffWriteOptions& options, bool storedAsGrey, TiffPlan& plan) {
  const PictureInfo& info = picture.info();
  const OwnProfile own = checkOwnProfile(info, plan);
  plan.photometric = storedAsGrey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  plan.samplesPerPixel = storedAsGrey ? 1 : 3;
  if (auto problem = planResolution(plan, info, options)) return problem;
  planColourProfile(plan, info, options, own);
  return planDescription(plan, picture.origin(), options);
}

// ---- stored rows -------------------------------------------------------------------

namespace {

// Unpacks 1-bit indexes (most significant bit first) into 4-bit ones (high
// nibble first), one row at a time, in one table look-up per source byte.
void expandIndex1To4(std::span<const std::uint8_t> source, std::uint64_t sourceRowBytes, std::span<std::uint8_t> out,
                     std::uint64_t outRowBytes, std::uint32_t rows) {
  static const auto kNibbles = [] {
    std::array<std::array<std::uint8_t, 4>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned high = (byte >> (7 - 2 * k)) & 1;
        const unsigned low = (byte >> (6 - 2 * k)) & 1;
        table[byte][k] = static_cast<std::uint8_t>(high << 4 | low);
      }
    }
    return table;
  }();
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint8_t* in = source.data() + row * sourceRowBytes;
    std::uint8_t* dst = out.data() + row * outRowBytes;
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < sourceRowBytes && written < outRowBytes; ++i) {
      const auto& four = kNibbles[in[i]];
      const std::uint64_t n = std::min<std::uint64_t>(4, outRowBytes - written);
      std::copy_n(four.begin(), n, dst + written);
      written += n;
    }
  }
}

// Indexes of `bits` each looked up in `palette` (an index past its end is
// black): one grey byte, or red, green and blue, per pixel.
void lookUpIndexes(std::span<const std::uint8_t> source, std::uint64_t sourceRowBytes, unsigned bits,
                   const std::vector<PaletteEntry>& palette, bool grey, std::uint32_t width, std::uint8_t* out,
                   std::uint32_t rows) {
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint8_t* in = source.data() + row * sourceRowBytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t bit = std::uint64_t{x} * bits;
      const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      const PaletteEntry e = index < palette.size() ? palette[index] : kBlack;
      if (grey) {
        *out++ = e.red;
      } else {
        *out++ = e.red;
        *out++ = e.green;
        *out++ = e.blue;
      }
    }
  }
}

template <typename Sample>
void withoutAlpha(const std::uint8_t* in, std::uint8_t* out, std::uint64_t pixels,
                  const std::optional<Rgb8>& background) {
  constexpr std::uint32_t kMax = std::numeric_limits<Sample>::max();
  const std::uint32_t bg[3] = {background ? background->red * (kMax / 255) : 0,
                               background ? background->green * (kMax / 255) : 0,
                               background ? background->blue * (kMax / 255) : 0};
  for (std::uint64_t i = 0; i < pixels; ++i, in += 4 * sizeof(Sample), out += 3 * sizeof(Sample)) {
    Sample rgba[4];
    std::memcpy(rgba, in, sizeof rgba);
    if (background) {
      for (int c = 0; c < 3; ++c) rgba[c] = static_cast<Sample>(onBackground(rgba[c], rgba[3], bg[c], kMax));
    }
    std::memcpy(out, rgba, 3 * sizeof(Sample));
  }
}

}  // namespace

std::span<std::uint8_t> storedRows(const TiffPlan& plan, std::span<std::uint8_t> source, std::vector<std::uint8_t>& out,
                                   std::uint32_t rows) {
  if (plan.form == RowForm::AsRead) return source;
  out.resize(plan.fileRowBytes * rows);
  const std::uint32_t width = plan.width;
  switch (plan.form) {
    case RowForm::AsRead:
      break;
    case RowForm::Index1To4:
      expandIndex1To4(source, plan.sourceRowBytes, out, plan.fileRowBytes, rows);
      break;
    case RowForm::IndexToGrey8:
    case RowForm::IndexToRgb8: {
      lookUpIndexes(source, plan.sourceRowBytes, static_cast<unsigned>(bitsPerPixel(plan.sourceLayout)), plan.lookup,
                    plan.form == RowForm::IndexToGrey8, width, out.data(), rows);
      break;
    }
    case RowForm::DropAlpha:
    case RowForm::FlattenAlpha: {
      const std::optional<Rgb8> background =
          plan.form == RowForm::FlattenAlpha ? std::optional(plan.background) : std::nullopt;
      if (plan.bitsPerSample == 16)
        withoutAlpha<std::uint16_t>(source.data(), out.data(), std::uint64_t{width} * rows, background);
      else
        withoutAlpha<std::uint8_t>(source.data(), out.data(), std::uint64_t{width} * rows, background);
      break;
    }
  }
  return std::span(out.data(), plan.fileRowBytes * rows);
}

}  // namespace imaging

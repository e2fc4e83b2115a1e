// What a file says besides its pixels, and the profiles' rules: the
// resolution, the descriptive tags, the colour profile, and what the
// archive and baseline profiles make of each kind of picture. Files are
// read back with libtiff; the rules also with the conformance check.

#include "colour/icc.h"
#include "scratch_folder.h"
#include "test_pictures.h"
#include "tiff/conformance.h"
#include "tiff/provenance.h"
#include "tiff_write.h"
#include "written_tiff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using imaging::DeclaredColours;
using imaging::MemoryPicture;
using imaging::PaletteEntry;
using imaging::PictureInfo;
using imaging::PixelLayout;
using imaging::TiffProfile;
using imaging::TiffWriteOptions;
using imaging::WriteNote;
using test_pictures::greyRamp;
using test_pictures::makePicture;
using test_pictures::noise;
using test_pictures::randomPalette;
using written_tiff::ReadBack;
using Bytes = std::vector<std::uint8_t>;

const PaletteEntry kBlack{0, 0, 0};
const PaletteEntry kWhite{255, 255, 255};

// Deleter for unique_ptr<TIFF>, so every return path and failed assertion still closes the file.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// The text tags of a file, by number.
std::map<std::uint32_t, std::string> textTags(const std::string& path) {
  // Tags the file lacks are absent from the map, not empty strings; a file libtiff cannot open
  // gives an empty map plus a test failure.
  std::map<std::uint32_t, std::string> out;
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  EXPECT_TRUE(tif) << path;
  if (!tif) return out;
  for (std::uint32_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                            TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT}) {
    char* text = nullptr;
    // TIFFGetField yields libtiff's own string, valid while the file is open, so it is copied into
    // the map before `tif` closes it.
    if (TIFFGetField(tif.get(), tag, &text)) out[tag] = text;
  }
  return out;
}

// The whole file as one string; a file that cannot be opened gives an empty string.
std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Copies both info and pixels, so the caller's change never reaches `picture`.
MemoryPicture withInfo(const MemoryPicture& picture, const std::function<void(PictureInfo&)>& change) {
  PictureInfo info = picture.info();
  change(info);
  return MemoryPicture(info, Bytes(picture.pixels().begin(), picture.pixels().end()));
}

// An RGBA picture of noise whose alpha is opaque everywhere.
MemoryPicture opaque(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  MemoryPicture noisy = makePicture(layout, width, height);
  Bytes pixels(noisy.pixels().begin(), noisy.pixels().end());
  // A 16-bit sample takes 2 bytes; alpha starts at byte 3·sample and repeats every 4·sample, e.g.
  // Rgba16 alpha is bytes 6–7, 14–15, and so on.
  const std::size_t sample = layout == PixelLayout::Rgba16 ? 2 : 1;
  for (std::size_t at = 3 * sample; at < pixels.size(); at += 4 * sample)
    for (std::size_t k = 0; k < sample; ++k) pixels[at + k] = 0xFF;
  return MemoryPicture(noisy.info(), pixels);
}

class TiffTags : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }

  // Writes `picture` as `name` and names it; the result's failure and notes.
  imaging::UnnamedTiffResult write(MemoryPicture& picture, const std::string& name,
                                   const TiffWriteOptions& options = {}) {
    // Naming runs only after a successful write, and its failure, if any, becomes the result's
    // failure.
    imaging::UnnamedTiffResult result = tiff_write::writeUnnamed(picture, path(name), pool_, options);
    if (!result.failure) result.failure = result.file->nameIt();
    return result;
  }

  // Writes `picture` as `name`, which must succeed, and reads it back.
  void writeAndRead(MemoryPicture& picture, const std::string& name, const TiffWriteOptions& options, ReadBack& file,
                    std::vector<WriteNote>* notes = nullptr) {
    // An ASSERT here returns from this helper only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const auto result = write(picture, name, options);
    ASSERT_FALSE(result.failure) << result.failure->reason();
    if (notes) *notes = result.notes;
    ASSERT_NO_FATAL_FAILURE(written_tiff::readTiff(path(name), file));
  }

  imaging::TaskPool pool_{2};
  ScratchFolder scratch_{"fh-tifftags"};
};

// ---- resolution ----------------------------------------------------------------

TEST_F(TiffTags, ResolutionIsAWholeNumberWhereOneGivesThePixelsPerMetreBack) {
  // Pixels per metre from the picture, the --dpi and dpi-if-missing options, the resolution and
  // unit expected back, and whether a ResolutionAssumed note is expected.
  struct Case {
    std::int32_t xPpm, yPpm;
    std::uint32_t dpi, dpiIfMissing;
    float wantX, wantY;
    std::uint16_t unit;
    bool assumed;
  };
  // Worked values: 11811 ppm × 0.0254 ≈ 299.9994, written as 300 per inch; 2835 and 1417 give 72
  // and 36; 1000 ppm is 10 per centimetre exactly; 1234 gives 12.34 per centimetre; an axis at −3
  // or 40,000,000 falls back to 96 alone; dpiIfMissing only fills a missing resolution; --dpi
  // overrides even a valid one.
  const Case cases[] = {
      // 300, 400 and 600 dpi as BMP writers round them.
      {11811, 11811, 0, 0, 300, 300, RESUNIT_INCH, false},
      {15748, 15748, 0, 0, 400, 400, RESUNIT_INCH, false},
      {23622, 23622, 0, 0, 600, 600, RESUNIT_INCH, false},
      {2835, 1417, 0, 0, 72, 36, RESUNIT_INCH, false},
      // Whole numbers per centimetre, and values that are neither.
      {1000, 2000, 0, 0, 10, 20, RESUNIT_CENTIMETER, false},
      {1234, 1234, 0, 0, 12.34f, 12.34f, RESUNIT_CENTIMETER, false},
      // None, or none that is sane: 96 assumed, or the caller's.
      {0, 0, 0, 0, 96, 96, RESUNIT_INCH, true},
      {11811, -3, 0, 0, 300, 96, RESUNIT_INCH, true},
      {40'000'000, 11811, 0, 0, 96, 300, RESUNIT_INCH, true},
      {0, 0, 0, 600, 600, 600, RESUNIT_INCH, false},
      {2835, 2835, 0, 600, 72, 72, RESUNIT_INCH, false},
      {2835, 0, 1200, 0, 1200, 1200, RESUNIT_INCH, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xPpm << " x " << c.yPpm << " ppm, --dpi " << c.dpi);
    MemoryPicture picture = withInfo(makePicture(PixelLayout::Rgb8, 5, 3), [&](PictureInfo& info) {
      info.xPixelsPerMetre = c.xPpm;
      info.yPixelsPerMetre = c.yPpm;
    });
    TiffWriteOptions options;
    options.dpi = c.dpi;
    options.dpiIfMissing = c.dpiIfMissing;
    ReadBack file;
    std::vector<WriteNote> notes;
    ASSERT_NO_FATAL_FAILURE(writeAndRead(picture, "dpi.tif", options, file, &notes));
    EXPECT_EQ(file.resolutionUnit, c.unit);
    // Exact float equality: each expected value is what the writer is required to store, e.g.
    // 12.34f itself.
    EXPECT_EQ(file.xResolution, c.wantX);
    EXPECT_EQ(file.yResolution, c.wantY);
    const bool assumed = std::any_of(notes.begin(), notes.end(),
                                     [](const WriteNote& n) { return n.kind == WriteNote::Kind::ResolutionAssumed; });
    EXPECT_EQ(assumed, c.assumed);
  }
}

// ---- descriptive tags ----------------------------------------------------------------

class LocalTimeIsUtc {
 public:
  // Saves TZ, sets it to UTC and calls tzset so the C library rereads it; the destructor restores
  // the saved value, or unsets TZ if there was none.
  LocalTimeIsUtc() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~LocalTimeIsUtc() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(TiffTags, EveryFileSaysWhatMadeItWhenAndFromWhat) {
  // Lives for the whole test, so the DateTime expected below holds on any machine's time zone.
  const LocalTimeIsUtc utc;
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 4, 4);
  picture.setOrigin({"scan\t1.bmp", 1709642096});  // 2024-03-05 12:34:56 UTC
  TiffWriteOptions options;
  options.description.imageDescription = "Brücke, Nordseite";
  options.description.copyright = "© 2024 Stadtarchiv";
  options.description.artist = "A. Fotograf";
  ASSERT_FALSE(write(picture, "a.tif", options).failure);
  auto tags = textTags(path("a.tif"));
  // The tab appears as backslash-t, not as a raw control byte.
  EXPECT_EQ(tags[TIFFTAG_DOCUMENTNAME], "scan\\t1.bmp");  // its shown form
  EXPECT_EQ(tags[TIFFTAG_DATETIME], "2024:03:05 12:34:56");
  // rfind at position 0 is a prefix test; the next line requires something after the prefix.
  EXPECT_EQ(tags[TIFFTAG_SOFTWARE].rfind("Fernhollow ", 0), 0u) << tags[TIFFTAG_SOFTWARE];
  EXPECT_GT(tags[TIFFTAG_SOFTWARE].size(), std::string("Fernhollow ").size());
  EXPECT_EQ(tags[TIFFTAG_IMAGEDESCRIPTION], options.description.imageDescription);
  EXPECT_EQ(tags[TIFFTAG_COPYRIGHT], options.description.copyright);
  EXPECT_EQ(tags[TIFFTAG_ARTIST], options.description.artist);

  // The same source written again gives the same bytes.
  ASSERT_FALSE(write(picture, "b.tif", options).failure);
  // No clock reading or randomness reaches the bytes: the same source and options always give the
  // same file.
  EXPECT_EQ(bytesOf(path("a.tif")), bytesOf(path("b.tif")));

  // Under the archive profile text is printable ASCII, other bytes as
  // \xNN, the backslash doubled; Artist is not allowed.
  options.profile = TiffProfile::Archive;
  // A resolution inside the archive range, so the refusal below can only be about Artist.
  options.dpi = 300;
  const auto refused = write(picture, "c.tif", options);
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->fault, base::Fault::kProfileRule);
  EXPECT_NE(refused.failure->reason().find("Artist"), std::string::npos) << refused.failure->reason();
  options.description.artist.clear();
  // A name with non-ASCII bytes and a backslash, to show the archive escaping: each such byte
  // becomes \xNN and the backslash doubles.
  picture.setOrigin({"caf\xC3\xA9\\1.bmp", 1709642096});
  ASSERT_FALSE(write(picture, "c.tif", options).failure);
  tags = textTags(path("c.tif"));
  EXPECT_EQ(tags[TIFFTAG_DOCUMENTNAME], "caf\\xC3\\xA9\\\\1.bmp");
  EXPECT_EQ(tags[TIFFTAG_IMAGEDESCRIPTION], "Br\\xC3\\xBCcke, Nordseite");
  // brokenRule returns the empty string when the file breaks no rule of the profile.
  EXPECT_EQ(imaging::brokenRule(path("c.tif"), TiffProfile::Archive), "");

  // A picture from no file (standard input) has no name and no time.
  MemoryPicture unnamed = makePicture(PixelLayout::Rgb8, 4, 4);
  ASSERT_FALSE(write(unnamed, "d.tif").failure);
  tags = textTags(path("d.tif"));
  EXPECT_FALSE(tags.count(TIFFTAG_DOCUMENTNAME));
  EXPECT_FALSE(tags.count(TIFFTAG_DATETIME));
  EXPECT_TRUE(tags.count(TIFFTAG_SOFTWARE));
}

// ---- the record of the source ---------------------------------------------------------

std::optional<imaging::Provenance> provenanceOf(const std::string& file) {
  // Nothing when the file cannot be opened, or when readProvenance finds no record in it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto record = imaging::readProvenance(fd);
  ::close(fd);
  return record;
}

// What the file records of its source and options comes back as written,
// in either byte order, and libtiff sees it as the file's XMP packet.
TEST_F(TiffTags, TheRecordOfTheSourceAndOptionsReadsBack) {
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 4, 4);
  // 64 characters, the length of a SHA-256 digest written in hex.
  const std::string sha(64, 'a');
  // Source name, modification seconds, size in bytes, modification time with nanoseconds, and
  // digest.
  picture.setOrigin({"scan <1> & \xFF.bmp", 1709642096, 1234, "1709642096.000000123", sha});
  TiffWriteOptions options;
  options.compression = imaging::TiffCompression::Deflate;
  ASSERT_FALSE(write(picture, "a.tif", options).failure);
  auto record = provenanceOf(path("a.tif"));
  ASSERT_TRUE(record);
  // Only the 0xFF byte is escaped; '<' and '&' stay as they are in the record.
  EXPECT_EQ(record->sourceName, "scan <1> & \\xFF.bmp");  // its shown form
  EXPECT_EQ(record->sourceSha256, sha);
  EXPECT_EQ(record->sourceBytes, 1234u);
  EXPECT_EQ(record->sourceModified, "1709642096.000000123");
  // The record keeps the digest of the options used, so it can be compared with a later run's.
  EXPECT_EQ(record->optionsDigest, imaging::optionsDigest(options));
  {
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path("a.tif").c_str(), "r"));
    ASSERT_TRUE(tif);
    std::uint32_t size = 0;
    void* data = nullptr;
    // XMLPacket comes back from libtiff as a byte count and a pointer, not as a C string.
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_XMLPACKET, &size, &data), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), imaging::xmpPacketOf(*record));
  }
  // A big-endian file written by libtiff itself.
  {
    // libtiff's "b" mode writes big-endian, so the reader must handle the MM byte order as well.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path("mm.tif").c_str(), "wb"));
    ASSERT_TRUE(tif);
    const std::string packet = imaging::xmpPacketOf(*record);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 1u);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(packet.size()), packet.data());
    std::uint8_t pixel = 0;
    // Leaving the scope closes the file through TiffCloser, which writes the directory before the
    // read below.
    ASSERT_EQ(TIFFWriteScanline(tif.get(), &pixel, 0, 0), 1);
  }
  EXPECT_EQ(provenanceOf(path("mm.tif")), record);

  // The options that shape the file change the digest; checking does not.
  TiffWriteOptions verified = options;
  verified.verify = true;
  // verify only checks the written file, so it leaves the digest unchanged.
  EXPECT_EQ(imaging::optionsDigest(verified), imaging::optionsDigest(options));
  // Each lambda changes one option that shapes the file, and each such change must move the
  // digest.
  for (const auto& change : std::vector<std::function<void(TiffWriteOptions&)>>{
           [](TiffWriteOptions& o) { o.compression = imaging::TiffCompression::Lzw; },
           [](TiffWriteOptions& o) { o.dpi = 300; }, [](TiffWriteOptions& o) { o.description.copyright = "x"; },
           [](TiffWriteOptions& o) {
             o.flatten = imaging::Rgb8{1, 2, 3};
           },
           [](TiffWriteOptions& o) { o.tileWidth = o.tileHeight = 256; }}) {
    TiffWriteOptions other = options;
    change(other);
    EXPECT_NE(imaging::optionsDigest(other), imaging::optionsDigest(options));
  }

  // A picture from no file records nothing.
  MemoryPicture unnamed = makePicture(PixelLayout::Rgb8, 4, 4);
  ASSERT_FALSE(write(unnamed, "none.tif").failure);
  // With no origin the file records nothing at all, not an empty record.
  EXPECT_FALSE(provenanceOf(path("none.tif")));
}

// Whatever lies at a target is read without trust: files that are no TIFF,
// or whose directory or packet points outside them, record nothing.
TEST_F(TiffTags, ABrokenFileAtTheTargetRecordsNothing) {
  // Little-endian builders; an entry is 12 bytes: tag, type, count, and a value or offset.
  auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    return le16(tag) + le16(type) + le32(count) + le32(value);
  };
  // Intel byte order, the magic 42, and the first directory at offset 8.
  const std::string header = "II" + le16(42) + le32(8);
  // Tag 700 is XMLPacket and type 1 is BYTE: 60000 entries of 12 bytes run past the file, 3
  // entries are promised but 1 is given, the packet lies at 1 GiB, its count is 0xFFFFFFFF, type 2
  // is ASCII, and the last packet sits in bounds at offset 26 (8 + 2 + 12 + 4) but holds no record
  // of ours.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"empty", ""},
      {"not a TIFF", "BM" + std::string(30, '\0')},
      {"directory past the end", "II" + le16(42) + le32(1u << 30)},
      {"too many entries", header + le16(60000)},
      {"entries cut short", header + le16(3) + entry(256, 3, 1, 1)},
      {"packet past the end", header + le16(1) + entry(700, 1, 100, 1u << 30)},
      {"packet too large", header + le16(1) + entry(700, 1, 0xFFFFFFFF, 26)},
      {"packet of the wrong type", header + le16(1) + entry(700, 2, 4, 0x41414141)},
      {"someone else's packet", header + le16(1) + entry(700, 1, 20, 26) + le32(0) + "<rdf:RDF></rdf:RDF>xx"},
  };
  for (const auto& [name, bytes] : cases) {
    // Truncates on each case, so no earlier case's bytes remain.
    std::ofstream(path("x.tif"), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(provenanceOf(path("x.tif"))) << name;
  }
}

// ---- colour profiles -------------------------------------------------------------------

imaging::Calibration suiteCalibration() {
  imaging::Calibration c;
  // Chromaticities of red, green and blue, then a gamma of 2.2 for each channel.
  c.endpoints = {{{0.64, 0.33, 0.03}, {0.30, 0.60, 0.10}, {0.15, 0.06, 0.79}}};
  c.gamma = {2.2, 2.2, 2.2};
  return c;
}

Bytes calibratedBytes() {
  std::string problem;
  return imaging::icc::calibratedProfile(suiteCalibration(), problem);
}

TEST_F(TiffTags, TheColourProfileIsChosenAndCheckedNeverCopiedBlindly) {
  // The expected profile for own and calibrated cases is this one, with no padding.
  const Bytes rgbProfile = calibratedBytes();  // a valid RGB profile that is not sRGB's
  // Three zero bytes past a valid profile; the case expects the unpadded profile back, so trailing
  // bytes are cut.
  Bytes padded = rgbProfile;
  padded.resize(padded.size() + 3);
  Bytes garbage = noise(500, 3);
  const Bytes& srgb = imaging::icc::srgbProfile();
  const Bytes& grey = imaging::icc::greyProfile();
  const Bytes none;
  // A picture of `layout` with `own` as its profile, declaring `declared`.
  auto made = [](PixelLayout layout, std::vector<PaletteEntry> palette, const Bytes& own,
                 DeclaredColours declared = DeclaredColours::Unstated) {
    return withInfo(makePicture(layout, 9, 5, std::move(palette)), [&](PictureInfo& info) {
      info.iccProfile = own;
      info.declared = declared;
      if (declared == DeclaredColours::Calibrated) info.calibration = suiteCalibration();
    });
  };
  const auto rgb = [&](const Bytes& own, DeclaredColours declared = DeclaredColours::Unstated) {
    return made(PixelLayout::Rgb8, {}, own, declared);
  };
  TiffWriteOptions any, embed, archive;
  embed.embedSrgb = true;
  archive.profile = TiffProfile::Archive;
  // options and want are references, valid because they name locals that outlive the array.
  struct Case {
    const char* name;
    MemoryPicture picture;
    const TiffWriteOptions& options;
    const Bytes& want;
    std::uint16_t photometric;
    bool leftOut;  // a note says the picture's own colours were left out
  };
  // Garbage and a grey profile on colour are dropped with a note; sRGB is embedded only when asked
  // for and declared, or under the archive profile; grey-stored output gets the grey profile;
  // calibration gives the profile built from it.
  const Case cases[] = {
      {"own RGB profile", rgb(rgbProfile), any, rgbProfile, PHOTOMETRIC_RGB, false},
      {"own profile with padding", rgb(padded), any, rgbProfile, PHOTOMETRIC_RGB, false},
      {"garbage", rgb(garbage), any, none, PHOTOMETRIC_RGB, true},
      {"grey profile on colour", rgb(grey), any, none, PHOTOMETRIC_RGB, true},
      // An RGB profile keeps grey pictures in colour terms, never grey
      // samples under an RGB profile.
      {"RGB profile on a grey ramp", made(PixelLayout::Index8, greyRamp(), rgbProfile), any, rgbProfile,
       PHOTOMETRIC_PALETTE, false},
      {"RGB profile on black and white", made(PixelLayout::Index1, {kBlack, kWhite}, rgbProfile), any, rgbProfile,
       PHOTOMETRIC_PALETTE, false},
      {"sRGB declared, not asked for", rgb(none, DeclaredColours::Srgb), any, none, PHOTOMETRIC_RGB, false},
      {"sRGB declared and asked for", rgb(none, DeclaredColours::Srgb), embed, srgb, PHOTOMETRIC_RGB, false},
      {"sRGB declared, stored grey", made(PixelLayout::Index8, greyRamp(), none, DeclaredColours::Srgb), embed, grey,
       PHOTOMETRIC_MINISBLACK, false},
      {"sRGB declared, black and white", made(PixelLayout::Index1, {kWhite, kBlack}, none, DeclaredColours::Srgb),
       embed, grey, PHOTOMETRIC_MINISWHITE, false},
      {"nothing declared, asked for", rgb(none), embed, none, PHOTOMETRIC_RGB, false},
      {"calibrated", rgb(none, DeclaredColours::Calibrated), any, rgbProfile, PHOTOMETRIC_RGB, false},
      {"archive, nothing declared", rgb(none), archive, srgb, PHOTOMETRIC_RGB, false},
      {"archive, grey", made(PixelLayout::Grey8, {}, none), archive, grey, PHOTOMETRIC_MINISBLACK, false},
      {"archive, garbage", rgb(garbage), archive, srgb, PHOTOMETRIC_RGB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies, because write takes the picture and options as non-const.
    MemoryPicture picture = c.picture;
    TiffWriteOptions options = c.options;
    // 300 dpi lets the archive cases pass the resolution rule; verify also reads the file back
    // while writing.
    options.dpi = 300;
    options.verify = true;
    ReadBack file;
    std::vector<WriteNote> notes;
    ASSERT_NO_FATAL_FAILURE(writeAndRead(picture, "icc.tif", options, file, &notes));
    EXPECT_EQ(file.icc, c.want);
    EXPECT_EQ(file.photometric, c.photometric);
    // Whatever profile or photometric is chosen, the colours must survive unchanged.
    written_tiff::expectSamePixels(picture, file);
    const bool leftOut = std::any_of(
        notes.begin(), notes.end(), [](const WriteNote& n) { return n.kind == WriteNote::Kind::ColourProfileLeftOut; });
    EXPECT_EQ(leftOut, c.leftOut);
  }
}

// ---- the archive and baseline profiles ----------------------------------------------

struct ArchiveKind {
  const char* name;
  MemoryPicture picture;
  std::uint16_t bitsPerSample, samplesPerPixel, photometric;
};

// Black-and-white palettes stay 1-bit, as MinIsBlack or MinIsWhite by palette order; grey palettes
// become 8-bit grey; colour palettes expand to 8-bit RGB; opaque alpha is dropped; no ColorMap,
// extra samples or compression remain.
TEST_F(TiffTags, ArchiveOutputsOfEveryKindKeepTheirColoursAndPassTheRules) {
  const std::vector<PaletteEntry> greyPair = {kBlack, {128, 128, 128}};
  const std::vector<PaletteEntry> greyFive = {{0, 0, 0}, {17, 17, 17}, {90, 90, 90}, {200, 200, 200}, kWhite};
  const ArchiveKind kinds[] = {
      {"black and white", makePicture(PixelLayout::Index1, 13, 7, {kBlack, kWhite}), 1, 1, PHOTOMETRIC_MINISBLACK},
      {"white and black", makePicture(PixelLayout::Index1, 13, 7, {kWhite, kBlack}), 1, 1, PHOTOMETRIC_MINISWHITE},
      {"two greys", makePicture(PixelLayout::Index1, 13, 7, greyPair), 8, 1, PHOTOMETRIC_MINISBLACK},
      {"two colours", makePicture(PixelLayout::Index1, 13, 7, {{200, 10, 30}, kWhite}), 8, 3, PHOTOMETRIC_RGB},
      {"16 colours", makePicture(PixelLayout::Index4, 13, 7, randomPalette(16, 4)), 8, 3, PHOTOMETRIC_RGB},
      {"5 greys of 16", makePicture(PixelLayout::Index4, 13, 7, greyFive), 8, 1, PHOTOMETRIC_MINISBLACK},
      {"256 colours", makePicture(PixelLayout::Index8, 13, 7, randomPalette(256, 8)), 8, 3, PHOTOMETRIC_RGB},
      {"10 colours of 256", makePicture(PixelLayout::Index8, 13, 7, randomPalette(10, 9)), 8, 3, PHOTOMETRIC_RGB},
      {"grey ramp", makePicture(PixelLayout::Index8, 13, 7, greyRamp()), 8, 1, PHOTOMETRIC_MINISBLACK},
      {"grey", makePicture(PixelLayout::Grey8, 13, 7), 8, 1, PHOTOMETRIC_MINISBLACK},
      {"RGB", makePicture(PixelLayout::Rgb8, 13, 7), 8, 3, PHOTOMETRIC_RGB},
      {"16-bit RGB", makePicture(PixelLayout::Rgb16, 13, 7), 16, 3, PHOTOMETRIC_RGB},
      {"opaque RGBA", opaque(PixelLayout::Rgba8, 13, 7), 8, 3, PHOTOMETRIC_RGB},
      {"opaque 16-bit RGBA", opaque(PixelLayout::Rgba16, 13, 7), 16, 3, PHOTOMETRIC_RGB},
  };
  TiffWriteOptions options;
  options.profile = TiffProfile::Archive;
  options.dpi = 300;
  options.verify = true;
  for (const ArchiveKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    MemoryPicture picture = kind.picture;
    picture.setOrigin({"page.bmp", 1709642096});
    ReadBack file;
    ASSERT_NO_FATAL_FAILURE(writeAndRead(picture, "archive.tif", options, file));
    EXPECT_EQ(file.bitsPerSample, kind.bitsPerSample);
    EXPECT_EQ(file.samplesPerPixel, kind.samplesPerPixel);
    EXPECT_EQ(file.photometric, kind.photometric);
    EXPECT_EQ(file.compression, COMPRESSION_NONE);
    EXPECT_EQ(file.predictor, PREDICTOR_NONE);
    EXPECT_TRUE(file.red.empty());
    EXPECT_TRUE(file.extraSamples.empty());
    // RGB output carries the sRGB profile and grey output the grey profile.
    EXPECT_EQ(file.icc,
              kind.photometric == PHOTOMETRIC_RGB ? imaging::icc::srgbProfile() : imaging::icc::greyProfile());
    EXPECT_EQ(file.resolutionUnit, RESUNIT_INCH);
    EXPECT_EQ(file.xResolution, 300.0f);
    written_tiff::expectSamePixels(picture, file);
    EXPECT_EQ(imaging::brokenRule(path("archive.tif"), TiffProfile::Archive), "");
  }
}

TEST_F(TiffTags, WhatTheArchiveProfileRefusesAndHowFlatteningHelps) {
  TiffWriteOptions archive;
  archive.profile = TiffProfile::Archive;
  archive.dpi = 300;
  struct Case {
    const char* name;
    MemoryPicture picture;
    TiffWriteOptions options;
    const char* words;
  };
  // A copy of the archive options with no resolution asked for.
  TiffWriteOptions noDpi = archive;
  noDpi.dpi = 0;
  // Refused: transparency, a missing resolution, and resolutions outside the allowed range, 72
  // below it and 5000 above it (the range later reads "from 300 to 4000").
  const Case cases[] = {
      {"transparency", makePicture(PixelLayout::Rgba8, 6, 4), archive, "transparent"},
      {"no resolution", makePicture(PixelLayout::Rgb8, 6, 4), noDpi, "no resolution"},
      {"72 dpi",
       withInfo(makePicture(PixelLayout::Rgb8, 6, 4),
                [](PictureInfo& info) { info.xPixelsPerMetre = info.yPixelsPerMetre = 2835; }),
       noDpi, "72 × 72 dots per inch"},
      {"5000 dpi", makePicture(PixelLayout::Rgb8, 6, 4),
       [&] {
         TiffWriteOptions o = archive;
         o.dpi = 5000;
         return o;
       }(),
       "5000 × 5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPicture picture = c.picture;
    const auto result = write(picture, "refused.tif", c.options);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->fault, base::Fault::kProfileRule);
    EXPECT_NE(result.failure->reason().find(c.words), std::string::npos) << result.failure->reason();
    // A refused write leaves no file at the target.
    EXPECT_FALSE(std::filesystem::exists(path("refused.tif")));
  }

  // Flattened on white: every pixel is its colour mixed with white by its
  // alpha, rounded; the file passes, and --verify's read-back agrees.
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::Rgba16}) {
    MemoryPicture picture = makePicture(layout, 6, 4);
    TiffWriteOptions flat = archive;
    flat.flatten = imaging::Rgb8{255, 255, 255};
    flat.verify = true;
    ReadBack file;
    ASSERT_NO_FATAL_FAILURE(writeAndRead(picture, "flat.tif", flat, file));
    ASSERT_EQ(file.samplesPerPixel, 3);
    const bool wide = layout == PixelLayout::Rgba16;
    const std::uint32_t max = wide ? 65535 : 255;
    // 8-bit samples are single bytes; 16-bit ones are read in native order with memcpy, which
    // stays correct however the row bytes are aligned.
    auto sample = [&](std::span<const std::uint8_t> row, std::size_t i) -> std::uint32_t {
      if (!wide) return row[i];
      std::uint16_t v;
      std::memcpy(&v, row.data() + 2 * i, 2);
      return v;
    };
    const auto source = picture.pixels();
    const auto file0 = file.row(0);
    for (std::size_t c = 0; c < 3; ++c) {
      // Only the first pixel is checked: (c·a + max·(max − a) + max/2) / max, e.g. 8-bit c = 100,
      // a = 128 gives (12800 + 32385 + 127) / 255 = 177.
      const std::uint32_t want =
          (sample(source, c) * sample(source, 3) + max * (max - sample(source, 3)) + max / 2) / max;
      EXPECT_EQ(sample(file0, c), want) << "channel " << c;
    }
    EXPECT_EQ(imaging::brokenRule(path("flat.tif"), TiffProfile::Archive), "");
  }
}

// Baseline keeps a 256-colour palette as Palette and uncompressed, accepts RGBA under its rules,
// and refuses Rgb16 with a reason naming "16-bit".
TEST_F(TiffTags, BaselineKeepsPalettesAndAlphaAndRefusesSixteenBits) {
  TiffWriteOptions baseline;
  baseline.profile = TiffProfile::Baseline;
  baseline.verify = true;
  MemoryPicture palette = makePicture(PixelLayout::Index8, 6, 4, randomPalette(256, 3));
  ReadBack file;
  ASSERT_NO_FATAL_FAILURE(writeAndRead(palette, "palette.tif", baseline, file));
  EXPECT_EQ(file.photometric, PHOTOMETRIC_PALETTE);
  EXPECT_EQ(file.compression, COMPRESSION_NONE);
  MemoryPicture rgba = makePicture(PixelLayout::Rgba8, 6, 4);
  ASSERT_FALSE(write(rgba, "rgba.tif", baseline).failure);
  EXPECT_EQ(imaging::brokenRule(path("rgba.tif"), TiffProfile::Baseline), "");
  MemoryPicture wide = makePicture(PixelLayout::Rgb16, 6, 4);
  const auto refused = write(wide, "wide.tif", baseline);
  ASSERT_TRUE(refused.failure);
  EXPECT_NE(refused.failure->reason().find("16-bit"), std::string::npos) << refused.failure->reason();
}

// The rules read the file's own bytes: what the default writes breaks them,
// and the first broken rule is named.
TEST_F(TiffTags, TheRulesNameWhatAFileBreaks) {
  MemoryPicture rgb = makePicture(PixelLayout::Rgb8, 6, 4);
  ASSERT_FALSE(write(rgb, "lzw.tif").failure);
  // A file written with default options breaks the archive rules first at its Predictor.
  EXPECT_NE(imaging::brokenRule(path("lzw.tif"), TiffProfile::Archive).find("Predictor"), std::string::npos);
  TiffWriteOptions none;
  none.compression = imaging::TiffCompression::None;
  ASSERT_FALSE(write(rgb, "none.tif", none).failure);
  // Without compression the first broken rule is the resolution: 96, the assumed value, is outside
  // 300 to 4000.
  EXPECT_EQ(imaging::brokenRule(path("none.tif"), TiffProfile::Archive), "XResolution is 96, not from 300 to 4000");
  none.dpi = 300;
  ASSERT_FALSE(write(rgb, "none.tif", none).failure);
  // At 300 dpi the next broken rule is the missing colour profile, since default options embed
  // none here.
  EXPECT_EQ(imaging::brokenRule(path("none.tif"), TiffProfile::Archive), "ICCProfile is missing");
  MemoryPicture palette = makePicture(PixelLayout::Index8, 6, 4, randomPalette(256, 3));
  ASSERT_FALSE(write(palette, "palette.tif", none).failure);
  // A palette file breaks the archive rules through its ColorMap tag but passes the baseline
  // rules.
  EXPECT_EQ(imaging::brokenRule(path("palette.tif"), TiffProfile::Archive),
            "ColorMap is not among the tags the archive profile allows");
  EXPECT_EQ(imaging::brokenRule(path("palette.tif"), TiffProfile::Baseline), "");
  std::ofstream(path("text.tif")) << "not a TIFF file at all";
  // Text that is no TIFF still yields a non-empty reason, never a pass.
  EXPECT_NE(imaging::brokenRule(path("text.tif"), TiffProfile::Baseline), "");
}

}  // namespace

#pragma once
// A decoded (or mapped) picture as the encoders see it: a header with the
// pixel layout, palette, resolution and colour profile, and a row source that
// hands out rows top row first. No Qt in this library.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace imaging {

// How one row of pixels is laid out when a Picture hands it out. Rows carry
// no padding: rowBytes() bytes each.
enum class PixelLayout {
  Index1,  // 1 bit per pixel, most significant bit first, palette of up to 2
  Index4,  // 4 bits per pixel, high nibble first, palette of up to 16
  Index8,  // 8 bits per pixel, palette of up to 256
  Grey8,   // 8-bit grey, 0 = black
  Rgb8,    // R, G, B, 8 bits each
  Rgba8,   // R, G, B, A, 8 bits each, alpha not premultiplied
  Rgb16,   // R, G, B, 16 bits each, host byte order
  Rgba16,  // R, G, B, A, 16 bits each, host byte order, alpha not premultiplied
};

struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const PaletteEntry&) const = default;
};

// What a source says about its colours besides an embedded profile.
enum class DeclaredColours {
  Unstated,    // nothing: readers take sRGB
  Srgb,        // sRGB, or the system's default colour space, which is sRGB
  Calibrated,  // primaries and tone curves of its own: `Calibration`
};

// Calibrated RGB as a BMP header states it: the red, green and blue end
// points (X, Y, Z each; some writers give chromaticities x, y, z instead)
// and a gamma per channel.
struct Calibration {
  std::array<std::array<double, 3>, 3> endpoints{};
  std::array<double, 3> gamma{};
  bool operator==(const Calibration&) const = default;
};

struct PictureInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  // Index layouts only. May be shorter than the depth allows: an index past
  // the end stands for black.
  std::vector<PaletteEntry> palette;
  // Pixels per metre, as BMP files and Qt's images both keep resolution;
  // 0 when the source gives none.
  std::int32_t xPixelsPerMetre = 0;
  std::int32_t yPixelsPerMetre = 0;
  // An embedded ICC colour profile as found: the writer checks it before
  // it copies it.
  std::vector<std::uint8_t> iccProfile;
  DeclaredColours declared = DeclaredColours::Unstated;
  Calibration calibration;  // when declared is Calibrated
};

// The file a picture was read from, for the descriptive tags of what is
// written from it.
struct PictureOrigin {
  std::string name;                      // the file's name (its last part), as its bytes; empty: none
  std::optional<std::int64_t> modified;  // its modification time, seconds since 1970 (UTC)
  // What the output records of its source (see tiff/provenance.h): its
  // size, modification time to the nanosecond and SHA-256 (hex) when read.
  // An empty sha256: nothing is recorded.
  std::uint64_t bytes = 0;
  std::string modifiedExactly{};
  std::string sha256{};
};

std::size_t bitsPerPixel(PixelLayout layout);

// A sample of `max` at most with unassociated alpha `alpha`, put on a
// background whose sample is `background`: what flattening a transparent
// picture makes of it, rounded to the nearest.
inline std::uint32_t onBackground(std::uint32_t sample, std::uint32_t alpha, std::uint32_t background,
                                  std::uint32_t max) {
  const std::uint64_t mixed = std::uint64_t{sample} * alpha + std::uint64_t{background} * (max - alpha);
  return static_cast<std::uint32_t>((mixed + max / 2) / max);
}

// Copies `width` pixels whose first three bytes are blue, green, red (source
// pixels `sourceStep` bytes apart) as red, green, blue triples.
inline void copySwappingRedBlue(const std::uint8_t* source, unsigned sourceStep, std::uint8_t* target,
                                std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, source += sourceStep, target += 3) {
    target[0] = source[2];
    target[1] = source[1];
    target[2] = source[0];
  }
}
std::uint64_t rowBytes(PixelLayout layout, std::uint32_t width);

class Picture {
 public:
  virtual ~Picture() = default;

  virtual const PictureInfo& info() const = 0;

  // Fills `out` with rows [firstRow, firstRow + count), top row first, each
  // rowBytes() long. Returns false and sets `error` when the rows cannot be
  // produced (the file shrank, an I/O error); `out` is then unspecified.
  virtual bool readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out,
                        std::string& error) = 0;

  // True when reading rows from the bottom of the picture upwards is the
  // cheap direction (a bottom-up file read straight from disk). Writers may
  // then produce their strips in reverse order.
  virtual bool prefersBottomUp() const { return false; }

  std::uint64_t rowBytes() const { return imaging::rowBytes(info().layout, info().width); }

  // Where the picture came from; set by whoever read it from a file.
  const PictureOrigin& origin() const { return origin_; }
  void setOrigin(PictureOrigin origin) { origin_ = std::move(origin); }

 protected:
  // What every readRows checks first: the rows lie within the picture and
  // `out` holds them. Sets `error` and returns false otherwise.
  bool rowRequestFits(std::uint32_t firstRow, std::uint32_t count, std::span<const std::uint8_t> out,
                      std::string& error) const;

 private:
  PictureOrigin origin_;
};

// A picture whose rows are all in memory (compressed BMPs, other formats
// decoded by the caller, tests).
class MemoryPicture final : public Picture {
 public:
  // `pixels` holds height rows of rowBytes() each, top row first.
  MemoryPicture(PictureInfo info, std::vector<std::uint8_t> pixels);

  const PictureInfo& info() const override { return info_; }
  bool readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out, std::string& error) override;

  std::span<const std::uint8_t> pixels() const { return pixels_; }

 private:
  PictureInfo info_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace imaging

#pragma once

// Reads a strip compressed by our LZW encoder back through libtiff's own
// decoder: the strip goes into a one-strip TIFF in an anonymous memory file,
// raw, with the tags that describe it, and libtiff decodes it as any reader
// of the file would. Shared by the encoder's tests and its fuzz target.

#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lzwtest {

struct StripTags {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool predictor = false;
  bool bigEndianFile = false;
};

inline void setStripTags(TIFF* out, const StripTags& tags) {
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, tags.width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, tags.height);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, tags.bitsPerSample);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, tags.samplesPerPixel);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, tags.photometric);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(out, TIFFTAG_PREDICTOR, tags.predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, tags.height);
  if (tags.samplesPerPixel == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (tags.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<std::uint16_t> map;  // libtiff keeps a copy
    for (std::uint32_t i = 0; i < (1u << tags.bitsPerSample); ++i)
      map.push_back(static_cast<std::uint16_t>(i * 65535 / ((1u << tags.bitsPerSample) - 1)));
    TIFFSetField(out, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
}

// The decoded strip, or nothing when libtiff cannot read it (its messages go
// to stderr as usual).
inline std::optional<std::vector<std::uint8_t>> decodeWithLibtiff(std::span<const std::uint8_t> strip,
                                                                  const StripTags& tags) {
  const int fd = memfd_create("lzw-strip.tif", 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  // TIFFClose closes the descriptor it was given: hand each open a copy.
  TIFF* out = TIFFFdOpen(dup(fd), "lzw-strip.tif", tags.bigEndianFile ? "wb" : "wl");
  if (!out) return std::nullopt;
  setStripTags(out, tags);
  const bool written =
      TIFFWriteRawStrip(out, 0, const_cast<std::uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size())) >= 0;
  const bool flushed = TIFFWriteDirectory(out) == 1;
  TIFFClose(out);
  if (!written || !flushed || lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;

  TIFF* in = TIFFFdOpen(dup(fd), "lzw-strip.tif", "r");
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(TIFFStripSize(in)));
  const tmsize_t got = TIFFReadEncodedStrip(in, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
  TIFFClose(in);
  if (got < 0) return std::nullopt;
  pixels.resize(static_cast<std::size_t>(got));
  return pixels;
}

// How many bytes libtiff's own LZW encoder makes of the same rows (samples
// in the host's order), or 0 when it fails.
inline std::uint64_t libtiffStripBytes(std::span<const std::uint8_t> rows, const StripTags& tags) {
  const int fd = memfd_create("libtiff-strip.tif", 0);
  if (fd < 0) return 0;
  TIFF* out = TIFFFdOpen(fd, "libtiff-strip.tif", tags.bigEndianFile ? "wb" : "wl");
  if (!out) {
    close(fd);
    return 0;
  }
  setStripTags(out, tags);
  std::uint64_t bytes = 0;
  if (TIFFWriteEncodedStrip(out, 0, const_cast<std::uint8_t*>(rows.data()), static_cast<tmsize_t>(rows.size())) >= 0)
    bytes = TIFFGetStrileByteCount(out, 0);
  TIFFClose(out);  // closes fd
  return bytes;
}

}  // namespace lzwtest

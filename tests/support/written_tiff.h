/*
 * Fills a ReadBack from a TIFF file through libtiff, then checks its pixels against a source
 * picture. readTiff must run first. expectSamePixels walks both pictures row by row and stops at
 * the first pixel whose colours differ. Tags the file must have are checked with ASSERT, while the
 * predictor, extra samples, colour map and ICC profile keep their defaults when absent.
 */
#pragma once
// What libtiff finds in a written TIFF file: its tags and its pixels, read
// through libtiff itself, and the pixels compared with a picture's as
// colours (pixel_colours.h), so a check holds whatever representation the
// writer chose.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/picture.h"
#include "pixel_colours.h"

namespace written_tiff {

using imaging::MemoryPicture;
using imaging::PictureInfo;
using testsupport::fileColour;
using testsupport::Rgba16;
using testsupport::sourceColour;
using testsupport::TiffSamples;

// Lets unique_ptr close the file on every return, including the early returns that a failing
// ASSERT makes.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// What libtiff finds in a written file.
struct ReadBack {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
  std::uint16_t predictor = PREDICTOR_NONE;  // also when the tag is absent
  std::vector<std::uint16_t> extraSamples;
  std::vector<std::uint16_t> red, green, blue;
  float xResolution = 0, yResolution = 0;
  std::uint16_t resolutionUnit = 0;
  bool hasIcc = false;
  std::vector<std::uint8_t> icc;
  std::uint32_t strips = 0;
  std::uint64_t scanlineBytes = 0;
  std::vector<std::uint8_t> pixels;  // height scanlines of scanlineBytes

  // Row y starts at y * scanlineBytes, so with 30-byte scanlines row 2 is bytes 60 to 89. This
  // holds only after readTiff has filled pixels and for y below height.
  std::span<const std::uint8_t> row(std::uint32_t y) const {
    return std::span(pixels).subspan(y * scanlineBytes, scanlineBytes);
  }
};

// A failed ASSERT returns only from this function and leaves out partly filled, so the calling
// test goes on unless it checks for a fatal failure.
inline void readTiff(const std::string& path, ReadBack& out) {
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  ASSERT_TRUE(tif) << path;
  TIFF* t = tif.get();
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &out.width));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &out.height));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &out.bitsPerSample));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &out.samplesPerPixel));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &out.photometric));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COMPRESSION, &out.compression));
  TIFFGetField(t, TIFFTAG_PREDICTOR, &out.predictor);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) out.extraSamples.assign(extra, extra + extraCount);
  std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) {
    // A colour map holds 2^bitsPerSample entries per channel: 256 for 8-bit samples, 16 for 4-bit.
    const std::size_t n = std::size_t{1} << out.bitsPerSample;
    out.red.assign(r, r + n);
    out.green.assign(g, g + n);
    out.blue.assign(b, b + n);
  }
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &out.xResolution));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_YRESOLUTION, &out.yResolution));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &out.resolutionUnit));
  std::uint32_t iccSize = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc)) {
    out.hasIcc = true;
    out.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccSize);
  }
  out.strips = TIFFNumberOfStrips(t);
  // libtiff's scanline size rounds a row up to whole bytes, so 10 pixels at 1 bit take 2 bytes.
  out.scanlineBytes = static_cast<std::uint64_t>(TIFFScanlineSize64(t));
  out.pixels.resize(out.scanlineBytes * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // TIFFReadScanline returns 1 on success. Rows are read in order from 0.
    ASSERT_EQ(TIFFReadScanline(t, out.pixels.data() + y * out.scanlineBytes, y), 1) << "row " << y;
  }
  // A second directory would be a writer fault.
  EXPECT_FALSE(TIFFReadDirectory(t));
}

inline void expectSamePixels(const MemoryPicture& source, const ReadBack& file) {
  const PictureInfo& info = source.info();
  ASSERT_EQ(file.width, info.width);
  ASSERT_EQ(file.height, info.height);
  // The source and file rows can differ in length when the writer stores another layout, so each
  // side is indexed by its own row size.
  const std::uint64_t stride = source.rowBytes();
  const TiffSamples samples{file.bitsPerSample, file.samplesPerPixel, file.photometric,
                            file.red,           file.green,           file.blue};
  for (std::uint32_t y = 0; y < info.height; ++y) {
    const auto sourceRow = source.pixels().subspan(y * stride, stride);
    const auto fileRow = file.row(y);
    for (std::uint32_t x = 0; x < info.width; ++x) {
      const Rgba16 want = sourceColour(info, sourceRow, x);
      // Empty when this mix of bits, samples and photometric has no colour reading; that fails the
      // test.
      const std::optional<Rgba16> read = fileColour(samples, fileRow, x);
      ASSERT_TRUE(read) << "pixel (" << x << ", " << y << ") cannot be read as a colour (photometric "
                        << file.photometric << ")";
      const Rgba16 got = *read;
      if (want != got) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got[0] << "," << got[1] << "," << got[2] << ","
                      << got[3] << " instead of " << want[0] << "," << want[1] << "," << want[2] << "," << want[3];
        // Stopping here keeps a wrong picture down to one message rather than one per pixel.
        return;
      }
    }
  }
}

}  // namespace written_tiff

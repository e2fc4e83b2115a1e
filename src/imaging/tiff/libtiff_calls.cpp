/*
 * Connects libtiff to the writers. The error handler, given a LibtiffMessages as its user data,
 * keeps the first error and the errno of that moment. After a libtiff call fails, libtiffFailure
 * turns what was kept into a base::Problem. libtiffCompression and setImageStructure turn the
 * writer's choices into libtiff tag values.
 */
#include "tiff/libtiff_calls.h"

#include <array>
#include <cstdio>

namespace imaging {

int collectLibtiffError(TIFF*, void* userData, const char*, const char* fmt, va_list ap) {
  // errno is saved before vsnprintf, which may change it, so systemError holds the value that
  // libtiff's failed call left.
  const int savedErrno = errno;
  auto* messages = static_cast<LibtiffMessages*>(userData);
  // Later errors are dropped. A message longer than 511 characters is cut short.
  if (messages->error.empty()) {
    std::array<char, 512> text{};
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    messages->error = text.data();
    messages->systemError = savedErrno;
  }
  return 1;  // handled: nothing goes to stderr
}

int ignoreLibtiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Lzw, and any value not listed here, gives COMPRESSION_LZW.
std::uint16_t libtiffCompression(TiffCompression compression) {
  switch (compression) {
    case TiffCompression::Deflate:
      return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::Zstd:
      return COMPRESSION_ZSTD;
    case TiffCompression::None:
      return COMPRESSION_NONE;
    case TiffCompression::Group4:
      return COMPRESSION_CCITTFAX4;
    case TiffCompression::Jpeg:
      return COMPRESSION_JPEG;
    case TiffCompression::Lzw:
      break;
  }
  return COMPRESSION_LZW;
}

bool setImageStructure(TIFF* tif, const ImageStructure& structure) {
  // Each setField runs only while every earlier one succeeded, so the first refusal stops the
  // rest.
  bool ok = true;
  ok = ok && setField(tif, TIFFTAG_IMAGEWIDTH, structure.width);
  ok = ok && setField(tif, TIFFTAG_IMAGELENGTH, structure.height);
  ok = ok && setField(tif, TIFFTAG_BITSPERSAMPLE, structure.bitsPerSample);
  ok = ok && setField(tif, TIFFTAG_SAMPLESPERPIXEL, structure.samplesPerPixel);
  ok = ok && setField(tif, TIFFTAG_PHOTOMETRIC, structure.photometric);
  ok = ok && setField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  ok = ok && setField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (structure.unassociatedAlpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    ok = ok && setField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t{1}, extra);
  }
  // Compression is set before Predictor because libtiff accepts the Predictor tag only once a
  // compression that uses it is set.
  ok = ok && setField(tif, TIFFTAG_COMPRESSION, structure.compression);
  if (structure.predictor) ok = ok && setField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  return ok;
}

base::Problem libtiffFailure(const LibtiffMessages& messages, const char* what) {
  // Three cases: no message gives a generic failure naming `what`; a message with a nonzero errno
  // gives a system failure carrying that errno; any other message is reported alone.
  if (messages.error.empty()) return base::ownFailure(base::Fault::kOther, std::string("libtiff could not ") + what);
  if (messages.systemError != 0) return base::systemFailure(messages.systemError, "libtiff: " + messages.error);
  return base::ownFailure(base::Fault::kOther, "libtiff: " + messages.error);
}

}  // namespace imaging

// Fuzzes our LZW encoder and predictor: arbitrary bytes become the rows of a
// strip whose layout the first three bytes choose, the strip is encoded, and
// libtiff's decoder must give back exactly those rows. It is encoded
// matching byte by byte, runs whole, long strings by comparison, the three
// in turn every 16 codes, and as chosen automatically, which must all give the reference
// encoder's bytes;
// the encoders are kept from input to input, as the writer keeps one per
// thread. A mismatch aborts, and libFuzzer keeps the input.

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "tiff/lzw_encoder.h"
#include "lzw_reference.h"
#include "lzw_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  lzwtest::StripTags tags;
  static constexpr std::uint16_t kSamples[] = {1, 3, 4, 1};
  tags.samplesPerPixel = kSamples[mode & 3];
  tags.photometric = tags.samplesPerPixel == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  tags.bitsPerSample = (mode & 4) ? 16 : 8;
  tags.predictor = (mode & 8) != 0;
  tags.bigEndianFile = (mode & 16) != 0;
  tags.width = 1 + (data[1] | static_cast<std::uint32_t>(data[2] & 0x1F) << 8);

  const std::span<const std::uint8_t> payload(data + 3, size - 3);
  imaging::StripLayout layout;
  layout.rowBytes = std::size_t{tags.width} * tags.samplesPerPixel * tags.bitsPerSample / 8;
  layout.bitsPerSample = tags.bitsPerSample;
  layout.samplesPerPixel = tags.samplesPerPixel;
  layout.horizontalPredictor = tags.predictor;
  layout.bigEndianFile = tags.bigEndianFile;
  tags.height = static_cast<std::uint32_t>(payload.size() / layout.rowBytes);
  if (tags.height == 0) return 0;
  const auto rows = payload.first(tags.height * layout.rowBytes);

  using imaging::Matching;
  static imaging::StripEncoder lookups, runs, longStrings, alternating, automatic;
  static const bool set = [] {
    lookups.setMatching(Matching::Lookups);
    runs.setMatching(Matching::Runs);
    longStrings.setMatching(Matching::Long);
    alternating.setMatching(Matching::Alternating);
    return true;
  }();
  (void)set;
  const auto expected = lzwtest::referenceLzw(lzwtest::referencePredict(
                                                  rows, layout.rowBytes, layout.bitsPerSample, layout.samplesPerPixel,
                                                  layout.horizontalPredictor, layout.bigEndianFile))
                            .bytes;
  std::vector<std::uint8_t> strip;
  for (imaging::StripEncoder* encoder : {&lookups, &runs, &longStrings, &alternating, &automatic}) {
    encoder->encode(rows, layout, strip);
    if (strip != expected) std::abort();
  }
  if (strip.size() > imaging::lzwBound(rows.size())) std::abort();
  const auto decoded = lzwtest::decodeWithLibtiff(strip, tags);
  if (!decoded || decoded->size() != rows.size() || !std::equal(rows.begin(), rows.end(), decoded->begin()))
    std::abort();
  return 0;
}

// Fuzzes the cursor and icon reader with untrusted bytes: every promise of
// its result is checked, and every decoded image is read whole, so that a
// read past its pixels is caught by the address sanitizer.

#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/cursorfile.h"

namespace {

void check(bool promise) {
  if (!promise) std::abort();
}

// Every pixel is read into this, so that none of the reads is left out.
volatile std::uint32_t pixelSum;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::IconFrameChoice;
  for (IconFrameChoice choice : {IconFrameChoice::kAll, IconFrameChoice::kBestForCursor}) {
    const platform::IconFileResult result =
        platform::decodeIconFile(std::span(data, size), QStringLiteral("fuzz.ico"), choice);
    const bool ok = result.failure == platform::IconFileFailure::kNone;
    check(ok == !result.frames.empty());
    check(ok == result.message.isEmpty());
    if (choice == IconFrameChoice::kBestForCursor) check(result.frames.size() <= 1);
    std::uint32_t sum = 0;
    for (const platform::IconFrame& frame : result.frames) {
      const QImage& image = frame.image;
      check(!image.isNull() && image.format() == QImage::Format_ARGB32);
      check(image.width() <= 1024 && image.height() <= 1024);
      for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) sum += row[x];
      }
    }
    pixelSum = sum;
  }
  return 0;
}

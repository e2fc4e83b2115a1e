// Fuzzes the BMP decoder with untrusted bytes: load from memory, then read
// every row in strips into buffers of exactly the promised size, so that any
// read or write past a buffer is caught by the address sanitizer. Decoder
// promises that do not hold abort, and libFuzzer keeps the input. The bytes
// after the 14-byte file header are also decoded as a packed DIB (icons,
// cursors), with the options picked by the low bits of byte 6, a field a
// BMP leaves unused.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bmp_memory.h"
#include "bmp/decoder.h"

namespace {

void check(bool promise) {
  if (!promise) std::abort();
}

std::size_t paletteCapacity(imaging::PixelLayout layout) {
  switch (layout) {
    case imaging::PixelLayout::Index1:
      return 2;
    case imaging::PixelLayout::Index4:
      return 16;
    case imaging::PixelLayout::Index8:
      return 256;
    default:
      return 0;
  }
}

void checkResult(imaging::LoadResult& result, const imaging::Limits& limits, std::size_t size) {
  if (result.failure == imaging::LoadFailure::EmbeddedStream) {
    check(!result.picture);
    check(result.embeddedOffset <= size && result.embeddedSize <= size - result.embeddedOffset);
    return;
  }
  check((result.failure == imaging::LoadFailure::None) == (result.picture != nullptr));
  check(!result.picture || result.message.empty());
  check(result.picture || !result.message.empty());
  if (!result.picture) return;

  imaging::Picture& picture = *result.picture;
  const imaging::PictureInfo& info = picture.info();
  check(info.width > 0 && info.height > 0);
  check(std::uint64_t{info.width} * info.height <= limits.maxPixels);
  check(info.palette.size() <= paletteCapacity(info.layout));

  const std::uint64_t stride = picture.rowBytes();
  const std::uint64_t rowsPerRead = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / stride);
  for (std::uint64_t first = 0; first < info.height; first += rowsPerRead) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerRead, info.height - first));
    std::vector<std::uint8_t> rows(count * stride);
    std::string error;
    // The bytes were checked at load time and memory cannot shrink.
    check(picture.readRows(static_cast<std::uint32_t>(first), count, rows, error));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small limits: the fuzzer looks for faults, not for out-of-memory reports.
  imaging::Limits limits;
  limits.maxPixels = std::uint64_t{1} << 22;
  limits.maxDecodedBytes = std::uint64_t{16} << 20;
  const std::span<const std::uint8_t> bytes(data, size);
  imaging::LoadResult result = bmp_memory::loadBmpMemory(bytes, limits);
  checkResult(result, limits, size);

  if (size > 14) {
    imaging::DibOptions options;
    options.doubledHeight = (data[6] & 1) != 0;
    options.alphaInFourthByte = (data[6] & 2) != 0;
    imaging::LoadResult dib = imaging::loadDibMemory(bytes.subspan(14), options, limits);
    check(dib.failure != imaging::LoadFailure::EmbeddedStream || dib.embeddedOffset <= size - 14);
    checkResult(dib, limits, size - 14);
  }
  return 0;
}

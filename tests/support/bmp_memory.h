#pragma once
// A BMP decoded from bytes in memory, as the tests and the fuzzers give it.
// The bytes must outlive the returned picture.

#include <cstdint>
#include <span>

#include "bmp/decoder.h"
#include "bmp/source.h"

namespace bmp_memory {

inline imaging::LoadResult loadBmpMemory(std::span<const std::uint8_t> bytes, const imaging::Limits& limits = {}) {
  return imaging::loadBmp(imaging::bmp::memorySource(bytes), limits);
}

}  // namespace bmp_memory

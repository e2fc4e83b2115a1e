#pragma once
// What the read-back checks of strip and tiled files share: a source
// pixel as a colour, a colour in words, and libtiff's first error kept.

#include <tiffio.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "imaging/picture.h"
#include "tiff/readback.h"

namespace imaging {

// R, G, B, A, 16 bits each.
using Rgba16 = std::array<std::uint16_t, 4>;

// Pixel `x` of a source row as its layout means it, 8-bit samples widened
// to 16 bits; an index past the palette's end is black, a missing alpha
// opaque.
Rgba16 sourcePixel(const PictureInfo& info, const std::uint8_t* row, std::uint32_t x);

// "(r, g, b, a)".
std::string describeColour(const Rgba16& c);

ReadbackResult unreadableResult(std::string message);

// An error handler keeping libtiff's first message in a std::string (its user data).
int keepFirstLibtiffError(TIFF*, void* user, const char* module, const char* format, va_list args);

}  // namespace imaging

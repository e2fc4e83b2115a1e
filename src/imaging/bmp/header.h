#pragma once
// The BMP info header, as files, icons and cursors store it, and the one
// little-endian reader that every parser of these formats uses. Parses
// untrusted input: callers hand in spans whose length they have checked.

#include <array>
#include <cstdint>
#include <span>

namespace imaging::bmp {

// Callers check that [at, at + 2 or 4) lies inside the bytes.
inline std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
inline std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{le16(bytes, at)} | std::uint32_t{le16(bytes, at + 2)} << 16;
}

// Info header sizes. 12 is the OS/2 1.x core header; OS/2 2.x headers run
// from 16 to 64 bytes, fields past the given size being zero; 40 to 124 are
// the Windows headers (V1, V2 with RGB masks, V3 adding alpha, V4, V5).
inline constexpr std::uint32_t kCoreHeader = 12;
inline constexpr std::uint32_t kOs2HeaderMin = 16;
inline constexpr std::uint32_t kOs2HeaderMax = 64;
inline constexpr std::uint32_t kInfoHeader = 40;
inline constexpr std::uint32_t kInfoHeaderV2 = 52;
inline constexpr std::uint32_t kInfoHeaderV3 = 56;
inline constexpr std::uint32_t kInfoHeaderV4 = 108;
inline constexpr std::uint32_t kInfoHeaderV5 = 124;

// biCompression values of the Windows headers.
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
inline constexpr std::uint32_t BI_JPEG = 4;
inline constexpr std::uint32_t BI_PNG = 5;
inline constexpr std::uint32_t BI_ALPHABITFIELDS = 6;
inline constexpr std::uint32_t BI_CMYK = 11;
inline constexpr std::uint32_t BI_CMYKRLE4 = 13;

enum class HeaderKind { Core, Os2, Windows };

// The fields we use, under their Windows names; absent fields read as 0.
struct BitmapInfoHeader {
  std::uint32_t biSize = 0;
  std::int64_t biWidth = 0;
  std::int64_t biHeight = 0;
  std::uint16_t biPlanes = 0;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = BI_RGB;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha as found
  std::uint32_t bV5CSType = 0;
  // Calibrated RGB (V4 and V5 headers): red, green, blue end points as
  // FXPT2DOT30 X, Y, Z, and each channel's gamma as 16.16 fixed point.
  std::array<std::array<std::uint32_t, 3>, 3> bV4Endpoints{};
  std::array<std::uint32_t, 3> bV4Gamma{};
  std::uint32_t bV5ProfileData = 0;
  std::uint32_t bV5ProfileSize = 0;
  HeaderKind kind = HeaderKind::Windows;
};

// The kind of header of `size` bytes; false for a size no header has.
bool headerKind(std::uint32_t size, HeaderKind& kind);

// Reads the fields of a header whose size headerKind() accepted. `header`
// holds the whole header: its biSize bytes, no more needed.
BitmapInfoHeader parseInfoHeader(std::span<const std::uint8_t> header, HeaderKind kind);

}  // namespace imaging::bmp

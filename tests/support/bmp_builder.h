#pragma once
// BMP files built byte by byte for tests: every header field settable, so
// that a test can make exactly the file its rule is about.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bmp_builder {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append32(Bytes& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  put32(out, out.size() - 4, v);
}

inline std::uint32_t get32(const Bytes& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | in[at + i];
  return v;
}

// An OS/2 bitmap array: each file after an array header of its own (type,
// header size, offset of the next array header, display size), its pixel
// data offset counted from the start of the array.
inline Bytes bitmapArray(const std::vector<Bytes>& files) {
  Bytes out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t at = out.size();
    Bytes header(14, 0);
    header[0] = 'B';
    header[1] = 'A';
    put32(header, 2, 14);
    out.insert(out.end(), header.begin(), header.end());
    Bytes file = files[i];
    put32(file, 10, get32(file, 10) + static_cast<std::uint32_t>(at + 14));
    out.insert(out.end(), file.begin(), file.end());
    if (i + 1 < files.size()) put32(out, at + 6, static_cast<std::uint32_t>(out.size()));
  }
  return out;
}

struct BmpLayout {
  std::uint32_t headerSize = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t sizeImage = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;
  // Inside the header from 52 bytes on, after a 40-byte header otherwise.
  std::vector<std::uint32_t> masks;
  Bytes palette;                            // raw entries
  Bytes pixels;                             // raw pixel data, placed at the data offset
  std::optional<std::uint32_t> dataOffset;  // default: right after the palette
  std::uint32_t csType = 0;
  // V4 and V5 headers: red, green, blue end points (FXPT2DOT30 X, Y, Z) and
  // gammas (16.16).
  std::array<std::uint32_t, 9> endpoints{};
  std::array<std::uint32_t, 3> gamma{};
  Bytes profile;                             // placed after the pixels; V5 headers only
  std::optional<std::uint32_t> profileData;  // default: where `profile` lands
};

inline Bytes makeBmp(const BmpLayout& s) {
  Bytes out(14, 0);
  out[0] = 'B';
  out[1] = 'M';
  Bytes h(s.headerSize, 0);
  put32(h, 0, s.headerSize);
  if (s.headerSize == 12) {
    put16(h, 4, static_cast<std::uint32_t>(s.width));
    put16(h, 6, static_cast<std::uint32_t>(s.height));
    put16(h, 8, s.planes);
    put16(h, 10, s.bits);
  } else {
    put32(h, 4, static_cast<std::uint32_t>(s.width));
    put32(h, 8, static_cast<std::uint32_t>(s.height));
    put16(h, 12, s.planes);
    put16(h, 14, s.bits);
    if (s.headerSize >= 20) put32(h, 16, s.compression);
    if (s.headerSize >= 24) put32(h, 20, s.sizeImage);
    if (s.headerSize >= 32) {
      put32(h, 24, static_cast<std::uint32_t>(s.xPelsPerMeter));
      put32(h, 28, static_cast<std::uint32_t>(s.yPelsPerMeter));
    }
    if (s.headerSize >= 36) put32(h, 32, s.clrUsed);
    if (s.headerSize >= 52) {
      for (std::size_t i = 0; i < s.masks.size() && 40 + 4 * i + 4 <= std::min(s.headerSize, 56u); ++i) {
        put32(h, 40 + 4 * i, s.masks[i]);
      }
    }
    if (s.headerSize >= 108) {
      put32(h, 56, s.csType);
      for (std::size_t i = 0; i < 9; ++i) put32(h, 60 + 4 * i, s.endpoints[i]);
      for (std::size_t i = 0; i < 3; ++i) put32(h, 96 + 4 * i, s.gamma[i]);
    }
  }
  out.insert(out.end(), h.begin(), h.end());
  if (s.headerSize < 52) {
    for (std::uint32_t m : s.masks) append32(out, m);
  }
  out.insert(out.end(), s.palette.begin(), s.palette.end());
  const std::uint32_t offset = s.dataOffset.value_or(static_cast<std::uint32_t>(out.size()));
  out.resize(std::max<std::size_t>(out.size(), offset));
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  if (s.headerSize >= 124 && !s.profile.empty()) {
    put32(out, 14 + 112, s.profileData.value_or(static_cast<std::uint32_t>(out.size() - 14)));
    put32(out, 14 + 116, static_cast<std::uint32_t>(s.profile.size()));
    out.insert(out.end(), s.profile.begin(), s.profile.end());
  } else if (s.headerSize >= 124 && s.profileData) {
    put32(out, 14 + 112, *s.profileData);
  }
  put32(out, 2, static_cast<std::uint32_t>(out.size()));
  put32(out, 10, offset);
  return out;
}

// Stored rows, each padded to a multiple of four bytes.
inline Bytes padRows(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) {
    out.insert(out.end(), row.begin(), row.end());
    out.resize(out.size() + (4 - row.size() % 4) % 4, 0);
  }
  return out;
}

inline Bytes greyPalette(int entries) {
  Bytes out;
  for (int i = 0; i < entries; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    out.insert(out.end(), {v, v, v, 0});
  }
  return out;
}

// A palette BMP of RLE8 (`bits` 8) or RLE4 (`bits` 4) data `stream`, grey palette.
inline BmpLayout rle(std::uint16_t bits, std::int32_t width, std::int32_t height, Bytes stream) {
  BmpLayout s;
  s.bits = bits;
  s.compression = bits == 8 ? 1 : 2;
  s.width = width;
  s.height = height;
  s.palette = greyPalette(bits == 8 ? 256 : 16);
  s.pixels = std::move(stream);
  return s;
}

}  // namespace bmp_builder

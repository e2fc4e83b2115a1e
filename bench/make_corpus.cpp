// Writes the conversion benchmark's corpus of BMP files, deterministically:
//
//   make_corpus FOLDER [SET...]
//
// FOLDER/photo   16 photo-like 24-bit pictures, 2048 × 1536
// FOLDER/a4      8 black-and-white A4 pages at 300 dpi, 1 bit per pixel
// FOLDER/screen  8 screenshots of 1920 × 1080 with a 256-colour palette
// FOLDER/icons   1000 icons of 48 × 48, 32 bits with alpha
// FOLDER/huge    one photo-like 24-bit picture of 16000 × 12000
// FOLDER/repeat  one 24-bit picture of 16000 × 12000 made of long repeats
// FOLDER/page    4 mostly white 24-bit A4 pages at 300 dpi with text-like specks
// FOLDER/idle    one 1 × 1 picture, to measure a converter at rest
// FOLDER/giant   one photo-like 24-bit picture of 40000 × 30000 (3.6 GB),
//                for tiled pyramids in little memory; made only when named
//
// The repeats family, one 24-bit picture each: rows that repeat a tile of
// some period, each row starting somewhere else in it (makeRepeats):
// FOLDER/rep5      6000 × 2000, a 5-byte tile of noise, each row 3 bytes on
// FOLDER/rep37     6000 × 2000, a 37-byte tile of a few flat colours, shifted at random
// FOLDER/rep100    6000 × 2000, a 100-byte tile of noise (33⅓ pixels), 7 bytes on a row
// FOLDER/rep333    6000 × 2000, a 333-byte tile of smooth shades, shifted at random
// FOLDER/rep1000   6000 × 2000, a 1000-byte tile of noise, 13 bytes on a row
// FOLDER/rep4099   6000 × 2000, a 4099-byte tile of a few flat colours, shifted at random
// FOLDER/repmid    6000 × 2000, bands of photo and of a 61-byte tile, the
//                  bands' edges anywhere in a strip
// FOLDER/shifting  16000 × 12000, a 53-byte tile of noise, shifted at random
// and beside it:
// FOLDER/chart     4 rendered charts of 3000 × 2000: grid, bars, lines, labels
// FOLDER/map       2 rendered maps of 4000 × 3000: flat regions, borders, roads, labels
// FOLDER/halftone  2 colour halftone scans of 4800 × 3600 at 600 dpi
//
// Without SET names every set is made. A file that already exists with the
// expected size is kept. Rows are generated one at a time, so the huge
// pictures never sit in memory.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t k300Dpi = 11811;  // pixels per metre
constexpr std::int32_t k96Dpi = 3780;

struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

class Le {
 public:
  void u16(std::uint16_t v) { bytes.push_back(std::uint8_t(v)), bytes.push_back(std::uint8_t(v >> 8)); }
  void u32(std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); }
  std::vector<std::uint8_t> bytes;
};

struct Layout {
  int width = 0;
  int height = 0;
  int bits = 24;
  std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
  bool alpha = false;                                // 32 bits, V5 header with an alpha mask
  std::int32_t pixelsPerMetre = k96Dpi;

  std::uint64_t stride() const { return (std::uint64_t(width) * bits + 31) / 32 * 4; }
  std::uint32_t headerBytes() const {
    return 14 + (alpha ? 124u : 40u) + static_cast<std::uint32_t>(palette.size() * 4);
  }
  std::uint64_t fileBytes() const { return headerBytes() + stride() * height; }
};

std::vector<std::uint8_t> headers(const Layout& l) {
  Le h;
  h.u16(0x4D42);  // "BM"
  const std::uint64_t size = l.fileBytes();
  h.u32(size > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(size));
  h.u32(0);
  h.u32(l.headerBytes());
  h.u32(l.alpha ? 124 : 40);
  h.u32(static_cast<std::uint32_t>(l.width));
  h.u32(static_cast<std::uint32_t>(l.height));  // bottom-up
  h.u16(1);
  h.u16(static_cast<std::uint16_t>(l.bits));
  h.u32(l.alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
  const std::uint64_t image = l.stride() * l.height;
  h.u32(image > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(image));
  h.u32(static_cast<std::uint32_t>(l.pixelsPerMetre));
  h.u32(static_cast<std::uint32_t>(l.pixelsPerMetre));
  h.u32(static_cast<std::uint32_t>(l.palette.size()));
  h.u32(0);
  if (l.alpha) {
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) h.u32(mask);
    h.u32(0x73524742);                      // 'sRGB'
    for (int i = 0; i < 12; ++i) h.u32(0);  // endpoints and gamma
    h.u32(4);                               // intent: perceptual
    h.u32(0), h.u32(0), h.u32(0);
  }
  for (const auto& c : l.palette) h.u32(std::uint32_t{c[2]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[0]} << 16);
  return h.bytes;
}

// `row(y, bytes)` fills the stored row of picture row y (top row 0).
void writeBmp(const fs::path& file, const Layout& l, const std::function<void(int, std::vector<std::uint8_t>&)>& row) {
  std::error_code ec;
  if (fs::file_size(file, ec) == l.fileBytes() && !ec) return;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const auto h = headers(l);
  out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  std::vector<std::uint8_t> bytes(l.stride());
  for (int stored = 0; stored < l.height; ++stored) {
    std::fill(bytes.begin(), bytes.end(), 0);
    row(l.height - 1 - stored, bytes);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (!out) std::fprintf(stderr, "cannot write %s\n", file.c_str());
}

// Smooth light and shade with a little sensor noise, as a photograph has.
void photoRow(int y, std::vector<std::uint8_t>& bytes, int width, int seed, Rng& rng) {
  const double phase = seed * 0.7;
  for (int x = 0; x < width; ++x) {
    const double base = 0.5 + 0.25 * std::sin(x / 211.0 + phase) * std::cos(y / 173.0 - phase) +
                        0.15 * std::sin((x + 2 * y) / 61.0 + phase * 2);
    for (int c = 0; c < 3; ++c) {
      const double tint = 1.0 + 0.2 * std::sin(c * 2.1 + x / 900.0 + phase);
      const int v = static_cast<int>(base * tint * 235) + rng.range(-3, 3);
      bytes[std::size_t(x) * 3 + (2 - c)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

// A 5 × 7 glyph per letter, drawn from the letter's number.
bool glyphBit(int letter, int gx, int gy) {
  const std::uint32_t h = static_cast<std::uint32_t>(letter) * 2654435761u;
  return (h >> ((gx * 7 + gy) % 31)) & 1;
}

void makePhotos(const fs::path& dir, int count, int width, int height) {
  for (int i = 0; i < count; ++i) {
    Rng rng{0x9E3779B97F4A7C15ull + std::uint64_t(i)};
    writeBmp(dir / ("photo-" + std::to_string(i) + ".bmp"), {width, height, 24, {}, false, k96Dpi},
             [&](int y, auto& bytes) { photoRow(y, bytes, width, i, rng); });
  }
}

void makePages(const fs::path& dir, int count) {
  const int width = 2480, height = 3508, scale = 4, margin = 300, lineHeight = 12 * scale;
  for (int i = 0; i < count; ++i) {
    Layout l{width, height, 1, {{0, 0, 0}, {255, 255, 255}}, false, k300Dpi};
    writeBmp(dir / ("page-" + std::to_string(i) + ".bmp"), l, [&](int y, auto& bytes) {
      std::fill(bytes.begin(), bytes.begin() + (width + 7) / 8, 0xFF);  // white
      if (y < margin || y >= height - margin) return;
      const int line = (y - margin) / lineHeight, gy = (y - margin) % lineHeight / scale;
      if (gy >= 7 || line % 23 == 22) return;  // space between lines and paragraphs
      for (int x = margin; x < width - margin; ++x) {
        const int cell = (x - margin) / (6 * scale), gx = (x - margin) % (6 * scale) / scale;
        const int letter = cell + line * 97 + i * 7919;
        const bool space = (letter * 31 % 7) == 0;
        if (!space && gx < 5 && glyphBit(letter % 53, gx, gy))
          bytes[std::size_t(x) / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
      }
    });
  }
}

void makeScreens(const fs::path& dir, int count) {
  const int width = 1920, height = 1080;
  std::vector<std::array<std::uint8_t, 3>> palette;
  for (int i = 0; i < 64; ++i) palette.push_back({std::uint8_t(i * 4), std::uint8_t(i * 4), std::uint8_t(i * 4)});
  for (int i = 0; i < 192; ++i)
    palette.push_back({std::uint8_t(i * 37 % 256), std::uint8_t(i * 91 % 256), std::uint8_t(i * 53 % 256)});
  for (int i = 0; i < count; ++i) {
    Rng rng{0xC0FFEEull + std::uint64_t(i)};
    struct Window {
      int x, y, w, h;
      std::uint8_t face, title;
    };
    std::vector<Window> windows;
    for (int w = 0; w < 6; ++w) {
      windows.push_back({rng.range(0, 1200), rng.range(0, 600), rng.range(300, 900), rng.range(200, 500),
                         std::uint8_t(rng.range(48, 63)), std::uint8_t(rng.range(64, 255))});
    }
    writeBmp(dir / ("screen-" + std::to_string(i) + ".bmp"), {width, height, 8, palette, false, k96Dpi},
             [&](int y, auto& bytes) {
               for (int x = 0; x < width; ++x) bytes[std::size_t(x)] = std::uint8_t(64 + (x + y) / 40 % 16);
               for (const Window& w : windows) {
                 if (y < w.y || y >= w.y + w.h) continue;
                 const bool title = y < w.y + 24;
                 for (int x = w.x; x < std::min(width, w.x + w.w); ++x) {
                   std::uint8_t v = title ? w.title : w.face;
                   const int tx = x - w.x - 8, ty = y - w.y - 32;
                   if (!title && tx >= 0 && ty >= 0 && ty % 16 < 7 && tx % 6 < 5 &&
                       glyphBit(tx / 6 + ty / 16 * 131, tx % 6, ty % 16))
                     v = 0;  // text
                   bytes[std::size_t(x)] = v;
                 }
               }
             });
  }
}

void makeIcons(const fs::path& dir, int count) {
  const int size = 48;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t r = std::uint8_t(i * 73), g = std::uint8_t(i * 151), b = std::uint8_t(i * 29);
    writeBmp(dir / ("icon-" + std::to_string(i) + ".bmp"), {size, size, 32, {}, true, k96Dpi}, [&](int y, auto& bytes) {
      for (int x = 0; x < size; ++x) {
        // A disc with a soft edge and a highlight.
        const double dx = x - 23.5, dy = y - 23.5, d = std::sqrt(dx * dx + dy * dy);
        const double a = std::clamp(21.0 - d, 0.0, 1.0);
        const double light = std::clamp(1.2 - (dx + dy + 40) / 120.0, 0.4, 1.0);
        std::uint8_t* p = &bytes[std::size_t(x) * 4];
        p[0] = std::uint8_t(b * light), p[1] = std::uint8_t(g * light), p[2] = std::uint8_t(r * light);
        p[3] = std::uint8_t(a * 255);
      }
    });
  }
}

// Every row repeats one 32-byte gradient (in the file's RGB order), shifted
// by 7 bytes more on each row. After the horizontal predictor a row is 29
// bytes of one difference and 3 of another, every 32 bytes: like a chart, a
// rendered map or a scan with wide even areas, data of long repeats whose
// LZW strings grow long.
void makeRepeat(const fs::path& dir, int width, int height) {
  writeBmp(dir / "repeat.bmp", {width, height, 24, {}, false, k96Dpi}, [&](int y, auto& bytes) {
    const std::size_t shift = std::size_t(y) * 7;
    for (std::size_t i = 0; i < std::size_t(width) * 3; ++i) {
      // Byte i of the row in RGB order is stored at the same pixel in BGR order.
      const std::size_t stored = i / 3 * 3 + (2 - i % 3);
      bytes[stored] = static_cast<std::uint8_t>((i + shift) % 32 * 5);
    }
  });
}

// A scanned page of print: white, with lines of dark, unevenly inked glyphs
// whose edges are grey.
void makeColourPages(const fs::path& dir, int count) {
  const int width = 2480, height = 3508, scale = 4, margin = 300, lineHeight = 12 * scale;
  for (int i = 0; i < count; ++i) {
    Rng rng{0x5EEDull + std::uint64_t(i)};
    writeBmp(dir / ("page-" + std::to_string(i) + ".bmp"), {width, height, 24, {}, false, k300Dpi},
             [&](int y, auto& bytes) {
               std::fill(bytes.begin(), bytes.begin() + std::ptrdiff_t(width) * 3, 0xFF);
               if (y < margin || y >= height - margin) return;
               const int line = (y - margin) / lineHeight, gy = (y - margin) % lineHeight / scale;
               if (gy >= 7 || line % 23 == 22) return;
               for (int x = margin; x < width - margin; ++x) {
                 const int cell = (x - margin) / (6 * scale), gx = (x - margin) % (6 * scale) / scale;
                 const int letter = cell + line * 97 + i * 7919;
                 if ((letter * 31 % 7) == 0 || gx >= 5 || !glyphBit(letter % 53, gx, gy)) continue;
                 const int edge = (x - margin) % scale == 0 || (y - margin) % scale == 0;
                 const auto ink = static_cast<std::uint8_t>(edge ? rng.range(90, 200) : rng.range(10, 40));
                 std::fill_n(bytes.begin() + std::ptrdiff_t(x) * 3, 3, ink);
               }
             });
  }
}

// The tile a row of the repeats family repeats, `period` bytes of the file's
// RGB order.
enum class Tile { Noise, Flat, Smooth };

std::vector<std::uint8_t> makeTile(std::size_t period, Tile kind, Rng& rng) {
  std::vector<std::uint8_t> tile(period);
  if (kind == Tile::Noise) {
    for (auto& v : tile) v = static_cast<std::uint8_t>(rng.next());
  } else if (kind == Tile::Flat) {
    // Stretches of 2 to 40 bytes, each one of four values.
    const std::array<std::uint8_t, 4> values = {static_cast<std::uint8_t>(rng.next()), 255, 40,
                                                static_cast<std::uint8_t>(rng.next())};
    for (std::size_t i = 0; i < period;) {
      const auto length = static_cast<std::size_t>(rng.range(2, 40));
      const std::uint8_t v = values[rng.next() % values.size()];
      for (std::size_t k = 0; k < length && i < period; ++k) tile[i++] = v;
    }
  } else {
    const double turns = rng.range(1, 3);
    for (std::size_t i = 0; i < period; ++i)
      tile[i] = static_cast<std::uint8_t>(128 + 90 * std::sin(6.2831853 * turns * double(i) / double(period)) +
                                          rng.range(-2, 2));
  }
  return tile;
}

// How far into the tile row y starts: `step` bytes further each row, or,
// with step 0, anywhere.
struct Shift {
  std::size_t step;
  std::size_t at(int y, std::size_t period, Rng& rng) const {
    return step != 0 ? std::size_t(y) * step % period : rng.next() % period;
  }
};

// Byte i of a row in RGB order is stored at the same pixel in BGR order.
std::size_t storedAt(std::size_t i) { return i / 3 * 3 + (2 - i % 3); }

void makeRepeats(const fs::path& file, int width, int height, std::size_t period, Tile kind, Shift shift,
                 std::uint64_t seed) {
  Rng rng{seed};
  const std::vector<std::uint8_t> tile = makeTile(period, kind, rng);
  writeBmp(file, {width, height, 24, {}, false, k96Dpi}, [&](int y, auto& bytes) {
    const std::size_t start = shift.at(y, period, rng);
    for (std::size_t i = 0; i < std::size_t(width) * 3; ++i) bytes[storedAt(i)] = tile[(i + start) % period];
  });
}

// Bands of photograph and of repeats, of heights that put their edges
// anywhere in a strip: repeats that start in the middle of one.
void makeRepeatBands(const fs::path& file, int width, int height) {
  Rng rng{0xBA4D5ull};
  const std::vector<std::uint8_t> tile = makeTile(61, Tile::Noise, rng);
  const std::array<int, 6> heights = {173, 58, 411, 97, 260, 131};
  writeBmp(file, {width, height, 24, {}, false, k96Dpi}, [&](int y, auto& bytes) {
    int band = 0;
    for (int top = 0; top + heights[std::size_t(band) % heights.size()] <= y; ++band)
      top += heights[std::size_t(band) % heights.size()];
    if (band % 2 == 0) return photoRow(y, bytes, width, 3, rng);
    const std::size_t start = rng.next() % tile.size();
    for (std::size_t i = 0; i < std::size_t(width) * 3; ++i) bytes[storedAt(i)] = tile[(i + start) % tile.size()];
  });
}

using Rgb = std::array<std::uint8_t, 3>;

void setPixel(std::vector<std::uint8_t>& bytes, int x, Rgb c) {
  std::uint8_t* p = &bytes[std::size_t(x) * 3];
  p[0] = c[2], p[1] = c[1], p[2] = c[0];
}

// `c` laid over the pixel with coverage a (0 to 1), as an antialiased edge is.
void blendPixel(std::vector<std::uint8_t>& bytes, int x, Rgb c, double a) {
  std::uint8_t* p = &bytes[std::size_t(x) * 3];
  for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(p[k] * (1 - a) + c[2 - k] * a));
}

// Text of 5 × 7 glyphs, `scale` pixels a dot, whose top row is `top`.
void textRow(std::vector<std::uint8_t>& bytes, int y, int left, int top, int letters, int scale, int seed, Rgb ink) {
  const int gy = (y - top) / scale;
  if (y < top || gy >= 7) return;
  for (int l = 0; l < letters; ++l)
    for (int gx = 0; gx < 5; ++gx)
      if (glyphBit((seed + l * 7) % 53, gx, gy))
        for (int k = 0; k < scale; ++k) setPixel(bytes, left + (l * 6 + gx) * scale + k, ink);
}

// A rendered chart: a grid, bars of three series, two antialiased lines,
// axes and labels on white.
void makeCharts(const fs::path& dir, int count) {
  const int width = 3000, height = 2000, left = 200, right = 2900, top = 100, bottom = 1800;
  const std::array<Rgb, 3> bars = {Rgb{68, 114, 196}, Rgb{237, 125, 49}, Rgb{112, 173, 71}};
  const std::array<Rgb, 2> lines = {Rgb{200, 30, 60}, Rgb{90, 60, 160}};
  for (int i = 0; i < count; ++i) {
    Rng rng{0xC4A27ull + std::uint64_t(i)};
    std::array<int, 36> barTop{};
    for (auto& t : barTop) t = rng.range(top + 100, bottom - 50);
    std::array<std::array<double, 25>, 2> points{};
    for (auto& line : points)
      for (auto& v : line) v = rng.range(top + 50, bottom - 50);
    writeBmp(dir / ("chart-" + std::to_string(i) + ".bmp"), {width, height, 24, {}, false, k96Dpi},
             [&](int y, auto& bytes) {
               std::fill(bytes.begin(), bytes.begin() + std::ptrdiff_t(width) * 3, 0xFF);
               textRow(bytes, y, 1000, 30, 30, 4, i * 11, {30, 30, 30});
               if (y >= top && y <= bottom) {
                 if ((y - top) % 100 == 0)
                   for (int x = left; x <= right; ++x) setPixel(bytes, x, {225, 225, 225});
                 for (int x = left; x <= right; x += 100) setPixel(bytes, x, {225, 225, 225});
                 // 12 groups of three bars, 50 pixels wide, outlined.
                 for (int b = 0; b < 36; ++b) {
                   const int x0 = left + 40 + b / 3 * 220 + b % 3 * 55, x1 = x0 + 50;
                   if (y < barTop[std::size_t(b)]) continue;
                   const Rgb fill = bars[std::size_t(b % 3)];
                   const Rgb edge = {std::uint8_t(fill[0] * 2 / 3), std::uint8_t(fill[1] * 2 / 3),
                                     std::uint8_t(fill[2] * 2 / 3)};
                   for (int x = x0; x <= x1; ++x)
                     setPixel(bytes, x, x == x0 || x == x1 || y == barTop[std::size_t(b)] ? edge : fill);
                 }
                 // Lines through 25 points, 3 pixels thick, their edges blended.
                 for (std::size_t l = 0; l < lines.size(); ++l)
                   for (int x = left; x <= right; ++x) {
                     const double at = double(x - left) / (right - left) * 24;
                     const auto k = std::min<std::size_t>(23, std::size_t(at));
                     const double ly = points[l][k] + (points[l][k + 1] - points[l][k]) * (at - double(k));
                     const double slope = std::abs(points[l][k + 1] - points[l][k]) * 24 / (right - left);
                     const double a = std::clamp(2.0 - std::abs(y - ly) / std::sqrt(1 + slope * slope), 0.0, 1.0);
                     if (a > 0) blendPixel(bytes, x, lines[l], a);
                   }
               }
               if (y >= top && y <= bottom + 2)
                 for (int x = left - 3; x < left; ++x) setPixel(bytes, x, {0, 0, 0});
               if (y > bottom && y <= bottom + 2)
                 for (int x = left; x <= right; ++x) setPixel(bytes, x, {0, 0, 0});
               for (int g = 0; g < 12; ++g)
                 textRow(bytes, y, left + 60 + g * 220, bottom + 20, 4, 3, g + i, {60, 60, 60});
               for (int g = 0; g <= 17; ++g) textRow(bytes, y, 80, top + g * 100 - 10, 3, 3, g * 5 + i, {60, 60, 60});
             });
  }
}

// A rendered map: regions of flat colour with borders, water, roads with
// antialiased edges, place names.
void makeMaps(const fs::path& dir, int count) {
  const int width = 4000, height = 3000, cell = 250;
  const int cols = width / cell, rows = height / cell;
  const std::array<Rgb, 6> land = {Rgb{242, 239, 233}, Rgb{224, 238, 210}, Rgb{250, 236, 208},
                                   Rgb{236, 226, 240}, Rgb{214, 232, 220}, Rgb{246, 230, 222}};
  for (int i = 0; i < count; ++i) {
    Rng rng{0x3A9ull + std::uint64_t(i)};
    struct Seed {
      double x, y;
      Rgb colour;
    };
    std::vector<Seed> seeds;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        seeds.push_back({c * cell + rng.range(20, cell - 20) + 0.5, r * cell + rng.range(20, cell - 20) + 0.5,
                         land[rng.next() % land.size()]});
    struct Road {
      double x0, y0, x1, y1, half;
    };
    std::vector<Road> roads;
    for (int r = 0; r < 6; ++r)
      roads.push_back({double(rng.range(0, width)), 0, double(rng.range(0, width)), double(height), r < 2 ? 7.0 : 4.0});
    for (int r = 0; r < 4; ++r)
      roads.push_back({0, double(rng.range(0, height)), double(width), double(rng.range(0, height)), 4.0});
    struct Label {
      int x, y, letters;
    };
    std::vector<Label> labels;
    for (int l = 0; l < 60; ++l)
      labels.push_back({rng.range(0, width - 400), rng.range(0, height - 40), rng.range(4, 12)});
    writeBmp(dir / ("map-" + std::to_string(i) + ".bmp"), {width, height, 24, {}, false, k96Dpi},
             [&](int y, auto& bytes) {
               const int r0 = y / cell;
               for (int x = 0; x < width; ++x) {
                 const int c0 = x / cell;
                 double d1 = 1e18, d2 = 1e18;
                 const Seed* nearest = nullptr;
                 const Seed* second = nullptr;
                 for (int r = std::max(0, r0 - 1); r <= std::min(rows - 1, r0 + 1); ++r)
                   for (int c = std::max(0, c0 - 1); c <= std::min(cols - 1, c0 + 1); ++c) {
                     const Seed& s = seeds[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
                     const double d = (s.x - x) * (s.x - x) + (s.y - y) * (s.y - y);
                     if (d < d1) {
                       d2 = d1, second = nearest, d1 = d, nearest = &s;
                     } else if (d < d2) {
                       d2 = d, second = &s;
                     }
                   }
                 // Distance to the border between the two nearest regions.
                 const double gap = std::hypot(second->x - nearest->x, second->y - nearest->y);
                 const double border = (d2 - d1) / (2 * gap);
                 const double water = std::sin(x / 530.0 + i) + std::cos(y / 410.0) + 0.6 * std::sin((x + y) / 270.0);
                 Rgb colour = water > 1.3 ? Rgb{170, 204, 236} : nearest->colour;
                 setPixel(bytes, x, colour);
                 if (water <= 1.3 && border < 1.5) blendPixel(bytes, x, {150, 140, 150}, std::min(1.0, 1.5 - border));
               }
               for (const Road& road : roads) {
                 const double dx = road.x1 - road.x0, dy = road.y1 - road.y0;
                 if (std::abs(dy) > std::abs(dx)) {
                   // One crossing of this row: the pixels around it.
                   const double cx = road.x0 + dx * (y - road.y0) / dy, across = std::hypot(dx, dy) / std::abs(dy);
                   for (int x = int(cx - (road.half + 2) * across); x <= int(cx + (road.half + 2) * across); ++x) {
                     if (x < 0 || x >= width) continue;
                     const double d = std::abs(x - cx) / across;
                     if (d < road.half + 1.5)
                       blendPixel(bytes, x, {110, 100, 90}, std::clamp(road.half + 1.5 - d, 0.0, 1.0));
                     if (d < road.half) blendPixel(bytes, x, {252, 214, 120}, std::clamp(road.half - d, 0.0, 1.0));
                   }
                 } else {
                   for (int x = 0; x < width; ++x) {
                     const double cy = road.y0 + dy * (x - road.x0) / dx, across = std::hypot(dx, dy) / std::abs(dx);
                     const double d = std::abs(y - cy) / across;
                     if (d < road.half + 1.5)
                       blendPixel(bytes, x, {110, 100, 90}, std::clamp(road.half + 1.5 - d, 0.0, 1.0));
                     if (d < road.half) blendPixel(bytes, x, {255, 255, 255}, std::clamp(road.half - d, 0.0, 1.0));
                   }
                 }
               }
               for (const Label& l : labels) textRow(bytes, y, l.x, l.y, l.letters, 3, l.x + l.y, {40, 40, 60});
             });
  }
}

// A colour halftone print scanned at 600 dpi: four screens of 85 lines per
// inch at their usual angles, dots sized by smooth shades, paper that is
// not quite white and a little scanner noise.
void makeHalftones(const fs::path& dir, int count) {
  const int width = 4800, height = 3600;
  const double period = 600.0 / 85;
  struct Screen {
    double cosA, sinA;
  };
  std::array<Screen, 4> screens{};  // cyan, magenta, yellow, black
  const std::array<double, 4> degrees = {15, 75, 0, 45};
  for (std::size_t k = 0; k < 4; ++k)
    screens[k] = {std::cos(degrees[k] * 3.14159265 / 180), std::sin(degrees[k] * 3.14159265 / 180)};
  for (int i = 0; i < count; ++i) {
    Rng rng{0x4A1F70ull + std::uint64_t(i)};
    writeBmp(dir / ("halftone-" + std::to_string(i) + ".bmp"), {width, height, 24, {}, false, 23622},
             [&](int y, auto& bytes) {
               for (int x = 0; x < width; ++x) {
                 std::array<double, 4> ink{};
                 for (std::size_t k = 0; k < 4; ++k) {
                   const double shade = std::clamp(0.45 +
                                                       0.35 * std::sin(x / (700.0 + 90 * double(k)) + i + double(k)) *
                                                           std::cos(y / (520.0 - 40 * double(k)) - double(k)) +
                                                       0.15 * std::sin((x - 2 * y) / 300.0 + double(k)),
                                                   0.0, 1.0) *
                                        (k == 3 ? 0.6 : 1.0);
                   const Screen& s = screens[k];
                   const double u = (x * s.cosA + y * s.sinA) / period, v = (y * s.cosA - x * s.sinA) / period;
                   const double fu = u - std::floor(u) - 0.5, fv = v - std::floor(v) - 0.5;
                   const double radius = std::sqrt(shade / 3.14159265);
                   ink[k] = std::clamp((radius - std::sqrt(fu * fu + fv * fv)) * period + 0.5, 0.0, 1.0);
                 }
                 const double keep = 1 - 0.9 * ink[3];
                 const auto channel = [&](double paper, double colourInk) {
                   return static_cast<std::uint8_t>(
                       std::clamp(int(paper * (1 - 0.85 * colourInk) * keep) + rng.range(-2, 2), 0, 255));
                 };
                 setPixel(bytes, x, {channel(248, ink[0]), channel(246, ink[1]), channel(238, ink[2])});
               }
             });
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER [SET...]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> sets = {
      {"photo", [](const fs::path& d) { makePhotos(d, 16, 2048, 1536); }},
      {"a4", [](const fs::path& d) { makePages(d, 8); }},
      {"screen", [](const fs::path& d) { makeScreens(d, 8); }},
      {"icons", [](const fs::path& d) { makeIcons(d, 1000); }},
      {"huge", [](const fs::path& d) { makePhotos(d, 1, 16000, 12000); }},
      {"repeat", [](const fs::path& d) { makeRepeat(d, 16000, 12000); }},
      {"page", [](const fs::path& d) { makeColourPages(d, 4); }},
      {"rep5", [](const fs::path& d) { makeRepeats(d / "rep5.bmp", 6000, 2000, 5, Tile::Noise, {3}, 5); }},
      {"rep37", [](const fs::path& d) { makeRepeats(d / "rep37.bmp", 6000, 2000, 37, Tile::Flat, {0}, 37); }},
      {"rep100", [](const fs::path& d) { makeRepeats(d / "rep100.bmp", 6000, 2000, 100, Tile::Noise, {7}, 100); }},
      {"rep333", [](const fs::path& d) { makeRepeats(d / "rep333.bmp", 6000, 2000, 333, Tile::Smooth, {0}, 333); }},
      {"rep1000", [](const fs::path& d) { makeRepeats(d / "rep1000.bmp", 6000, 2000, 1000, Tile::Noise, {13}, 1000); }},
      {"rep4099", [](const fs::path& d) { makeRepeats(d / "rep4099.bmp", 6000, 2000, 4099, Tile::Flat, {0}, 4099); }},
      {"repmid", [](const fs::path& d) { makeRepeatBands(d / "repmid.bmp", 6000, 2000); }},
      {"shifting", [](const fs::path& d) { makeRepeats(d / "shifting.bmp", 16000, 12000, 53, Tile::Noise, {0}, 53); }},
      {"chart", [](const fs::path& d) { makeCharts(d, 4); }},
      {"map", [](const fs::path& d) { makeMaps(d, 2); }},
      {"halftone", [](const fs::path& d) { makeHalftones(d, 2); }},
      {"giant", [](const fs::path& d) { makePhotos(d, 1, 40000, 30000); }},
      {"idle",
       [](const fs::path& d) {
         writeBmp(d / "one.bmp", {1, 1, 24, {}, false, k96Dpi}, [](int, auto& bytes) { bytes[0] = 255; });
       }},
  };
  const std::vector<std::string> wanted(argv + 2, argv + argc);
  for (const auto& name : wanted)
    if (std::none_of(sets.begin(), sets.end(), [&](const auto& s) { return s.first == name; })) {
      std::fprintf(stderr, "make_corpus: no set called %s\n", name.c_str());
      return 2;
    }
  for (const auto& [name, make] : sets) {
    const bool named = std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    if (wanted.empty() ? name == "giant" : !named) continue;
    fs::create_directories(root / name);
    make(root / name);
  }
  return 0;
}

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
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
    fs::create_directories(root / name);
    make(root / name);
  }
  return 0;
}

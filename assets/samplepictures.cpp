/*
 * Builds the six sample BMP files that makeSamplePictures returns: 1, 4 and 8 bits with a palette,
 * RLE8, 24 bits, and 32 bits with alpha. Palette pictures are computed index by index in an
 * IndexedPicture. Painted shapes reach them through fernMask, which rasterises fronds without
 * antialiasing, and stampMask, which copies the covered pixels in as one index. The true-colour
 * pictures are painted with QPainter and passed to the BMP encoders. All randomness comes from
 * Random with fixed seeds, so every run computes the same pixels.
 */
#include "samplepictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "artwork.h"
#include "bmpfiles.h"
#include "pixelfont.h"

namespace assets {
namespace {

// A small fixed-seed generator (splitmix64): the same sequence on every
// platform, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and scales them by 2^-53, giving an evenly spaced double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t state_;
};

// 4 x 4 ordered-dither threshold in [0, 16).
int bayer4(int x, int y) {
  static constexpr int kMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // The & 3 wraps any coordinate onto the 4 x 4 tile, so the pattern repeats every four pixels.
  return kMatrix[y & 3][x & 3];
}

// Each font cell becomes a scale x scale block. With scale 3, cell (2, 1) at left 24, top 412
// covers x 30..32 and y 415..417. Pixels outside the picture are skipped, so text may run off an
// edge.
void stampText(IndexedPicture& pic, int left, int top, int scale, const char* text, std::uint8_t index) {
  forEachTextCell(text, [&](int col, int row) {
    for (int dy = 0; dy < scale; ++dy)
      for (int dx = 0; dx < scale; ++dx) {
        const int x = left + col * scale + dx, y = top + row * scale + dy;
        if (pic.contains(x, y)) pic.at(x, y) = index;
      }
  });
}

// Copies every painted pixel of an aliased drawing into the picture as one index.
void stampMask(IndexedPicture& pic, const QImage& mask, std::uint8_t index) {
  // Reads pic.height scanlines of pic.width pixels, so the mask must be at least as large as the
  // picture. Alpha of 128 or more counts as painted.
  for (int y = 0; y < pic.height; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    for (int x = 0; x < pic.width; ++x)
      if (qAlpha(line[x]) >= 128) pic.at(x, y) = index;
  }
}

QImage fernMask(int width, int height, const std::vector<Frond>& fronds) {
  QImage mask = transparentCanvas(width, height);
  QPainter p(&mask);  // aliased on purpose: palette pictures take whole pixels
  FrondStyle s;
  // Only coverage is read back, so all three colours are the same.
  s.leaf = s.tip = s.stem = Qt::black;
  paintFronds(p, fronds, s);
  return mask;
}

std::vector<Frond> operator+(std::vector<Frond> a, const std::vector<Frond>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 1 bit: a fern grown by an iterated function system, in a two-colour palette
// that is neither black nor white so that a reader that ignores the palette shows.
GeneratedFile fernOneBit() {
  IndexedPicture pic(601, 451, {qRgb(244, 241, 228), qRgb(31, 77, 43)});
  for (int x = 8; x < pic.width - 8; ++x) pic.at(x, 8) = pic.at(x, pic.height - 9) = 1;
  for (int y = 8; y < pic.height - 8; ++y) pic.at(8, y) = pic.at(pic.width - 9, y) = 1;

  struct Map {
    double a, b, c, d, e, f, p;
  };
  // Each map sends (x, y) to (a x + b y + e, c x + d y + f) and is chosen with probability p; the
  // four values of p sum to 1.
  static constexpr Map kMaps[] = {
      {0.00, 0.00, 0.00, 0.16, 0.0, 0.00, 0.02},   // stem
      {0.84, 0.05, -0.05, 0.84, 0.0, 1.60, 0.84},  // the frond above each pinna pair
      {0.21, -0.25, 0.23, 0.23, 0.0, 1.60, 0.07},  // left pinna
      {-0.16, 0.27, 0.26, 0.23, 0.0, 0.44, 0.07},  // right pinna
  };
  const auto grow = [&](double cx, double baseY, double scale, bool mirror, std::uint64_t seed, int points) {
    Random rng(seed);
    double x = 0, y = 0;
    for (int i = 0; i < points; ++i) {
      // Subtracting each p in turn picks a map by cumulative probability. For example, r = 0.50
      // passes the stem (0.02) and is then below 0.84 at 0.48, so the second map is chosen. If
      // rounding leaves r unmatched, the last map is used.
      double r = rng.unit();
      const Map* m = &kMaps[3];
      for (const Map& candidate : kMaps) {
        if (r < candidate.p) {
          m = &candidate;
          break;
        }
        r -= candidate.p;
      }
      const double nx = m->a * x + m->b * y + m->e;
      y = m->c * x + m->d * y + m->f;
      x = nx;
      const int px = static_cast<int>(std::lround(cx + (mirror ? -x : x) * scale));
      const int py = static_cast<int>(std::lround(baseY - y * scale));
      // The first 17 points are dropped while the orbit from (0, 0) settles onto the fern. The
      // map's y grows upwards, so it is subtracted from baseY.
      if (i > 16 && pic.contains(px, py)) pic.at(px, py) = 1;
    }
  };
  grow(300, 400, 36, false, 0xF3A17, 260000);
  grow(120, 400, 19, true, 0xB0B1, 70000);
  grow(486, 400, 21, false, 0x5EED, 80000);
  stampText(pic, 24, 412, 3, "FERNHOLLOW", 1);
  stampText(pic, 373, 419, 2, "1-BIT / 2 COLOURS", 1);
  return {QStringLiteral("Samples/fern-1bit.bmp"), encodeIndexedBmp(pic, 1, IndexedStorage::kUncompressed)};
}

// 4 bits: a valley at dusk in sixteen colours, the sky an ordered-dither gradient.
GeneratedFile hollowFourBit() {
  IndexedPicture pic(513, 384,
                     {qRgb(43, 58, 103), qRgb(73, 80, 138), qRgb(123, 111, 166), qRgb(196, 143, 176),
                      qRgb(242, 184, 160), qRgb(253, 230, 168), qRgb(143, 174, 139), qRgb(111, 154, 114),
                      qRgb(83, 127, 90), qRgb(60, 100, 70), qRgb(40, 72, 47), qRgb(23, 48, 29), qRgb(159, 193, 214),
                      qRgb(111, 147, 181), qRgb(244, 241, 228), qRgb(13, 26, 16)});
  const int w = pic.width, h = pic.height;
  const double skyHeight = 0.62 * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Scales the sky to indices 0..4 and shifts each cell by a threshold within about ±0.47
      // before rounding. Where v would be 1.5, cells with threshold 8 get 1.53 and round to 2,
      // while those with 7 get 1.47 and round to 1, so the band mixes both indices.
      const double v = y / skyHeight * 4.0 + (bayer4(x, y) - 7.5) / 16.0;
      pic.at(x, y) = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::floor(v + 0.5)), 0, 4));
    }
  const double sunX = 0.70 * w, sunY = 0.42 * h, sunR = 0.075 * w;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::hypot(x - sunX, y - sunY) < sunR) pic.at(x, y) = 5;

  // Five ranges of hills, far to near, each dipping into the valley floor.
  const auto hills = [&](int k, int x) {
    // valley is 0 at the centre column and 1 at both edges, so each range rises towards the sides.
    // For k = 0 the top sits near y = 192 in the middle and 115 at the edges, plus a wave of 6 + k
    // pixels.
    const double valley = std::pow((x - w / 2.0) / (w / 2.0), 2);
    const double base = h * (0.50 + 0.09 * k), rise = h * (0.20 + 0.01 * k);
    return base - rise * valley + (6 + k) * std::sin(x * (0.021 + 0.006 * k) + 1.7 * k);
  };
  const auto fillHills = [&](int k) {
    for (int x = 0; x < w; ++x)
      for (int y = std::max(0, static_cast<int>(hills(k, x))); y < h; ++y)
        pic.at(x, y) = static_cast<std::uint8_t>(6 + k);
  };
  // The far ranges are drawn first, then the lake, then the two nearest ranges, so those two are
  // drawn over the lake.
  for (int k = 0; k < 3; ++k) fillHills(k);
  const double lakeX = w / 2.0, lakeY = h * 0.735, lakeRx = 0.20 * w, lakeRy = 0.045 * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x - lakeX) / lakeRx, v = (y - lakeY) / lakeRy;
      // Inside the ellipse, every fifth row is a ripple of index 13, broken into dashes wherever
      // (x / 9 + y) % 3 is 0.
      if (u * u + v * v < 1.0) pic.at(x, y) = (y % 5 == 0 && (x / 9 + y) % 3) ? 13 : 12;
    }
  for (int k = 3; k < 5; ++k) fillHills(k);

  const auto fronds = fernClump(QPointF(70, h + 4), 170, 6, 62) + fernClump(QPointF(w - 58, h + 4), 140, 5, 55);
  stampMask(pic, fernMask(w, h, fronds), 11);
  // Shadow first, one pixel down and to the right, then the text on top.
  stampText(pic, 169, h - 27, 2, "4-BIT / 16 COLOURS", 15);
  stampText(pic, 168, h - 28, 2, "4-BIT / 16 COLOURS", 14);
  return {QStringLiteral("Samples/hollow-4bit.bmp"), encodeIndexedBmp(pic, 4, IndexedStorage::kUncompressed)};
}

// The 8-bit leaf palette: a dusky background ramp, a spring-to-autumn leaf
// ramp, darker midrib shades, and two text colours.
constexpr int kLeafBackground = 0, kLeafBackgroundCount = 96;
// The four parts fill the palette exactly: 96 + 128 + 30 entries end at 253, and the text colours
// take 254 and 255.
constexpr int kLeafRamp = 96, kLeafRampCount = 128;
constexpr int kLeafRib = 224, kLeafRibCount = 30;
constexpr std::uint8_t kLeafTextShadow = 254, kLeafText = 255;

QRgb lerpRgb(QRgb a, QRgb b, double t) {
  const auto c = [&](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return qRgb(c(qRed(a), qRed(b)), c(qGreen(a), qGreen(b)), c(qBlue(a), qBlue(b)));
}

// A piecewise-linear ramp over evenly spaced stops, needing at least two. i is capped at the
// second-last stop, so t = 1 with five stops gives at = 4, i = 3 and fraction 1, which is exactly
// the last stop.
QRgb ramp(std::initializer_list<QRgb> stops, double t) {
  const std::vector<QRgb> s(stops);
  const double at = std::clamp(t, 0.0, 1.0) * (s.size() - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(at), s.size() - 2);
  return lerpRgb(s[i], s[i + 1], at - i);
}

std::vector<QRgb> leafPalette() {
  std::vector<QRgb> pal(256);
  for (int i = 0; i < kLeafBackgroundCount; ++i)
    pal[kLeafBackground + i] = ramp({qRgb(52, 66, 40), qRgb(28, 40, 30), qRgb(10, 18, 16)}, i / 95.0);
  for (int i = 0; i < kLeafRampCount; ++i)
    pal[kLeafRamp + i] = ramp(
        {qRgb(170, 222, 104), qRgb(88, 168, 70), qRgb(214, 196, 72), qRgb(236, 150, 58), qRgb(178, 70, 40)}, i / 127.0);
  // Midrib shades follow their own ramp, darkened 15% towards black.
  for (int i = 0; i < kLeafRibCount; ++i)
    pal[kLeafRib + i] =
        lerpRgb(ramp({qRgb(60, 110, 40), qRgb(130, 96, 30), qRgb(100, 40, 24)}, i / 29.0), qRgb(0, 0, 0), 0.15);
  pal[kLeafTextShadow] = qRgb(8, 14, 10);
  pal[kLeafText] = qRgb(244, 241, 228);
  return pal;
}

// 8 bits: leaves set on a golden-angle spiral, fresh at the centre and
// turning to autumn towards the rim, in a full 256-colour palette.
GeneratedFile leavesEightBit() {
  IndexedPicture pic(511, 511, leafPalette());
  // rimRadius is about the centre-to-corner distance (255.5 × √2 ≈ 361.3), so the background ramp
  // spans the whole picture.
  const double cx = 255.5, cy = 255.5, rimRadius = 361.0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      // The dither term moves t * 95 by under half a palette step, which breaks up the edges
      // between neighbouring background shades.
      const double t = std::hypot(x - cx, y - cy) / rimRadius + (bayer4(x, y) - 7.5) / 16.0 / 95.0;
      pic.at(x, y) = static_cast<std::uint8_t>(kLeafBackground + std::clamp(static_cast<int>(t * 95.0), 0, 95));
    }
  const int leaves = 330;
  // The golden angle in radians, about 2.4. Stepping by it while the radius grows with the square
  // root of n spreads the leaves evenly; the outermost leaf, n = 329, lies about 227 pixels out.
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int n = leaves - 1; n >= 0; --n) {  // outer leaves first, inner ones on top
    const double r = 12.5 * std::sqrt(n + 0.6), theta = n * golden;
    const double lx = cx + r * std::cos(theta), ly = cy + r * std::sin(theta);
    const double ux = std::cos(theta), uy = std::sin(theta);  // the leaf points outwards
    const double length = 14.0 + r * 0.075, width = length * 0.42;
    // age runs from 0 at the centre to nearly 1 at the outermost leaf, and it picks both the rib
    // shade and the place on the leaf ramp.
    const double age = std::min(1.0, r / 230.0);
    for (int y = static_cast<int>(ly - length - 1); y <= static_cast<int>(ly + length + 1); ++y)
      for (int x = static_cast<int>(lx - length - 1); x <= static_cast<int>(lx + length + 1); ++x) {
        if (!pic.contains(x, y)) continue;
        // u and v measure along and across the leaf axis. The test |v| ≤ 1 - u² gives a lens shape
        // that is widest in the middle and pointed at both ends.
        const double u = ((x - lx) * ux + (y - ly) * uy) / length;  // -1 base .. 1 tip
        const double v = (-(x - lx) * uy + (y - ly) * ux) / width;
        const double edge = 1.0 - u * u;
        if (std::abs(u) > 1.0 || std::abs(v) > edge) continue;
        if (std::abs(v) < 0.09 && u < 0.85) {
          pic.at(x, y) = static_cast<std::uint8_t>(kLeafRib + std::lround(age * (kLeafRibCount - 1)));
          continue;
        }
        // Pixels near the centre line and towards the tip move slightly further along the ramp,
        // which shades each leaf across its blade.
        const double shade = 0.10 * (1.0 - std::abs(v) / edge) + 0.05 * u;
        const double t = std::clamp(age + shade - 0.05, 0.0, 1.0);
        pic.at(x, y) = static_cast<std::uint8_t>(kLeafRamp + std::lround(t * (kLeafRampCount - 1)));
      }
  }
  stampText(pic, 13, 483, 2, "8-BIT / 256 COLOURS", kLeafTextShadow);
  stampText(pic, 12, 482, 2, "8-BIT / 256 COLOURS", kLeafText);
  return {QStringLiteral("Samples/leaves-8bit.bmp"), encodeIndexedBmp(pic, 8, IndexedStorage::kUncompressed)};
}

// 24 bits: ferns in a meadow, with every gradient the palette pictures cannot hold.
GeneratedFile meadowTwentyFourBit() {
  const int w = 401, h = 301;
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, h * 0.65);
  sky.setColorAt(0, QColor(132, 192, 226));
  sky.setColorAt(1, QColor(248, 238, 208));
  p.fillRect(image.rect(), sky);
  QRadialGradient glow(300, 78, 120);
  glow.setColorAt(0, QColor(255, 246, 214, 255));
  glow.setColorAt(0.22, QColor(255, 236, 180, 220));
  glow.setColorAt(1, QColor(255, 236, 180, 0));
  p.fillRect(image.rect(), glow);

  const auto ridge = [&](double base, double rise, double wobble, double freq, const QColor& top,
                         const QColor& bottom) {
    // The outline is sampled every 4 pixels and closed along the bottom edge.
    QPainterPath path(QPointF(0, h));
    for (int x = 0; x <= w; x += 4) {
      const double valley = std::pow((x - w / 2.0) / (w / 2.0), 2);
      path.lineTo(x, base - rise * valley + wobble * std::sin(x * freq));
    }
    path.lineTo(w, h);
    path.closeSubpath();
    QLinearGradient g(0, base - rise, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(path, g);
  };
  ridge(h * 0.56, h * 0.20, 5, 0.03, QColor(150, 186, 170), QColor(120, 160, 140));
  ridge(h * 0.70, h * 0.18, 6, 0.045, QColor(118, 170, 100), QColor(80, 130, 70));
  ridge(h * 0.86, h * 0.10, 4, 0.06, QColor(86, 138, 64), QColor(40, 78, 38));

  Random rng(0x3EAD0);
  // The fixed seed places the 90 flowers in the same spots on every run, all within the bottom
  // fifth.
  for (int i = 0; i < 90; ++i) {  // flowers in the grass
    const double x = rng.unit() * w, y = h * 0.80 + rng.unit() * h * 0.2, r = 1.2 + rng.unit() * 1.6;
    p.setPen(Qt::NoPen);
    p.setBrush(rng.unit() < 0.5 ? QColor(250, 244, 226) : QColor(244, 204, 74));
    p.drawEllipse(QPointF(x, y), r, r);
  }
  FrondStyle near;
  paintFronds(p, fernClump(QPointF(110, h + 6), 190, 7, 64), near);
  FrondStyle blue = near;
  blue.leaf = QColor(70, 140, 110);
  blue.tip = QColor(150, 206, 160);
  blue.stem = QColor(48, 96, 74);
  paintFronds(p, fernClump(QPointF(318, h + 6), 140, 5, 56), blue);
  paintPixelText(p, QPointF(15, 15), 2, "24-BIT TRUE COLOUR", QColor(255, 255, 255, 170));
  paintPixelText(p, QPointF(14, 14), 2, "24-BIT TRUE COLOUR", QColor(28, 60, 36));
  // Painting ends before the encoder reads the image.
  p.end();
  return {QStringLiteral("Samples/meadow-24bit.bmp"), encodeRgb24Bmp(image)};
}

// 32 bits with alpha: a glass badge on nothing, with a soft shadow, so the
// alpha channel holds every value from clear to opaque.
GeneratedFile badgeThirtyTwoBit() {
  QImage image = transparentCanvas(256, 256);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient shadow(128, 214, 104);
  shadow.setColorAt(0, QColor(0, 20, 0, 110));
  shadow.setColorAt(1, QColor(0, 20, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shadow);
  p.drawEllipse(QPointF(128, 214), 104, 30);

  QRadialGradient glass(100, 90, 150);
  glass.setColorAt(0, QColor(150, 214, 120, 210));
  glass.setColorAt(1, QColor(40, 110, 60, 170));
  p.setBrush(glass);
  p.setPen(QPen(QColor(30, 80, 40, 255), 5));
  p.drawEllipse(QPointF(128, 118), 100, 100);

  FrondStyle white;
  white.leaf = QColor(255, 255, 255, 230);
  white.tip = QColor(255, 255, 240, 150);
  white.stem = QColor(255, 255, 255, 240);
  white.segments = 12;
  paintFrond(p, QPointF(118, 206), 12, 178, white);

  QLinearGradient shine(0, 22, 0, 110);
  shine.setColorAt(0, QColor(255, 255, 255, 120));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  p.drawEllipse(QRectF(58, 26, 140, 78));
  paintPixelText(p, QPointF(98, 232), 2, "ALPHA", QColor(30, 80, 40, 200));
  p.end();
  return {QStringLiteral("Samples/badge-32bit-alpha.bmp"), encodeArgb32Bmp(image)};
}

// RLE8: a flat-colour poster, where long runs compress well, with a dithered
// strip along the bottom that needs the absolute (literal) runs.
GeneratedFile canopyRle8() {
  std::vector<QRgb> pal;
  for (int i = 0; i < 8; ++i) pal.push_back(lerpRgb(qRgb(250, 226, 170), qRgb(92, 148, 186), i / 7.0));  // sky bands
  for (int i = 0; i < 8; ++i) pal.push_back(lerpRgb(qRgb(196, 150, 96), qRgb(46, 30, 22), i / 7.0));     // rings
  pal.push_back(qRgb(24, 60, 32));   // 16: fern shadow
  pal.push_back(qRgb(70, 134, 60));  // 17: fern
  for (int i = 0; i < 16; ++i)
    pal.push_back(lerpRgb(qRgb(34, 64, 40), qRgb(200, 226, 120), i / 15.0));  // 18..33: strip
  pal.push_back(qRgb(250, 246, 232));                                         // 34: text
  pal.push_back(qRgb(20, 30, 22));                                            // 35: text shadow
  IndexedPicture pic(639, 479, pal);
  const int w = pic.width, h = pic.height, strip = 44;

  // The centre lies 40 pixels below the bottom edge, so only the upper arcs of the rings show.
  const double cx = w / 2.0, cy = h + 40.0;
  for (int y = 0; y < h - strip; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      // Rings are 30 pixels wide counting inwards from radius 330: d = 300 gives ring 1 and index
      // 9, and from d = 120 inwards the ring is capped at 7, index 15. Outside the rings, the 435
      // rows above the strip split into eight sky bands.
      const int ring = static_cast<int>((330.0 - d) / 30.0);
      pic.at(x, y) = static_cast<std::uint8_t>(d < 330.0 ? 8 + std::min(ring, 7) : std::min(7, y * 8 / (h - strip)));
    }
  // The masks cover the whole picture, but the strip loop below rewrites the bottom 44 rows.
  stampMask(pic, fernMask(w, h, fernClump(QPointF(150, h - strip + 2), 250, 7, 66)), 16);
  stampMask(pic, fernMask(w, h, fernClump(QPointF(500, h - strip + 2), 210, 6, 60)), 17);

  Random rng(0xC0FFEE);
  for (int y = h - strip; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Up to half a step of noise per pixel breaks the gradient into short runs, so the encoder
      // must use literal spans.
      const double t = static_cast<double>(x) / (w - 1) * 15.0 + rng.unit() - 0.5;
      pic.at(x, y) = static_cast<std::uint8_t>(18 + std::clamp(static_cast<int>(std::lround(t)), 0, 15));
    }
  stampText(pic, 23, 23, 3, "RLE8 COMPRESSED", 35);
  stampText(pic, 21, 21, 3, "RLE8 COMPRESSED", 34);
  return {QStringLiteral("Samples/canopy-rle8.bmp"), encodeIndexedBmp(pic, 8, IndexedStorage::kRle8)};
}

}  // namespace

std::vector<GeneratedFile> makeSamplePictures() {
  std::vector<GeneratedFile> files;
  files.push_back(fernOneBit());
  files.push_back(hollowFourBit());
  files.push_back(leavesEightBit());
  files.push_back(canopyRle8());
  files.push_back(meadowTwentyFourBit());
  files.push_back(badgeThirtyTwoBit());
  return files;
}

}  // namespace assets

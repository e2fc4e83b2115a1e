#include "artwork.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

#include "pixelfont.h"

namespace assets {
namespace {

QPointF step(QPointF from, qreal headingDegrees, qreal length) {
  const qreal a = headingDegrees * std::numbers::pi / 180.0;
  return from + QPointF(std::sin(a) * length, -std::cos(a) * length);
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A pointed leaflet: two arcs meeting at base and tip.
void paintLeaflet(QPainter& p, QPointF base, qreal heading, qreal length, const QColor& colour) {
  const QPointF tip = step(base, heading, length);
  const QPointF mid = step(base, heading, length * 0.45);
  const qreal bulge = length * 0.42;
  QPainterPath leaf(base);
  leaf.quadTo(step(mid, heading - 90, bulge), tip);
  leaf.quadTo(step(mid, heading + 90, bulge), base);
  p.fillPath(leaf, colour);
}

// How long a side frond is at position t (0 at the base, 1 at the tip): short
// at the very base, longest in the lower third, tapering to the tip.
qreal sideLength(qreal t) {
  const qreal rise = t < 0.18 ? 0.65 + 0.35 * t / 0.18 : 1.0;
  return rise * std::pow(1.0 - t, 0.85);
}

void frond(QPainter& p, QPointF base, qreal heading, qreal length, int depth, qreal curl, const FrondStyle& s,
           qreal tone) {
  if (depth == 0) {
    paintLeaflet(p, base, heading, length, mix(s.leaf, s.tip, tone));
    return;
  }
  const int n = s.segments;
  const qreal segment = length / n;
  QPointF at = base;
  qreal h = heading;
  for (int k = 0; k < n; ++k) {
    const qreal t = static_cast<qreal>(k) / n;
    const QPointF next = step(at, h, segment * (1.0 - 0.35 * t));
    QPen pen(mix(s.stem, s.leaf, t), std::max<qreal>(0.6, length * s.stemWidth * (1.0 - 0.8 * t)));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(at, next);
    p.setPen(Qt::NoPen);
    if (k > 0) {
      const qreal side = length * 0.36 * sideLength(t);
      const qreal childTone = std::min<qreal>(1.0, tone + 0.6 * t);
      // Side fronds curl up towards the tip of the stem that carries them.
      const qreal childCurl = std::abs(s.bend) * 1.4;
      frond(p, at, h - s.spread, side, depth - 1, childCurl, s, childTone);
      frond(p, at, h + s.spread, side, depth - 1, -childCurl, s, childTone);
    }
    at = next;
    h += curl;
  }
  // The closing leaflet matches the last side fronds, so the frond tapers to a point.
  const qreal last = length * 0.36 * sideLength(static_cast<qreal>(n - 1) / n);
  paintLeaflet(p, at, h, std::max(last * 1.3, segment * 0.8), mix(s.leaf, s.tip, std::min<qreal>(1.0, tone + 0.6)));
}

QImage squareCanvas(int size) { return transparentCanvas(size, size); }

}  // namespace

QImage transparentCanvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void paintFrond(QPainter& painter, QPointF base, qreal heading, qreal length, const FrondStyle& style) {
  painter.save();
  frond(painter, base, heading, length, style.depth, style.bend, style, 0.0);
  painter.restore();
}

std::vector<Frond> fernClump(QPointF root, qreal length, int count, qreal fan) {
  std::vector<Frond> fronds;
  for (int i = 0; i < count; ++i) {
    const qreal t = count == 1 ? 0.5 : static_cast<qreal>(i) / (count - 1);
    fronds.push_back({root, -fan + 2 * fan * t, length * (1.0 - 0.35 * std::abs(t - 0.5) * 2)});
  }
  return fronds;
}

void paintFronds(QPainter& painter, const std::vector<Frond>& fronds, const FrondStyle& style) {
  for (const Frond& f : fronds) paintFrond(painter, f.base, f.heading, f.length, style);
}

void paintPixelText(QPainter& painter, QPointF topLeft, qreal cell, const char* text, const QColor& colour) {
  forEachTextCell(text, [&](int col, int row) {
    painter.fillRect(QRectF(topLeft.x() + col * cell, topLeft.y() + row * cell, cell, cell), colour);
  });
}

// The hand is designed on a 32-unit grid: the index finger points straight up
// from a fist whose three folded fingers show as knuckles on the right.
namespace {
constexpr qreal kHandGrid = 32.0;
const QPointF kFingertip(11.5, 1.2);

QPainterPath capsule(QPointF a, QPointF b, qreal width) {
  QPainterPath line(a);
  line.lineTo(b);
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  return stroker.createStroke(line);
}

QPainterPath handOutline() {
  QPainterPath hand;
  hand.addRoundedRect(QRectF(9, 1, 5, 17), 2.5, 2.5);                       // index finger
  hand.addRoundedRect(QRectF(13.8, 9.5, 4.6, 10), 2.3, 2.3);                // middle knuckle
  hand.addRoundedRect(QRectF(18.2, 11, 4.4, 9.5), 2.2, 2.2);                // ring knuckle
  hand.addRoundedRect(QRectF(22.4, 13, 4, 8.5), 2.0, 2.0);                  // little knuckle
  hand.addRoundedRect(QRectF(9, 15, 17.4, 11.5), 4, 4);                     // palm
  hand.addRect(QRectF(11, 24, 13.5, 6.5));                                  // wrist
  hand = hand.united(capsule(QPointF(4.6, 15.5), QPointF(10.5, 23), 4.6));  // thumb
  return hand.simplified();
}
}  // namespace

QPoint pointingHandHotspot(int size) {
  const qreal k = size / kHandGrid;
  return QPoint(static_cast<int>(kFingertip.x() * k), static_cast<int>(kFingertip.y() * k));
}

QImage drawPointingHand(int size) {
  QImage image = squareCanvas(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kHandGrid, size / kHandGrid);
  const QPainterPath hand = handOutline();
  QLinearGradient skin(0, 0, 0, kHandGrid);
  skin.setColorAt(0, QColor(255, 255, 255));
  skin.setColorAt(1, QColor(236, 240, 228));
  p.fillPath(hand, skin);
  QPen line(QColor(16, 22, 14), 1.25);
  line.setJoinStyle(Qt::RoundJoin);
  p.strokePath(hand, line);
  // Creases between the folded fingers and the cuff of the sleeve.
  QPen crease(QColor(16, 22, 14), 0.9);
  crease.setCapStyle(Qt::RoundCap);
  p.setPen(crease);
  p.drawLine(QPointF(14.1, 15.5), QPointF(14.1, 19.5));
  p.drawLine(QPointF(18.4, 16.0), QPointF(18.4, 20.0));
  p.drawLine(QPointF(22.5, 17.0), QPointF(22.5, 20.5));
  p.drawLine(QPointF(11.2, 26.6), QPointF(24.3, 26.6));
  return image;
}

QImage drawMoveRowsGlyph(int size) {
  QImage image = squareCanvas(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  const QColor ink(20, 34, 22);
  const QPen halo(QColor(255, 255, 255, 235), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

  // The up-and-down arrow on the left.
  QPainterPath arrow;
  arrow.moveTo(7, 3);
  arrow.lineTo(12.5, 9);
  arrow.lineTo(8.6, 9);
  arrow.lineTo(8.6, 23);
  arrow.lineTo(12.5, 23);
  arrow.lineTo(7, 29);
  arrow.lineTo(1.5, 23);
  arrow.lineTo(5.4, 23);
  arrow.lineTo(5.4, 9);
  arrow.lineTo(1.5, 9);
  arrow.closeSubpath();
  p.strokePath(arrow, halo);
  p.fillPath(arrow, ink);

  // Three list rows; the middle one is lifted out and moving.
  const QRectF rows[] = {{15, 6, 15, 5}, {13.5, 13.5, 16.5, 5.5}, {15, 21, 15, 5}};
  for (int i = 0; i < 3; ++i) {
    QPainterPath row;
    row.addRoundedRect(rows[i], 1.6, 1.6);
    p.strokePath(row, halo);
    p.fillPath(row, i == 1 ? QColor(76, 150, 62) : QColor(236, 238, 228));
    p.strokePath(row, QPen(ink, 1.1));
  }
  return image;
}

QImage drawProgramIcon(int size) {
  QImage image = squareCanvas(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal k = size / 256.0;
  p.scale(k, k);

  // Tile: a warm paper square with soft corners.
  const QRectF tile(8, 8, 240, 240);
  QLinearGradient paper(0, 8, 0, 248);
  paper.setColorAt(0, QColor(246, 242, 222));
  paper.setColorAt(1, QColor(214, 226, 190));
  QPainterPath tilePath;
  tilePath.addRoundedRect(tile, 52, 52);
  p.fillPath(tilePath, paper);
  p.strokePath(tilePath, QPen(QColor(120, 140, 96), std::max(4.0, 1.0 / k)));

  // The hollow: a dark opening in a bark-brown rim.
  const QRectF hollow(46, 38, 164, 188);
  QRadialGradient dark(128, 150, 110);
  dark.setColorAt(0, QColor(18, 32, 20));
  dark.setColorAt(1, QColor(48, 72, 40));
  p.setBrush(dark);
  p.setPen(QPen(QColor(122, 88, 50), 16));
  p.drawEllipse(hollow);
  p.setPen(QPen(QColor(166, 124, 74), 5));
  p.setBrush(Qt::NoBrush);
  p.drawArc(hollow.adjusted(-4, -4, 4, 4), 40 * 16, 100 * 16);

  // The fern, unfurling up out of the hollow; fewer levels where pixels are few.
  FrondStyle s;
  s.depth = size >= 96 ? 2 : 1;
  s.segments = size >= 96 ? 13 : 9;
  s.spread = 62;
  s.bend = size >= 96 ? 3.0 : 3.6;
  s.stemWidth = size >= 96 ? 0.03 : 0.05;
  s.leaf = QColor(104, 190, 72);
  s.tip = QColor(196, 236, 120);
  s.stem = QColor(74, 140, 52);
  paintFrond(p, QPointF(118, 222), -8, size >= 96 ? 190 : 200, s);
  return image;
}

}  // namespace assets

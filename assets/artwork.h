#pragma once
// The program's drawings: the fern, the pointing hand, the move-rows glyph and
// the program icon. Everything is drawn from geometry in code, so any size can
// be rendered sharply and the output is the same on every run.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPointF>
#include <vector>

namespace assets {

struct FrondStyle {
  int depth = 2;            // 0: a single leaflet; each level adds a row of side fronds
  int segments = 14;        // nodes along each stem
  qreal spread = 58;        // degrees between a stem and its side fronds
  qreal bend = 2.2;         // degrees each stem turns per node
  qreal stemWidth = 0.035;  // stem pen width, relative to the frond's length
  QColor leaf{96, 168, 64};
  QColor tip{164, 214, 96};  // leaflets lighten towards the frond's tip
  QColor stem{58, 104, 44};
};

// A fern frond rising from `base` with `heading` in degrees clockwise from
// straight up. Drawn as a recursive branching rule: a stem of segments, each
// node growing a smaller frond to either side, down to single leaflets.
void paintFrond(QPainter& painter, QPointF base, qreal heading, qreal length, const FrondStyle& style);

struct Frond {
  QPointF base;
  qreal heading = 0;  // degrees clockwise from straight up
  qreal length = 0;
};

// `count` fronds fanned out from one root over +-`fan` degrees, the outer ones shorter.
std::vector<Frond> fernClump(QPointF root, qreal length, int count, qreal fan);
void paintFronds(QPainter& painter, const std::vector<Frond>& fronds, const FrondStyle& style);

// The pointing-hand cursor (square, `size` pixels) and where its fingertip is.
QImage drawPointingHand(int size);
QPoint pointingHandHotspot(int size);

// The "move rows" glyph shown while list rows are dragged.
QImage drawMoveRowsGlyph(int size);

// The program icon: a fern unfurling out of a hollow.
QImage drawProgramIcon(int size);

// Lit cells of the pixel font as squares of `cell` pixels with `colour`.
void paintPixelText(QPainter& painter, QPointF topLeft, qreal cell, const char* text, const QColor& colour);

// A transparent ARGB32 canvas for painting shapes that are later copied into
// palette pictures.
QImage transparentCanvas(int width, int height);

}  // namespace assets

// Draws the program's own files (cursor, icons, samples) into the program
// folder given on the command line. Run by the build; the output depends only
// on this code, so every build makes the same bytes.

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "artwork.h"
#include "iconfiles.h"
#include "samplepictures.h"

namespace {

using assets::GeneratedFile;
using assets::IconEntry;
using assets::IconFileType;
using assets::IconPayload;

constexpr int kIconSizes[] = {32, 48, 128, 256};

std::vector<GeneratedFile> makeCursorAndIcons() {
  std::vector<GeneratedFile> files;
  std::vector<IconEntry> hand;
  // 48 and 64 pixels for screens at 1.5 and 2 device pixels per pixel.
  for (int size : {32, 48, 64})
    hand.push_back({assets::drawPointingHand(size), assets::pointingHandHotspot(size), IconPayload::kDib});
  files.push_back({QStringLiteral("HAND-M.CUR"), encodeIconFile(IconFileType::kCursor, hand)});
  files.push_back({QStringLiteral("drag.ico"),
                   encodeIconFile(IconFileType::kIcon, {{assets::drawMoveRowsGlyph(32), {}, IconPayload::kDib},
                                                        {assets::drawMoveRowsGlyph(48), {}, IconPayload::kDib},
                                                        {assets::drawMoveRowsGlyph(64), {}, IconPayload::kDib}})});

  std::vector<IconEntry> program;
  for (int size : kIconSizes) {
    const QImage icon = assets::drawProgramIcon(size);
    files.push_back({QStringLiteral("icons/fernhollow-%1.png").arg(size), assets::encodePng(icon)});
    // 256-pixel images go into icon files as PNG, the smaller ones as DIBs.
    program.push_back({icon, {}, size == 256 ? IconPayload::kPng : IconPayload::kDib});
  }
  files.push_back({QStringLiteral("fernhollow.ico"), encodeIconFile(IconFileType::kIcon, program)});
  return files;
}

// Replaces the file only once it is completely written.
void writeFile(const QDir& root, const GeneratedFile& file) {
  const QString path = root.filePath(file.path);
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    throw std::runtime_error("cannot create the folder for " + path.toStdString());
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<qint64>(file.bytes.size())) !=
          static_cast<qint64>(file.bytes.size()) ||
      !out.commit())
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + out.errorString().toStdString());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
    return 2;
  }
  try {
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const GeneratedFile& f : makeCursorAndIcons()) writeFile(root, f);
    for (const GeneratedFile& f : assets::makeSamplePictures()) writeFile(root, f);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}

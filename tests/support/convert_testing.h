#pragma once
// Helpers of the conversion tests: the shared BMP suite, reading TIFF files
// back with libtiff (never with our own code), and comparing pixels.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bmp_builder.h"

namespace convert_testing {

inline QString suiteFolder() { return QStringLiteral(FH_TESTDATA_DIR "/bmpsuite"); }

// The suite lies beside the repository; without it the tests that need it
// fail and say so.
inline bool haveSuite() {
  const bool present = QFileInfo(suiteFolder() + QStringLiteral("/g")).isDir();
  EXPECT_TRUE(present) << "The BMP suite is missing: expected it at " << suiteFolder().toStdString()
                       << " (see its README).";
  return present;
}

struct SuiteFile {
  QString name;            // e.g. "rgb24.bmp"
  QStringList references;  // paths of the reference PNGs, any one may match
};

// The suite's "good" files with their references, from expected.tsv.
inline std::vector<SuiteFile> suiteFiles() {
  std::vector<SuiteFile> files;
  QFile table(suiteFolder() + QStringLiteral("/expected.tsv"));
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) return files;
  while (!table.atEnd()) {
    const QString line = QString::fromUtf8(table.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList columns = line.split(QLatin1Char('\t'));
    if (columns.size() < 2) continue;
    SuiteFile file{QFileInfo(columns[0]).fileName(), {}};
    for (const QString& ref : columns[1].split(QLatin1Char(' '), Qt::SkipEmptyParts))
      file.references << suiteFolder() + QStringLiteral("/ref/") + ref;
    files.push_back(file);
  }
  return files;
}

inline QString suitePath(const QString& name) { return suiteFolder() + QStringLiteral("/g/") + name; }

// Copies a suite file into `folder` under `newName`; returns the new path.
inline QString copySuiteFile(const QString& name, const QString& folder, const QString& newName) {
  const QString target = folder + QLatin1Char('/') + newName;
  QFile::remove(target);
  EXPECT_TRUE(QFile::copy(suitePath(name), target)) << target.toStdString();
  QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  return target;
}

// A picture as 8-bit RGBA, top row first.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAABBGGRR, as libtiff packs them
};

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Reads a TIFF file through libtiff's RGBA interface. False when libtiff
// cannot read it.
inline bool readTiff(const QString& path, Rgba& out) {
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(path).constData(), "r"));
  if (!tif) return false;
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return false;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.assign(std::size_t{width} * height, 0);
  return TIFFReadRGBAImageOriented(tif.get(), width, height, out.pixels.data(), ORIENTATION_TOPLEFT, 0) == 1;
}

inline Rgba fromQImage(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
  Rgba out{image.width(), image.height(), {}};
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x, line += 4) {
      out.pixels.push_back(std::uint32_t{line[0]} | std::uint32_t{line[1]} << 8 | std::uint32_t{line[2]} << 16 |
                           std::uint32_t{line[3]} << 24);
    }
  }
  return out;
}

// Equal sizes and equal RGBA, colour ignored where both pixels are fully
// transparent. The text says where they first differ; empty when they match.
inline std::string difference(const Rgba& got, const Rgba& want) {
  if (got.width != want.width || got.height != want.height) {
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " instead of " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  }
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    const std::uint32_t a = got.pixels[i], b = want.pixels[i];
    if (a == b || ((a >> 24) == 0 && (b >> 24) == 0)) continue;
    char text[96];
    std::snprintf(text, sizeof text, "pixel (%zu, %zu) is %08X instead of %08X", i % got.width, i / got.width, a, b);
    return text;
  }
  return {};
}

// A bitmap array ("BA") of two suite files, pal8.bmp first: it converts as
// its first picture, whose reference is ref/pal8.png.
inline QString writeSuiteBitmapArray(const QString& folder, const QString& name) {
  auto bytesOf = [](const QString& suiteName) {
    QFile file(suitePath(suiteName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    return bmp_builder::Bytes(data.begin(), data.end());
  };
  const bmp_builder::Bytes array =
      bmp_builder::bitmapArray({bytesOf(QStringLiteral("pal8.bmp")), bytesOf(QStringLiteral("rgb24.bmp"))});
  const QString path = folder + QLatin1Char('/') + name;
  QFile out(path);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(reinterpret_cast<const char*>(array.data()), static_cast<qsizetype>(array.size()));
  return path;
}

// The fuzz corpus's bitmap array, and the pixels of its first picture: two
// palette entries (blue, green, red) 1, 2, 3 and 4, 5, 6, one row of 1, 0.
inline QString corpusBitmapArray() { return QStringLiteral(FH_FUZZ_CORPUS_DIR "/bmp_fuzzer/array.bmp"); }
inline Rgba corpusBitmapArrayFirstPicture() { return {2, 1, {0xFF040506u, 0xFF010203u}}; }

// Empty when the TIFF at `tiffPath` matches one of the reference PNGs.
inline std::string mismatchWithReferences(const QString& tiffPath, const QStringList& references) {
  Rgba got;
  if (!readTiff(tiffPath, got)) return "libtiff cannot read " + tiffPath.toStdString();
  std::string why;
  for (const QString& ref : references) {
    const QImage image(ref);
    if (image.isNull()) return "cannot read the reference " + ref.toStdString();
    why = difference(got, fromQImage(image));
    if (why.empty()) return {};
  }
  return why;
}

inline QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace convert_testing

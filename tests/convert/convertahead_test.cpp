// Items converted ahead: what a waiting item may hold, and that an item that
// was let go ahead is converted in full at its turn.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include <tiffio.h>

#include <vector>

#include "bmp_builder.h"
#include "convert/convertahead.h"
#include "core/pathtext.h"
#include "imaging/task_pool.h"

namespace {

// An RLE8 picture of one grey: a small file for any number of pixel bytes.
QByteArray rle8Bmp(std::uint32_t width, std::uint32_t height) {
  // RLE8 pairs are a count byte and a value byte, so a run can be at most 255 pixels; a 4096-pixel
  // row takes 16 runs of 255 and one run of 16. The pair 0,0 ends a line and 0,1 ends the picture.
  bmp_builder::Bytes stream;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t left = width; left > 0;) {
      const std::uint32_t run = std::min<std::uint32_t>(left, 255);
      stream.insert(stream.end(), {static_cast<std::uint8_t>(run), 7});
      left -= run;
    }
    stream.insert(stream.end(), {0, 0});  // end of line
  }
  stream.insert(stream.end(), {0, 1});  // end of picture
  const bmp_builder::Bytes file = bmp_builder::makeBmp(
      bmp_builder::rle(8, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), std::move(stream)));
  return QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
}

base::Path pathOf(const QString& text) { return core::pathOfText(text); }

class ConvertAheadTest : public ::testing::Test {
 protected:
  // Creates or overwrites the file in the test folder. A failed open is only recorded, and the
  // path is returned either way.
  base::Path write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return pathOf(path);
  }
  // Targets go in the out subfolder, which each test creates first.
  base::Path target(const QString& name) const { return pathOf(dir.filePath(QStringLiteral("out/") + name)); }

  QTemporaryDir dir;
  // Just above the limit: 4096 x 4097 bytes of pixels.
  const QByteArray big = rle8Bmp(4096, 4097);
  // 64 x 64 gives 4096 pixel bytes, far below the limit.
  const QByteArray small = rle8Bmp(64, 64);
};

TEST_F(ConvertAheadTest, AnItemAheadLetsALargePictureGoAndWritesNothing) {
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
  struct Case {
    const char* name;
    bool bigPicture;
    std::uint64_t keepAtMost;
    bool kept;
  };
  // A limit of 0 reads as no limit: the large picture is then kept, while kExtraAheadBytes lets it
  // go.
  const Case cases[] = {
      {"small, limited", false, convert::ConvertAhead::kExtraAheadBytes, true},
      {"large, limited", true, convert::ConvertAhead::kExtraAheadBytes, false},
      {"large, no limit", true, 0, true},
  };
  imaging::TaskPool pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh ItemWork for each case; in.bmp is rewritten with that case's picture.
    convert::ItemWork work;
    work.source = write(QStringLiteral("in.bmp"), c.bigPicture ? big : small);
    work.target = target(QStringLiteral("in.tif"));
    work.keepAtMost = c.keepAtMost;
    work.pool = &pool;
    // Converting ahead never writes the target. An item that let its picture go keeps neither the
    // picture nor a saved result and is marked for its turn.
    work.run();
    EXPECT_FALSE(work.failed());
    EXPECT_EQ(work.leftForItsTurn, !c.kept);
    EXPECT_EQ(work.picture != nullptr, c.kept);
    EXPECT_EQ(work.saved != nullptr, c.kept);
    // The saved result is released first, so the empty-folder check covers what is left once it is
    // gone.
    work.saved.reset();
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).isEmpty());
  }
}

// With one worker, the second item ahead is beyond what the converter would
// hold at once: its large picture is let go, and its turn converts it.
TEST_F(ConvertAheadTest, AnItemLetGoAheadIsConvertedAtItsTurn) {
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
  imaging::TaskPool pool(1);
  // The test relies on there being a single worker.
  ASSERT_EQ(pool.threads(), 1u);
  const std::vector<base::Path> sources = {write(QStringLiteral("a.bmp"), small), write(QStringLiteral("b.bmp"), small),
                                           write(QStringLiteral("c.bmp"), big), write(QStringLiteral("d.bmp"), small)};
  auto targetOf = [this](const base::Path& source) {
    return target(QString::fromStdString(std::string(base::withoutExtension(source.name()))) + QStringLiteral(".tif"));
  };
  // Rows are 1-based: row r reads sources[r - 1]. The rule names the out folder with default write
  // options.
  convert::RunItems items{.count = [&] { return static_cast<int>(sources.size()); },
                          .source = [&](int row) { return sources[row - 1]; },
                          .target = targetOf,
                          .rule =
                              [] {
                                return convert::Rule{"out", {}};
                              }};
  convert::ConvertAhead ahead(
      pool, [] {}, 3, items, 4);
  const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // Turns are taken in row order, and c.bmp, the third, is the large picture. Every turn must end
  // fully converted, with the target file present on disk.
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    const base::Path& source = sources[row - 1];
    const auto work = ahead.takeTurn(row, source, targetOf(source), {}, wait);
    ASSERT_FALSE(work->failed());
    EXPECT_FALSE(work->leftForItsTurn);
    ASSERT_TRUE(work->picture);
    ASSERT_TRUE(work->saved);
    EXPECT_FALSE(work->saved->nameIt());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(targetOf(source).bytes())));
  }
}

// Returns 0 when the file cannot be opened; that matches neither expected value, so a missing file
// fails the check.
std::uint16_t compressionOf(const base::Path& file) {
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  if (!tif) return 0;
  std::uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFClose(tif);
  return compression;
}

// Work ahead is done with the write options of the moment; an item whose
// turn comes with other options is written again with those.
TEST_F(ConvertAheadTest, WorkAheadWithOtherWriteOptionsIsDoneAgainAtItsTurn) {
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
  imaging::TaskPool pool(2);
  const std::vector<base::Path> sources = {write(QStringLiteral("a.bmp"), small),
                                           write(QStringLiteral("b.bmp"), small)};
  imaging::TiffWriteOptions options;  // LZW while the items ahead start
  convert::RunItems items{
      .count = [&] { return 2; },
      .source = [&](int row) { return sources[row - 1]; },
      .target = [&](const base::Path& source) { return target(QString::fromStdString(std::string(source.name()))); },
      .rule =
          [&] {
            return convert::Rule{"out", options};
          }};
  convert::ConvertAhead ahead(
      pool, [] {}, 2, items, 2);
  const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  const auto first = ahead.takeTurn(1, sources[0], items.target(sources[0]), options, wait);
  ASSERT_TRUE(first->saved);
  EXPECT_FALSE(first->saved->nameIt());
  // The options change between the two turns. The second item must be written again without
  // compression, while the first file stays LZW.
  options.compression = imaging::TiffCompression::None;
  const auto second = ahead.takeTurn(2, sources[1], items.target(sources[1]), options, wait);
  ASSERT_TRUE(second->saved);
  EXPECT_EQ(second->options, options);
  EXPECT_FALSE(second->saved->nameIt());
  EXPECT_EQ(compressionOf(items.target(sources[0])), COMPRESSION_LZW);
  EXPECT_EQ(compressionOf(items.target(sources[1])), COMPRESSION_NONE);
}

}  // namespace

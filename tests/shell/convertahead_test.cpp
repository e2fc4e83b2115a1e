// Items converted ahead: what a waiting item may hold, and that an item that
// was let go ahead is converted in full at its turn.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "convertahead.h"
#include "task_pool.h"

namespace {

// BMP header fields are little-endian: the low byte goes first, so put16(0x1234) appends 0x34 then
// 0x12.
void put16(QByteArray& out, std::uint16_t v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>(v >> 8));
}
// put32 writes the low 16 bits, then the high 16 bits, through put16.
void put32(QByteArray& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// An RLE8 picture of one grey: a small file for any number of pixel bytes.
QByteArray rle8Bmp(std::uint32_t width, std::uint32_t height) {
  QByteArray pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t left = width; left > 0;) {
      // Each encoded run covers at most 255 pixels of palette index 7, so a 4096-pixel line
      // becomes 16 runs of 255 and one of 16.
      const std::uint32_t run = std::min<std::uint32_t>(left, 255);
      pixels.append(static_cast<char>(run));
      pixels.append(static_cast<char>(7));
      left -= run;
    }
    pixels.append('\0').append('\0');  // end of line
  }
  pixels.append('\0').append('\1');  // end of picture
  // Pixel data begins after the 14-byte file header, the 40-byte info header and 256 palette
  // entries of four bytes: 1078.
  const std::uint32_t offset = 14 + 40 + 256 * 4;
  QByteArray file("BM");
  put32(file, offset + static_cast<std::uint32_t>(pixels.size()));
  put32(file, 0);
  put32(file, offset);
  put32(file, 40);
  put32(file, width);
  put32(file, height);
  put16(file, 1);
  put16(file, 8);
  put32(file, 1);  // RLE8
  put32(file, static_cast<std::uint32_t>(pixels.size()));
  put32(file, 2835);
  put32(file, 2835);
  put32(file, 256);
  put32(file, 0);
  // Palette entry i is the grey with red, green and blue all equal to i.
  for (int i = 0; i < 256; ++i) put32(file, static_cast<std::uint32_t>(i * 0x010101));
  return file + pixels;
}

class ConvertAheadTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // Targets go into an out folder that each test creates first; an empty out folder then shows
  // nothing was written.
  QString target(const QString& name) const { return dir.filePath(QStringLiteral("out/") + name); }

  QTemporaryDir dir;
  // Just above the limit: 4096 x 4097 bytes of pixels.
  const QByteArray big = rle8Bmp(4096, 4097);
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
  // With keepAtMost at kExtraAheadBytes, only the large picture is let go; with 0 it is kept as
  // well.
  const Case cases[] = {
      {"small, limited", false, shell::ConvertAhead::kExtraAheadBytes, true},
      {"large, limited", true, shell::ConvertAhead::kExtraAheadBytes, false},
      {"large, no limit", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::ItemWork work;
    work.source = write(QStringLiteral("in.bmp"), c.bigPicture ? big : small);
    work.target = target(QStringLiteral("in.tif"));
    work.keepAtMost = c.keepAtMost;
    // A kept item holds its decoded picture and saved image; a let-go one holds neither and is
    // marked leftForItsTurn; neither writes the target file.
    work.run();
    EXPECT_FALSE(work.failed());
    EXPECT_EQ(work.leftForItsTurn, !c.kept);
    EXPECT_EQ(work.picture != nullptr, c.kept);
    EXPECT_EQ(work.saved != nullptr, c.kept);
    work.saved.reset();
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).isEmpty());
  }
}

// With one worker, the second item ahead is beyond what the converter would
// hold at once: its large picture is let go, and its turn converts it.
TEST_F(ConvertAheadTest, AnItemLetGoAheadIsConvertedAtItsTurn) {
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
  // A pool of one thread, so the items started ahead run one after another.
  imaging::TaskPool pool(1);
  ASSERT_EQ(pool.threads(), 1u);
  shell::ConvertAhead ahead(pool, [] {}, 3);
  const QString sources[] = {write(QStringLiteral("a.bmp"), small), write(QStringLiteral("b.bmp"), small),
                             write(QStringLiteral("c.bmp"), big), write(QStringLiteral("d.bmp"), small)};
  const QString targets[] = {target(QStringLiteral("a.tif")), target(QStringLiteral("b.tif")),
                             target(QStringLiteral("c.tif")), target(QStringLiteral("d.tif"))};
  // Passed to takeDone to pass time, a millisecond at a time, while the row's work is not yet
  // done.
  const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // Row 1 starts as the current turn and rows 2 to 4 start ahead; c.bmp, the large picture, is the
  // third.
  ahead.startTurn(1, sources[0], targets[0]);
  for (int row = 2; row <= 4; ++row) ahead.startAhead(row, sources[row - 1], targets[row - 1]);
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    // Starting a row's turn after it already ran ahead must still give a finished conversion:
    // c.bmp, let go ahead, is converted in full here, so every row ends with a picture, a saved
    // image and its target file.
    ahead.startTurn(row, sources[row - 1], targets[row - 1]);
    const auto work = ahead.takeDone(row, wait);
    ASSERT_FALSE(work->failed());
    EXPECT_FALSE(work->leftForItsTurn);
    ASSERT_TRUE(work->picture);
    ASSERT_TRUE(work->saved);
    EXPECT_EQ(platform::GdipNameSavedImage(work->saved).status, platform::Ok);
    EXPECT_TRUE(QFile::exists(targets[row - 1]));
  }
}

}  // namespace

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

#include "bmp_builder.h"
#include "convert/convertahead.h"
#include "imaging/task_pool.h"

namespace {

// An RLE8 picture of one grey: a small file for any number of pixel bytes.
QByteArray rle8Bmp(std::uint32_t width, std::uint32_t height) {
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

class ConvertAheadTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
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
  const Case cases[] = {
      {"small, limited", false, convert::ConvertAhead::kExtraAheadBytes, true},
      {"large, limited", true, convert::ConvertAhead::kExtraAheadBytes, false},
      {"large, no limit", true, 0, true},
  };
  imaging::TaskPool pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    convert::ItemWork work;
    work.source = write(QStringLiteral("in.bmp"), c.bigPicture ? big : small);
    work.target = target(QStringLiteral("in.tif"));
    work.keepAtMost = c.keepAtMost;
    work.pool = &pool;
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
  imaging::TaskPool pool(1);
  ASSERT_EQ(pool.threads(), 1u);
  const QStringList sources = {write(QStringLiteral("a.bmp"), small), write(QStringLiteral("b.bmp"), small),
                               write(QStringLiteral("c.bmp"), big), write(QStringLiteral("d.bmp"), small)};
  auto targetOf = [this](const QString& source) {
    return target(QFileInfo(source).completeBaseName() + QStringLiteral(".tif"));
  };
  convert::RunItems items{.count = [&] { return static_cast<int>(sources.size()); },
                          .source = [&](int row) { return sources[row - 1]; },
                          .target = targetOf,
                          .rule = [] { return QStringLiteral("out"); }};
  convert::ConvertAhead ahead(
      pool, [] {}, 3, items, 4);
  const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    const QString& source = sources[row - 1];
    const auto work = ahead.takeTurn(row, source, targetOf(source), wait);
    ASSERT_FALSE(work->failed());
    EXPECT_FALSE(work->leftForItsTurn);
    ASSERT_TRUE(work->picture);
    ASSERT_TRUE(work->saved);
    EXPECT_EQ(work->saved->nameIt(), "");
    EXPECT_TRUE(QFile::exists(targetOf(source)));
  }
}

}  // namespace

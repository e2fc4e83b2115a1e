// What a hot folder reads of a file that is still arriving: the size its
// BMP headers declare, and when a file counts as settled, complete,
// waiting or already handled.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/fd.h"
#include "cli/watch_state.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes v little-endian, byte at+i taking bits 8i to 8i+7, the order BMP header fields use; 54
// becomes 0x36 0 0 0.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// The two-byte form of put32, also little-endian.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The first 54 bytes of a BMP file with a 40-byte info header.
Bytes infoHeader(std::uint32_t bfSize, std::int32_t width, std::int32_t height, std::uint16_t bits,
                 std::uint32_t compression, std::uint32_t sizeImage) {
  // 14 bytes of file header plus 40 of info header; every field left unset stays zero.
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  // bfSize sits at offset 2; the cases set it to values that disagree with the pixel size, to show
  // when it is used and when it is not.
  put32(b, 2, bfSize);
  put32(b, 10, 54);
  put32(b, 14, 40);
  // The cast keeps the two's-complement bits, so a top-down height of -2 is stored as 0xFFFFFFFE.
  put32(b, 18, static_cast<std::uint32_t>(width));
  put32(b, 22, static_cast<std::uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, bits);
  put32(b, 30, compression);
  put32(b, 34, sizeImage);
  return b;
}

// Truncates f.bmp so that each case starts from an empty file, writes the bytes, and asks for the
// declared size while the descriptor is still open; UniqueFd closes it only at the end of the
// function.
std::optional<std::uint64_t> declared(const QTemporaryDir& dir, const Bytes& bytes) {
  const std::string path = dir.filePath(QStringLiteral("f.bmp")).toStdString();
  const base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return cli::declaredBmpSize(fd.get());
}

TEST(DeclaredBmpSize, TheHeadersSayHowLongTheWholeFileIs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A core header: 14 + 12 = 26 bytes, with 16-bit width 3 at 18 and height 2 at 20, and 24 bits a
  // pixel at 24. The expected 26 + 24 is 9 bytes a row padded to 12, times two rows.
  Bytes core(26, 0);
  core[0] = 'B';
  core[1] = 'M';
  put32(core, 10, 26);
  put32(core, 14, 12);
  put16(core, 18, 3);
  put16(core, 20, 2);
  put16(core, 24, 24);
  Bytes partial = infoHeader(5000, 3, 2, 24, 0, 0);
  // Cut to 20 bytes: bfSize 5000 is already there, but the info header is not yet complete.
  partial.resize(20);
  struct Case {
    Bytes bytes;
    std::optional<std::uint64_t> size;
    const char* what;
  };
  // Worked sizes: 33 one-bit pixels take 5 bytes, padded to 8 for the single row; 4 x 4 pixels of
  // 32 bits take 16 bytes a row, 64 in all.
  const std::vector<Case> table = {
      // 3 pixels of 24 bits: 9 bytes, padded to 12 per row.
      {infoHeader(999, 3, 2, 24, 0, 0), 54 + 24, "uncompressed rows, padded; bfSize not trusted"},
      {infoHeader(0, 3, -2, 24, 0, 0), 54 + 24, "top-down rows"},
      {infoHeader(0, 33, 1, 1, 0, 0), 54 + 8, "one bit a pixel"},
      {infoHeader(0, 4, 4, 32, 3, 0), 54 + 64, "bit fields"},
      {infoHeader(0, 100, 100, 8, 1, 1234), 54 + 1234, "RLE: its stated image size"},
      {infoHeader(700, 100, 100, 8, 1, 0), 700, "RLE without an image size: bfSize"},
      {infoHeader(800, 0, 5, 24, 0, 0), 800, "no width to count rows by: bfSize"},
      {core, 26 + 24, "a core header's 16-bit sizes"},
      {partial, 5000, "the info header still arriving: at least bfSize"},
      {Bytes{'B', 'M', 1}, 18, "the file header still arriving"},
      {Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, "no BMP file"},
      {Bytes{'B'}, std::nullopt, "one byte tells nothing"},
  };
  // Every case rewrites the same file, so no bytes carry over from the case before.
  for (const Case& c : table) EXPECT_EQ(declared(dir, c.bytes), c.size) << c.what;
}

// The state over time: a file is taken once settled and complete, said
// short once, not taken again until it changes, and forgotten when gone.
TEST(WatchState, AFileIsTakenWhenSettledAndCompleteAndOnlyOnce) {
  using namespace std::chrono_literals;
  using Look = cli::WatchState::Look;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath(QStringLiteral("a.bmp")).toStdString();
  Bytes whole = infoHeader(0, 3, 2, 24, 0, 0);
  // 54 header bytes plus two 12-byte rows makes 78 bytes; the pixel bytes are filled with 7.
  whole.resize(54 + 24, 7);
  // Truncates and writes the first `bytes` bytes, so write(60) leaves a file 18 bytes shorter than
  // its headers declare.
  auto write = [&](std::size_t bytes) {
    const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_EQ(::write(fd.get(), whole.data(), bytes), static_cast<ssize_t>(bytes));
  };
  // A settle time of 10 s and no marker suffix.
  cli::WatchState state(10s, {});
  const auto t0 = std::chrono::steady_clock::now();

  write(60);
  state.touch(path, t0);
  // A touched path is due at once, so it is looked at in the same instant.
  ASSERT_EQ(state.due(t0), std::vector<std::string>{path});
  EXPECT_EQ(state.look(path, t0).look, Look::kSettling) << "just written";
  EXPECT_EQ(state.nextDue(), t0 + 10s);
  EXPECT_TRUE(state.due(t0 + 9s).empty());
  // At t0 + 10s the file has stood unchanged for the full settle time, but it holds only 60 of its
  // 78 bytes.
  cli::WatchState::Seen seen = state.look(path, t0 + 10s);
  EXPECT_EQ(seen.look, Look::kShort);
  EXPECT_TRUE(seen.firstTimeShort);
  EXPECT_FALSE(state.nextDue()) << "a short file waits for an event or a scan";
  EXPECT_FALSE(state.look(path, t0 + 11s).firstTimeShort) << "said once";

  write(whole.size());
  // The new size counts as a change, so settling starts again at 12 s and ends at 22 s.
  EXPECT_EQ(state.look(path, t0 + 12s).look, Look::kSettling) << "changed: settles again";
  seen = state.look(path, t0 + 22s);
  ASSERT_EQ(seen.look, Look::kReady);
  // Records the version that was seen as ready, so a later look at the unchanged file reports
  // kHandled.
  state.handled(path, seen.version);
  EXPECT_EQ(state.look(path, t0 + 23s).look, Look::kHandled);

  ::unlink(path.c_str());
  EXPECT_EQ(state.look(path, t0 + 24s).look, Look::kGone);
  // Once the file is gone, the state keeps no entry for it.
  EXPECT_EQ(state.size(), 0u);

  // One already unchanged for the settle time by its own clock (moved in
  // whole, or there before the watch began) is taken at first sight.
  write(whole.size());
  // The access time is left alone (UTIME_OMIT) and the modification time is set 60 s back, beyond
  // the 10 s settle time.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  EXPECT_EQ(state.look(path, t0 + 30s).look, Look::kReady);
}

TEST(WatchState, AMarkerHoldsACompleteFileBack) {
  using namespace std::chrono_literals;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath(QStringLiteral("a.bmp")).toStdString();
  Bytes whole = infoHeader(0, 1, 1, 24, 0, 0);
  // One 24-bit pixel takes 3 bytes, padded to a 4-byte row.
  whole.resize(54 + 4, 0);
  {
    const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::write(fd.get(), whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  }
  // A settle time of zero, so only the marker can hold the file back; creating a.bmp.done makes it
  // ready at the same t0.
  cli::WatchState state(0s, ".done");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(state.look(path, t0).look, cli::WatchState::Look::kNoMarker);
  const base::UniqueFd marker(::open((path + ".done").c_str(), O_WRONLY | O_CREAT, 0600));
  EXPECT_EQ(state.look(path, t0).look, cli::WatchState::Look::kReady);
}

}  // namespace

// libtiff writing through the gathering file makes the very bytes it makes
// writing straight into a file: small and large strips, several pages,
// BigTIFF; and a write the system refuses is the file's failure.

#include "tiff/buffered_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One libtiff write scenario: `mode` goes unchanged to both TIFFFdOpen and the gathering file's
// open, so "w8" asks libtiff for BigTIFF in both, and `name` labels every failure message.
struct Layout {
  const char* name;
  const char* mode;
  std::uint32_t width, height, rowsPerStrip, pages;
  std::uint16_t compression;
};

// Sizes the string by seeking to the end, then reads from offset 0 with pread, so the descriptor's
// current position does not matter; a short read is reported as a test failure rather than ending
// the test.
std::string bytesOf(int fd) {
  std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// Writes `layout` with noise-like rows into `tif`; false when libtiff refused.
bool writePages(TIFF* tif, const Layout& layout) {
  // One contiguous RGB scanline: 3 bytes per pixel, e.g. 400 pixels wide gives 1200 bytes.
  std::vector<std::uint8_t> row(layout.width * 3);
  for (std::uint32_t page = 0; page < layout.pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "test");
    // The description grows with the page (1, 8, 15 … bytes), so each page's directory has a
    // different size.
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, std::string(page * 7 + 1, 'd').c_str());
    std::uint32_t seed = page * 2654435761u + 1;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      for (auto& byte : row) {
        // A linear congruential step seeded per page: rows with y % 3 == 0 keep whole bytes, the
        // others only the low four bits, so strips compress to very different sizes.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>((seed >> 16) & (y % 3 == 0 ? 0xFF : 0x0F));
      }
      // TIFFWriteScanline returns 1 on success; anything else counts as libtiff refusing.
      if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) return false;
    }
    // Ends the page's directory so the next loop iteration starts a new page.
    if (!TIFFWriteDirectory(tif)) return false;
  }
  return true;
}

// An anonymous in-memory file; callers check for a negative descriptor before use.
int memoryFile() { return ::memfd_create("tiff", MFD_CLOEXEC); }

TEST(BufferedTiffFile, WritesWhatLibtiffWritesStraight) {
  const Layout layouts[] = {
      {"one small strip", "w", 5, 3, 3, 1, COMPRESSION_LZW},
      {"strips larger than what is gathered", "w", 400, 300, 300, 1, COMPRESSION_NONE},
      {"many strips of every size", "w", 300, 200, 7, 1, COMPRESSION_LZW},
      {"several pages", "w", 64, 48, 16, 4, COMPRESSION_ADOBE_DEFLATE},
      {"BigTIFF", "w8", 64, 48, 16, 2, COMPRESSION_LZW},
  };
  // Each layout gets a fresh pair of memory files, so no layout's bytes carry into the next
  // comparison.
  for (const Layout& layout : layouts) {
    const int straight = memoryFile();
    const int gathered = memoryFile();
    ASSERT_GE(straight, 0);
    ASSERT_GE(gathered, 0);
    {
      // TIFFClose closes the descriptor it was given, so libtiff gets a duplicate and `straight`
      // stays open for bytesOf below.
      TIFF* tif = TIFFFdOpen(::dup(straight), "straight", layout.mode);
      ASSERT_TRUE(tif) << layout.name;
      EXPECT_TRUE(writePages(tif, layout)) << layout.name;
      TIFFClose(tif);
    }
    {
      imaging::BufferedTiffFile file(gathered);
      TIFF* tif = file.open("gathered", layout.mode, nullptr);
      ASSERT_TRUE(tif) << layout.name;
      EXPECT_TRUE(writePages(tif, layout)) << layout.name;
      // TIFFFlush hands libtiff's pending data to the gathering file, and file.flush() then
      // reports 0 once the gathered bytes reached the descriptor; both happen before TIFFClose.
      EXPECT_TRUE(TIFFFlush(tif)) << layout.name;
      EXPECT_EQ(file.flush(), 0) << layout.name;
      TIFFClose(tif);
    }
    const std::string expected = bytesOf(straight);
    EXPECT_GT(expected.size(), 8u) << layout.name;
    EXPECT_TRUE(bytesOf(gathered) == expected) << layout.name;
    ::close(straight);
    ::close(gathered);
  }
}

TEST(BufferedTiffFile, AWriteTheSystemRefusesIsTheFilesFailure) {
  // mkstemp fills in the X's; the file is closed, reopened read-only and unlinked, so any write
  // through `readOnly` fails with EBADF.
  char name[] = "/tmp/fh-buffered-XXXXXX";
  const int made = ::mkstemp(name);
  ASSERT_GE(made, 0);
  ::close(made);
  const int readOnly = ::open(name, O_RDONLY | O_CLOEXEC);
  ::unlink(name);
  ASSERT_GE(readOnly, 0);
  imaging::BufferedTiffFile file(readOnly);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // The handler returns 1 so libtiff takes each error message as handled while the refused write
  // runs.
  TIFFOpenOptionsSetErrorHandlerExtR(
      options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
  TIFF* tif = file.open("refused", "w", options);
  ASSERT_TRUE(tif);
  const Layout small{"small", "w", 5, 3, 3, 1, COMPRESSION_NONE};
  writePages(tif, small);  // gathered in memory: nothing has reached the system yet
  // flush() returns the system's errno for the refused write instead of 0.
  EXPECT_EQ(file.flush(), EBADF);
  EXPECT_EQ(file.flush(), EBADF);  // and stays the file's failure
  TIFFClose(tif);
  TIFFOpenOptionsFree(options);
  ::close(readOnly);
}

}  // namespace

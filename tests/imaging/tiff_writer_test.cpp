// Round trips through writeTiffFile, read back with libtiff itself: every
// pixel is compared as a colour, so the check holds whatever representation
// the writer picks, and the tags are checked where the choice is ours.

#include "tiff_write.h"
#include "tiff/writer.h"
#include "output/pending_files.h"
#include "pixel_colours.h"
#include "scratch_folder.h"
#include "test_pictures.h"
#include "written_tiff.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using imaging::MemoryPicture;
using imaging::PaletteEntry;
using imaging::Picture;
using imaging::PictureInfo;
using imaging::PixelLayout;

using testsupport::fileColour;
using testsupport::Rgba16;
using testsupport::sourceColour;
using testsupport::TiffSamples;

using test_pictures::greyRamp;
using test_pictures::makePicture;
using test_pictures::noise;
using test_pictures::randomPalette;
using written_tiff::expectSamePixels;
using written_tiff::ReadBack;
using written_tiff::readTiff;

// Wraps a MemoryPicture to watch and steer how the writer reads it.
class ProbePicture final : public Picture {
 public:
  explicit ProbePicture(MemoryPicture inner) : inner_(std::move(inner)) {}
  const PictureInfo& info() const override { return inner_.info(); }
  bool readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out, std::string& error) override {
    firstRows.push_back(firstRow);
    largestRead = std::max(largestRead, out.size());
    if (firstRows.size() == failOnRead) {
      error = "the source file shrank";
      return false;
    }
    return inner_.readRows(firstRow, count, out, error);
  }
  bool prefersBottomUp() const override { return bottomUp; }

  bool bottomUp = false;
  std::size_t failOnRead = 0;  // 1 = the first readRows call fails; 0 = none
  std::vector<std::uint32_t> firstRows;
  std::size_t largestRead = 0;  // bytes asked for in one readRows call

 private:
  MemoryPicture inner_;
};

class TiffWriterTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes a copy of `source` as `name` in the test's folder and reads the
  // file back through libtiff.
  void writeAndReadBack(const MemoryPicture& source, const std::string& name, ReadBack& file) {
    MemoryPicture picture = source;
    const auto result = tiff_write::writeTiffFile(picture, path(name), pool_);
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_NO_FATAL_FAILURE(readTiff(path(name), file));
  }

  imaging::TaskPool pool_{2};

  std::vector<std::string> listing(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  void writeText(const std::string& file, const std::string& text) const {
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string readText(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  ScratchFolder scratch_{"fh-tiffwriter"};
  const fs::path& dir_ = scratch_.path();
};

// ---- one row per kind of output ---------------------------------------------

const PaletteEntry kBlack{0, 0, 0};
const PaletteEntry kWhite{255, 255, 255};

struct Kind {
  const char* name;
  PixelLayout layout;
  std::vector<PaletteEntry> palette;
  std::uint16_t bitsPerSample;
  std::uint16_t samplesPerPixel;
  std::uint16_t photometric;
  bool predictor;
};
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"BilevelBlackWhite", PixelLayout::Index1, {kBlack, kWhite}, 1, 1, PHOTOMETRIC_MINISBLACK, false},
    {"BilevelWhiteBlack", PixelLayout::Index1, {kWhite, kBlack}, 1, 1, PHOTOMETRIC_MINISWHITE, false},
    // The third entry is out of a 1-bit index's reach.
    {"Index1Coloured", PixelLayout::Index1, {{200, 10, 30}, {0, 90, 255}, kWhite}, 4, 1, PHOTOMETRIC_PALETTE, false},
    {"Index1OneEntry", PixelLayout::Index1, {kWhite}, 4, 1, PHOTOMETRIC_PALETTE, false},
    {"Index4Full", PixelLayout::Index4, randomPalette(16, 4), 4, 1, PHOTOMETRIC_PALETTE, false},
    {"Index4Short", PixelLayout::Index4, randomPalette(5, 5), 4, 1, PHOTOMETRIC_PALETTE, false},
    {"Index8Full", PixelLayout::Index8, randomPalette(256, 8), 8, 1, PHOTOMETRIC_PALETTE, false},
    {"Index8Short", PixelLayout::Index8, randomPalette(10, 9), 8, 1, PHOTOMETRIC_PALETTE, false},
    {"Index8GreyRamp", PixelLayout::Index8, greyRamp(), 8, 1, PHOTOMETRIC_MINISBLACK, true},
    {"Grey8", PixelLayout::Grey8, {}, 8, 1, PHOTOMETRIC_MINISBLACK, true},
    {"Rgb8", PixelLayout::Rgb8, {}, 8, 3, PHOTOMETRIC_RGB, true},
    {"Rgba8", PixelLayout::Rgba8, {}, 8, 4, PHOTOMETRIC_RGB, true},
    {"Rgb16", PixelLayout::Rgb16, {}, 16, 3, PHOTOMETRIC_RGB, true},
    {"Rgba16", PixelLayout::Rgba16, {}, 16, 4, PHOTOMETRIC_RGB, true},
};

class TiffRoundTrip : public TiffWriterTest, public testing::WithParamInterface<std::tuple<Kind, std::uint32_t>> {};

TEST_P(TiffRoundTrip, EveryPixelArrivesExactly) {
  const auto& [kind, width] = GetParam();
  // About 2.5 MB of pixels: more than one strip of any sensible size.
  const auto height = static_cast<std::uint32_t>(2'500'000 / imaging::rowBytes(kind.layout, width) + 3);
  const MemoryPicture source = makePicture(kind.layout, width, height, kind.palette);
  ReadBack file;
  ASSERT_NO_FATAL_FAILURE(writeAndReadBack(source, "out.tif", file));

  EXPECT_GT(file.strips, 1u);
  EXPECT_EQ(file.compression, COMPRESSION_LZW);
  EXPECT_EQ(file.predictor, kind.predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  EXPECT_EQ(file.bitsPerSample, kind.bitsPerSample);
  EXPECT_EQ(file.samplesPerPixel, kind.samplesPerPixel);
  EXPECT_EQ(file.photometric, kind.photometric);
  if (kind.samplesPerPixel == 4) {
    EXPECT_EQ(file.extraSamples, std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA});
  } else {
    EXPECT_TRUE(file.extraSamples.empty());
  }
  if (kind.photometric == PHOTOMETRIC_PALETTE) {
    // Every entry an index cannot reach in the source is black.
    const std::size_t reachable =
        std::min<std::size_t>(kind.palette.size(), std::size_t{1} << imaging::bitsPerPixel(kind.layout));
    for (std::size_t i = reachable; i < file.red.size(); ++i) {
      EXPECT_EQ(file.red[i] | file.green[i] | file.blue[i], 0) << "colour map entry " << i;
    }
  }
  EXPECT_EQ(file.resolutionUnit, RESUNIT_INCH);
  EXPECT_FALSE(file.hasIcc);
  expectSamePixels(source, file);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffRoundTrip, testing::Combine(testing::ValuesIn(kKinds), testing::Values(13u, 2049u)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  std::to_string(std::get<1>(test.param));
                         });

TEST_F(TiffWriterTest, PictureOfLongRepeatsArrivesExactly) {
  // Rows repeating a short gradient with a shift make LZW strings of
  // hundreds of bytes, which the encoder matches by comparing input from
  // each thread's second strip on.
  PictureInfo info;
  info.width = 3000;
  info.height = 400;
  info.layout = PixelLayout::Rgb8;
  const std::size_t rowBytes = imaging::rowBytes(info.layout, info.width);
  std::vector<std::uint8_t> pixels(rowBytes * info.height);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i % rowBytes + i / rowBytes * 7) % 32 * 5);
  const MemoryPicture source(info, std::move(pixels));
  ReadBack file;
  ASSERT_NO_FATAL_FAILURE(writeAndReadBack(source, "repeats.tif", file));
  EXPECT_GT(file.strips, 2u);
  expectSamePixels(source, file);
}

// ---- reading order -------------------------------------------------------------

TEST_F(TiffWriterTest, BottomUpSourceGivesTheSameImageReadFromItsEnd) {
  for (PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Index1}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const MemoryPicture source =
        makePicture(layout, 2049, static_cast<std::uint32_t>(2'500'000 / imaging::rowBytes(layout, 2049) + 5),
                    {{1, 2, 3}, {4, 5, 6}});
    ProbePicture topDown(source);
    ProbePicture bottomUp(source);
    bottomUp.bottomUp = true;
    ASSERT_TRUE(tiff_write::writeTiffFile(topDown, path("down.tif"), pool_).ok);
    ASSERT_TRUE(tiff_write::writeTiffFile(bottomUp, path("up.tif"), pool_).ok);

    ReadBack down, up;
    ASSERT_NO_FATAL_FAILURE(readTiff(path("down.tif"), down));
    ASSERT_NO_FATAL_FAILURE(readTiff(path("up.tif"), up));
    EXPECT_EQ(up.strips, down.strips);
    EXPECT_EQ(up.bitsPerSample, down.bitsPerSample);
    EXPECT_EQ(up.photometric, down.photometric);
    EXPECT_EQ(up.predictor, down.predictor);
    EXPECT_EQ(up.red, down.red);
    EXPECT_TRUE(up.pixels == down.pixels);
    expectSamePixels(source, up);

    // One read per strip, from the last strip up to the first.
    ASSERT_GT(bottomUp.firstRows.size(), 1u);
    EXPECT_EQ(bottomUp.firstRows.size(), up.strips);
    EXPECT_TRUE(std::is_sorted(bottomUp.firstRows.rbegin(), bottomUp.firstRows.rend()));
    EXPECT_EQ(bottomUp.firstRows.back(), 0u);
    EXPECT_EQ(topDown.firstRows.size(), up.strips);
    EXPECT_TRUE(std::is_sorted(topDown.firstRows.begin(), topDown.firstRows.end()));
  }
}

TEST_F(TiffWriterTest, ReadsStripSizedPiecesOnly) {
  struct Case {
    PixelLayout layout;
    std::uint32_t width, height;
  };
  // The second row alone is larger than a strip would be.
  for (const Case& c : {Case{PixelLayout::Rgb16, 16001, 60}, Case{PixelLayout::Rgba16, 40001, 5}}) {
    SCOPED_TRACE(c.width);
    const MemoryPicture source = makePicture(c.layout, c.width, c.height);
    ProbePicture picture(source);
    const auto result = tiff_write::writeTiffFile(picture, path("wide.tif"), pool_);
    ASSERT_TRUE(result.ok) << result.message;
    const std::uint64_t row = source.rowBytes();
    EXPECT_LE(picture.largestRead, std::max<std::uint64_t>(row, 1024 * 1024));
    EXPECT_GT(picture.firstRows.size(), 1u);
    ReadBack file;
    ASSERT_NO_FATAL_FAILURE(readTiff(path("wide.tif"), file));
    EXPECT_EQ(file.strips, picture.firstRows.size());
    expectSamePixels(source, file);
  }
}

// The strips are compressed on a pool and written in the order read: the
// file is the same byte for byte whatever the number of threads, also when
// more strips are read than can be in flight at once (a pool of 3 keeps 6).
TEST_F(TiffWriterTest, StripsCompressedInParallelGiveTheSameFileOnAnyPool) {
  struct Case {
    const char* name;
    PixelLayout layout;
    std::uint32_t width;
    bool bottomUp;
  };
  const Case cases[] = {
      {"Rgb8", PixelLayout::Rgb8, 1000, false},
      {"Rgb8BottomUp", PixelLayout::Rgb8, 1000, true},
      {"Rgb16BottomUp", PixelLayout::Rgb16, 500, true},
      {"Index1Widened", PixelLayout::Index1, 8000, false},
  };
  imaging::TaskPool one(1);
  imaging::TaskPool three(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // About 8 strips of 1 MiB as stored.
    const MemoryPicture source =
        makePicture(c.layout, c.width, c.layout == PixelLayout::Index1 ? 2100 : 2800, {{9, 8, 7}, {1, 2, 3}});
    std::string firstBytes;
    for (imaging::TaskPool* pool : {&one, &three}) {
      ProbePicture picture(source);
      picture.bottomUp = c.bottomUp;
      const std::string target = path("pool" + std::to_string(pool->threads()) + ".tif");
      const auto result = tiff_write::writeTiffFile(picture, target, *pool);
      ASSERT_TRUE(result.ok) << result.message;
      ReadBack file;
      ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
      EXPECT_GT(file.strips, 6u);
      EXPECT_EQ(picture.firstRows.size(), file.strips);
      expectSamePixels(source, file);
      if (firstBytes.empty()) {
        firstBytes = readText(target);
      } else {
        EXPECT_TRUE(readText(target) == firstBytes) << "pools of 1 and 3 threads wrote different files";
      }
    }
  }
}

// Files written at the same time share the pool's places for strips in
// flight. With more files than workers and places for fewer strips than the
// files have together, every file still finishes exactly (a file out of
// places writes its own oldest strip or waits for another's), also when a
// read fails midway, and every place is given back.
TEST_F(TiffWriterTest, FilesWrittenTogetherShareThePlacesForStripsInFlight) {
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    imaging::TaskPool pool(threads);
    constexpr int kFiles = 5;
    const MemoryPicture source = makePicture(PixelLayout::Rgb8, 1000, 1800);  // 6 strips
    std::vector<std::unique_ptr<ProbePicture>> pictures;
    std::vector<tiff_write::Written> results(kFiles);
    std::vector<imaging::TaskPool::Handle> files;
    // Every picture exists before the first file starts: the workers read
    // `pictures` while later files are still being posted.
    for (int f = 0; f < kFiles; ++f) {
      pictures.push_back(std::make_unique<ProbePicture>(source));
      pictures.back()->bottomUp = f % 2 == 1;
      if (f == 3) pictures.back()->failOnRead = 4;
    }
    for (int f = 0; f < kFiles; ++f) {
      files.push_back(pool.post(imaging::TaskPool::Lane::Whole, [&, f] {
        results[f] = tiff_write::writeTiffFile(*pictures[f], path("f" + std::to_string(f) + ".tif"), pool);
      }));
    }
    for (const auto& file : files) pool.waitHelping(file);
    for (int f = 0; f < kFiles; ++f) {
      SCOPED_TRACE(f);
      if (f == 3) {
        EXPECT_FALSE(results[f].ok);
        EXPECT_FALSE(fs::exists(path("f3.tif")));
        continue;
      }
      ASSERT_TRUE(results[f].ok) << results[f].message;
      ReadBack file;
      ASSERT_NO_FATAL_FAILURE(readTiff(path("f" + std::to_string(f) + ".tif"), file));
      EXPECT_EQ(file.strips, 6u);
      expectSamePixels(source, file);
    }
    for (unsigned p = 0; p < pool.places(); ++p) EXPECT_TRUE(pool.tryTakePlace()) << "place " << p << " was kept";
    EXPECT_FALSE(pool.tryTakePlace());
    for (unsigned p = 0; p < pool.places(); ++p) pool.returnPlace();
  }
}

// ---- never half a file ---------------------------------------------------------

// A replaced file keeps the older file's permissions (a private file stays
// private, a read-only one read-only); a new file gets the umask's.
TEST_F(TiffWriterTest, AReplacedFileKeepsTheOlderFilesAccess) {
  struct Case {
    const char* name;
    std::optional<mode_t> older;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"new file", std::nullopt, 027, 0640},
      {"private file", 0600, 022, 0600},
      {"open file under a strict umask", 0644, 077, 0644},
      {"read-only file", 0444, 022, 0444},
  };
  MemoryPicture picture = makePicture(PixelLayout::Grey8, 13, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path("out.tif");
    fs::remove(target);
    if (c.older) {
      writeText(target, "old contents");
      ASSERT_EQ(chmod(target.c_str(), *c.older), 0);
    }
    const mode_t previous = umask(c.umask);
    const auto result = tiff_write::writeTiffFile(picture, target, pool_);
    umask(previous);
    ASSERT_TRUE(result.ok) << result.message;
    ReadBack file;
    ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
    expectSamePixels(picture, file);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
  }
}

// Owner and group pass to the new file where the process may give them.
TEST_F(TiffWriterTest, AReplacedFileKeepsItsOwnerWhenRootReplacesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const std::string target = path("out.tif");
  writeText(target, "old contents");
  ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 5, 5);
  const auto result = tiff_write::writeTiffFile(picture, target, pool_);
  ASSERT_TRUE(result.ok) << result.message;
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST_F(TiffWriterTest, TargetNameAsLongAsTheFileSystemAllows) {
  const std::string target = path(std::string(251, 'n') + ".tif");
  writeText(target, "old contents");
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 13, 4);
  const auto result = tiff_write::writeTiffFile(picture, target, pool_);
  ASSERT_TRUE(result.ok) << result.message;
  ReadBack file;
  ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
  expectSamePixels(picture, file);
  EXPECT_EQ(listing(dir_).size(), 1u);
}

TEST_F(TiffWriterTest, UnusableFolderFailsWithoutLeavingFiles) {
  writeText(path("plain-file"), "x");
  struct Case {
    std::string target;
    int error;
  };
  const Case cases[] = {
      {path("missing/out.tif"), ENOENT},
      {path("plain-file/out.tif"), ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    MemoryPicture picture = makePicture(PixelLayout::Rgb8, 13, 4);
    const auto result = tiff_write::writeTiffFile(picture, c.target, pool_);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure.error, c.error);
    EXPECT_NE(result.message.find("cannot create the temporary file in the target's folder"), std::string::npos)
        << result.message;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"plain-file"});
  }
}

TEST_F(TiffWriterTest, ReadFailureMidwayLeavesTargetUntouched) {
  const std::string target = path("out.tif");
  writeText(target, "old contents");
  // On a pool of 3 the strips read before the failure may still be in
  // compression when it happens.
  imaging::TaskPool pool(3);
  for (bool bottomUp : {false, true}) {
    ProbePicture picture(makePicture(PixelLayout::Rgb8, 2049, 800));
    picture.bottomUp = bottomUp;
    picture.failOnRead = 3;
    const auto result = tiff_write::writeTiffFile(picture, target, pool);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("the source file shrank"), std::string::npos) << result.message;
    EXPECT_EQ(picture.firstRows.size(), 3u);
    EXPECT_EQ(readText(target), "old contents");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
  }
}

// What is no file is never replaced by one: a folder, a pipe. The refusal
// comes before anything is written where the caller asks first.
TEST_F(TiffWriterTest, AFolderOrPipeAtTheTargetIsLeftAsItIs) {
  const std::string folder = path("folder.tif");
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string pipe = path("pipe.tif");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string target;
    const char* reason;
  };
  const Case cases[] = {{folder, "a folder has the target's name"},
                        {pipe, "a pipe, socket or device has the target's name"}};
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 13, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const base::Problem refusal = imaging::refusedTargetKind(base::Path(c.target));
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->reason().find(c.reason), std::string::npos);
    const auto result = tiff_write::writeTiffFile(picture, c.target, pool_);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(c.reason), std::string::npos) << result.message;
  }
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"folder.tif", "pipe.tif"}));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_FALSE(imaging::refusedTargetKind(base::Path(path("missing.tif"))));
}

TEST_F(TiffWriterTest, LibtiffErrorsGoToTheResultNotStderr) {
  // The file system refuses to grow the file past 64 KB: libtiff's write
  // fails while the writer is in the middle of the file.
  const std::string target = path("out.tif");
  writeText(target, "old contents");
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 2049, 300);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  const auto result = tiff_write::writeTiffFile(picture, target, pool_);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.rfind("libtiff", 0), 0u) << result.message;
  EXPECT_NE(result.message.find(std::strerror(EFBIG)), std::string::npos) << result.message;
  EXPECT_EQ(stderrText, "");
  EXPECT_EQ(readText(target), "old contents");
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
}

TEST_F(TiffWriterTest, EmptyPictureIsRefused) {
  MemoryPicture picture(PictureInfo{}, {});
  const auto result = tiff_write::writeTiffFile(picture, path("out.tif"), pool_);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.message.empty());
  EXPECT_TRUE(listing(dir_).empty());
}

// ---- the temporary file ---------------------------------------------------------

// Folder calls that act as a file system without unnamed files.
imaging::FolderCalls withoutUnnamedFiles() {
  imaging::FolderCalls calls = imaging::systemFolderCalls();
  calls.openUnnamed = [](int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
  return calls;
}

// Runs `during` once, at the second strip the writer reads.
class HookPicture final : public Picture {
 public:
  HookPicture(MemoryPicture inner, std::function<void()> during)
      : inner_(std::move(inner)), during_(std::move(during)) {}
  const PictureInfo& info() const override { return inner_.info(); }
  bool readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out, std::string& error) override {
    if (++reads_ == 2) during_();
    return inner_.readRows(firstRow, count, out, error);
  }

 private:
  MemoryPicture inner_;
  std::function<void()> during_;
  int reads_ = 0;
};

bool isTemporaryName(const std::string& name) { return name.rfind(".fernhollow-", 0) == 0; }

TEST_F(TiffWriterTest, TemporaryFileHasANameOnlyWhereUnnamedFilesAreRefused) {
  struct Case {
    const char* name;
    imaging::FolderCalls calls;
    bool older;
    std::size_t namesWhileWriting;
  };
  const Case cases[] = {
      {"unnamed, new target", imaging::systemFolderCalls(), false, 0},
      {"unnamed, older target", imaging::systemFolderCalls(), true, 1},
      {"named, new target", withoutUnnamedFiles(), false, 1},
      {"named, older target", withoutUnnamedFiles(), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path("out.tif");
    fs::remove(target);
    if (c.older) writeText(target, "old contents");
    std::vector<std::string> whileWriting;
    const MemoryPicture source = makePicture(PixelLayout::Rgb8, 2049, 800);
    HookPicture picture(source, [&] { whileWriting = listing(dir_); });
    const auto result = tiff_write::writeTiffFile(picture, target, pool_, {}, c.calls);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(whileWriting.size(), c.namesWhileWriting);
    if (c.namesWhileWriting > static_cast<std::size_t>(c.older)) {
      EXPECT_TRUE(std::any_of(whileWriting.begin(), whileWriting.end(), isTemporaryName));
    }
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
    ReadBack file;
    ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
    expectSamePixels(source, file);
  }
}

TEST_F(TiffWriterTest, TargetPathOfTheLongestLegalLength) {
  // Only the target's own name has to fit: the temporary name is longer than
  // "x.tif" and the whole path is PATH_MAX - 1 bytes.
  fs::path folder = dir_;
  const std::size_t want = PATH_MAX - 1 - std::string("/x.tif").size();
  while (folder.string().size() < want) {
    const std::size_t left = want - folder.string().size() - 1;
    folder /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  ASSERT_TRUE(fs::create_directories(folder));
  const std::string target = (folder / "x.tif").string();
  ASSERT_EQ(target.size(), std::size_t{PATH_MAX - 1});
  for (const auto& calls : {imaging::systemFolderCalls(), withoutUnnamedFiles()}) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(older ? "replacing" : "new");
      fs::remove(target);
      if (older) writeText(target, "old contents");
      MemoryPicture picture = makePicture(PixelLayout::Rgb8, 13, 4);
      const auto result = tiff_write::writeTiffFile(picture, target, pool_, {}, calls);
      ASSERT_TRUE(result.ok) << result.message;
      ReadBack file;
      ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
      expectSamePixels(picture, file);
      EXPECT_EQ(listing(folder), std::vector<std::string>{"x.tif"});
    }
  }
}

// An interruption while the named temporary file is being written removes
// it; the process then ends as the signal (or the window's close) ends it.
TEST_F(TiffWriterTest, InterruptionRemovesTheNamedTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void()> interrupt;
    std::function<bool(int)> ended;
  };
  const Case cases[] = {
      {"SIGINT", [] { raise(SIGINT); }, testing::KilledBySignal(SIGINT)},
      {"SIGTERM", [] { raise(SIGTERM); }, testing::KilledBySignal(SIGTERM)},
      {"SIGHUP", [] { raise(SIGHUP); }, testing::KilledBySignal(SIGHUP)},
      {"window closed",
       [] {
         const imaging::PendingFilesRemoved removed;
         std::_Exit(0);
       },
       testing::ExitedWithCode(0)},
  };
  const std::string target = path("out.tif");
  writeText(target, "old contents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          HookPicture picture(makePicture(PixelLayout::Rgb8, 2049, 800), [&] {
            // The temporary file is there until the interruption.
            if (listing(dir_).size() != 2) std::_Exit(99);
            c.interrupt();
          });
          tiff_write::writeTiffFile(picture, target, pool_, {}, withoutUnnamedFiles());
          std::_Exit(98);
        },
        c.ended, "");
    EXPECT_EQ(readText(target), "old contents");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
  }
}

// A share with the semantics of another system refuses to rename over a
// read-only file but deletes one. The fake rename refuses as such a share
// does (or every rename, when told) and records how much of the new file was
// on disk at each refusal.
struct RefusingShare {
  int error = EACCES;
  bool refuseEveryRename = false;
  std::vector<std::int64_t> sizesAtRefusal;

  imaging::FolderCalls calls() {
    imaging::FolderCalls calls = imaging::systemFolderCalls();
    calls.renameAt = [this](int folder, const char* from, const char* to) {
      struct stat older {};
      const bool readOnly = fstatat(folder, to, &older, AT_SYMLINK_NOFOLLOW) == 0 && (older.st_mode & 0222) == 0;
      if (!readOnly && !refuseEveryRename) return renameat(folder, from, folder, to);
      struct stat fresh {};
      fstatat(folder, from, &fresh, 0);
      sizesAtRefusal.push_back(fresh.st_size);
      errno = error;
      return -1;
    };
    return calls;
  }
};

TEST_F(TiffWriterTest, RenameRefusedOverReadOnlyFileRemovesItFirst) {
  struct Case {
    const char* name;
    mode_t olderMode;
    int error;
    bool refuseEveryRename;
    bool ok;
  };
  const Case cases[] = {
      {"read-only older file", 0444, EACCES, false, true},
      {"read-only, refused as not permitted", 0444, EPERM, false, true},
      // Only a refusal over a read-only file is that share's: others stay failures.
      {"writable older file", 0644, EACCES, true, false},
      {"other reason", 0444, EXDEV, false, false},
  };
  for (const auto& calls : {imaging::systemFolderCalls(), withoutUnnamedFiles()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string target = path("out.tif");
      fs::remove(target);
      writeText(target, "old contents");
      ASSERT_EQ(chmod(target.c_str(), c.olderMode), 0);
      RefusingShare share{c.error, c.refuseEveryRename, {}};
      imaging::FolderCalls refusing = share.calls();
      refusing.openUnnamed = calls.openUnnamed;
      MemoryPicture picture = makePicture(PixelLayout::Rgb8, 2049, 300);
      const auto result = tiff_write::writeTiffFile(picture, target, pool_, {}, refusing);
      EXPECT_EQ(result.ok, c.ok) << result.message;
      EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
      ASSERT_EQ(share.sizesAtRefusal.size(), 1u);
      if (c.ok) {
        ReadBack file;
        ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
        expectSamePixels(picture, file);
        // The new file was complete on disk before the older one went.
        EXPECT_EQ(share.sizesAtRefusal[0], static_cast<std::int64_t>(fs::file_size(target)));
      } else {
        EXPECT_NE(result.message.find(std::strerror(c.error)), std::string::npos) << result.message;
        EXPECT_EQ(readText(target), "old contents");
      }
    }
  }
}

TEST_F(TiffWriterTest, RenameRefusedAfterRemovalKeepsTheNewFile) {
  const std::string target = path("out.tif");
  writeText(target, "old contents");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  RefusingShare share{EACCES, true, {}};
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 64, 32);
  const auto result = tiff_write::writeTiffFile(picture, target, pool_, {}, share.calls());
  ASSERT_FALSE(result.ok);
  const std::vector<std::string> names = listing(dir_);
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(isTemporaryName(names[0]));
  EXPECT_NE(result.message.find("kept beside it as " + names[0]), std::string::npos) << result.message;
  ReadBack file;
  ASSERT_NO_FATAL_FAILURE(readTiff(path(names[0]), file));
  expectSamePixels(picture, file);
}

// Each fault leaves the older file byte for byte as it was, and no temporary
// file anywhere.
// A file written ahead waits without the target's name: the folder shows
// only the older file until it is named, and a file let go leaves the folder
// as it was, on both kinds of temporary file.
TEST_F(TiffWriterTest, AFileWrittenAheadTakesItsNameOnlyWhenNamed) {
  const std::string target = path("out.tif");
  const std::string olderBytes = "older file";
  MemoryPicture picture = makePicture(PixelLayout::Rgb8, 33, 17);
  for (const auto& calls : {imaging::systemFolderCalls(), withoutUnnamedFiles()}) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(named ? "named" : "let go");
      writeText(target, olderBytes);
      auto written = tiff_write::writeUnnamed(picture, target, pool_, {}, calls);
      ASSERT_FALSE(written.failure) << written.failure->reason();
      ASSERT_TRUE(written.file);
      EXPECT_EQ(readText(target), olderBytes);
      if (named) {
        EXPECT_FALSE(written.file->nameIt());
        ReadBack file;
        ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
        expectSamePixels(picture, file);
      } else {
        written.file.reset();
        EXPECT_EQ(readText(target), olderBytes);
      }
      EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
    }
  }
}

// With keepExisting a file that takes the target's name while this one is
// written is kept as it is, with unnamed files and with a named temporary;
// a free name is taken as usual.
TEST_F(TiffWriterTest, KeepExistingNeverReplacesAFileThatAppearedMeanwhile) {
  const std::string target = path("out.tif");
  const MemoryPicture source = makePicture(PixelLayout::Rgb8, 2049, 800);
  for (const auto& calls : {imaging::systemFolderCalls(), withoutUnnamedFiles()}) {
    for (const bool appears : {true, false}) {
      SCOPED_TRACE(appears ? "a file appears" : "the name stays free");
      fs::remove(target);
      HookPicture picture(source, [&] {
        if (appears) writeText(target, "the other worker's");
      });
      const auto result = tiff_write::writeTiffFile(picture, target, pool_, {}, calls, true);
      EXPECT_EQ(result.ok, !appears) << result.message;
      EXPECT_EQ(result.targetTaken, appears);
      if (appears) {
        EXPECT_EQ(readText(target), "the other worker's");
      } else {
        ReadBack file;
        ASSERT_NO_FATAL_FAILURE(readTiff(target, file));
        expectSamePixels(source, file);
      }
      EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tif"});
    }
  }
}

// The folder is checked at the naming, not at the write: a folder moved
// away while the file waited fails the naming and leaves nothing.
TEST_F(TiffWriterTest, NamingFailsWhenTheFolderMovedWhileTheFileWaited) {
  const std::string folder = path("out");
  for (const auto& calls : {imaging::systemFolderCalls(), withoutUnnamedFiles()}) {
    fs::remove_all(path("moved"));
    fs::create_directory(folder);
    MemoryPicture picture = makePicture(PixelLayout::Grey8, 5, 5);
    auto written = tiff_write::writeUnnamed(picture, folder + "/out.tif", pool_, {}, calls);
    ASSERT_FALSE(written.failure) << written.failure->reason();
    fs::rename(folder, path("moved"));
    EXPECT_TRUE(written.file->nameIt());
    EXPECT_TRUE(listing(path("moved")).empty());
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(TiffWriterTest, FaultsLeaveTheOlderFileAndNoTemporary) {
  const std::string folder = path("out");
  const std::string moved = path("moved");
  const std::string target = folder + "/out.tif";
  struct Undo {
    std::function<void()> action;
    void now() {
      if (action) std::exchange(action, {})();
    }
    ~Undo() { now(); }
  };
  struct Case {
    const char* name;
    // Sets the fault up before the write, and answers false where this
    // system cannot make it.
    std::function<bool(Undo&)> before;
    std::function<void()> during;
    std::string olderAt;  // where the older file is afterwards
  };
  const Case cases[] = {
      {"disk full",
       [](Undo& undo) {
         // The file-size limit stands in for a full disk: writes past it
         // fail with EFBIG where a full disk gives ENOSPC.
         const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
         rlimit previous{};
         getrlimit(RLIMIT_FSIZE, &previous);
         rlimit small = previous;
         small.rlim_cur = 64 * 1024;
         undo.action = [=] {
           setrlimit(RLIMIT_FSIZE, &previous);
           signal(SIGXFSZ, oldHandler);
         };
         return setrlimit(RLIMIT_FSIZE, &small) == 0;
       },
       {},
       target},
      {"read-only folder",
       [&](Undo& undo) {
         if (geteuid() != 0) {
           undo.action = [&] { chmod(folder.c_str(), 0755); };
           return chmod(folder.c_str(), 0555) == 0;
         }
         // Permissions do not bind root: a read-only mount does.
         if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
         undo.action = [&] { umount2(folder.c_str(), MNT_DETACH); };
         return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       {},
       target},
      {"folder moved away while writing", {}, [&] { fs::rename(folder, moved); }, moved + "/out.tif"},
      {"write abandoned midway", {}, [] { throw std::bad_alloc(); }, target},
  };
  const std::string olderBytes = "II*\0older file of its own"s;
  for (const auto& calls : {imaging::systemFolderCalls(), withoutUnnamedFiles()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(folder);
      fs::remove_all(moved);
      fs::create_directory(folder);
      writeText(target, olderBytes);
      Undo undo;
      if (c.before && !c.before(undo)) {
        ADD_FAILURE() << "this system cannot make the fault";
        continue;
      }
      HookPicture picture(makePicture(PixelLayout::Rgb8, 2049, 800),
                          c.during ? c.during : std::function<void()>([] {}));
      const auto result = tiff_write::writeTiffFile(picture, target, pool_, {}, calls);
      undo.now();
      EXPECT_FALSE(result.ok);
      EXPECT_FALSE(result.message.empty());
      EXPECT_EQ(readText(c.olderAt), olderBytes);
      EXPECT_EQ(listing(fs::path(c.olderAt).parent_path()), std::vector<std::string>{"out.tif"});
      EXPECT_FALSE(fs::exists(c.olderAt == target ? moved : folder));
    }
  }
}

TEST(TiffEncoder, LzwIsAvailable) { EXPECT_TRUE(imaging::tiffEncoderAvailable()); }

}  // namespace

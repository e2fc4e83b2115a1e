// Saving loaded pictures through the image encoders.

#include "convert/saveasany.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "convert_testing.h"
#include "core/failure.h"
#include "platform/imageencoders.h"
#include "platform/pictureloader.h"

namespace {

using namespace convert_testing;

TEST(GetEncoderClsid, FindsTheTiffEncoderWhateverTheLetterCase) {
  platform::CLSID lower, upper, mixed;
  ASSERT_TRUE(convert::GetEncoderClsid(QStringLiteral("image/tiff"), lower));
  ASSERT_TRUE(convert::GetEncoderClsid(QStringLiteral("IMAGE/TIFF"), upper));
  ASSERT_TRUE(convert::GetEncoderClsid(QStringLiteral("Image/Tiff"), mixed));
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(mixed, lower);
  EXPECT_NE(lower, platform::CLSID{});
}

TEST(GetEncoderClsid, AnswersFalseAndLeavesTheClsidForAnUnknownType) {
  platform::CLSID marker;
  marker.bytes.fill(0xAB);
  for (const char* mime : {"image/png", "image/tif", "image/tiff ", "", "tiff"}) {
    platform::CLSID clsid = marker;
    EXPECT_FALSE(convert::GetEncoderClsid(QString::fromUtf8(mime), clsid)) << mime;
    EXPECT_EQ(clsid, marker) << mime;
  }
}

TEST(ImageEncoders, RefuseABlockOfTheWrongSize) {
  std::uint32_t count = 0, size = 0;
  ASSERT_EQ(platform::GdipGetImageEncodersSize(&count, &size), platform::Ok);
  ASSERT_GE(count, 1u);
  std::vector<std::byte> block(size);
  EXPECT_EQ(platform::GdipGetImageEncoders(count, size - 1, block.data()), platform::InvalidParameter);
  EXPECT_EQ(platform::GdipGetImageEncoders(count + 1, size, block.data()), platform::InvalidParameter);
  EXPECT_EQ(platform::GdipGetImageEncoders(count, size, nullptr), platform::InvalidParameter);
  EXPECT_EQ(platform::GdipGetImageEncoders(count, size, block.data()), platform::Ok);
}

class SaveBitmapToFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  QTemporaryDir dir;
};

TEST_F(SaveBitmapToFileTest, RefusesNoPictureAndAReleasedOneWithoutWriting) {
  const convert::SaveResult none = convert::SaveBitmapToFile({}, path("none.tif"), convert::kTiffMimeType);
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.reason.isEmpty());

  platform::BitmapHandle released;
  if (!haveSuite()) return;
  {
    const auto picture = platform::LoadPicture(suitePath(QStringLiteral("rgb24.bmp")));
    released = picture->Handle();
  }
  const convert::SaveResult gone = convert::SaveBitmapToFile(released, path("released.tif"), convert::kTiffMimeType);
  EXPECT_FALSE(gone);
  EXPECT_NE(gone.reason, none.reason) << "a released picture reads as one never given";
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(SaveBitmapToFileTest, WritesNothingForAnUnknownMimeType) {
  if (!haveSuite()) return;
  const auto picture = platform::LoadPicture(suitePath(QStringLiteral("rgb24.bmp")));
  const convert::SaveResult saved =
      convert::SaveBitmapToFile(picture->Handle(), path("a.png"), QStringLiteral("image/png"));
  EXPECT_FALSE(saved);
  EXPECT_TRUE(saved.reason.contains(QStringLiteral("image/png")));
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(SaveBitmapToFileTest, SavesOnePictureTwiceUnderTwoNames) {
  if (!haveSuite()) return;
  const auto picture = platform::LoadPicture(suitePath(QStringLiteral("pal8.bmp")));
  const QStringList refs{suiteFolder() + QStringLiteral("/ref/pal8.png")};
  for (const char* name : {"first.tif", "second.tif"}) {
    const convert::SaveResult saved =
        convert::SaveBitmapToFile(picture->Handle(), path(name), QStringLiteral("IMAGE/TIFF"));
    ASSERT_TRUE(saved) << saved.reason.toStdString();
    EXPECT_EQ(mismatchWithReferences(path(name), refs), "") << name;
  }
}

TEST_F(SaveBitmapToFileTest, AnImageKeepsItsPictureAfterTheHandleGoes) {
  if (!haveSuite()) return;
  auto picture = platform::LoadPicture(suitePath(QStringLiteral("rgb24.bmp")));
  std::unique_ptr<platform::GpImage> image;
  ASSERT_EQ(platform::GdipCreateBitmapFromHBITMAP(picture->Handle(), 0, image), platform::Ok);
  picture.reset();
  platform::CLSID clsid;
  ASSERT_TRUE(convert::GetEncoderClsid(convert::kTiffMimeType, clsid));
  const std::u16string name = path("late.tif").toStdU16String();
  EXPECT_EQ(platform::GdipSaveImageToFile(image.get(), name.c_str(), &clsid, nullptr), platform::Ok);
  EXPECT_EQ(platform::GdipDisposeImage(image), platform::Ok);
  EXPECT_EQ(platform::GdipDisposeImage(image), platform::InvalidParameter);
  EXPECT_EQ(mismatchWithReferences(path("late.tif"), {suiteFolder() + QStringLiteral("/ref/rgb24.png")}), "");
}

TEST_F(SaveBitmapToFileTest, AFailedSaveRaisesWithTheFilesAndTheReason) {
  if (!haveSuite()) return;
  const QString source = suitePath(QStringLiteral("rgb24.bmp"));
  const auto picture = platform::LoadPicture(source);
  // A folder stands where the file should go: nothing can replace it.
  const QString target = path("taken.tif");
  ASSERT_TRUE(QDir().mkpath(target));
  const convert::SaveResult direct = convert::SaveBitmapToFile(picture->Handle(), target, convert::kTiffMimeType);
  EXPECT_FALSE(direct);
  try {
    imaging::TaskPool pool(1);
    convert::SaveTiffOrRaise(picture->Handle(), source, target, pool);
    FAIL() << "the save did not fail";
  } catch (const core::AppError& e) {
    EXPECT_TRUE(e.description().contains(source)) << e.what();
    EXPECT_TRUE(e.description().contains(target)) << e.what();
    EXPECT_TRUE(e.description().contains(direct.reason)) << e.what();
    EXPECT_FALSE(direct.reason.isEmpty());
  }
  EXPECT_TRUE(QFileInfo(target).isDir());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"taken.tif"});
}

}  // namespace

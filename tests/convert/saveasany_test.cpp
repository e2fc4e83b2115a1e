// Saving loaded pictures through the image encoders.

#include "convert/saveasany.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "convert_testing.h"
#include "core/failure.h"
#include "core/pathtext.h"
#include "platform/imageencoders.h"
#include "platform/pictureloader.h"

namespace {

using namespace convert_testing;

// The MIME type is matched without regard to letter case. All three spellings must give the same
// class id, and it must differ from a default-constructed one.
TEST(GetEncoderClsid, FindsTheTiffEncoderWhateverTheLetterCase) {
  platform::CLSID lower, upper, mixed;
  ASSERT_TRUE(convert::GetEncoderClsid(QStringLiteral("image/tiff"), lower));
  ASSERT_TRUE(convert::GetEncoderClsid(QStringLiteral("IMAGE/TIFF"), upper));
  ASSERT_TRUE(convert::GetEncoderClsid(QStringLiteral("Image/Tiff"), mixed));
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(mixed, lower);
  EXPECT_NE(lower, platform::CLSID{});
}

// Only an exact, case-insensitive match counts. A near name, a trailing space, an empty text or a
// bare extension all fail, and the out parameter keeps its 0xAB marker bytes, so callers must
// check the result before using it.
TEST(GetEncoderClsid, AnswersFalseAndLeavesTheClsidForAnUnknownType) {
  platform::CLSID marker;
  marker.bytes.fill(0xAB);
  for (const char* mime : {"image/png", "image/tif", "image/tiff ", "", "tiff"}) {
    platform::CLSID clsid = marker;
    EXPECT_FALSE(convert::GetEncoderClsid(QString::fromUtf8(mime), clsid)) << mime;
    EXPECT_EQ(clsid, marker) << mime;
  }
}

// The block call must get exactly the count and size the size query reported, along with a
// non-null block. One byte less, one entry more, or a null block is refused, and only the exact
// call succeeds.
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

// place turns a name in the temporary folder into an OutputPlace. load returns the loader's
// picture pointer, which is null when loading fails.
class SaveBitmapToFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  imaging::OutputPlace place(const char* name) const { return imaging::OutputPlace::at(core::pathOfText(path(name))); }
  static std::unique_ptr<platform::PictureObject> load(const QString& file) {
    return platform::LoadPicture(core::pathOfText(file)).picture;
  }
  QTemporaryDir dir;
};

TEST_F(SaveBitmapToFileTest, RefusesNoPictureAndAReleasedOneWithoutWriting) {
  // A default-constructed handle stands for no picture at all.
  const convert::SaveResult none = convert::SaveBitmapToFile({}, place("none.tif"), convert::kTiffMimeType);
  ASSERT_FALSE(none);
  ASSERT_TRUE(none.failure);

  platform::BitmapHandle released;
  // The suite check comes after the no-picture case, so that case runs even without the suite's
  // files.
  if (!haveSuite()) return;
  {
    const auto picture = load(suitePath(QStringLiteral("rgb24.bmp")));
    released = picture->Handle();
  }
  const convert::SaveResult gone = convert::SaveBitmapToFile(released, place("released.tif"), convert::kTiffMimeType);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.failure->reason(), none.failure->reason()) << "a released picture reads as one never given";
  // Neither refusal may leave any file in the folder.
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// An unknown type is refused before anything is written, and the reason names the type that was
// asked for.
TEST_F(SaveBitmapToFileTest, WritesNothingForAnUnknownMimeType) {
  if (!haveSuite()) return;
  const auto picture = load(suitePath(QStringLiteral("rgb24.bmp")));
  const convert::SaveResult saved =
      convert::SaveBitmapToFile(picture->Handle(), place("a.png"), QStringLiteral("image/png"));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.failure->reason().find("image/png"), std::string::npos);
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// The file waits without its name until it is given it; the options the
// caller passes are the file's.
TEST_F(SaveBitmapToFileTest, SavesOnePictureTwiceWithItsOptionsAndNamesItWhenAsked) {
  if (!haveSuite()) return;
  const auto picture = load(suitePath(QStringLiteral("pal8.bmp")));
  const QStringList refs{suiteFolder() + QStringLiteral("/ref/pal8.png")};
  struct Case {
    const char* name;
    imaging::TiffCompression compression;
    std::uint16_t tag;
  };
  // The same handle is saved twice. Each file is checked to be absent before naming, then compared
  // with pal8's reference after nameIt, and its compression tag must be the one the parameters
  // asked for.
  for (const Case& c : {Case{"first.tif", imaging::TiffCompression::Lzw, COMPRESSION_LZW},
                        Case{"second.tif", imaging::TiffCompression::None, COMPRESSION_NONE}}) {
    platform::EncoderParameters parameters;
    parameters.options.compression = c.compression;
    convert::SaveResult saved =
        convert::SaveBitmapToFile(picture->Handle(), place(c.name), QStringLiteral("IMAGE/TIFF"), &parameters);
    ASSERT_TRUE(saved) << saved.failure->sentence();
    EXPECT_FALSE(QFileInfo::exists(path(c.name))) << "named before its time";
    ASSERT_FALSE(saved.saved->nameIt());
    EXPECT_EQ(mismatchWithReferences(path(c.name), refs), "") << c.name;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(path(c.name)).constData(), "r"));
    ASSERT_TRUE(tif);
    std::uint16_t compression = 0;
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, c.tag) << c.name;
  }
}

// The image made from the handle keeps the pixels itself. After the picture is reset it still
// saves, and the result still matches the reference.
TEST_F(SaveBitmapToFileTest, AnImageKeepsItsPictureAfterTheHandleGoes) {
  if (!haveSuite()) return;
  auto picture = load(suitePath(QStringLiteral("rgb24.bmp")));
  std::unique_ptr<platform::GpImage> image;
  ASSERT_EQ(platform::GdipCreateBitmapFromHBITMAP(picture->Handle(), 0, image), platform::Ok);
  picture.reset();
  platform::CLSID clsid;
  ASSERT_TRUE(convert::GetEncoderClsid(convert::kTiffMimeType, clsid));
  imaging::UnnamedTiffResult saved;
  EXPECT_EQ(platform::GdipSaveImageToFile(image.get(), place("late.tif"), &clsid, nullptr, saved), platform::Ok);
  EXPECT_EQ(platform::GdipDisposeImage(image), platform::Ok);
  // A second dispose of the same image is refused with InvalidParameter.
  EXPECT_EQ(platform::GdipDisposeImage(image), platform::InvalidParameter);
  ASSERT_TRUE(saved.file);
  ASSERT_FALSE(saved.file->nameIt());
  EXPECT_EQ(mismatchWithReferences(path("late.tif"), {suiteFolder() + QStringLiteral("/ref/rgb24.png")}), "");
}

// Saving succeeds because the file still waits without a name. nameIt then fails with kTargetKind,
// the folder stays, and the listing shows that no other file was left behind.
TEST_F(SaveBitmapToFileTest, AFailedNamingSaysWhyAndLeavesWhatStoodThere) {
  if (!haveSuite()) return;
  const QString source = suitePath(QStringLiteral("rgb24.bmp"));
  const auto picture = load(source);
  // A folder stands where the file should go: nothing can replace it.
  const QString target = path("taken.tif");
  ASSERT_TRUE(QDir().mkpath(target));
  convert::SaveResult saved = convert::SaveBitmapToFile(picture->Handle(), place("taken.tif"), convert::kTiffMimeType);
  ASSERT_TRUE(saved);
  base::Problem naming = saved.saved->nameIt();
  ASSERT_TRUE(naming);
  EXPECT_EQ(naming->fault, base::Fault::kTargetKind);
  const std::string sentence =
      std::move(*naming).of(base::Action::kSave, core::pathOfText(source), core::pathOfText(target)).sentence();
  EXPECT_NE(sentence.find(source.toStdString() + " as " + target.toStdString()), std::string::npos) << sentence;
  EXPECT_NE(sentence.find("a folder has the target's name"), std::string::npos) << sentence;
  EXPECT_TRUE(QFileInfo(target).isDir());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"taken.tif"});
}

}  // namespace

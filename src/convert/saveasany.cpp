#include "saveasany.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"

namespace convert {
namespace {

thread_local QString lastSaveError;

struct ImageDisposer {
  void operator()(platform::GpImage* image) const { platform::GdipDisposeImage(image); }
};
using ImageHandle = std::unique_ptr<platform::GpImage, ImageDisposer>;

bool fail(const QString& reason) {
  lastSaveError = reason;
  return false;
}

QString encoderReason() { return QString::fromStdString(platform::GdipLastErrorText()); }

}  // namespace

bool SaveBitmapToFile(platform::BitmapHandle bitmap, const QString& fileName,
                      const QString& mimeType) {
  lastSaveError.clear();
  platform::GpImage* wrapped = nullptr;
  if (platform::GdipCreateBitmapFromHBITMAP(bitmap, 0, &wrapped) != platform::Ok)
    return fail(QStringLiteral("the picture could not be handed to the encoder: ") + encoderReason());
  const ImageHandle image(wrapped);
  platform::CLSID clsid;
  if (!GetEncoderClsid(mimeType, clsid))
    return fail(QStringLiteral("no image encoder writes %1").arg(mimeType));
  const std::u16string name = fileName.toStdU16String();
  if (platform::GdipSaveImageToFile(image.get(), name.c_str(), &clsid, nullptr) != platform::Ok)
    return fail(encoderReason());
  return true;
}

QString LastSaveError() { return lastSaveError; }

bool GetEncoderClsid(const QString& mimeType, platform::CLSID& clsid) {
  std::uint32_t count = 0;
  std::uint32_t size = 0;
  platform::GdipGetImageEncodersSize(&count, &size);
  if (size == 0) return false;
  std::vector<std::byte> block(size);
  std::vector<platform::ImageCodecInfo> records(count);
  platform::GdipGetImageEncoders(count, size, block.data());
  const std::uint64_t recordBytes = std::uint64_t{count} * sizeof(platform::ImageCodecInfo);
  if (recordBytes > block.size()) return false;
  std::memcpy(records.data(), block.data(), recordBytes);
  for (const platform::ImageCodecInfo& record : records) {
    // The MIME texts point into `block`, which lives until the search ends.
    if (record.MimeType == nullptr) continue;
    if (WidePtrToString(record.MimeType).compare(mimeType, Qt::CaseInsensitive) == 0) {
      clsid = record.Clsid;
      return true;
    }
  }
  return false;
}

QString WidePtrToString(const char16_t* text) {
  if (text == nullptr) return QString();
  return QString::fromUtf16(text);
}

void SaveTiffOrRaise(platform::BitmapHandle bitmap, const QString& source, const QString& target) {
  if (SaveBitmapToFile(bitmap, target, kTiffMimeType)) return;
  throw core::AppError(core::kErrPathFileAccess,
                           QStringLiteral("Cannot save %1 as %2: %3.").arg(source, target, LastSaveError()));
}

}  // namespace convert

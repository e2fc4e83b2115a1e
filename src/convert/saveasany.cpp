/*
 * Saves a bitmap through an image encoder chosen by MIME type. SaveBitmapToFile hands the bitmap
 * to the encoder library as an image, finds the encoder's class id with GetEncoderClsid, and
 * writes into the unnamed output place, moving the written file, its non-bilevel page count and
 * the writer's notes into the SaveResult. GetEncoderClsid reads the encoder records from the front
 * of one fetched block and compares their MIME texts through WidePtrToString. SyncWrittenOrRaise
 * is the later step that flushes the noted files and turns every group it could not sync into one
 * AppError.
 */
#include "convert/saveasany.h"

#include <QStringList>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/pathtext.h"

namespace convert {

SaveResult SaveBitmapToFile(const platform::BitmapHandle& bitmap, const imaging::OutputPlace& place,
                            const QString& mimeType, const platform::EncoderParameters* parameters) {
  SaveResult result;
  std::unique_ptr<platform::GpImage> image;
  if (auto made = platform::GdipCreateBitmapFromHBITMAP(bitmap, 0, image); !made.ok()) {
    made.failure.detail = "the picture could not be handed to the encoder: " + made.failure.detail;
    result.failure = std::move(made.failure);
    return result;
  }
  platform::CLSID clsid;
  // A missing encoder is a failure of this save, not an exception, so the image made above is
  // still disposed below.
  if (GetEncoderClsid(mimeType, clsid)) {
    imaging::UnnamedTiffResult written;
    auto saving = platform::GdipSaveImageToFile(image.get(), place, &clsid, parameters, written);
    if (saving.ok()) {
      result.saved = std::move(written.file);
      result.pagesNotBilevel = written.pagesNotBilevel;
      result.notes = std::move(written.notes);
    } else {
      result.failure = std::move(saving.failure);
    }
  } else {
    result.failure = base::ownFailure(base::Fault::kOther, "no image encoder writes " + mimeType.toStdString());
  }
  (void)platform::GdipDisposeImage(image);
  return result;
}

bool GetEncoderClsid(const QString& mimeType, platform::CLSID& clsid) {
  std::uint32_t count = 0;
  std::uint32_t size = 0;
  if (!platform::GdipGetImageEncodersSize(&count, &size).ok() || size == 0) return false;
  std::vector<std::byte> block(size);
  std::vector<platform::ImageCodecInfo> records(count);
  if (!platform::GdipGetImageEncoders(count, size, block.data()).ok()) return false;
  // Widened to 64 bits so that count times record size cannot wrap; the records must lie wholly
  // inside the block, or nothing is copied.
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

void SyncWrittenOrRaise(imaging::WrittenFiles& written) {
  const std::vector<imaging::WrittenFiles::Unsafe> unsafe = written.syncAll();
  if (unsafe.empty()) return;
  // The files are named, as many as a message box can show.
  constexpr std::size_t kNamedAtMost = 20;
  QStringList parts;
  for (const auto& group : unsafe) {
    QStringList files;
    // With 25 files in a group, the first 20 are named and "and 5 more" follows.
    for (std::size_t i = 0; i < group.paths.size() && i < kNamedAtMost; ++i) files << core::shown(group.paths[i]);
    if (group.paths.size() > kNamedAtMost)
      files << QStringLiteral("and %1 more").arg(group.paths.size() - kNamedAtMost);
    parts << QStringLiteral("%1 (%2)").arg(files.join(QStringLiteral(", ")),
                                           QString::fromStdString(group.failure.reason()));
  }
  throw core::AppError(
      core::kErrPathFileAccess,
      QStringLiteral("These converted files may not be on disk: %1.").arg(parts.join(QStringLiteral("; "))));
}

}  // namespace convert

#include "convert/saveasany.h"

#include <QFile>
#include <QStringList>

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"

namespace convert {
namespace {

SaveResult fail(const QString& reason) { return {false, reason}; }

QString reasonOf(const platform::GpResult& result) { return QString::fromStdString(result.reason); }

}  // namespace

SaveResult SaveBitmapToFile(const platform::BitmapHandle& bitmap, const QString& fileName, const QString& mimeType) {
  std::unique_ptr<platform::GpImage> image;
  if (const auto made = platform::GdipCreateBitmapFromHBITMAP(bitmap, 0, image); !made.ok())
    return fail(QStringLiteral("the picture could not be handed to the encoder: ") + reasonOf(made));
  platform::CLSID clsid;
  SaveResult result = fail(QStringLiteral("no image encoder writes %1").arg(mimeType));
  if (GetEncoderClsid(mimeType, clsid)) {
    const std::u16string name = fileName.toStdU16String();
    const auto saving = platform::GdipSaveImageToFile(image.get(), name.c_str(), &clsid, nullptr);
    result = saving.ok() ? SaveResult{true, QString()} : fail(reasonOf(saving));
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

namespace {

[[noreturn]] void raiseSaveFailure(const QString& source, const QString& target, const QString& reason) {
  throw core::AppError(core::kErrPathFileAccess,
                       QStringLiteral("Cannot save %1 as %2: %3.").arg(source, target, reason));
}

}  // namespace

std::unique_ptr<imaging::UnnamedTiffFile> SaveTiffUnnamed(const platform::BitmapHandle& bitmap, const QString& source,
                                                          const QString& target, imaging::TaskPool& pool) {
  std::unique_ptr<platform::GpImage> image;
  if (const auto made = platform::GdipCreateBitmapFromHBITMAP(bitmap, 0, image); !made.ok())
    raiseSaveFailure(source, target,
                     QStringLiteral("the picture could not be handed to the encoder: ") + reasonOf(made));
  imaging::UnnamedTiffResult written;
  try {
    written = imaging::writeUnnamedTiffFile(*image->picture, QFile::encodeName(target).toStdString(), pool);
  } catch (const std::bad_alloc&) {
    raiseSaveFailure(source, target, QStringLiteral("not enough memory to write the file"));
  }
  if (!written.result.ok) raiseSaveFailure(source, target, QString::fromStdString(written.result.message));
  return std::move(written.file);
}

void NameSavedTiff(std::unique_ptr<imaging::UnnamedTiffFile>& saved, const QString& source, const QString& target) {
  if (!saved) raiseSaveFailure(source, target, QStringLiteral("no saved file is waiting for its name"));
  const std::unique_ptr<imaging::UnnamedTiffFile> taken = std::move(saved);
  if (const std::string error = taken->nameIt(); !error.empty())
    raiseSaveFailure(source, target, QString::fromStdString(error));
}

void SaveTiffOrRaise(const platform::BitmapHandle& bitmap, const QString& source, const QString& target,
                     imaging::TaskPool& pool) {
  auto saved = SaveTiffUnnamed(bitmap, source, target, pool);
  NameSavedTiff(saved, source, target);
}

void SyncWrittenOrRaise(imaging::WrittenFiles& written) {
  const std::vector<imaging::WrittenFiles::Unsafe> unsafe = written.syncAll();
  if (unsafe.empty()) return;
  // The files are named, as many as a message box can show.
  constexpr std::size_t kNamedAtMost = 20;
  QStringList parts;
  for (const auto& group : unsafe) {
    QStringList files;
    for (std::size_t i = 0; i < group.paths.size() && i < kNamedAtMost; ++i)
      files << QFile::decodeName(group.paths[i].c_str());
    if (group.paths.size() > kNamedAtMost)
      files << QStringLiteral("and %1 more").arg(group.paths.size() - kNamedAtMost);
    parts << QStringLiteral("%1 (%2)").arg(files.join(QStringLiteral(", ")), QString::fromStdString(group.reason));
  }
  throw core::AppError(
      core::kErrPathFileAccess,
      QStringLiteral("These converted files may not be on disk: %1.").arg(parts.join(QStringLiteral("; "))));
}

}  // namespace convert

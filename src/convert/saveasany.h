#pragma once
// Saving a loaded picture through the image encoders, chosen by MIME type.
// Nothing here is specific to one format; the conversion passes "image/tiff".

#include <QString>
#include <memory>

#include "platform/imageencoders.h"
#include "imaging/task_pool.h"
#include "tiff/writer.h"
#include "output/written_files.h"

namespace convert {

inline const QString kTiffMimeType = QStringLiteral("image/tiff");

// Whether a save wrote its file, and if not, why.
struct [[nodiscard]] SaveResult {
  bool written = false;
  QString reason;  // for a person, when nothing was written

  explicit operator bool() const { return written; }
};

// Encodes the picture named by `bitmap` with the first encoder for
// `mimeType`, with that encoder's defaults, and writes it to `fileName`.
SaveResult SaveBitmapToFile(const platform::BitmapHandle& bitmap, const QString& fileName, const QString& mimeType);

// The class id of the first listed encoder whose MIME type equals
// `mimeType`, letter case ignored. False, and `clsid` untouched, when there
// is none. The encoder list is fetched anew on every call.
bool GetEncoderClsid(const QString& mimeType, platform::CLSID& clsid);

// The NUL-terminated UTF-16 text at `text`; the empty text for null.
QString WidePtrToString(const char16_t* text);

// Saves the picture loaded from `source` as a TIFF file at `target`, its
// strips compressed on `pool`; a save that fails raises AppError naming the
// source, the target and the reason.
void SaveTiffOrRaise(const platform::BitmapHandle& bitmap, const QString& source, const QString& target,
                     imaging::TaskPool& pool);

// The two halves of SaveTiffOrRaise, for a caller that writes ahead: the
// file written in full without its name, then, at the caller's moment, its
// naming (which replaces an older file there). Failures raise the same
// AppError as SaveTiffOrRaise; a failed naming leaves nothing of the file.
std::unique_ptr<imaging::UnnamedTiffFile> SaveTiffUnnamed(const platform::BitmapHandle& bitmap, const QString& source,
                                                          const QString& target, imaging::TaskPool& pool);
void NameSavedTiff(std::unique_ptr<imaging::UnnamedTiffFile>& saved, const QString& source, const QString& target);

// Makes every file noted in `written` durable; raises AppError naming the
// files that may not be on disk, and why, when a file system cannot say
// that they are.
void SyncWrittenOrRaise(imaging::WrittenFiles& written);

}  // namespace convert

#pragma once
// Saving a loaded picture through the image encoders, chosen by MIME type;
// the conversion passes "image/tiff", the one type our encoders write.

#include <QString>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "output/written_files.h"
#include "platform/imageencoders.h"
#include "tiff/writer.h"

namespace convert {

inline const QString kTiffMimeType = QStringLiteral("image/tiff");

// What a save gives: the complete file, waiting without its name, or why
// there is none.
struct [[nodiscard]] SaveResult {
  std::unique_ptr<imaging::UnnamedTiffFile> saved;
  base::Problem failure;  // when nothing was saved; the caller names the files
  // Pages written with LZW because Group 4 was asked for and the picture
  // is not bilevel.
  std::size_t pagesNotBilevel = 0;
  std::vector<imaging::WriteNote> notes;  // what the writer decided on its own

  explicit operator bool() const { return saved != nullptr; }
};

// Encodes the picture named by `bitmap` with the first encoder for
// `mimeType` into `place`, where the file waits without its name until the
// caller gives it (nobody sees a file half-written, and the work may be done
// ahead of its turn). Null `parameters` take the encoder's defaults, which
// are what the window writes. The encoder list is fetched anew on every
// call.
SaveResult SaveBitmapToFile(const platform::BitmapHandle& bitmap, const imaging::OutputPlace& place,
                            const QString& mimeType, const platform::EncoderParameters* parameters = nullptr);

// The class id of the first listed encoder whose MIME type equals
// `mimeType`, letter case ignored. False, and `clsid` untouched, when there
// is none.
bool GetEncoderClsid(const QString& mimeType, platform::CLSID& clsid);

// The NUL-terminated UTF-16 text at `text`; the empty text for null.
QString WidePtrToString(const char16_t* text);

// Makes every file noted in `written` durable; raises AppError naming the
// files that may not be on disk, and why, when a file system cannot say
// that they are.
void SyncWrittenOrRaise(imaging::WrittenFiles& written);

}  // namespace convert

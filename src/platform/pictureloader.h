#pragma once
// Loads picture files for conversion. Every file is untrusted input: a file
// whose content starts as our own BMP decoder's files do ("BM", or "BA" for
// a bitmap array) goes to that decoder, any other kind to Qt's image readers
// under our allocation limit. The file's name and extension decide nothing.

#include <QString>
#include <memory>
#include <optional>

#include "bmp/decoder.h"
#include "platform/imageencoders.h"
#include "imaging/picture.h"

class QImage;

namespace platform {

// The number of a load failure caused by the file's content (not a picture,
// damaged, truncated, an unsupported variant).
inline constexpr int kErrInvalidPicture = 481;

// A loaded picture as a picture box holds it: the pixels as the bitmap that
// the image encoders know, named to them by Handle() for as long as this
// object lives.
class PictureObject {
 public:
  explicit PictureObject(std::shared_ptr<imaging::Picture> picture,
                         std::optional<imaging::FileIdentity> source = std::nullopt);
  ~PictureObject();
  PictureObject(const PictureObject&) = delete;
  PictureObject& operator=(const PictureObject&) = delete;

  BitmapHandle Handle() const { return bitmap_; }
  // The picture itself, for callers that write it with options of their own.
  imaging::Picture& Pixels() const { return *bitmap_->picture; }
  const imaging::PictureInfo& Info() const { return bitmap_->picture->info(); }
  // What the file was as it was read; empty for a picture made in memory.
  const std::optional<imaging::FileIdentity>& SourceIdentity() const { return source_; }

 private:
  std::shared_ptr<const GpBitmap> bitmap_;
  std::optional<imaging::FileIdentity> source_;
};

// Loads `path`. Throws AppError whose description names the file and the
// reason (missing, unreadable, not a picture, truncated, unsupported, too
// large). Decoding whole pictures in memory is bounded by
// `limits.maxDecodedBytes`; an uncompressed BMP is read from the file as its
// rows are needed, so the file must stay in place while the picture is used.
std::unique_ptr<PictureObject> LoadPicture(const QString& path, const imaging::Limits& limits = {});

// The pixels of a decoded QImage as a picture, exactly: grey stays grey,
// indexed colours keep their palette, alpha is kept unpremultiplied, and
// more than 8 bits per channel become 16-bit samples. Resolution and colour
// profile are taken from the image.
std::unique_ptr<imaging::Picture> PictureFromImage(const QImage& image);

}  // namespace platform

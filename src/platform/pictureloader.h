#pragma once
// Loads picture files for conversion. Every file is untrusted input: a file
// whose content starts as our own BMP decoder's files do ("BM", or "BA" for
// a bitmap array) goes to that decoder, any other kind to Qt's image readers
// under our allocation limit. The file's name and extension decide nothing.

#include <QString>
#include <memory>
#include <optional>

#include "base/failure.h"
#include "base/path.h"
#include "bmp/decoder.h"
#include "platform/imageencoders.h"
#include "imaging/picture.h"

class QImage;

namespace platform {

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

// A picture loaded, or why not: the failure names the file (as a load).
struct LoadedPicture {
  std::unique_ptr<PictureObject> picture;
  base::Failure failure;  // when there is no picture
};

// Loads `path`, whatever bytes its name holds. Its content decides how: a
// file that starts as our BMP decoder's files do goes to it, any other
// kind to Qt's readers. A folder, pipe, socket or device is refused before
// anything is read from it. Decoding whole pictures in memory is bounded by
// `limits.maxDecodedBytes`; an uncompressed BMP is read from the file as
// its rows are needed, so the file stays open with the picture. The
// picture's origin is the file's name and modification time.
LoadedPicture LoadPicture(const base::Path& path, const imaging::Limits& limits = {});

// The same for a file already open (a picture on standard input, kept in a
// file), named `name` in failures; `fd` stays the caller's. The picture has
// no origin: it comes from no file of its own.
LoadedPicture LoadPictureFrom(int fd, const base::Path& name, const imaging::Limits& limits = {});

// Whether `start`, the first bytes of a file, begins as a picture that
// LoadPicture reads may begin (the BMP decoder's signature, or a kind Qt's
// readers know by its first bytes).
bool IsPictureStart(const QByteArray& start);

// The pixels of a decoded QImage as a picture, exactly: grey stays grey,
// indexed colours keep their palette, alpha is kept unpremultiplied, and
// more than 8 bits per channel become 16-bit samples. Resolution and colour
// profile are taken from the image, or from `header` where it gives them (a
// BMP header around a compressed stream). Null when converting it would
// take more than `budget` bytes.
std::unique_ptr<imaging::Picture> PictureOfImage(const QImage& image, std::uint64_t budget,
                                                 const imaging::PictureInfo* header = nullptr);

}  // namespace platform

#pragma once
// The image encoder service in the shape of a flat, handle-based interface:
// bitmap handles point at loaded pictures, images wrap them for one save, and
// the encoders are listed as records (class id, MIME type as UTF-16 text)
// that the caller copies into a block of its own. Every operation answers
// with a status, Ok for success, and the reason for any other. Nothing is
// kept on the side, so any thread may call it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/failure.h"
#include "tiff/writer.h"

namespace imaging {
class Picture;
class TaskPool;
}  // namespace imaging

namespace platform {

// Status codes of the encoder operations.
enum GpStatus : int {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  FileNotFound = 10,
  UnknownImageFormat = 13,
};

// What an operation answers: its status and, when that is not Ok, why.
struct [[nodiscard]] GpResult {
  GpStatus status = Ok;
  base::Failure failure;

  bool ok() const { return status == Ok; }
  friend bool operator==(const GpResult& result, GpStatus status) { return result.status == status; }
};

// A loaded picture as the encoders see it; its owner (a picture box) keeps it
// for as long as the picture is loaded.
struct GpBitmap {
  std::shared_ptr<imaging::Picture> picture;
};

// A handle points at a bitmap without keeping it: once the owner has let the
// bitmap go, the handle is refused rather than mistaken for a newer picture.
// An empty handle names none.
using BitmapHandle = std::weak_ptr<const GpBitmap>;
// A palette handle; pictures carry their own palettes, so only 0 is accepted.
using PaletteHandle = std::uintptr_t;

struct CLSID {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const CLSID&) const = default;
};

// One encoder as listed by GdipGetImageEncoders. The text fields point into
// the same block as the records and are NUL-terminated UTF-16; any of them
// may be null.
struct ImageCodecInfo {
  CLSID Clsid;
  CLSID FormatID;
  const char16_t* CodecName = nullptr;
  const char16_t* FormatDescription = nullptr;
  const char16_t* FilenameExtension = nullptr;
  const char16_t* MimeType = nullptr;
  std::uint32_t Flags = 0;
  std::uint32_t Version = 0;
};

// An image made from a bitmap for the duration of a save. It holds its own
// share of the picture, so the picture outlives the bitmap while it is saved.
struct GpImage {
  std::shared_ptr<imaging::Picture> picture;
};

// Sets `image` to a new image of the bitmap's picture.
GpResult GdipCreateBitmapFromHBITMAP(const BitmapHandle& bitmap, PaletteHandle palette,
                                     std::unique_ptr<GpImage>& image);
GpResult GdipGetImageEncodersSize(std::uint32_t* numEncoders, std::uint32_t* size);
// Fills `encoders`, a block of exactly `size` bytes, with `numEncoders`
// records followed by the texts they point to.
GpResult GdipGetImageEncoders(std::uint32_t numEncoders, std::uint32_t size, void* encoders);
// What an encoder is given besides the image.
struct EncoderParameters {
  imaging::TiffWriteOptions options;  // what the file holds and how
  imaging::TaskPool* pool = nullptr;  // compresses the strips; null: the calling thread alone
};

// Encodes `image` with the encoder `clsidEncoder` into `place`, on the
// calling thread: null `encoderParams` take the encoder's defaults. The
// complete file waits there without its name, in `saved`, for the caller
// to name it at its moment (a file nobody can see half-written, and work
// that can be done ahead of its turn).
GpResult GdipSaveImageToFile(const GpImage* image, const imaging::OutputPlace& place, const CLSID* clsidEncoder,
                             const EncoderParameters* encoderParams, imaging::UnnamedTiffResult& saved);

// Ends the image and empties `image`; an empty one is refused.
GpResult GdipDisposeImage(std::unique_ptr<GpImage>& image);

}  // namespace platform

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

namespace imaging {
class Picture;
}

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

// What an operation answers: its status and, when that is not Ok, why, in
// words for a person.
struct [[nodiscard]] GpResult {
  GpStatus status = Ok;
  std::string reason;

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
// Encodes `image` with the encoder `clsidEncoder` and writes it to the file
// named by the NUL-terminated UTF-16 `filename`, on the calling thread. The
// encoders take no parameters: `encoderParams` must be null.
GpResult GdipSaveImageToFile(const GpImage* image, const char16_t* filename, const CLSID* clsidEncoder,
                             const void* encoderParams);

// Ends the image and empties `image`; an empty one is refused.
GpResult GdipDisposeImage(std::unique_ptr<GpImage>& image);

}  // namespace platform

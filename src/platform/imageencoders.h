#pragma once
// The image encoder service in the shape of a flat, handle-based C interface:
// bitmap handles name loaded pictures, images wrap them for one save, and the
// encoders are listed as records (class id, MIME type as UTF-16 text) that the
// caller copies into a block of its own. Every operation answers with a
// status, 0 for success. Safe to call from several threads at once.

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

// An opaque handle to a loaded picture; 0 names none. Handles are never
// reused, so a stale one is refused rather than mistaken for a newer picture.
using BitmapHandle = std::uintptr_t;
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

// An image made from a bitmap for the duration of a save.
struct GpImage;

// Makes `handle` name `picture` until ReleaseBitmapHandle. Used by the
// picture loader; the picture stays alive while any image made from it does.
BitmapHandle RegisterBitmapHandle(std::shared_ptr<imaging::Picture> picture);
void ReleaseBitmapHandle(BitmapHandle handle);

GpStatus GdipCreateBitmapFromHBITMAP(BitmapHandle bitmap, PaletteHandle palette, GpImage** image);
GpStatus GdipGetImageEncodersSize(std::uint32_t* numEncoders, std::uint32_t* size);
// Fills `encoders`, a block of exactly `size` bytes, with `numEncoders`
// records followed by the texts they point to.
GpStatus GdipGetImageEncoders(std::uint32_t numEncoders, std::uint32_t size, void* encoders);
// Encodes `image` with the encoder `clsidEncoder` and writes it to the file
// named by the NUL-terminated UTF-16 `filename`. The encoders take no
// parameters: `encoderParams` must be null.
GpStatus GdipSaveImageToFile(GpImage* image, const char16_t* filename, const CLSID* clsidEncoder,
                             const void* encoderParams);
GpStatus GdipDisposeImage(GpImage* image);

// Why the last operation on this thread that did not return Ok failed, in
// words for a person; empty before any failure.
std::string GdipLastErrorText();

}  // namespace platform

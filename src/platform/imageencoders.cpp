/*
 * Offers a flat, status-returning image API over the TIFF writer: a bitmap handle becomes a
 * GpImage, encoders are listed, an image is saved to a place, then disposed. The encoder list is
 * built once per process and stays empty when TIFF writing is not available. Listing takes two
 * calls: GdipGetImageEncodersSize gives the count and byte size, and the caller then passes a
 * block of exactly that size to GdipGetImageEncoders. That call fills it with the records followed
 * by their texts. Every call answers with a GpResult of a status and a failure.
 */
#include "platform/imageencoders.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/picture.h"
#include "tiff/writer.h"

namespace platform {

namespace {

// Class ids of the encoders and of the formats they write; ours, fixed once.
constexpr CLSID kTiffEncoderClsid{
    {0xD4, 0x9D, 0x50, 0x90, 0x36, 0xB7, 0x49, 0xEC, 0x8D, 0xB7, 0x3D, 0x22, 0xE7, 0x40, 0x6A, 0x99}};
constexpr CLSID kTiffFormatId{
    {0x7E, 0x48, 0x4A, 0x86, 0xBC, 0x9A, 0x44, 0xB8, 0xB9, 0x32, 0xC8, 0x85, 0xDF, 0x21, 0x6E, 0x37}};
// Combined into every record's Flags.
constexpr std::uint32_t kCodecEncoder = 1;
constexpr std::uint32_t kCodecBuiltIn = 0x10000;

// The views point at string literals, which live for the whole run, so placeText can copy from
// them at any time.
struct Encoder {
  CLSID clsid;
  CLSID formatId;
  std::u16string_view codecName;
  std::u16string_view formatDescription;
  std::u16string_view filenameExtension;
  std::u16string_view mimeType;
};

// Only encoders that can really write a file are listed.
const std::vector<Encoder>& workingEncoders() {
  // The static is built once, on first use, so TIFF availability is judged once per process.
  static const std::vector<Encoder> encoders = [] {
    std::vector<Encoder> list;
    if (imaging::tiffEncoderAvailable()) {
      list.push_back(
          {kTiffEncoderClsid, kTiffFormatId, u"TIFF encoder (LZW)", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff"});
    }
    return list;
  }();
  return encoders;
}

// Counts the UTF-16 units plus a terminator: u"TIFF" takes (4+1)*2 = 10 bytes.
std::uint64_t textBytes(std::u16string_view text) { return (text.size() + 1) * sizeof(char16_t); }

// The block holds all records first, then every text. For the TIFF encoder the texts take
// (19+5+13+11)*2 = 96 bytes after the one record.
std::uint64_t encoderBlockBytes(const std::vector<Encoder>& encoders) {
  std::uint64_t bytes = encoders.size() * sizeof(ImageCodecInfo);
  for (const Encoder& e : encoders) {
    bytes += textBytes(e.codecName) + textBytes(e.formatDescription) + textBytes(e.filenameExtension) +
             textBytes(e.mimeType);
  }
  return bytes;
}

GpResult failWith(GpStatus status, std::string reason) {
  return {status, base::ownFailure(base::Fault::kOther, std::move(reason))};
}

// An empty handle shares ownership with nothing; one whose bitmap has gone
// still names that bitmap's owner.
bool neverGiven(const BitmapHandle& bitmap) {
  // Two handles share an owner when neither is owner_before the other. A default handle matches an
  // empty one ("no picture was given"), while an expired one does not ("no longer loaded").
  const BitmapHandle none;
  return !bitmap.owner_before(none) && !none.owner_before(bitmap);
}

const Encoder* encoderFor(const CLSID& clsid) {
  for (const Encoder& e : workingEncoders())
    if (e.clsid == clsid) return &e;
  return nullptr;
}

}  // namespace

GpResult GdipCreateBitmapFromHBITMAP(const BitmapHandle& bitmap, PaletteHandle palette,
                                     std::unique_ptr<GpImage>& image) {
  // The output is emptied first, so it is null after any failure.
  image.reset();
  if (palette != 0) return failWith(InvalidParameter, "a separate palette is not supported");
  const auto held = bitmap.lock();
  if (!held) {
    return failWith(InvalidParameter, neverGiven(bitmap) ? "no picture was given" : "the picture is no longer loaded");
  }
  try {
    // Only a failed allocation is caught here.
    image = std::make_unique<GpImage>(GpImage{held->picture});
  } catch (const std::bad_alloc&) {
    return failWith(OutOfMemory, "not enough memory");
  }
  return {};
}

GpResult GdipGetImageEncodersSize(std::uint32_t* numEncoders, std::uint32_t* size) {
  if (numEncoders == nullptr || size == nullptr)
    return failWith(InvalidParameter, "no place for the encoder count was given");
  const auto& encoders = workingEncoders();
  *numEncoders = static_cast<std::uint32_t>(encoders.size());
  *size = static_cast<std::uint32_t>(encoderBlockBytes(encoders));
  return {};
}

// A count or size other than what GdipGetImageEncodersSize gave is refused, so the layout below
// always fits the caller's block. The text pointers point into that block and are good only while
// it lives.
GpResult GdipGetImageEncoders(std::uint32_t numEncoders, std::uint32_t size, void* encoders) {
  const auto& list = workingEncoders();
  if (encoders == nullptr || numEncoders != list.size() || size != encoderBlockBytes(list))
    return failWith(InvalidParameter, "the encoder list does not fit the block given");
  auto* block = static_cast<std::byte*>(encoders);
  // Texts start right after the last record; placeText moves textAt past each terminator.
  std::size_t textAt = list.size() * sizeof(ImageCodecInfo);
  // Copies one text behind the records and answers where it now lies.
  auto placeText = [&](std::u16string_view text) {
    std::byte* at = block + textAt;
    std::memcpy(at, text.data(), text.size() * sizeof(char16_t));
    std::memset(at + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
    textAt += textBytes(text);
    return reinterpret_cast<const char16_t*>(at);
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Encoder& e = list[i];
    ImageCodecInfo record;
    record.Clsid = e.clsid;
    record.FormatID = e.formatId;
    record.CodecName = placeText(e.codecName);
    record.FormatDescription = placeText(e.formatDescription);
    record.FilenameExtension = placeText(e.filenameExtension);
    record.MimeType = placeText(e.mimeType);
    record.Flags = kCodecEncoder | kCodecBuiltIn;
    record.Version = 1;
    // Each record is built locally and then copied in, so writing it needs no alignment of the
    // block.
    std::memcpy(block + i * sizeof(ImageCodecInfo), &record, sizeof record);
  }
  return {};
}

GpResult GdipSaveImageToFile(const GpImage* image, const imaging::OutputPlace& place, const CLSID* clsidEncoder,
                             const EncoderParameters* encoderParams, imaging::UnnamedTiffResult& saved) {
  // saved is reset first, so no earlier result survives a failure.
  saved = {};
  if (image == nullptr || clsidEncoder == nullptr)
    return failWith(InvalidParameter, "the image or the encoder is missing");
  const auto& picture = image->picture;
  if (!picture) return failWith(InvalidParameter, "the image holds no picture");
  // With an empty encoder list, every save stops here.
  if (encoderFor(*clsidEncoder) == nullptr) return failWith(InvalidParameter, "no encoder has the class id given");
  const EncoderParameters defaults;
  // A null encoderParams falls back to default-constructed EncoderParameters.
  const EncoderParameters& parameters = encoderParams ? *encoderParams : defaults;
  try {
    // This local pool lives only for this call and is used when the parameters carry no pool of
    // their own.
    imaging::TaskPool callingThread(0);
    imaging::Picture* const pages[] = {picture.get()};
    saved =
        imaging::writeUnnamedTiff(pages, place, parameters.pool ? *parameters.pool : callingThread, parameters.options);
  } catch (const std::bad_alloc&) {
    saved = {};
    // Running out of memory gives OutOfMemory with an ENOMEM failure and an empty result.
    return {OutOfMemory, base::systemFailure(ENOMEM, "cannot write the file")};
  }
  // A failure from the writer comes back as Win32Error carrying that failure, and saved keeps the
  // rest of what the writer gave.
  if (saved.failure) return {Win32Error, *saved.failure};
  return {};
}

GpResult GdipDisposeImage(std::unique_ptr<GpImage>& image) {
  // A disposed image leaves the pointer null, so disposing it a second time fails here.
  if (!image) return failWith(InvalidParameter, "the image is not in use");
  image.reset();
  return {};
}

}  // namespace platform

#pragma once
// Reads BMP files. Every file is untrusted input: headers are validated in
// 64-bit arithmetic before anything is allocated, and no read or write ever
// leaves the file or a buffer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/fd.h"
#include "imaging/file_identity.h"
#include "imaging/picture.h"

namespace imaging {

namespace bmp {
class ByteSource;
}

enum class LoadFailure {
  None,
  NotBmp,          // does not start with "BM"
  BadHeader,       // a header field is impossible or inconsistent
  Unsupported,     // a valid variant that we do not decode
  Truncated,       // the file ends before its data does
  BadData,         // the compressed pixels break the rules of their code
  TooLarge,        // over our pixel or memory limit
  Io,              // the file could not be opened or read
  EmbeddedStream,  // a JPEG or PNG stream wrapped in a BMP header: see LoadResult
};

struct Limits {
  // Largest pixel count accepted at all (uncompressed files are streamed).
  std::uint64_t maxPixels = std::uint64_t{1} << 32;
  // Largest number of bytes decoded into memory at once (compressed files).
  std::uint64_t maxDecodedBytes = std::uint64_t{1} << 30;
};

struct LoadResult {
  std::unique_ptr<Picture> picture;  // set exactly when failure == None
  LoadFailure failure = LoadFailure::None;
  std::string message;  // for a person; names the reason, not the file
  // EmbeddedStream only: where the wrapped stream lies in the file, and the
  // header fields the caller keeps (resolution, profile) in `embeddedInfo`.
  std::uint64_t embeddedOffset = 0;
  std::uint64_t embeddedSize = 0;
  PictureInfo embeddedInfo;
  // An OS/2 bitmap array holds several pictures; the first is the one
  // decoded (as a viewer shows it), and this many others were left out.
  std::uint32_t otherPictures = 0;
  // loadBmpFile only: what the file read was, once it was opened.
  std::optional<FileIdentity> sourceIdentity;
};

// How icons and cursors keep a picture: a packed DIB.
struct DibOptions {
  // biHeight counts the colour rows and as many rows of a 1-bit mask after
  // them; the picture is the colour rows.
  bool doubledHeight = false;
  // Uncompressed 32-bit pixels carry alpha in their fourth byte, kept when
  // some pixel has a non-zero alpha.
  bool alphaInFourthByte = false;
};

// Whether `bytes` start as a file this decoder reads (a BMP file or a bitmap
// array). Two bytes decide; fewer never match.
bool hasBmpSignature(std::span<const std::uint8_t> bytes);

// Reads the open BMP file `file`, which the result keeps. An uncompressed
// file is not read whole: the returned picture reads its rows from the file
// on demand.
LoadResult loadBmpFile(base::UniqueFd file, const Limits& limits = {});

// Decodes the BMP that `source` holds (a file, or bytes in memory: see
// bmp/source.h).
LoadResult loadBmp(std::unique_ptr<bmp::ByteSource> source, const Limits& limits = {});

// Decodes a packed DIB: an info header, its palette (or masks) and its
// pixels right after, with no file header, as icons, cursors and the
// clipboard hold pictures. The bytes must outlive the returned picture.
LoadResult loadDibMemory(std::span<const std::uint8_t> dib, const DibOptions& options, const Limits& limits = {});

}  // namespace imaging

#pragma once
// What an output file records of where its pixels came from, in its XMP
// packet: the source's name, size, time and SHA-256, and a digest of the
// options that shaped the file. A later run reads it back to tell whether
// the source or those options have changed since.
//
// Reading it back parses files found at targets: untrusted input.

#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tiff/writer.h"

namespace imaging {

struct Provenance {
  std::string sourceName;    // its name as shown (stray bytes escaped)
  std::string sourceSha256;  // lower-case hex
  std::uint64_t sourceBytes = 0;
  std::string sourceModified;  // modifiedText() of its modification time
  std::string optionsDigest;   // optionsDigest() of what the file was written with
  friend bool operator==(const Provenance&, const Provenance&) = default;
};

// SHA-256 (hex) of the options that decide a file's content; `verify`, which
// only checks it, is not among them.
std::string optionsDigest(const TiffWriteOptions& options);

// A modification time to the nanosecond, as the record keeps it.
std::string modifiedText(const struct timespec& time);

// The XMP packet that records `provenance`.
std::string xmpPacketOf(const Provenance& provenance);
// The record in an XMP packet; nothing when it holds none.
std::optional<Provenance> provenanceOfPacket(std::string_view packet);

// The record in the first directory of the TIFF file open as `fd`; nothing
// when the file is no TIFF, or has no record (made by another program, or
// by an older version of this one).
std::optional<Provenance> readProvenance(int fd);

}  // namespace imaging

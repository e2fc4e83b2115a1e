#pragma once
// Where the BMP decoder's bytes come from: a span in memory, or an open file
// read with pread, so an uncompressed picture is never copied whole.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/fd.h"
#include "imaging/file_identity.h"

namespace imaging::bmp {

enum class ReadStatus {
  Ok,
  Short,   // the source ends before the range does; `missing` says by how much
  Failed,  // the system refused the read; `error` says why
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Size when the source was opened.
  std::uint64_t size() const { return size_; }

  // Makes bytes [offset, offset + length) available in `view`: a memory
  // source points into its own bytes, a file source reads into `scratch`.
  virtual ReadStatus read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& scratch,
                          std::span<const std::uint8_t>& view, std::uint64_t& missing, std::string& error) = 0;

 protected:
  std::uint64_t size_ = 0;
};

// The bytes must outlive the source.
std::unique_ptr<ByteSource> memorySource(std::span<const std::uint8_t> bytes);

// Reads the open file `fd`; null with `error` set when it cannot be read or
// is not a regular file. `identity` is what the file was.
std::unique_ptr<ByteSource> fileSource(base::UniqueFd fd, std::string& error, FileIdentity& identity);

}  // namespace imaging::bmp

#include "bmp/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include "base/failure.h"
#include "base/fd.h"

namespace imaging::bmp {

namespace {

std::string readError() { return "the file could not be read: " + base::errnoText(errno); }

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) { size_ = bytes.size(); }

  ReadStatus read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>&,
                  std::span<const std::uint8_t>& view, std::uint64_t& missing, std::string&) final {
    if (offset > size_ || length > size_ - offset) {
      missing = offset + length - size_;
      return ReadStatus::Short;
    }
    view = bytes_.subspan(offset, length);
    return ReadStatus::Ok;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A small file read whole when opened: its headers, and its rows once to
// check them and once to write them, then cost no system call each.
class SmallFileSource final : public MemorySource {
 public:
  explicit SmallFileSource(std::vector<std::uint8_t> bytes)
      : MemorySource(std::span<const std::uint8_t>(bytes.data(), bytes.size())), bytes_(std::move(bytes)) {}

 private:
  std::vector<std::uint8_t> bytes_;  // what the span points into; a move keeps its buffer
};

// Files up to this size are read whole (SmallFileSource).
constexpr std::uint64_t kSmallFileBytes = 64 * 1024;

class FileSource final : public ByteSource {
 public:
  FileSource(base::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)) { size_ = size; }

  ReadStatus read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& scratch,
                  std::span<const std::uint8_t>& view, std::uint64_t& missing, std::string& error) override {
    scratch.resize(length);
    const ssize_t got = base::readAt(fd_.get(), scratch.data(), length, offset);
    if (got < 0) {
      error = readError();
      return ReadStatus::Failed;
    }
    if (static_cast<std::size_t>(got) < length) {
      // The file shrank after it was opened.
      missing = length - static_cast<std::size_t>(got);
      return ReadStatus::Short;
    }
    view = std::span<const std::uint8_t>(scratch.data(), length);
    return ReadStatus::Ok;
  }

 private:
  base::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ByteSource> memorySource(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

std::unique_ptr<ByteSource> fileSource(base::UniqueFd fd, std::string& error, FileIdentity& identity) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    error = "the file could not be read: " + base::errnoText(errno);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
    return nullptr;
  }
  identity = FileIdentity::of(status);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kSmallFileBytes) return std::make_unique<FileSource>(std::move(fd), size);
  // A file that shrinks meanwhile ends where the read ends, and the decoder
  // finds it short, as it would reading it piece by piece.
  std::vector<std::uint8_t> bytes(size);
  const ssize_t got = base::readAt(fd.get(), bytes.data(), bytes.size(), 0);
  if (got < 0) {
    error = readError();
    return nullptr;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return std::make_unique<SmallFileSource>(std::move(bytes));
}

}  // namespace imaging::bmp

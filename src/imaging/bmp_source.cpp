/*
 * Supplies the BMP decoder's bytes, either as subspans of a caller's memory or by reading an open
 * file with pread into the caller's scratch buffer. fileSource opens the path, checks with fstat
 * that it is a regular file and records the size it has then. A read past the end reports Short
 * with the missing byte count. The descriptor is held by a unique_ptr whose deleter closes it.
 */
#include "bmp_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace imaging::bmp {

namespace {

// A file descriptor that unique_ptr can own: -1 plays the null pointer.
struct Fd {
  // -1 is the empty value, so unique_ptr compares against Fd() and skips the deleter for a failed
  // open.
  int fd = -1;
  Fd() = default;
  Fd(std::nullptr_t) {}
  explicit Fd(int value) : fd(value) {}
  explicit operator bool() const { return fd >= 0; }
  bool operator==(const Fd&) const = default;
};

struct FdCloser {
  using pointer = Fd;
  void operator()(Fd handle) const { ::close(handle.fd); }
};

using UniqueFd = std::unique_ptr<Fd, FdCloser>;

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    size_ = bytes.size();
  }

  ReadStatus read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>&,
                  std::span<const std::uint8_t>& view, std::uint64_t& missing,
                  std::string&) override {
    // Checking offset first keeps size_ - offset from wrapping, so offset + length is never
    // computed as an overflowing sum; size 100, offset 90, length 20 gives missing 10.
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

class FileSource final : public ByteSource {
 public:
  FileSource(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)) { size_ = size; }

  ReadStatus read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& scratch,
                  std::span<const std::uint8_t>& view, std::uint64_t& missing,
                  std::string& error) override {
    scratch.resize(length);
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop resumes at offset + done until the
    // range is filled.
    while (done < length) {
      const ssize_t got = ::pread(fd_.get().fd, scratch.data() + done, length - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        error = std::string("the file could not be read: ") + std::strerror(errno);
        return ReadStatus::Failed;
      }
      // A zero return is end of file: the bytes still owed are reported as missing.
      if (got == 0) {
        // The file shrank after it was opened.
        missing = length - done;
        return ReadStatus::Short;
      }
      done += static_cast<std::size_t>(got);
    }
    view = std::span<const std::uint8_t>(scratch.data(), length);
    return ReadStatus::Ok;
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ByteSource> memorySource(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

std::unique_ptr<ByteSource> fileSource(const std::string& path, std::string& error) {
  UniqueFd fd(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (!fd) {
    error = std::string("the file could not be opened: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd.get().fd, &status) != 0) {
    error = std::string("the file could not be read: ") + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
    return nullptr;
  }
  // FileSource does not check reads against this size; its reads stop only where the file ends.
  return std::make_unique<FileSource>(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

}  // namespace imaging::bmp

#include "tiff/buffered_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fd.h"

namespace imaging {
namespace {

// Gathered bytes go out when this many are waiting; a single write at least
// this large goes out at once, without a copy.
constexpr std::uint64_t kGather = 256 * 1024;

}  // namespace

TIFF* BufferedTiffFile::open(const char* name, const char* mode, TIFFOpenOptions* options) {
  return TIFFClientOpenExt(name, mode, this, read, write, seek, close, size, map, unmap, options);
}

std::uint64_t BufferedTiffFile::end() const { return std::max(fileSize_, bufferStart_ + buffer_.size()); }

bool BufferedTiffFile::writeAt(std::uint64_t at, const std::uint8_t* from, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t wrote =
        ::pwrite(fd_, from + done, static_cast<std::size_t>(size - done), static_cast<off_t>(at + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (error_ == 0) error_ = wrote < 0 ? errno : ENOSPC;
      errno = error_;
      return false;
    }
    done += static_cast<std::uint64_t>(wrote);
  }
  fileSize_ = std::max(fileSize_, at + size);
  return true;
}

int BufferedTiffFile::flush() {
  if (!buffer_.empty()) {
    const bool ok = writeAt(bufferStart_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (!ok) return error_;
  }
  return error_;
}

tmsize_t BufferedTiffFile::put(const std::uint8_t* from, std::uint64_t size) {
  if (error_ != 0) {
    errno = error_;
    return -1;
  }
  const std::uint64_t bufferEnd = bufferStart_ + buffer_.size();
  // Inside what is gathered or a little after it: copied into it. libtiff
  // writes a directory's values before the directory, leaving room for it;
  // a gap is zeros, as a hole in the file would read, and only allowed past
  // the file's end, where nothing was written yet.
  const bool within = !buffer_.empty() && position_ >= bufferStart_ &&
                      position_ + size <= bufferStart_ + std::max<std::uint64_t>(kGather, buffer_.size());
  if (within && (position_ <= bufferEnd || bufferEnd >= fileSize_)) {
    const auto at = static_cast<std::size_t>(position_ - bufferStart_);
    if (at + size > buffer_.size()) buffer_.resize(at + static_cast<std::size_t>(size));
    std::memcpy(buffer_.data() + at, from, static_cast<std::size_t>(size));
  } else {
    if (flush() != 0) {
      errno = error_;
      return -1;
    }
    if (size >= kGather) {
      if (!writeAt(position_, from, size)) return -1;
    } else {
      bufferStart_ = position_;
      buffer_.assign(from, from + size);
    }
  }
  position_ += size;
  return static_cast<tmsize_t>(size);
}

tmsize_t BufferedTiffFile::write(thandle_t self, void* from, tmsize_t size) {
  if (size < 0) return -1;
  return static_cast<BufferedTiffFile*>(self)->put(static_cast<const std::uint8_t*>(from),
                                                   static_cast<std::uint64_t>(size));
}

tmsize_t BufferedTiffFile::read(thandle_t self, void* into, tmsize_t size) {
  auto* file = static_cast<BufferedTiffFile*>(self);
  if (size < 0 || file->flush() != 0) return -1;
  const ssize_t got = base::readAt(file->fd_, into, static_cast<std::size_t>(size), file->position_);
  if (got < 0) return -1;
  const auto done = static_cast<std::uint64_t>(got);
  file->position_ += done;
  return static_cast<tmsize_t>(done);
}

toff_t BufferedTiffFile::seek(thandle_t self, toff_t offset, int whence) {
  auto* file = static_cast<BufferedTiffFile*>(self);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position_;
  if (whence == SEEK_END) base = file->end();
  file->position_ = base + offset;
  return file->position_;
}

int BufferedTiffFile::close(thandle_t self) { return static_cast<BufferedTiffFile*>(self)->flush() == 0 ? 0 : -1; }

toff_t BufferedTiffFile::size(thandle_t self) { return static_cast<BufferedTiffFile*>(self)->end(); }

}  // namespace imaging

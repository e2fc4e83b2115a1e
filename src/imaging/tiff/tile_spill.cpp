/*
 * Keeps each reduced level's compressed tiles by level and tile index. Tiles are appended to one
 * memory buffer until the next would pass the bound; from then on they go to an unnamed file
 * opened on first need. Each Place records where a tile's bytes lie, so take can return a view
 * into memory or read them back from the file. Keeping the same tile twice only repoints its
 * Place; the earlier bytes stay stored.
 */
#include "tiff/tile_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace imaging {

TileSpill::TileSpill(const std::vector<std::uint32_t>& tilesPerLevel, int folder, std::uint64_t memoryBound)
    : folder_(folder), memoryBound_(memoryBound) {
  // Every Place starts as offset 0, size 0, not in the file, so taking a tile never kept gives an
  // empty span.
  places_.reserve(tilesPerLevel.size());
  for (const std::uint32_t tiles : tilesPerLevel) places_.emplace_back(tiles);
}

// An unnamed file beside the output, where the output's disk has the room
// the levels take; else in the temporary folders, those on disk first.
base::Problem TileSpill::openFile() {
  std::vector<int> folders;
  if (folder_ >= 0) folders.push_back(folder_);
  // Holds the temporary folders' descriptors open while openat uses them; they close on return.
  std::vector<base::UniqueFd> opened;
  const std::array<const char*, 3> candidates = {std::getenv("TMPDIR"), "/var/tmp", "/tmp"};
  for (const char* candidate : candidates) {
    if (candidate == nullptr || *candidate == '\0') continue;
    base::UniqueFd fd(::open(candidate, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;
    folders.push_back(fd.get());
    opened.push_back(std::move(fd));
  }
  // The error reported is the first folder's: the output's own when given.
  int firstError = ENOENT;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    base::UniqueFd file(::openat(folders[i], ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file) {
      file_ = std::move(file);
      return {};
    }
    if (i == 0) firstError = errno;
  }
  return base::systemFailure(firstError, "cannot make a file for the reduced levels");
}

base::Problem TileSpill::keep(std::size_t level, std::uint32_t tile, std::span<const std::uint8_t> bytes) {
  Place& place = places_.at(level).at(tile);
  place.size = bytes.size();
  // Once the file exists, memory is not used again. With a bound of 100 and 90 bytes held, a
  // 20-byte tile opens the file, and a later 5-byte tile goes there too.
  if (!file_ && memory_.size() + bytes.size() <= memoryBound_) {
    place.offset = memory_.size();
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (!file_) {
    if (auto problem = openFile()) return problem;
  }
  place.inFile = true;
  place.offset = fileEnd_;
  std::size_t done = 0;
  // Short writes continue from where they stopped, EINTR is retried, and a write of 0 bytes counts
  // as EIO so the loop cannot spin.
  while (done < bytes.size()) {
    const ssize_t wrote =
        ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(fileEnd_ + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return base::systemFailure(wrote < 0 ? errno : EIO, "cannot keep the reduced levels");
    done += static_cast<std::size_t>(wrote);
  }
  fileEnd_ += bytes.size();
  return {};
}

base::Problem TileSpill::take(std::size_t level, std::uint32_t tile, std::vector<std::uint8_t>& buffer,
                              std::span<const std::uint8_t>& bytes) const {
  const Place& place = places_.at(level).at(tile);
  if (!place.inFile) {
    // This span into memory_ stays valid only until a later keep adds to memory_.
    bytes = std::span(memory_).subspan(place.offset, place.size);
    return {};
  }
  buffer.resize(place.size);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got =
        ::pread(file_.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(place.offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return base::systemFailure(got < 0 ? errno : EIO, "cannot read back the reduced levels");
    done += static_cast<std::size_t>(got);
  }
  // The result views `buffer`, so the caller must keep it unchanged while using `bytes`.
  bytes = buffer;
  return {};
}

}  // namespace imaging

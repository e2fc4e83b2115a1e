#pragma once
// The file libtiff writes into, with libtiff's many small writes and seeks
// gathered in memory: a small picture's whole file goes out in one positioned
// write, a large one's strips each in one, and no seek reaches the system.
// One file, one thread.

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace imaging {

class BufferedTiffFile {
 public:
  // `fd` stays open and owned by the caller.
  explicit BufferedTiffFile(int fd) : fd_(fd) {}

  // A libtiff handle writing through this file (mode "w" or "w8"); null
  // when libtiff refuses.
  TIFF* open(const char* name, const char* mode, TIFFOpenOptions* options);

  // Writes out what is gathered. 0 on success, otherwise the errno of the
  // first write that failed (also one that failed before, inside libtiff's
  // calls, which libtiff may not have passed on).
  int flush();

 private:
  static tmsize_t read(thandle_t self, void* into, tmsize_t size);
  static tmsize_t write(thandle_t self, void* from, tmsize_t size);
  static toff_t seek(thandle_t self, toff_t offset, int whence);
  static int close(thandle_t self);
  static toff_t size(thandle_t self);
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}

  tmsize_t put(const std::uint8_t* from, std::uint64_t size);
  bool writeAt(std::uint64_t at, const std::uint8_t* from, std::uint64_t size);
  std::uint64_t end() const;

  int fd_;
  std::uint64_t position_ = 0;
  std::uint64_t fileSize_ = 0;     // what the system's file holds
  std::uint64_t bufferStart_ = 0;  // where buffer_ belongs in the file
  std::vector<std::uint8_t> buffer_;
  int error_ = 0;
};

}  // namespace imaging

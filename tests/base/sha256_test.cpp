// SHA-256 against the published test vectors, of memory and of files read
// in blocks (a file larger than one block, and one shorter than it claims).

#include "base/sha256.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// A million times "a".
constexpr const char* kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

struct MemoryFile {
  MemoryFile() : fd(::memfd_create("sha256", MFD_CLOEXEC)) {}
  ~MemoryFile() { ::close(fd); }
  void put(const std::string& bytes) const {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  int fd;
};

TEST(Sha256, OfMemoryAndOfFiles) {
  EXPECT_EQ(base::sha256Hex(""), kEmpty);
  EXPECT_EQ(base::sha256Hex("abc"), kAbc);
  const std::string million(1'000'000, 'a');
  EXPECT_EQ(base::sha256Hex(million), kMillionA);

  MemoryFile file;
  ASSERT_GE(file.fd, 0);
  EXPECT_EQ(base::sha256OfFile(file.fd), kEmpty);
  EXPECT_EQ(base::sha256OfFile(file.fd, 0), kEmpty);
  file.put(million + million + "tail");  // more than one block
  EXPECT_EQ(base::sha256OfFile(file.fd, 3), base::sha256Hex("aaa"));
  EXPECT_EQ(base::sha256OfFile(file.fd, 1'000'000), kMillionA);
  EXPECT_EQ(base::sha256OfFile(file.fd), base::sha256Hex(million + million + "tail"));
  // Reading never moves the file's offset.
  EXPECT_EQ(::lseek(file.fd, 0, SEEK_CUR), 2'000'004);

  errno = 0;
  EXPECT_FALSE(base::sha256OfFile(file.fd, 2'000'005));  // the file became shorter than it was
  EXPECT_EQ(errno, EIO);
}

}  // namespace

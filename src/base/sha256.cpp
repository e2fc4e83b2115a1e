#include "base/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace base {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// libcrypto picks the processor's SHA instructions where it has them,
// several times faster than a portable loop: the converter hashes every
// source it reads.
Digest started() {
  Digest context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return nullptr;
  return context;
}

std::string finished(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  Digest context = started();
  if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return {};
  return finished(context.get());
}

namespace {

// Hashes what `fd` holds from its start: `size` bytes, or to its end when
// `size` is none.
std::optional<std::string> hashed(int fd, std::optional<std::uint64_t> size) {
  Digest context = started();
  if (!context) {
    errno = ENOMEM;
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(std::min<std::uint64_t>(size.value_or(1u << 20), 1u << 20));
  std::uint64_t done = 0;
  while (!size || done < *size) {
    const std::uint64_t left = size ? *size - done : buffer.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 && !size) break;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the file is shorter than it was
      return std::nullopt;
    }
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
      errno = ENOMEM;
      return std::nullopt;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return finished(context.get());
}

}  // namespace

std::optional<std::string> sha256OfFile(int fd, std::uint64_t size) { return hashed(fd, size); }

std::optional<std::string> sha256OfFile(int fd) { return hashed(fd, std::nullopt); }

}  // namespace base

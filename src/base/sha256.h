#pragma once
// SHA-256, as lower-case hex, of bytes in memory or of an open file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string sha256Hex(std::string_view bytes);

// The SHA-256 of the first `size` bytes of the open file `fd`, read from
// its start without moving its offset; nothing, with errno set, when they
// could not all be read.
std::optional<std::string> sha256OfFile(int fd, std::uint64_t size);
// The same of all the bytes of `fd`, up to its end.
std::optional<std::string> sha256OfFile(int fd);

}  // namespace base

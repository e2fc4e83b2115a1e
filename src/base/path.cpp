/*
 * Checks UTF-8 and derives a Path's display form and its parts. sequenceAt decodes one sequence
 * and rejects overlong, surrogate and out-of-range forms. isUtf8Text and shown() both step through
 * the bytes with it, and shown() escapes rejected bytes one at a time. joined and normalized share
 * one slash-collapsing rule, which is different from tidied's.
 */
#include "base/path.h"

#include <cstdint>

namespace base {
namespace {

void appendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0.
std::size_t sequenceAt(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t point = 0;
  // The leads C0 and C1 could only start overlong two-byte forms, and F5 to FF start no valid
  // point, so they fall to the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and points past U+10FFFF are no UTF-8.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, C2 A9 decodes to U+00A9, which is at least 0x80, so its length is 2. E0 80 80
  // decodes to 0, below 0x800, and is rejected.
  if (point < least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
  return length;
}

}  // namespace

bool isUtf8Text(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // A NUL byte fails the check even though UTF-8 allows it.
    if (bytes[at] == '\0') return false;
    const std::size_t length = sequenceAt(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Path::shown() const {
  std::string text;
  text.reserve(bytes_.size());
  for (std::size_t at = 0; at < bytes_.size();) {
    const auto byte = static_cast<unsigned char>(bytes_[at]);
    switch (byte) {
      case '\\':
        text += "\\\\";
        ++at;
        continue;
      case '\n':
        text += "\\n";
        ++at;
        continue;
      case '\r':
        text += "\\r";
        ++at;
        continue;
      case '\t':
        text += "\\t";
        ++at;
        continue;
      default:
        break;
    }
    // These escapes are checked before sequenceAt, so a tab becomes \t and byte 0x01 becomes \x01.
    if (byte < 0x20 || byte == 0x7F) {
      appendHex(text, byte);
      ++at;
      continue;
    }
    const std::size_t length = sequenceAt(bytes_, at);
    if (length == 0) {
      appendHex(text, byte);
      ++at;
      continue;
    }
    // C1 controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F") are commands
    // to some terminals too.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes_[at + 1]) <= 0x9F;
    for (std::size_t i = 0; i < length; ++i) {
      if (c1)
        appendHex(text, static_cast<unsigned char>(bytes_[at + i]));
      else
        text += bytes_[at + i];
    }
    at += length;
  }
  return text;
}

std::string_view Path::name() const {
  const std::size_t slash = bytes_.rfind('/');
  return std::string_view(bytes_).substr(slash == std::string::npos ? 0 : slash + 1);
}

Path Path::folder() const {
  const std::size_t slash = bytes_.rfind('/');
  return slash == std::string::npos ? Path() : Path(bytes_.substr(0, slash + 1));
}

Path Path::joined(std::string_view name) const {
  std::string whole = bytes_;
  whole += '/';
  whole += name;
  return Path(std::move(whole)).normalized();
}

Path Path::normalized() const {
  std::string_view rest = bytes_;
  std::string out;
  out.reserve(bytes_.size());
  if (!rest.empty() && rest.front() == '/') {
    out += '/';
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  for (std::size_t at = 0; at < rest.size(); ++at) {
    out += rest[at];
    // Each pair of slashes loses its second slash, so "a///b" gives "a//b": the third slash starts
    // a new pair.
    if (rest[at] == '/' && at + 1 < rest.size() && rest[at + 1] == '/') ++at;
  }
  return Path(std::move(out));
}

Path Path::tidied() const {
  std::string out;
  out.reserve(bytes_.size());
  for (const char c : bytes_)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return Path(std::move(out));
}

Path Path::openableFolder() const {
  Path part = folder();
  return part.empty() ? Path(".") : part;
}

std::string_view withoutExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot >= 1 ? name.substr(0, dot) : name;
}

}  // namespace base

// Reads XMP packets of files found at targets: untrusted input. Every offset
// and size is checked against what was read, in 64-bit arithmetic.
#include "tiff/provenance.h"

#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/fd.h"
#include "base/sha256.h"

namespace imaging {
namespace {

// Our own namespace for the record's properties: no other program writes
// or reads them.
constexpr std::string_view kNamespace = "urn:fernhollow:provenance:1";
// The prefix is written into every element name and into the xmlns declaration, and property()
// searches for it literally, so a packet that binds this namespace to some other prefix yields no
// properties.
constexpr std::string_view kPrefix = "fhp";

// Directories larger than this are not ours; packets larger than this hold
// more than a record.
constexpr std::uint64_t kMostEntries = 4096;
// 1 << 20 is 1,048,576 bytes; readProvenance rejects a larger declared packet before allocating a
// string of that size.
constexpr std::uint64_t kMostPacketBytes = 1 << 20;

// Replaces the four characters that could end element content or an attribute early; all other
// bytes, including non-ASCII ones, are copied unchanged.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// Accepts five entities, including &apos;, which appendEscaped never writes. An unknown entity
// such as "&nbsp;" is copied as plain text, one character at a time.
std::string unescaped(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      // substr clamps at the end of the text, so a trailing "&am" simply fails to match and is
      // copied.
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// For example, ("SourceBytes", "1234") appends "   <fhp:SourceBytes>1234</fhp:SourceBytes>" and a
// newline.
void appendProperty(std::string& out, std::string_view name, std::string_view value) {
  out += "   <";
  out += kPrefix;
  out += ':';
  out += name;
  out += '>';
  appendEscaped(out, value);
  out += "</";
  out += kPrefix;
  out += ':';
  out += name;
  out += ">\n";
}

// Takes the first opening tag and the first closing tag after it. A missing opening or closing tag
// gives nullopt, while an empty element gives an empty string.
std::optional<std::string> property(std::string_view packet, std::string_view name) {
  const std::string open = std::string("<") + std::string(kPrefix) + ':' + std::string(name) + '>';
  const std::string close = std::string("</") + std::string(kPrefix) + ':' + std::string(name) + '>';
  const std::size_t start = packet.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + open.size();
  const std::size_t end = packet.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return unescaped(packet.substr(from, end - from));
}

// Reads exactly `size` bytes at `offset`.
bool readAt(int fd, std::uint64_t offset, void* into, std::size_t size) {
  // A short read counts as failure, so callers never see partly filled buffers.
  return base::readAt(fd, into, size, offset) == static_cast<ssize_t>(size);
}

// Integers of the file's byte order.
class Order {
 public:
  explicit Order(bool big) : big_(big) {}
  // Builds the value from the most significant byte down. For bytes {0x01, 0x02}, big-endian gives
  // 0x0102 = 258 and little-endian gives 0x0201 = 513.
  std::uint64_t at(const unsigned char* p, int bytes) const {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const int index = big_ ? i : bytes - 1 - i;
      value = (value << 8) | p[index];
    }
    return value;
  }

 private:
  bool big_;
};

}  // namespace

std::string optionsDigest(const TiffWriteOptions& options) {
  // Every field that changes the file's bytes, in a fixed order. A field
  // added to the options that shapes the file belongs here too.
  std::string text = "fernhollow-write-options-1";
  // Each value is prefixed by its length, so ("artist", "a;b") becomes ";artist=3:a;b", and a
  // value that contains ';' or '=' cannot be mistaken for a field boundary.
  auto add = [&](std::string_view name, std::string_view value) {
    text += ';';
    text += name;
    text += '=';
    text += std::to_string(value.size());
    text += ':';
    text += value;
  };
  auto number = [&](std::string_view name, std::uint64_t value) { add(name, std::to_string(value)); };
  number("compression", static_cast<std::uint64_t>(options.compression));
  number("profile", static_cast<std::uint64_t>(options.profile));
  number("dpi", options.dpi);
  number("dpi-if-missing", options.dpiIfMissing);
  number("embed-srgb", options.embedSrgb);
  // Without flatten nothing is added, so "no flatten" and "flatten onto black" (value 0) give
  // different digests. Red 255, green 128, blue 0 pack to 0xFF8000 = 16744448.
  if (options.flatten) {
    number("flatten", (std::uint64_t{options.flatten->red} << 16) | (std::uint64_t{options.flatten->green} << 8) |
                          options.flatten->blue);
  }
  add("description", options.description.imageDescription);
  add("artist", options.description.artist);
  add("copyright", options.description.copyright);
  // Tile and JPEG fields are hashed only when they can affect the file, so changing them otherwise
  // leaves the digest as it was.
  if (options.tiled()) {
    number("tile-width", options.tileWidth);
    number("tile-height", options.tileHeight);
    number("pyramid", options.pyramid);
  }
  if (options.compression == TiffCompression::Jpeg) {
    number("jpeg-quality", static_cast<std::uint64_t>(options.jpegQuality));
    number("jpeg-colour", static_cast<std::uint64_t>(options.jpegColour));
  }
  return base::sha256Hex(text);
}

std::string modifiedText(const struct timespec& time) {
  char text[48];
  // Seconds, a dot, then nanoseconds padded to nine digits: tv_sec 12 with tv_nsec 5000 gives
  // "12.000005000".
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(time.tv_sec), static_cast<long>(time.tv_nsec));
  return text;
}

std::string xmpPacketOf(const Provenance& provenance) {
  // A packet wrapper (so that tools that scan for packets find it) around
  // one RDF description.
  std::string out =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:";
  out += kPrefix;
  out += "=\"";
  out += kNamespace;
  out += "\">\n";
  appendProperty(out, "SourceName", provenance.sourceName);
  appendProperty(out, "SourceSHA256", provenance.sourceSha256);
  appendProperty(out, "SourceBytes", std::to_string(provenance.sourceBytes));
  appendProperty(out, "SourceModified", provenance.sourceModified);
  appendProperty(out, "OptionsDigest", provenance.optionsDigest);
  out +=
      "  </rdf:Description>\n"
      "</rdf:RDF>\n"
      "<?xpacket end=\"r\"?>";
  return out;
}

std::optional<Provenance> provenanceOfPacket(std::string_view packet) {
  // A packet without this namespace belongs to another program and is not treated as a record.
  if (packet.find(kNamespace) == std::string_view::npos) return std::nullopt;
  Provenance record;
  auto name = property(packet, "SourceName");
  auto sha = property(packet, "SourceSHA256");
  auto bytes = property(packet, "SourceBytes");
  auto modified = property(packet, "SourceModified");
  auto digest = property(packet, "OptionsDigest");
  // All five properties must be present, otherwise there is no record.
  if (!name || !sha || !bytes || !modified || !digest) return std::nullopt;
  // Both hash fields must be 64 characters, and the byte count must have between 1 and 20
  // characters.
  if (sha->size() != 64 || digest->size() != 64 || bytes->empty() || bytes->size() > 20) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : *bytes) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  record.sourceName = std::move(*name);
  record.sourceSha256 = std::move(*sha);
  record.sourceBytes = size;
  record.sourceModified = std::move(*modified);
  record.optionsDigest = std::move(*digest);
  return record;
}

// Only the first directory is examined, and only its first XMP packet entry.
std::optional<Provenance> readProvenance(int fd) {
  unsigned char header[16];
  if (!readAt(fd, 0, header, 8)) return std::nullopt;
  // "MM" marks big-endian files and "II" little-endian ones; anything else is not TIFF.
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!big && !(header[0] == 'I' && header[1] == 'I')) return std::nullopt;
  const Order order(big);
  const std::uint64_t magic = order.at(header + 2, 2);
  // 42 marks a classic file with a 4-byte directory offset at byte 4. 43 marks BigTIFF, where
  // bytes 4–5 give the offset size (8) and the offset itself sits at bytes 8–15.
  const bool bigTiff = magic == 43;
  if (magic != 42 && !bigTiff) return std::nullopt;
  std::uint64_t directory = order.at(header + 4, 4);
  if (bigTiff) {
    if (!readAt(fd, 8, header + 8, 8) || order.at(header + 4, 2) != 8) return std::nullopt;
    directory = order.at(header + 8, 8);
  }
  // A directory: its number of entries, then the entries (tag, type, count,
  // value or offset), 12 bytes each in classic files, 20 in BigTIFF.
  const int countBytes = bigTiff ? 8 : 2;
  const int fieldBytes = bigTiff ? 8 : 4;
  const std::uint64_t entryBytes = bigTiff ? 20 : 12;
  unsigned char countField[8];
  if (!readAt(fd, directory, countField, static_cast<std::size_t>(countBytes))) return std::nullopt;
  const std::uint64_t entries = order.at(countField, countBytes);
  // An empty directory is rejected, and the 4096 cap keeps the table at most 4096 × 20 = 81,920
  // bytes.
  if (entries == 0 || entries > kMostEntries) return std::nullopt;
  std::vector<unsigned char> table(static_cast<std::size_t>(entries * entryBytes));
  if (!readAt(fd, directory + static_cast<std::uint64_t>(countBytes), table.data(), table.size())) return std::nullopt;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const unsigned char* entry = table.data() + i * entryBytes;
    if (order.at(entry, 2) != TIFFTAG_XMLPACKET) continue;
    const std::uint64_t type = order.at(entry + 2, 2);
    // An XMP entry of any other type ends the search with no record rather than moving on to later
    // entries.
    if (type != TIFF_BYTE && type != TIFF_UNDEFINED) return std::nullopt;
    const std::uint64_t size = order.at(entry + 4, fieldBytes);
    if (size == 0 || size > kMostPacketBytes) return std::nullopt;
    const unsigned char* value = entry + 4 + fieldBytes;
    std::string packet(static_cast<std::size_t>(size), '\0');
    // A value no larger than the value field (4 bytes classic, 8 BigTIFF) is stored inline in the
    // entry; a larger one is read from the offset held in that field.
    if (size <= static_cast<std::uint64_t>(fieldBytes)) {
      packet.assign(reinterpret_cast<const char*>(value), static_cast<std::size_t>(size));
    } else if (!readAt(fd, order.at(value, fieldBytes), packet.data(), packet.size())) {
      return std::nullopt;
    }
    return provenanceOfPacket(packet);
  }
  return std::nullopt;
}

}  // namespace imaging

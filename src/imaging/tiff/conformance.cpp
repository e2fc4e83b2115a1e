// A file profile's rules checked on the bytes of a finished classic TIFF
// file: the header, the one directory, each tag's type, count and values.
// The archive profile is a whitelist (the SLUB baseline profile of
// checkit_tiff): only the tags it names, each with the values it allows.

#include "tiff/conformance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/fd.h"
#include "colour/icc.h"

namespace imaging {
namespace {

// Type codes as a directory entry holds them. typeSize counts any other code as one byte per item.
enum Type : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// One directory entry without its tag. bytes holds count × item size bytes. They are copied from
// the entry itself when they fit in four bytes, and otherwise read from the offset the entry
// gives.
struct Entry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bytes;  // the value, count items of its type
};

class TiffBytes {
 public:
  // If fstat fails, size_ stays 0. Every later read then returns false, so load reports the file
  // as too short.
  explicit TiffBytes(int fd) : fd_(fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }

  // Fails without reading when [at, at + length) does not lie inside the size taken at
  // construction; the subtraction form keeps at + length from overflowing. Partial preads are
  // continued. A return of 0 or −1 fails the read and leaves out resized but only partly filled.
  bool read(std::uint64_t at, std::size_t length, std::vector<std::uint8_t>& out) const {
    if (at > size_ || length > size_ - at) return false;
    out.resize(length);
    for (std::size_t done = 0; done < length;) {
      const ssize_t got = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(at + done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

class Directory {
 public:
  // Empty, or why the file is no classic TIFF whose directory can be read.
  std::string load(const TiffBytes& file) {
    std::vector<std::uint8_t> header;
    if (!file.read(0, 8, header)) return "the file is too short for a TIFF header";
    // little_ starts false, so "MM" keeps big-endian order. u16 and u32 depend on little_, so the
    // byte order must be settled before any number is read.
    if (header[0] == 'I' && header[1] == 'I')
      little_ = true;
    else if (header[0] != 'M' || header[1] != 'M')
      return "the file has no TIFF byte order mark";
    // The value 42 at offset 2, read in the file's own byte order. Any other value stops here.
    if (u16(header, 2) != 42) return "the file is not a classic TIFF file";
    const std::uint32_t at = u32(header, 4);
    std::vector<std::uint8_t> countBytes;
    if (!file.read(at, 2, countBytes)) return "the directory lies outside the file";
    const std::uint16_t count = u16(countBytes, 0);
    std::vector<std::uint8_t> table;
    // Each entry takes 12 bytes. The 4 bytes after the last entry hold the next directory's
    // offset; they are read along with the entries so they can be checked at the end. For example,
    // 15 entries read 184 bytes from at + 2.
    if (!file.read(at + 2, std::size_t{count} * 12 + 4, table)) return "the directory runs past the end of the file";
    std::uint16_t last = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::size_t e = std::size_t{i} * 12;
      const std::uint16_t tag = u16(table, e);
      // The order must be strictly ascending, so a repeated tag is refused too.
      if (i > 0 && tag <= last) return "tag " + std::to_string(tag) + " is out of ascending order";
      last = tag;
      Entry entry;
      entry.type = u16(table, e + 2);
      entry.count = u32(table, e + 4);
      // The count is widened to 64 bits before multiplying, so a huge count cannot wrap. Three
      // SHORTs need 6 bytes, more than 4, so they are read from the offset in the entry. One
      // RATIONAL needs 8 bytes, so it is always read from outside. ASCII "abc" with its NUL is 4
      // bytes and sits in the entry.
      const std::uint64_t length = std::uint64_t{entry.count} * typeSize(entry.type);
      if (length <= 4) {
        entry.bytes.assign(table.begin() + static_cast<std::ptrdiff_t>(e + 8),
                           table.begin() + static_cast<std::ptrdiff_t>(e + 8 + length));
      } else if (!file.read(u32(table, e + 8), static_cast<std::size_t>(length), entry.bytes)) {
        return "the value of tag " + std::to_string(tag) + " lies outside the file";
      }
      entries_[tag] = std::move(entry);
    }
    // A nonzero next-directory offset means the file has a second image.
    if (u32(table, std::size_t{count} * 12) != 0) return "the file holds more than one image";
    return {};
  }

  const Entry* find(std::uint16_t tag) const {
    const auto it = entries_.find(tag);
    return it == entries_.end() ? nullptr : &it->second;
  }
  const std::map<std::uint16_t, Entry>& entries() const { return entries_; }

  // Item `i` of a SHORT or LONG value.
  std::optional<std::uint32_t> number(const Entry& entry, std::size_t i = 0) const {
    // Items past count, and types other than SHORT or LONG, give nullopt. valueIn relies on this
    // to tell a wrong type from a wrong value.
    if (i >= entry.count) return std::nullopt;
    if (entry.type == kShort) return u16(entry.bytes, 2 * i);
    if (entry.type == kLong) return u32(entry.bytes, 4 * i);
    return std::nullopt;
  }
  std::optional<double> rational(const Entry& entry) const {
    // Accepts only a single RATIONAL with a nonzero denominator. For example, 600/2 gives 300.0.
    if (entry.type != kRational || entry.count != 1 || u32(entry.bytes, 4) == 0) return std::nullopt;
    return static_cast<double>(u32(entry.bytes, 0)) / u32(entry.bytes, 4);
  }

 private:
  // ASCII, UNDEFINED and unknown types count one byte per item. So an unknown type with count 5 is
  // still fetched from its offset.
  static std::uint64_t typeSize(std::uint16_t type) {
    switch (type) {
      case kShort:
        return 2;
      case kLong:
        return 4;
      case kRational:
        return 8;
      default:
        return 1;
    }
  }
  // For example, the bytes 2A 00 give 42 in little-endian order and 10752 in big-endian order.
  std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) const {
    return little_ ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8)
                   : static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
  }
  std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) const {
    // Built from two 16-bit halves. Little-endian order puts the second half on top; big-endian
    // order puts the first half on top.
    const std::uint32_t a = u16(b, at), c = u16(b, at + 2);
    return little_ ? (c << 16 | a) : (a << 16 | c);
  }

  bool little_ = false;
  std::map<std::uint16_t, Entry> entries_;
};

// Tag numbers under their TIFF names, for the words of a broken rule.
std::string nameOf(std::uint16_t tag) {
  // Used only for messages. A tag not listed here is shown as "tag N".
  static const std::map<std::uint16_t, const char*> kNames = {
      {254, "NewSubfileType"},
      {256, "ImageWidth"},
      {257, "ImageLength"},
      {258, "BitsPerSample"},
      {259, "Compression"},
      {262, "Photometric"},
      {266, "FillOrder"},
      {269, "DocumentName"},
      {270, "ImageDescription"},
      {271, "Make"},
      {272, "Model"},
      {273, "StripOffsets"},
      {274, "Orientation"},
      {277, "SamplesPerPixel"},
      {278, "RowsPerStrip"},
      {279, "StripByteCounts"},
      {282, "XResolution"},
      {283, "YResolution"},
      {284, "PlanarConfig"},
      {296, "ResolutionUnit"},
      {297, "PageNumber"},
      {305, "Software"},
      {306, "DateTime"},
      {315, "Artist"},
      {317, "Predictor"},
      {320, "ColorMap"},
      {338, "ExtraSamples"},
      {339, "SampleFormat"},
      {33432, "Copyright"},
      {34675, "ICCProfile"},
  };
  const auto it = kNames.find(tag);
  return it == kNames.end() ? "tag " + std::to_string(tag) : it->second;
}

// The tags the archive profile allows, and none other.
const std::set<std::uint16_t> kArchiveTags = {254, 256, 257, 258, 259, 262, 266, 269,   270,   271,  272, 273,
                                              274, 277, 278, 279, 280, 281, 282, 283,   284,   290,  291, 296,
                                              297, 305, 306, 318, 319, 339, 700, 33432, 34665, 34675};
// These tags are checked only when present. The set's ascending order decides which broken text is
// reported first.
const std::set<std::uint16_t> kTextTags = {269, 270, 271, 272, 305, 306, 33432};

// Seven significant digits with no trailing zeros: 300 prints as "300", and 1/3 as "0.3333333".
std::string numberText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", v);
  return text;
}

class Rules {
 public:
  explicit Rules(const Directory& d) : d_(d) {}

  // Empty when the tag is there and each item is one of `allowed`.
  std::string valueIn(std::uint16_t tag, std::initializer_list<std::uint32_t> allowed, bool required = true) const {
    // A missing optional tag passes, and so does an entry with count 0, since no item is checked.
    // The first item that is not a SHORT or LONG in `allowed` gives a message naming its value or
    // its wrong type.
    const Entry* e = d_.find(tag);
    if (!e) return required ? nameOf(tag) + " is missing" : std::string();
    for (std::uint32_t i = 0; i < e->count; ++i) {
      const auto v = d_.number(*e, i);
      if (!v || std::find(allowed.begin(), allowed.end(), *v) == allowed.end())
        return nameOf(tag) + " holds " + (v ? std::to_string(*v) : std::string("a value of another type")) +
               ", which is not allowed";
    }
    return {};
  }

  // The first item of the tag, or `otherwise` when the tag is missing or is not SHORT or LONG.
  std::uint32_t numberOr(std::uint16_t tag, std::uint32_t otherwise) const {
    const Entry* e = d_.find(tag);
    return e ? d_.number(*e).value_or(otherwise) : otherwise;
  }

  // Photometric 2 needs three samples; any other value needs one. For example, grey with an alpha
  // sample gives "SamplesPerPixel is 2, not 1". A missing Photometric reads as 0 here, but
  // archiveRule checks Photometric earlier in its list, so that failure is reported first.
  std::string samples() const {
    const std::uint32_t photometric = numberOr(262, 0);
    const std::uint32_t want = photometric == 2 ? 3 : 1;
    if (numberOr(277, 1) != want)
      return "SamplesPerPixel is " + std::to_string(numberOr(277, 1)) + ", not " + std::to_string(want);
    const Entry* bits = d_.find(258);
    if (photometric == 2) {
      if (!bits || bits->count != 3) return "BitsPerSample is not given for each of red, green and blue";
      const auto b = d_.number(*bits).value_or(0);
      // All three items must have the same width, 8 or 16. For example, 8, 8, 16 fails on the
      // third item.
      if ((b != 8 && b != 16) || d_.number(*bits, 1) != b || d_.number(*bits, 2) != b)
        return "BitsPerSample is not 8 or 16 for each of red, green and blue";
      return {};
    }
    // For pixels other than RGB, BitsPerSample may be missing. If present, each item must be 1, 4
    // or 8.
    return valueIn(258, {1, 4, 8}, false);
  }

  // Both resolutions must be single rationals within [least, most], with both bounds included.
  // ResolutionUnit must then be present and equal to 2. For example, 72/1 gives "XResolution is
  // 72, not from 300 to 4000".
  std::string resolution(double least, double most) const {
    for (std::uint16_t tag : {282, 283}) {
      const Entry* e = d_.find(tag);
      if (!e) return nameOf(tag) + " is missing";
      const auto v = d_.rational(*e);
      if (!v || *v < least || *v > most)
        return nameOf(tag) + " is " + (v ? numberText(*v) : std::string("no rational")) + ", not from " +
               numberText(least) + " to " + numberText(most);
    }
    return valueIn(296, {2});
  }

  // Printable ASCII ending in its one NUL; DateTime as "YYYY:MM:DD HH:MM:SS".
  std::string text(std::uint16_t tag) const {
    // A missing text tag passes. The value's bytes include the closing NUL, so a NUL or control
    // byte before the end fails the printable check.
    const Entry* e = d_.find(tag);
    if (!e) return {};
    if (e->type != kAscii) return nameOf(tag) + " is not ASCII text";
    if (e->bytes.empty() || e->bytes.back() != 0) return nameOf(tag) + " does not end in a NUL";
    for (std::size_t i = 0; i + 1 < e->bytes.size(); ++i)
      if (e->bytes[i] < 0x20 || e->bytes[i] > 0x7E) return nameOf(tag) + " holds a byte that is not printable ASCII";
    if (tag != 306) return {};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The date without its NUL. It must be exactly 19 characters with all six fields parsed; the
    // ranges allow any day from 1 to 31 in any month.
    const std::string date(e->bytes.begin(), e->bytes.end() - 1);
    if (date.size() != 19 ||
        std::sscanf(date.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6 ||
        year < 1501 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
      return "DateTime \"" + date + "\" is not a plausible YYYY:MM:DD HH:MM:SS";
    return {};
  }

  // Required by the archive profile. The entry must hold exactly as many bytes as the check
  // measured. Photometric 2 needs an RGB profile; any other Photometric, including a missing one,
  // needs a grey profile.
  std::string colourProfile() const {
    const Entry* e = d_.find(34675);
    if (!e) return "ICCProfile is missing";
    if (e->type != kUndefined) return "ICCProfile is not of type UNDEFINED";
    const icc::Checked checked = icc::check(e->bytes);
    if (!checked.problem.empty()) return "ICCProfile is no usable profile: " + checked.problem;
    if (checked.length != e->bytes.size()) return "ICCProfile holds more bytes than its profile";
    const bool rgb = numberOr(262, 0) == 2;
    if (checked.space != (rgb ? icc::DataSpace::Rgb : icc::DataSpace::Grey))
      return std::string("ICCProfile is for ") + checked.spaceName + ", the pixels " + (rgb ? "RGB" : "grey");
    return {};
  }

 private:
  // A reference to the directory passed in, so a Rules must not outlive it.
  const Directory& d_;
};

std::string archiveRule(const Directory& d) {
  const Rules r(d);
  // The map is walked in tag order, so the lowest tag that is not allowed is the one named.
  for (const auto& [tag, entry] : d.entries())
    if (!kArchiveTags.count(tag)) return nameOf(tag) + " is not among the tags the archive profile allows";
  for (std::uint16_t tag : {256, 257, 273, 278, 279})
    if (!d.find(tag)) return nameOf(tag) + " is missing";
  // Every rule in this list is evaluated before the loop starts. The first non-empty result in
  // list order is returned, so the list order decides which problem is reported.
  for (const std::string& broken :
       {r.valueIn(259, {1}), r.valueIn(262, {0, 1, 2}), r.samples(), r.resolution(300, 4000),
        r.valueIn(254, {0, 2}, false), r.valueIn(266, {1}, false), r.valueIn(274, {1}, false),
        r.valueIn(284, {1}, false), r.valueIn(339, {1}, false), r.colourProfile()}) {
    if (!broken.empty()) return broken;
  }
  for (std::uint16_t tag : kTextTags)
    if (std::string broken = r.text(tag); !broken.empty()) return broken;
  return {};
}

// Checks only a subset: the required tags are present, there is no Predictor, Compression,
// Photometric and BitsPerSample come from small sets, and Photometric 3 has a ColorMap. Each step
// runs only while nothing has broken yet.
std::string baselineRule(const Directory& d) {
  const Rules r(d);
  for (std::uint16_t tag : {256, 257, 262, 273, 278, 279, 282, 283})
    if (!d.find(tag)) return nameOf(tag) + " is missing";
  if (d.find(317)) return "Predictor is not part of TIFF 6 baseline";
  const std::uint32_t photometric = r.numberOr(262, 0);
  std::string broken = r.valueIn(259, {1, 2, 32773}, false);
  if (broken.empty()) broken = r.valueIn(262, {0, 1, 2, 3});
  // For RGB, BitsPerSample must be present and each item must be 8. Otherwise BitsPerSample is
  // optional, with items of 1, 4 or 8.
  if (broken.empty()) broken = photometric == 2 ? r.valueIn(258, {8}) : r.valueIn(258, {1, 4, 8}, false);
  if (broken.empty() && photometric == 3 && !d.find(320)) broken = "ColorMap is missing";
  return broken;
}

}  // namespace

// The path is opened again read-only, so only the bytes the file holds are checked. The temporary
// TiffBytes lives until load returns.
std::string brokenRule(const std::string& path, TiffProfile profile) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "the file cannot be opened again";
  Directory directory;
  if (std::string problem = directory.load(TiffBytes(fd.get())); !problem.empty()) return problem;
  switch (profile) {
    case TiffProfile::Archive:
      return archiveRule(directory);
    case TiffProfile::Baseline:
      return baselineRule(directory);
    // Any adds no rules of its own. A file that load refuses still returns load's reason.
    case TiffProfile::Any:
      break;
  }
  return {};
}

}  // namespace imaging

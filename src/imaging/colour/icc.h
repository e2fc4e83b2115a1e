#pragma once
// ICC colour profiles: the checks a profile found in a picture passes before
// it is copied into a file, and the profiles this program makes itself from
// published numbers: sRGB and its grey (IEC 61966-2-1), and matrix/TRC
// profiles for the calibrated RGB a BMP header states. Parses untrusted
// input: a profile found in a picture file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/picture.h"

namespace imaging::icc {

// The colours a profile's data are in, as its header names them.
enum class DataSpace { Rgb, Grey, Other };

struct Checked {
  // Why the profile cannot be used, in words that name no file; empty when
  // it can.
  std::string problem;
  DataSpace space = DataSpace::Other;
  std::string spaceName;  // the header's name of it ("CMYK"), for messages
  // The profile's own length: bytes after it (padding some writers add) are
  // not part of it.
  std::size_t length = 0;
};

// Checks what a reader relies on before it trusts any other byte: the
// header's size against the bytes given, the 'acsp' signature, a major
// version of 2 or 4, a device class that describes a picture's colours, an
// XYZ or Lab connection space, and a tag table and tags that lie within the
// profile.
Checked check(std::span<const std::uint8_t> profile);

// The header's four-letter signatures as text, and "0x…" where they are not
// printable; for messages.
std::string signatureText(std::uint32_t signature);

// sRGB, made from the standard's primaries, white point and tone curve.
const std::vector<std::uint8_t>& srgbProfile();
// Grey with sRGB's tone curve and white point: for grey and black-and-white
// pictures whose colours are sRGB's.
const std::vector<std::uint8_t>& greyProfile();

// A matrix/TRC profile for the primaries and gammas a BMP header states.
// End points that each add up to 1 are chromaticities (x, y, z), taken with
// sRGB's white point (D65); other end points are X, Y, Z, their sum the
// white. Empty, with `problem` set, when they describe no usable colours.
std::vector<std::uint8_t> calibratedProfile(const Calibration& calibration, std::string& problem);

}  // namespace imaging::icc

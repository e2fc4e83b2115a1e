#pragma once
// The sample pictures shipped in the program's Samples folder: one BMP for
// each kind of file the converter meets (1, 4 and 8-bit palettes, RLE8,
// 24-bit, 32-bit with alpha).

#include <QString>
#include <cstdint>
#include <vector>

namespace assets {

struct GeneratedFile {
  QString path;  // relative to the program folder
  std::vector<std::uint8_t> bytes;
};

std::vector<GeneratedFile> makeSamplePictures();

}  // namespace assets

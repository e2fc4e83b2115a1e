#pragma once
// Reads a finished TIFF back with libtiff and compares every pixel with the
// picture it was written from: a check that what was written is what was
// meant, independent of the writer's own code paths.

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/picture.h"
#include "tiff/writer.h"

namespace imaging {

struct ReadbackResult {
  enum class Outcome {
    Same,        // every pixel has the source's colour and alpha
    Differs,     // `row` and `column` name the first pixel that does not
    Unreadable,  // the TIFF or the source could not be read; see `message`
  };
  Outcome outcome = Outcome::Unreadable;
  std::uint32_t row = 0;     // from the top, counting from 0
  std::uint32_t column = 0;  // from the left, counting from 0
  std::string message;       // for a person; empty when Same
};

// Compares pixel by pixel as colours: palette indices are looked up (an
// index past the end of a palette is black), 8-bit samples widened to 16
// bits, a missing alpha is opaque. So a TIFF that stores a palette picture
// as grey or black-and-white, or an index layout in another depth, is the
// same picture when every pixel shows the same colour. `page` is the TIFF's
// directory, 0 first. Reads `source` from its first row. With a
// `background`, the source's pixels are first put on it (onBackground), as
// a flattened file holds them.
ReadbackResult compareTiffWithPicture(const std::string& tiffPath, Picture& source, std::uint16_t page = 0,
                                      const std::optional<Rgb8>& background = std::nullopt);

}  // namespace imaging

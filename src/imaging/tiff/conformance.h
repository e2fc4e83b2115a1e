#pragma once
// The rules of a file profile, checked on a finished file as a validator
// reads it: its directory parsed here, not through libtiff, so that what is
// checked is what the file holds and not what the writer meant.

#include <string>

#include "tiff/writer.h"

namespace imaging {

// The first rule of `profile` that the TIFF file at `path` breaks, in words
// that name the tag and what it holds ("XResolution is 72, not from 300 to
// 4000"); empty when it breaks none.
std::string brokenRule(const std::string& path, TiffProfile profile);

}  // namespace imaging

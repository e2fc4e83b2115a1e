#include "platform/gdiplusservice.h"

#include "tiff/writer.h"

namespace platform {

bool TiffEncoderService::Start() { return imaging::tiffEncoderAvailable(); }

// libtiff holds nothing between files that would need releasing.
void TiffEncoderService::Stop() {}

}  // namespace platform

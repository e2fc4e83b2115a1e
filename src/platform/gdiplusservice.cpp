#include "gdiplusservice.h"

#include "tiff_writer.h"

namespace platform {

bool TiffEncoderService::Start() {
  started_ = imaging::tiffEncoderAvailable();
  return started_;
}

void TiffEncoderService::Stop() { started_ = false; }

}  // namespace platform

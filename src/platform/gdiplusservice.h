#pragma once
// Starts and stops the image encoders for the process.

namespace platform {

class GdiPlusService {
 public:
  virtual ~GdiPlusService() = default;
  // True exactly when the image encoders will work.
  virtual bool Start() = 0;
  // Releases what Start took.
  virtual void Stop() = 0;
};

// The service over libtiff: ready when libtiff can write LZW-compressed TIFF.
class TiffEncoderService final : public GdiPlusService {
 public:
  bool Start() override;
  void Stop() override;
};

}  // namespace platform

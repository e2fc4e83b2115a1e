// Fuzzes the whole path from a file's bytes to a TIFF file: the bytes are
// written to a file, loaded as the program loads any dropped file, handed to
// the encoder and written as a TIFF, then read back with libtiff. Every pixel
// of the file must be the colour that an independent decode of the same
// bytes gives (our BMP decoder from memory, or Qt's readers), and no
// temporary file may be left beside the output. Broken promises abort, and
// libFuzzer keeps the input.

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImageReader>
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bmp_memory.h"
#include "bmp/decoder.h"
#include "core/failure.h"
#include "imaging/picture.h"
#include "pixel_colours.h"
#include "platform/pictureloader.h"
#include "convert/saveasany.h"

namespace {

namespace fs = std::filesystem;

void check(bool promise) {
  if (!promise) std::abort();
}

fs::path workFolder;

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Compares the TIFF file at `path` with `picture`, pixel by pixel, as colours.
void checkSamePixels(const std::string& path, imaging::Picture& picture) {
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  check(tif != nullptr);
  TIFF* t = tif.get();
  const imaging::PictureInfo& info = picture.info();
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samplesPerPixel = 0, photometric = 0;
  check(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) && width == info.width);
  check(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) && height == info.height);
  check(TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits) && TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) &&
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric));
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (photometric == PHOTOMETRIC_PALETTE) check(TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue));
  std::vector<std::uint8_t> fileRow(static_cast<std::size_t>(TIFFScanlineSize64(t)));
  std::vector<std::uint8_t> sourceRow(picture.rowBytes());
  testsupport::TiffSamples samples{bits, samplesPerPixel, photometric, {}, {}, {}};
  if (photometric == PHOTOMETRIC_PALETTE) {
    const std::size_t entries = std::size_t{1} << bits;
    samples.red = {red, entries};
    samples.green = {green, entries};
    samples.blue = {blue, entries};
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    check(TIFFReadScanline(t, fileRow.data(), y) == 1);
    std::string error;
    check(picture.readRows(y, 1, sourceRow, error));
    for (std::uint32_t x = 0; x < width; ++x)
      check(testsupport::fileColour(samples, fileRow, x) == testsupport::sourceColour(info, sourceRow, x));
  }
}

// The same bytes decoded without the loader: null where that decode fails.
std::unique_ptr<imaging::Picture> independentDecode(const std::uint8_t* data, std::size_t size,
                                                    const imaging::Limits& limits) {
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    imaging::LoadResult result = bmp_memory::loadBmpMemory(std::span(data, size), limits);
    return std::move(result.picture);
  }
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (image.isNull()) return nullptr;
  return platform::PictureOfImage(image, limits.maxDecodedBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  std::string pattern = (fs::temp_directory_path() / "picture_fuzzer.XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr);
  workFolder = pattern;
  std::atexit([] { fs::remove_all(workFolder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small limits: the fuzzer looks for faults, not for out-of-memory reports.
  imaging::Limits limits;
  limits.maxPixels = std::uint64_t{1} << 20;
  limits.maxDecodedBytes = std::uint64_t{8} << 20;
  const std::string source = (workFolder / "in.bin").string();
  const std::string target = (workFolder / "out.tif").string();
  std::ofstream(source, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  platform::LoadedPicture load = platform::LoadPicture(base::Path(source), limits);
  if (!load.picture) {
    check(!load.failure.reason().empty());
    return 0;
  }
  const std::unique_ptr<platform::PictureObject>& loaded = load.picture;
  convert::SaveResult saved =
      convert::SaveBitmapToFile(loaded->Handle(), imaging::OutputPlace::at(base::Path(target)), convert::kTiffMimeType);
  if (saved) check(!saved.saved->nameIt());
  // The work folder holds the source and, after a save, the output: nothing else.
  for (const auto& entry : fs::directory_iterator(workFolder))
    check(entry.path() == source || (saved && entry.path() == target));
  if (!saved) {
    check(!saved.failure->reason().empty());
    return 0;
  }
  if (const auto picture = independentDecode(data, size, limits)) {
    if (picture->info().width == loaded->Info().width && picture->info().height == loaded->Info().height)
      checkSamePixels(target, *picture);
  }
  fs::remove(target);
  return 0;
}

// Loads picture files for conversion. Parses untrusted input: the BMP
// decoder validates its files itself; for every other kind, Qt's readers run
// under an allocation limit and the size a file announces is checked against
// our limit before its pixels are read.

#include "platform/pictureloader.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fd.h"
#include "base/sha256.h"
#include "tiff/provenance.h"

namespace platform {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// How one scan line of the QImage becomes one row of the picture's layout.
enum class RowKind {
  Copy,      // the bytes are already laid out as the picture says
  Bgr888,    // B, G, R bytes → R, G, B
  Xrgb32,    // 0xffRRGGBB words → R, G, B
  Argb32,    // 0xAARRGGBB words, not premultiplied → R, G, B, A
  Rgbx8888,  // R, G, B, X bytes → R, G, B
  Rgbx64,    // R, G, B, X 16-bit words → R, G, B
  Grey16,    // 16-bit grey → R, G, B 16-bit, each the grey value
};

// The pixels of a QImage, converted row by row as the encoder asks for them,
// so the picture is held in memory once.
class ImagePicture final : public imaging::Picture {
 public:
  ImagePicture(QImage image, RowKind kind, imaging::PictureInfo info)
      : image_(std::move(image)), kind_(kind), info_(std::move(info)) {}

  const imaging::PictureInfo& info() const override { return info_; }
  imaging::PictureInfo& editInfo() { return info_; }

  bool readRows(std::uint32_t firstRow, std::uint32_t count, std::span<std::uint8_t> out, std::string& error) override {
    if (!rowRequestFits(firstRow, count, out, error)) return false;
    const std::uint64_t stride = rowBytes();
    for (std::uint32_t i = 0; i < count; ++i) {
      convertRow(image_.constScanLine(static_cast<int>(firstRow + i)), out.data() + i * stride, stride);
    }
    return true;
  }

 private:
  void convertRow(const uchar* in, std::uint8_t* out, std::uint64_t outBytes) const {
    const std::uint32_t width = info_.width;
    switch (kind_) {
      case RowKind::Copy:
        std::memcpy(out, in, outBytes);
        // Bits past the last pixel of a 1-bit row are whatever QImage left
        // there; the output gets zeros.
        if (info_.layout == imaging::PixelLayout::Index1 && width % 8 != 0)
          out[outBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        break;
      case RowKind::Bgr888:
        imaging::copySwappingRedBlue(in, 3, out, width);
        break;
      case RowKind::Xrgb32:
      case RowKind::Argb32: {
        const bool alpha = kind_ == RowKind::Argb32;
        for (std::uint32_t x = 0; x < width; ++x, in += 4) {
          QRgb pixel;
          std::memcpy(&pixel, in, sizeof pixel);
          *out++ = static_cast<std::uint8_t>(qRed(pixel));
          *out++ = static_cast<std::uint8_t>(qGreen(pixel));
          *out++ = static_cast<std::uint8_t>(qBlue(pixel));
          if (alpha) *out++ = static_cast<std::uint8_t>(qAlpha(pixel));
        }
        break;
      }
      case RowKind::Rgbx8888:
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
        break;
      case RowKind::Rgbx64:
        for (std::uint32_t x = 0; x < width; ++x, in += 8, out += 6) std::memcpy(out, in, 6);
        break;
      case RowKind::Grey16:
        for (std::uint32_t x = 0; x < width; ++x, in += 2, out += 6) {
          std::memcpy(out, in, 2);
          std::memcpy(out + 2, in, 2);
          std::memcpy(out + 4, in, 2);
        }
        break;
    }
  }

  QImage image_;
  RowKind kind_;
  imaging::PictureInfo info_;
};

bool opaqueColourTable(const QImage& image) {
  const auto table = image.colorTable();
  return !table.isEmpty() && std::all_of(table.begin(), table.end(), [](QRgb c) { return qAlpha(c) == 255; });
}

std::vector<imaging::PaletteEntry> paletteOf(const QImage& image) {
  std::vector<imaging::PaletteEntry> palette;
  for (QRgb c : image.colorTable()) {
    palette.push_back({static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                       static_cast<std::uint8_t>(qBlue(c))});
  }
  return palette;
}

// The format that any other QImage format is brought to before its rows are
// read: 16-bit samples when a channel has more than 8 bits (or is floating
// point), alpha only when the format has it.
QImage::Format commonFormat(const QImage& image) {
  const QPixelFormat format = image.pixelFormat();
  const bool wide = format.typeInterpretation() == QPixelFormat::FloatingPoint ||
                    std::max({format.redSize(), format.greenSize(), format.blueSize(), format.alphaSize()}) > 8;
  const bool alpha = image.hasAlphaChannel();
  if (wide) return alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
  return alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
}

struct Plan {
  QImage image;  // in one of the formats directPlan() takes
  RowKind kind = RowKind::Copy;
  imaging::PixelLayout layout = imaging::PixelLayout::Rgb8;
};

// The formats whose rows are read as they are, or with a small change.
std::optional<Plan> directPlan(const QImage& image) {
  using L = imaging::PixelLayout;
  switch (image.format()) {
    case QImage::Format_Mono:
      if (!opaqueColourTable(image)) return std::nullopt;
      return Plan{image, RowKind::Copy, L::Index1};
    case QImage::Format_Indexed8:
      if (!opaqueColourTable(image)) return std::nullopt;
      return Plan{image, RowKind::Copy, L::Index8};
    case QImage::Format_Grayscale8:
      return Plan{image, RowKind::Copy, L::Grey8};
    case QImage::Format_Grayscale16:
      return Plan{image, RowKind::Grey16, L::Rgb16};
    case QImage::Format_RGB888:
      return Plan{image, RowKind::Copy, L::Rgb8};
    case QImage::Format_BGR888:
      return Plan{image, RowKind::Bgr888, L::Rgb8};
    case QImage::Format_RGB32:
      return Plan{image, RowKind::Xrgb32, L::Rgb8};
    case QImage::Format_ARGB32:
      return Plan{image, RowKind::Argb32, L::Rgba8};
    case QImage::Format_RGBX8888:
      return Plan{image, RowKind::Rgbx8888, L::Rgb8};
    case QImage::Format_RGBA8888:
      return Plan{image, RowKind::Copy, L::Rgba8};
    case QImage::Format_RGBX64:
      return Plan{image, RowKind::Rgbx64, L::Rgb16};
    case QImage::Format_RGBA64:
      return Plan{image, RowKind::Copy, L::Rgba16};
    default:
      return std::nullopt;
  }
}

// Empty when a conversion would pass `budget` bytes (the decoded picture and
// its converted copy together) or ran out of memory.
std::optional<Plan> planFor(QImage image, std::uint64_t budget) {
  if (image.format() == QImage::Format_MonoLSB && opaqueColourTable(image))
    image = image.convertToFormat(QImage::Format_Mono);
  if (auto plan = directPlan(image)) return plan;
  const QImage::Format target = commonFormat(image);
  const std::uint64_t converted =
      std::uint64_t(image.width()) * std::uint64_t(image.height()) * QImage::toPixelFormat(target).bitsPerPixel() / 8;
  if (std::uint64_t(image.sizeInBytes()) + converted > budget) return std::nullopt;
  return directPlan(image.convertToFormat(target));
}

// Null when the image could not be brought to a format we read.
std::unique_ptr<ImagePicture> imagePicture(const QImage& source, std::uint64_t budget) {
  std::optional<Plan> planned = planFor(source, budget);
  if (!planned || planned->image.isNull()) return nullptr;
  Plan& plan = *planned;
  imaging::PictureInfo info;
  info.width = static_cast<std::uint32_t>(plan.image.width());
  info.height = static_cast<std::uint32_t>(plan.image.height());
  info.layout = plan.layout;
  if (plan.layout == imaging::PixelLayout::Index1 || plan.layout == imaging::PixelLayout::Index8)
    info.palette = paletteOf(plan.image);
  info.xPixelsPerMetre = std::max(plan.image.dotsPerMeterX(), 0);
  info.yPixelsPerMetre = std::max(plan.image.dotsPerMeterY(), 0);
  if (plan.image.colorSpace().isValid()) {
    const QByteArray icc = plan.image.colorSpace().iccProfile();
    info.iccProfile.assign(icc.begin(), icc.end());
  }
  return std::make_unique<ImagePicture>(std::move(plan.image), plan.kind, std::move(info));
}

// ---- failures ---------------------------------------------------------------

// A load failure in the making: thrown inside this file only, and handed
// out as data by LoadPicture.
struct LoadFault {
  base::Failure failure;
};

[[noreturn]] void fault(base::Fault kind, const QString& detail) {
  throw LoadFault{base::ownFailure(kind, detail.toStdString())};
}

[[noreturn]] void systemFault(int error, const QString& detail = {}) {
  throw LoadFault{base::systemFailure(error, detail.toStdString())};
}

base::Fault faultOf(imaging::LoadFailure failure) {
  switch (failure) {
    case imaging::LoadFailure::NotBmp:
      return base::Fault::kNotPicture;
    case imaging::LoadFailure::Unsupported:
      return base::Fault::kUnsupported;
    case imaging::LoadFailure::Truncated:
      return base::Fault::kTruncated;
    case imaging::LoadFailure::TooLarge:
      return base::Fault::kTooLarge;
    case imaging::LoadFailure::Io:
      return base::Fault::kSystem;
    default:
      return base::Fault::kDamaged;
  }
}

// Qt's readers allocate only up to this; our own check below comes first
// whenever a file announces its size.
void setQtAllocationLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::uint64_t mib = imaging::Limits{}.maxDecodedBytes / kMiB;
    QImageReader::setAllocationLimit(static_cast<int>(std::min<std::uint64_t>(mib, INT32_MAX)));
  });
}

void checkAnnouncedSize(QImageReader& reader, const imaging::Limits& limits) {
  const QSize size = reader.size();
  if (!size.isValid()) return;
  const std::uint64_t pixels = std::uint64_t(size.width()) * std::uint64_t(size.height());
  // Decoded pictures take up to 8 bytes per pixel (16-bit RGBA).
  const QImage::Format format = reader.imageFormat();
  const std::uint64_t bytesPerPixel =
      format == QImage::Format_Invalid ? 8
                                       : std::max<std::uint64_t>(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
  const std::uint64_t bytes = pixels * bytesPerPixel;
  if (pixels > limits.maxPixels || bytes > limits.maxDecodedBytes) {
    fault(base::Fault::kTooLarge, QStringLiteral("too large: %1 × %2 pixels need %3 bytes, over the limit of %4 bytes")
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(bytes)
                                      .arg(limits.maxDecodedBytes));
  }
}

QImage readWithQt(QImageReader& reader, const imaging::Limits& limits) {
  setQtAllocationLimit();
  reader.setDecideFormatFromContent(true);
  // Pictures are written upright, as a viewer shows them.
  reader.setAutoTransform(true);
  checkAnnouncedSize(reader, limits);
  QImage image;
  if (reader.read(&image)) return image;
  switch (reader.error()) {
    case QImageReader::FileNotFoundError:
      systemFault(ENOENT);
    case QImageReader::DeviceError:
      fault(base::Fault::kOther, QStringLiteral("the file could not be read (%1)").arg(reader.errorString()));
    case QImageReader::UnsupportedFormatError:
      fault(base::Fault::kNotPicture, QStringLiteral("it is not a picture of a kind this program reads"));
    case QImageReader::InvalidDataError:
    case QImageReader::UnknownError:
      break;
  }
  fault(base::Fault::kDamaged, QStringLiteral("the picture data is damaged (%1)").arg(reader.errorString()));
}

std::unique_ptr<imaging::Picture> convertedImage(const QImage& image, const imaging::Limits& limits,
                                                 const imaging::PictureInfo* header = nullptr) {
  auto picture = PictureOfImage(image, limits.maxDecodedBytes, header);
  if (!picture) {
    fault(base::Fault::kTooLarge,
          QStringLiteral("too large: converting its %1 × %2 pixels needs more than the limit of %3 bytes")
              .arg(image.width())
              .arg(image.height())
              .arg(limits.maxDecodedBytes));
  }
  return picture;
}

// Reads `length` bytes at `offset` of `fd` through interruptions; fewer
// only where the file ends.
QByteArray readAt(int fd, std::uint64_t offset, std::uint64_t length) {
  QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, static_cast<std::size_t>(length - done), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) systemFault(errno, QStringLiteral("the file could not be read"));
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  bytes.truncate(static_cast<qsizetype>(done));
  return bytes;
}

// A BMP header around a JPEG or PNG stream: the stream is decoded by Qt, the
// BMP header keeps its say on resolution and colour profile.
std::shared_ptr<imaging::Picture> loadEmbedded(int fd, const imaging::LoadResult& bmp, const imaging::Limits& limits) {
  if (bmp.embeddedSize > limits.maxDecodedBytes) {
    fault(base::Fault::kTooLarge,
          QStringLiteral("too large: the embedded stream of %1 bytes exceeds the limit").arg(bmp.embeddedSize));
  }
  QByteArray bytes = readAt(fd, bmp.embeddedOffset, bmp.embeddedSize);
  if (static_cast<std::uint64_t>(bytes.size()) != bmp.embeddedSize) {
    fault(base::Fault::kTruncated, QStringLiteral("the file is truncated: %1 bytes of the embedded stream are missing")
                                       .arg(bmp.embeddedSize - static_cast<std::uint64_t>(bytes.size())));
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QImage image = readWithQt(reader, limits);
  const imaging::PictureInfo& header = bmp.embeddedInfo;
  if (std::uint64_t(image.width()) != header.width || std::uint64_t(image.height()) != header.height) {
    fault(base::Fault::kDamaged,
          QStringLiteral("the embedded stream is %1 × %2 pixels, but the BMP header says %3 × %4")
              .arg(image.width())
              .arg(image.height())
              .arg(header.width)
              .arg(header.height));
  }
  return convertedImage(image, limits, &header);
}

std::shared_ptr<imaging::Picture> loadBmp(int fd, const imaging::Limits& limits,
                                          std::optional<imaging::FileIdentity>& identity) {
  base::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) systemFault(errno, QStringLiteral("the file could not be read"));
  imaging::LoadResult result = imaging::loadBmpFile(std::move(own), limits);
  identity = result.sourceIdentity;
  if (result.failure == imaging::LoadFailure::None) return std::move(result.picture);
  if (result.failure == imaging::LoadFailure::EmbeddedStream) return loadEmbedded(fd, result, limits);
  throw LoadFault{base::ownFailure(faultOf(result.failure), result.message)};
}

// Any other kind, read by Qt from the file opened here.
std::shared_ptr<imaging::Picture> loadOther(int fd, const imaging::Limits& limits) {
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    fault(base::Fault::kOther, QStringLiteral("the file could not be read (%1)").arg(file.errorString()));
  QImageReader reader(&file);
  return convertedImage(readWithQt(reader, limits), limits);
}

// What the output records of the file `fd` it is made from: its name,
// times, size and the SHA-256 of its bytes as they are now.
imaging::PictureOrigin originOf(int fd, const base::Path& name, const struct stat& status) {
  const auto bytes = static_cast<std::uint64_t>(status.st_size);
  std::optional<std::string> sha256 = base::sha256OfFile(fd, bytes);
  if (!sha256) systemFault(errno, QStringLiteral("the file could not be read"));
  return {std::string(name.name()), status.st_mtim.tv_sec, bytes, imaging::modifiedText(status.st_mtim),
          std::move(*sha256)};
}

// Loads the open regular file `fd`, whose content decides how; the picture
// is said to come from `name` when that is given.
std::unique_ptr<PictureObject> loadOpenFile(int fd, const imaging::Limits& limits, const base::Path* name = nullptr) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) systemFault(errno, QStringLiteral("the file could not be read"));
  if (!S_ISREG(status.st_mode)) {
    fault(base::Fault::kNotAFile, S_ISDIR(status.st_mode)
                                      ? QStringLiteral("it is a folder, not a file")
                                      : QStringLiteral("it is not a regular file (a pipe, socket or device)"));
  }
  const QByteArray signature = readAt(fd, 0, 2);
  if (signature.isEmpty()) fault(base::Fault::kNotPicture, QStringLiteral("the file is empty"));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(signature.constData());
  std::optional<imaging::FileIdentity> identity = imaging::FileIdentity::of(status);
  std::shared_ptr<imaging::Picture> picture =
      imaging::hasBmpSignature(std::span(bytes, static_cast<std::size_t>(signature.size())))
          ? loadBmp(fd, limits, identity)
          : loadOther(fd, limits);
  if (name) picture->setOrigin(originOf(fd, *name, status));
  return std::make_unique<PictureObject>(std::move(picture), identity);
}

LoadedPicture loaded(const base::Path& path, const std::function<std::unique_ptr<PictureObject>()>& load) {
  LoadedPicture result;
  try {
    result.picture = load();
    return result;
  } catch (LoadFault& f) {
    result.failure = std::move(f.failure);
  } catch (const std::bad_alloc&) {
    result.failure = base::systemFailure(ENOMEM);
  }
  result.failure.action = base::Action::kLoad;
  result.failure.path = path;
  return result;
}

}  // namespace

PictureObject::PictureObject(std::shared_ptr<imaging::Picture> picture, std::optional<imaging::FileIdentity> source)
    : bitmap_(std::make_shared<const GpBitmap>(GpBitmap{std::move(picture)})), source_(source) {}

PictureObject::~PictureObject() = default;

std::unique_ptr<imaging::Picture> PictureOfImage(const QImage& image, std::uint64_t budget,
                                                 const imaging::PictureInfo* header) {
  if (image.isNull()) return nullptr;
  auto picture = imagePicture(image, budget);
  if (picture && header) {
    imaging::PictureInfo& info = picture->editInfo();
    if (header->xPixelsPerMetre > 0 && header->yPixelsPerMetre > 0) {
      info.xPixelsPerMetre = header->xPixelsPerMetre;
      info.yPixelsPerMetre = header->yPixelsPerMetre;
    }
    if (!header->iccProfile.empty()) info.iccProfile = header->iccProfile;
    // The header's word on colours counts where the stream has no profile.
    if (info.iccProfile.empty()) {
      info.declared = header->declared;
      info.calibration = header->calibration;
    }
  }
  return picture;
}

LoadedPicture LoadPicture(const base::Path& path, const imaging::Limits& limits) {
  return loaded(path, [&] {
    // Opened without waiting, so that a pipe or device is refused at once
    // rather than block the program on its first read.
    const base::UniqueFd fd = base::openAnyLength(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) systemFault(errno);
    return loadOpenFile(fd.get(), limits, &path);
  });
}

bool IsPictureStart(const QByteArray& start) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(start.constData());
  if (imaging::hasBmpSignature(std::span(bytes, static_cast<std::size_t>(start.size())))) return true;
  QByteArray copy = start;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  return !QImageReader::imageFormat(&buffer).isEmpty();
}

LoadedPicture LoadPictureFrom(int fd, const base::Path& name, const imaging::Limits& limits) {
  return loaded(name, [&] { return loadOpenFile(fd, limits); });
}

}  // namespace platform

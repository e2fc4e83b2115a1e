#include "tiff/tile_codecs.h"

#include "tiff/lzw_encoder.h"

#include <libdeflate.h>
#include <tiff.h>
#include <zstd.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace imaging {
namespace {

// libtiff's own defaults for these codecs, so that a tile written here is
// what libtiff would have written.
constexpr int kZstdLevel = 9;
// zlib's default level, which libtiff keeps unless told otherwise.
constexpr int kDeflateLevel = 6;

// ---- Copying a tile out of its band ------------------------------------------

// One row of a tile: `cols` pixels of the source, then padding to the tile's
// width (the last pixel repeated, or zeros).
void copyRow(const std::uint8_t* source, std::uint32_t cols, const TileCoding& coding, bool repeatEdge,
             std::uint8_t* row) {
  const std::size_t pixel = coding.pixelBytes();
  const std::size_t used = std::size_t{cols} * pixel;
  std::memcpy(row, source, used);
  if (!repeatEdge) {
    std::memset(row + used, 0, coding.rowBytes() - used);
    return;
  }
  for (std::size_t at = used; at < coding.rowBytes(); at += pixel) std::memcpy(row + at, row + used - pixel, pixel);
}

// TIFF's horizontal differencing of one row, from `in` to `out`: each
// sample minus the same sample of the pixel before it. From the row's end
// back, so that `out` may be `in`: each sample is replaced only after the
// one to its right has used it.
template <typename Sample>
void differenceRow(const Sample* in, Sample* out, std::size_t samples, std::size_t samplesPerPixel) {
  for (std::size_t i = samples; i > samplesPerPixel; --i)
    out[i - 1] = static_cast<Sample>(in[i - 1] - in[i - 1 - samplesPerPixel]);
  for (std::size_t i = 0; i < std::min(samplesPerPixel, samples); ++i) out[i] = in[i];
}

void swapPairs(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// The tile as it is compressed: rows copied and padded, differenced when
// `difference` (the codec then stores what it is given), 16-bit samples in
// the file's byte order when `fileOrder`.
void fillTile(const std::uint8_t* source, std::size_t sourceStride, std::uint32_t cols, std::uint32_t rows,
              const TileCoding& coding, bool difference, bool fileOrder, std::vector<std::uint8_t>& tile) {
  const bool repeatEdge = coding.compression == COMPRESSION_JPEG;
  const std::size_t rowBytes = coding.rowBytes();
  tile.resize(coding.tileBytes());
  thread_local std::vector<std::uint16_t> wide;
  thread_local std::vector<std::uint8_t> plain;
  for (std::uint32_t y = 0; y < coding.tileHeight; ++y) {
    std::uint8_t* out = tile.data() + std::size_t{y} * rowBytes;
    if (y >= rows) {
      // Below the picture: the last row again, or zeros.
      if (repeatEdge && rows > 0)
        std::memcpy(out, out - rowBytes, rowBytes);
      else
        std::memset(out, 0, rowBytes);
      continue;
    }
    const std::uint8_t* in = source + std::size_t{y} * sourceStride;
    if (!difference) {
      copyRow(in, cols, coding, repeatEdge, out);
    } else if (coding.bitsPerSample == 8) {
      plain.resize(rowBytes);
      copyRow(in, cols, coding, repeatEdge, plain.data());
      differenceRow(plain.data(), out, rowBytes, coding.samplesPerPixel);
    } else {
      // 16-bit samples are differenced as numbers, in the host's order.
      plain.resize(rowBytes);
      copyRow(in, cols, coding, repeatEdge, plain.data());
      wide.resize(rowBytes / 2);
      std::memcpy(wide.data(), plain.data(), rowBytes);
      differenceRow(wide.data(), wide.data(), wide.size(), coding.samplesPerPixel);
      std::memcpy(out, wide.data(), rowBytes);
    }
    if (fileOrder && coding.bitsPerSample == 16) swapPairs(out, rowBytes);
  }
}

bool hostIsBigEndian() {
  const std::uint16_t one = 1;
  std::uint8_t first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// ---- The codecs ----------------------------------------------------------------

void encodeLzw(const std::vector<std::uint8_t>& tile, const TileCoding& coding, std::vector<std::uint8_t>& out) {
  thread_local StripEncoder encoder;
  StripLayout layout;
  layout.rowBytes = coding.rowBytes();
  layout.bitsPerSample = coding.bitsPerSample;
  layout.samplesPerPixel = coding.samplesPerPixel;
  layout.horizontalPredictor = coding.predictor;
  layout.bigEndianFile = coding.bigEndianFile;
  encoder.encode(tile, layout, out);
}

struct DeflateCompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// libdeflate compresses a whole buffer at once, about twice as fast as
// zlib's stream at the same level, into the same zlib format.
void encodeDeflate(const std::vector<std::uint8_t>& tile, std::vector<std::uint8_t>& out) {
  thread_local std::unique_ptr<libdeflate_compressor, DeflateCompressorFree> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) throw std::runtime_error("libdeflate could not start");
  out.resize(libdeflate_zlib_compress_bound(compressor.get(), tile.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), tile.data(), tile.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("libdeflate could not compress a tile");
  out.resize(size);
}

struct ZstdContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

void encodeZstd(const std::vector<std::uint8_t>& tile, std::vector<std::uint8_t>& out) {
  thread_local std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context(ZSTD_createCCtx());
  if (!context) throw std::bad_alloc();
  out.resize(ZSTD_compressBound(tile.size()));
  const std::size_t size =
      ZSTD_compressCCtx(context.get(), out.data(), out.size(), tile.data(), tile.size(), kZstdLevel);
  if (ZSTD_isError(size) != 0u) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
  out.resize(size);
}

// ---- JPEG ----------------------------------------------------------------------

// libjpeg reports a failure by calling error_exit, which must not return:
// it jumps back to where the coder was called, with the words kept.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf back{};
  std::array<char, JMSG_LENGTH_MAX> words{};
};

void leaveOnError(j_common_ptr common) {
  auto* errors = reinterpret_cast<JpegErrors*>(common->err);
  (*common->err->format_message)(common, errors->words.data());
  std::longjmp(errors->back, 1);
}

// Compressed bytes go into a vector, grown when libjpeg fills it.
struct VectorDestination {
  jpeg_destination_mgr manager{};
  std::vector<std::uint8_t>* out = nullptr;
};

void startDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  destination->manager.next_output_byte = destination->out->data();
  destination->manager.free_in_buffer = destination->out->size();
}

boolean growDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  std::vector<std::uint8_t>& out = *destination->out;
  const std::size_t used = out.size();
  bool grown = true;
  try {
    out.resize(std::max<std::size_t>(2 * used, 4096));
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  destination->manager.next_output_byte = out.data() + used;
  destination->manager.free_in_buffer = out.size() - used;
  return TRUE;
}

void endDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  destination->out->resize(destination->out->size() - destination->manager.free_in_buffer);
}

// One JPEG compressor per thread, set up alike for the tables and for every
// tile, so that each tile's stream leaves out exactly the tables the
// image's JPEGTables tag holds.
class JpegCoder {
 public:
  JpegCoder() {
    cinfo_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = leaveOnError;
    jpeg_create_compress(&cinfo_);
    destination_.manager.init_destination = startDestination;
    destination_.manager.empty_output_buffer = growDestination;
    destination_.manager.term_destination = endDestination;
    cinfo_.dest = &destination_.manager;
  }
  ~JpegCoder() { jpeg_destroy_compress(&cinfo_); }
  JpegCoder(const JpegCoder&) = delete;
  JpegCoder& operator=(const JpegCoder&) = delete;

  void tables(const TileCoding& coding, std::vector<std::uint8_t>& out) {
    out.assign(1024, 0);
    destination_.out = &out;
    if (setjmp(errors_.back) != 0) fail();
    setUp(coding);
    jpeg_write_tables(&cinfo_);
  }

  void tile(const std::vector<std::uint8_t>& pixels, const TileCoding& coding, std::vector<std::uint8_t>& out) {
    rows_.resize(coding.tileHeight);
    for (std::uint32_t y = 0; y < coding.tileHeight; ++y)
      rows_[y] = const_cast<JSAMPLE*>(pixels.data() + std::size_t{y} * coding.rowBytes());
    // Room for the usual tile, so that the vector rarely grows inside libjpeg.
    out.resize(coding.tileBytes() + 4096);
    destination_.out = &out;
    if (setjmp(errors_.back) != 0) fail();
    setUp(coding);
    jpeg_suppress_tables(&cinfo_, TRUE);
    jpeg_start_compress(&cinfo_, FALSE);
    while (cinfo_.next_scanline < cinfo_.image_height) {
      jpeg_write_scanlines(&cinfo_, rows_.data() + cinfo_.next_scanline, cinfo_.image_height - cinfo_.next_scanline);
    }
    jpeg_finish_compress(&cinfo_);
  }

 private:
  void setUp(const TileCoding& coding) {
    const bool grey = coding.samplesPerPixel == 1;
    cinfo_.image_width = coding.tileWidth;
    cinfo_.image_height = coding.tileHeight;
    cinfo_.input_components = grey ? 1 : 3;
    cinfo_.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo_);
    // Red, green and blue kept apart unless luma and chroma were asked for;
    // YCbCr then takes libjpeg's chroma halved in both directions, which the
    // image's YCbCrSubsampling tag says.
    if (!grey) jpeg_set_colorspace(&cinfo_, coding.jpegYCbCr ? JCS_YCbCr : JCS_RGB);
    jpeg_set_quality(&cinfo_, coding.jpegQuality, TRUE);
    // TIFF says the colour model in its own tags; JFIF and Adobe markers
    // inside a tile are left out, as libtiff leaves them out.
    cinfo_.write_JFIF_header = FALSE;
    cinfo_.write_Adobe_marker = FALSE;
  }

  [[noreturn]] void fail() {
    jpeg_abort_compress(&cinfo_);
    throw std::runtime_error(std::string("JPEG: ") + errors_.words.data());
  }

  jpeg_compress_struct cinfo_{};
  JpegErrors errors_;
  VectorDestination destination_;
  std::vector<JSAMPROW> rows_;
};

JpegCoder& threadJpegCoder() {
  thread_local JpegCoder coder;
  return coder;
}

}  // namespace

std::uint64_t compressedTileBound(std::uint16_t compression, std::uint64_t rawBytes) {
  switch (compression) {
    case COMPRESSION_NONE:
      return rawBytes;
    case COMPRESSION_JPEG:
      // Noise at the highest quality comes out a little larger than it went in.
      return 2 * rawBytes + 4096;
    default:
      return rawBytes + rawBytes / 2 + 64;
  }
}

void encodeTile(const std::uint8_t* source, std::size_t sourceStride, std::uint32_t cols, std::uint32_t rows,
                const TileCoding& coding, std::vector<std::uint8_t>& out) {
  thread_local std::vector<std::uint8_t> tile;
  const bool swap = coding.bigEndianFile != hostIsBigEndian();
  switch (coding.compression) {
    case COMPRESSION_LZW:
      // The LZW coder differences and orders the samples itself.
      fillTile(source, sourceStride, cols, rows, coding, false, false, tile);
      encodeLzw(tile, coding, out);
      return;
    case COMPRESSION_ADOBE_DEFLATE:
      fillTile(source, sourceStride, cols, rows, coding, coding.predictor, swap, tile);
      encodeDeflate(tile, out);
      return;
    case COMPRESSION_ZSTD:
      fillTile(source, sourceStride, cols, rows, coding, coding.predictor, swap, tile);
      encodeZstd(tile, out);
      return;
    case COMPRESSION_JPEG:
      fillTile(source, sourceStride, cols, rows, coding, false, false, tile);
      threadJpegCoder().tile(tile, coding, out);
      return;
    default:
      fillTile(source, sourceStride, cols, rows, coding, false, swap, tile);
      out.assign(tile.begin(), tile.end());
      return;
  }
}

std::vector<std::uint8_t> jpegTables(const TileCoding& coding) {
  std::vector<std::uint8_t> tables;
  threadJpegCoder().tables(coding, tables);
  return tables;
}

}  // namespace imaging

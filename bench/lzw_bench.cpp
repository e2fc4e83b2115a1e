// Our LZW encoder and predictor against libtiff's, alone, on the same
// strips: the pictures of a folder of BMP files are cut into the strips the
// TIFF writer makes (about 1 MiB each) and each strip is predicted (where the
// writer predicts) and
// compressed by both, the two alternating, several rounds. Prints the input
// megabytes per CPU second (one core) for each, their ratio, and the bytes each
// makes.
//
//   lzw_bench FOLDER [ROUNDS] [FILES] [MATCHING] [ours]
//
// Run it on a set of bench/make_corpus, e.g. build/bench-corpus/photo;
// FILES (default 4) caps how many pictures are read; MATCHING is how our
// encoder matches strings: auto (the default, as the writer does), plain
// (one table lookup per byte), runs (runs of one byte whole) or long (long
// strings by comparing input, runs whole too). A fifth argument "ours" leaves libtiff out
// (bench/compare_encoder.sh).

#include <fcntl.h>
#include <tiffio.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp/decoder.h"
#include "tiff/lzw_encoder.h"

namespace {

namespace fs = std::filesystem;

// CPU time of this thread, so that other work on a shared machine does not
// count against either encoder: the figures are per core.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr std::uint64_t kStripTargetBytes = 1024 * 1024;

struct Strips {
  std::uint32_t width = 0;
  std::uint32_t rowsPerStrip = 0;
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  bool predictor = false;
  std::size_t rowBytes = 0;
  std::vector<std::vector<std::uint8_t>> strips;
};

// libtiff writes into this sink, which keeps nothing: only the encoding is
// timed, not the copying of its output.
struct Sink {
  toff_t position = 0, end = 0;
};
tmsize_t sinkRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t sinkWrite(thandle_t h, void*, tmsize_t n) {
  auto* s = static_cast<Sink*>(h);
  s->position += static_cast<toff_t>(n);
  s->end = std::max(s->end, s->position);
  return n;
}
toff_t sinkSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Sink*>(h);
  s->position = whence == SEEK_SET ? off : whence == SEEK_CUR ? s->position + off : s->end + off;
  return s->position;
}
int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t h) { return static_cast<Sink*>(h)->end; }
int sinkMap(thandle_t, void**, toff_t*) { return 0; }
void sinkUnmap(thandle_t, void*, toff_t) {}

bool loadStrips(const fs::path& file, Strips& out) {
  imaging::LoadResult result = imaging::loadBmpFile(base::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)));
  if (!result.picture) return false;
  imaging::Picture& picture = *result.picture;
  const auto& info = picture.info();
  // As the TIFF writer stores them: indexes as they are, samples predicted.
  // (It widens two-colour palettes other than black and white to 4 bits.)
  using imaging::PixelLayout;
  const PixelLayout layout = info.layout;
  out.bitsPerSample = layout == PixelLayout::Index1                                     ? 1
                      : layout == PixelLayout::Index4                                   ? 4
                      : (layout == PixelLayout::Rgb16 || layout == PixelLayout::Rgba16) ? 16
                                                                                        : 8;
  out.samplesPerPixel = (layout == PixelLayout::Rgb8 || layout == PixelLayout::Rgb16)     ? 3
                        : (layout == PixelLayout::Rgba8 || layout == PixelLayout::Rgba16) ? 4
                                                                                          : 1;
  out.predictor = out.bitsPerSample >= 8 && layout != PixelLayout::Index8;
  out.width = info.width;
  out.rowBytes = picture.rowBytes();
  out.rowsPerStrip = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kStripTargetBytes / out.rowBytes));
  for (std::uint32_t y = 0; y < info.height; y += out.rowsPerStrip) {
    const std::uint32_t rows = std::min(out.rowsPerStrip, info.height - y);
    std::vector<std::uint8_t> strip(out.rowBytes * rows);
    std::string error;
    if (!picture.readRows(y, rows, strip, error)) return false;
    out.strips.push_back(std::move(strip));
  }
  return true;
}

struct Run {
  double seconds = 0;
  std::uint64_t outBytes = 0;
};

Run runOurs(const std::vector<Strips>& pictures, const std::string& matching) {
  using imaging::Matching;
  imaging::StripEncoder encoder;
  encoder.setMatching(matching == "plain"  ? Matching::Lookups
                      : matching == "runs" ? Matching::Runs
                      : matching == "long" ? Matching::Long
                                           : Matching::Auto);
  std::vector<std::uint8_t> out;
  Run run;
  const double start = cpuSeconds();
  for (const Strips& p : pictures) {
    imaging::StripLayout layout;
    layout.rowBytes = p.rowBytes;
    layout.bitsPerSample = p.bitsPerSample;
    layout.samplesPerPixel = p.samplesPerPixel;
    layout.horizontalPredictor = p.predictor;
    for (const auto& strip : p.strips) {
      encoder.encode(strip, layout, out);
      run.outBytes += out.size();
    }
  }
  run.seconds = cpuSeconds() - start;
  return run;
}

Run runLibtiff(const std::vector<Strips>& pictures) {
  Run run;
  std::vector<std::uint8_t> scratch;
  for (const Strips& p : pictures) {
    Sink sink;
    TIFF* tif =
        TIFFClientOpen("sink.tif", "w", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize, sinkMap, sinkUnmap);
    if (!tif) std::exit(1);
    const auto height =
        static_cast<std::uint32_t>((p.strips.size() - 1) * p.rowsPerStrip + p.strips.back().size() / p.rowBytes);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    // Indexes pass as grey: the compression does not look at the colours.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.samplesPerPixel == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    if (p.samplesPerPixel == 4) {
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
    for (std::uint32_t s = 0; s < p.strips.size(); ++s) {
      // libtiff predicts in place, so it is given a copy, made outside the timing.
      scratch = p.strips[s];
      const double start = cpuSeconds();
      if (TIFFWriteEncodedStrip(tif, s, scratch.data(), static_cast<tmsize_t>(scratch.size())) < 0) std::exit(1);
      run.seconds += cpuSeconds() - start;
      run.outBytes += TIFFGetStrileByteCount(tif, s);
    }
    TIFFClose(tif);
  }
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lzw_bench FOLDER [ROUNDS] [FILES] [auto|plain|runs|long] [ours]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t maxFiles = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4;
  const std::string matching = argc > 4 ? argv[4] : "auto";
  const bool withLibtiff = !(argc > 5 && std::string(argv[5]) == "ours");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[1]))
    if (entry.path().extension() == ".bmp") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.size() > maxFiles) files.resize(maxFiles);

  std::vector<Strips> pictures;
  std::uint64_t inBytes = 0;
  for (const auto& f : files) {
    Strips s;
    if (!loadStrips(f, s)) {
      std::fprintf(stderr, "skipped %s (cannot read it)\n", f.c_str());
      continue;
    }
    for (const auto& strip : s.strips) inBytes += strip.size();
    pictures.push_back(std::move(s));
  }
  if (pictures.empty()) return 1;

  std::vector<double> ours, theirs;
  Run lastOurs, lastTheirs;
  for (int r = 0; r < rounds; ++r) {
    lastOurs = runOurs(pictures, matching);
    ours.push_back(lastOurs.seconds);
    if (!withLibtiff) continue;
    lastTheirs = runLibtiff(pictures);
    theirs.push_back(lastTheirs.seconds);
  }
  const double mb = double(inBytes) / 1e6;
  const double oursRate = mb / median(ours);
  std::printf("%zu pictures, %.1f MB, median of %d %s\n", pictures.size(), mb, rounds,
              withLibtiff ? "paired rounds" : "rounds");
  std::printf("ours     %7.1f MB/s  %llu bytes\n", oursRate, static_cast<unsigned long long>(lastOurs.outBytes));
  if (!withLibtiff) return 0;
  const double theirRate = mb / median(theirs);
  std::printf("libtiff  %7.1f MB/s  %llu bytes\n", theirRate, static_cast<unsigned long long>(lastTheirs.outBytes));
  std::printf("ratio    %7.2fx speed, %.4f size\n", oursRate / theirRate,
              double(lastOurs.outBytes) / double(lastTheirs.outBytes));
  return 0;
}

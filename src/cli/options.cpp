/*
 * Turns the program's arguments into Options, or into a help, version or error outcome.
 * parseCommandLine first splices the lines of any --options-from file into the argument list, then
 * hands the texts to a QCommandLineParser built from optionTable. readOptions calls each table
 * entry's reader for every value given (or for its default), appends the inputs and ends with
 * readTogether's checks between options. Parser builds its QCommandLineOptions from the table and
 * readOptions walks the table by the same index, so the two lists must stay in the same order.
 * Each reader returns empty text, or the complaint shown as a usage error.
 */
#include "cli/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <QStringList>

#include <memory>
#include <vector>

#include "base/fd.h"
#include "core/rawarguments.h"

namespace cli {
namespace {

// A compression name as given on the command line, and the kind it selects.
struct Kind {
  const char* name;
  imaging::TiffCompression compression;
};
// Names are compared exactly, so letter case matters: "LZW" is unknown.
constexpr Kind kCompressionKinds[] = {
    {"lzw", imaging::TiffCompression::Lzw},   {"deflate", imaging::TiffCompression::Deflate},
    {"zstd", imaging::TiffCompression::Zstd}, {"none", imaging::TiffCompression::None},
    {"g4", imaging::TiffCompression::Group4}, {"jpeg", imaging::TiffCompression::Jpeg},
};

// helpText appends this, then kExamples, after the parser's own help.
const QString kExitStatus = QStringLiteral(
    "Exit status:\n"
    "  0  every file was converted or skipped on purpose (also when there was none)\n"
    "  1  some file failed or clashed with another over a target (the others were\n"
    "     converted), or a message could not be written\n"
    "  2  the command line was wrong, or the output folder or report cannot be\n"
    "     used; nothing was converted\n"
    "  3  the run stopped early: the output's file system is full, the output\n"
    "     folder is gone, or the report cannot be written; the files in hand were\n"
    "     finished, the rest have rows with the code not-started\n"
    "  A run ended by SIGINT, SIGTERM or SIGHUP leaves its report complete up to\n"
    "  the files finished and ends by that signal (status 128+N in a shell). With\n"
    "  --watch, SIGHUP reopens the report instead (for log rotation).\n");

const QString kExamples = QStringLiteral(
    "Examples:\n"
    "  fernhollow-convert -r -o tiffs --mkdir scans/\n"
    "      every BMP below scans/, mirrored into tiffs/\n"
    "  fernhollow-convert --compression g4 --multipage book.tif page*.bmp\n"
    "      the pages as one black-and-white multi-page TIFF\n"
    "  find scans -name '*.bmp' -print0 | fernhollow-convert -0 --files-from - --update\n"
    "      the listed files, skipping those whose TIFF is newer than the source\n"
    "  fernhollow-convert --shard 2/4 --files-from list.txt -o tiffs\n"
    "      the second quarter of the list, by target: four such runs make one\n");

// The parser prints this above the list of options.
const QString kDescription = QStringLiteral(
    "Converts pictures into TIFF files named after them with \".tif\", in DIR or\n"
    "beside each source. A folder converts the BMP files directly in it (with -r,\n"
    "in every folder below it). An existing TIFF file is replaced only by a\n"
    "complete new one. Two sources that would write one target are both refused\n"
    "before anything is written. Arguments after -- are inputs, even when they\n"
    "begin with \"-\".");

using core::RawArguments;

// Larger tiles help no reader, and the band of rows a tile's height that
// the writer holds grows with them.
constexpr uint kLargestTile = 4096;
// The tile side a pyramid gets when --tile is not given: what image servers
// and viewers ask for.
constexpr uint kPyramidTile = 256;

// Declared here because the --shard entry in optionTable calls it; its body follows Parser.
std::optional<Shard> parseShard(const QString& text);

// An option of the command line, declared once: its names, its value, its
// line in --help, its default, and how it is read into the options (with
// its own check). Checks between options come after every option is read
// (readTogether). The parser and --help are made from this table, and a
// test holds the manual's list of options to --help.
struct OptionSpec {
  // Each name the option answers to; a one-letter name is its short form.
  QStringList names;
  QString valueName;  // empty for an option without a value
  QString help;
  // A non-empty default makes readOptions call the reader even when the option is absent, so
  // --compression, --max-pixels, --max-memory and --report-format always set their fields.
  QString defaultValue;  // read as if given, when the option is not
  // Sets the option in `o` from its value; empty, or what is wrong.
  QString (*read)(Options& o, const QString& value, const RawArguments& raw);
};

QString readCompression(Options& o, const QString& kind, const RawArguments&) {
  // The names are distinct, so at most one entry matches.
  const Kind* found = nullptr;
  for (const Kind& k : kCompressionKinds)
    if (kind == QLatin1String(k.name)) found = &k;
  if (!found) return QStringLiteral("unknown compression \"%1\": lzw, deflate, zstd, none, g4 or jpeg").arg(kind);
  // A kind known by name may still be one the TIFF library in use cannot write; this is asked
  // while parsing, so the run fails before any file.
  if (!imaging::tiffCompressionAvailable(found->compression))
    return QStringLiteral("the TIFF library in use cannot write %1").arg(kind);
  o.tiff.compression = found->compression;
  return {};
}

// "N" or "WxH": a tile's width and height, multiples of 16.
QString readTile(Options& o, const QString& value, const RawArguments&) {
  // Example: "512x256" splits into width 512 and height 256; "256" gives one part, used for both
  // sides, which is why okHeight starts true only then.
  const QStringList parts = value.split(QLatin1Char('x'));
  bool okWidth = false, okHeight = parts.size() == 1;
  const uint width = parts[0].toUInt(&okWidth);
  const uint height = parts.size() == 2 ? parts[1].toUInt(&okHeight) : width;
  const auto fits = [](uint side) { return side >= 16 && side <= kLargestTile && side % 16 == 0; };
  // More than two parts, a side that does not parse (as in "256x"), or one outside 16 to 4096 or
  // not a multiple of 16 all give the same message.
  if (parts.size() > 2 || !okWidth || !okHeight || !fits(width) || !fits(height))
    return QStringLiteral("--tile needs N or WxH, multiples of 16 from 16 to %1, such as 256 or 512x256")
        .arg(kLargestTile);
  o.tiff.tileWidth = width;
  o.tiff.tileHeight = height;
  return {};
}

QString readQuality(Options& o, const QString& value, const RawArguments&) {
  bool ok = false;
  const int quality = value.toInt(&ok);
  // toInt fails on text that is no number, and the range check refuses 0 and anything above 100.
  if (!ok || quality < 1 || quality > 100) return QStringLiteral("--quality needs a number from 1 to 100");
  o.tiff.jpegQuality = quality;
  return {};
}

QString readJpegColour(Options& o, const QString& value, const RawArguments&) {
  if (value == QLatin1String("rgb"))
    o.tiff.jpegColour = imaging::JpegColour::Rgb;
  else if (value == QLatin1String("ycbcr"))
    o.tiff.jpegColour = imaging::JpegColour::YCbCr;
  else
    return QStringLiteral("unknown JPEG colour \"%1\": rgb or ycbcr").arg(value);
  return {};
}

// An option that only switches something on.
template <auto member, auto value = true>
QString readSwitch(Options& o, const QString&, const RawArguments&) {
  // member points to an Options field and value is what it is set to, so
  // readSwitch<&Options::sync, false> turns a setting that is on by default off.
  o.*member = value;
  return {};
}

// An option that only switches something of the files' content on.
template <bool imaging::TiffWriteOptions::*member>
QString readWriteSwitch(Options& o, const QString&, const RawArguments&) {
  // The same for a bool inside Options::tiff, the options that shape the written files.
  o.tiff.*member = true;
  return {};
}

// An option naming a file or folder, which must not be empty.
template <base::Path Options::*member>
QString readPath(Options& o, const QString& value, const RawArguments& raw) {
  // readPath never fails, so each caller tests the field for emptiness itself.
  o.*member = raw.path(value);
  return {};
}

// A whole number of dots per inch.
QString readDpi(std::uint32_t& dpi, const QString& value, const char* option) {
  bool ok = false;
  // toUInt refuses negative and non-numeric text, and the range check refuses zero and anything
  // above a million; option names the flag in the message.
  const uint n = value.toUInt(&ok);
  if (!ok || n == 0 || n > 1'000'000)
    return QStringLiteral("%1 needs a whole number of dots per inch from 1 to 1000000").arg(QLatin1String(option));
  dpi = n;
  return {};
}

// KEY=VALUE for one of the text tags; the value keeps its bytes as given.
QString readDescribe(Options& o, const QString& value, const RawArguments& raw) {
  const QByteArray bytes = raw.bytes(value);
  const qsizetype equals = bytes.indexOf('=');
  if (equals < 0) return QStringLiteral("--describe needs KEY=VALUE, such as Copyright=\"2024 City Archive\"");
  const QByteArray key = bytes.left(equals).toLower();
  const std::string text = bytes.mid(equals + 1).toStdString();
  if (key == "imagedescription")
    o.tiff.description.imageDescription = text;
  else if (key == "artist")
    o.tiff.description.artist = text;
  else if (key == "copyright")
    o.tiff.description.copyright = text;
  else
    return QStringLiteral("--describe sets ImageDescription, Artist or Copyright, not \"%1\"")
        .arg(QString::fromUtf8(bytes.left(equals)));
  return {};
}

// white, black, or #RRGGBB.
QString readFlatten(Options& o, const QString& value, const RawArguments&) {
  const QString colour = value.toLower();
  // Names are compared after lowering case, so "White" and "#FFFFFF" are accepted too.
  if (colour == QLatin1String("white")) {
    o.tiff.flatten = imaging::Rgb8{255, 255, 255};
  } else if (colour == QLatin1String("black")) {
    o.tiff.flatten = imaging::Rgb8{0, 0, 0};
  } else {
    // Example: "#ff8000" has seven characters and its hex reads as 0xff8000; the shifts and uint8
    // casts keep one byte each, giving red 255, green 128 and blue 0.
    bool ok = colour.size() == 7 && colour.startsWith(QLatin1Char('#'));
    const uint rgb = ok ? colour.mid(1).toUInt(&ok, 16) : 0;
    if (!ok) return QStringLiteral("--flatten needs white, black or #RRGGBB, not \"%1\"").arg(value);
    o.tiff.flatten = imaging::Rgb8{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                   static_cast<std::uint8_t>(rgb)};
  }
  return {};
}

// A positive count, or one ending in K, M or G: that many times `unit`, its
// square or its cube.
std::optional<std::uint64_t> readAmount(const QString& text, std::uint64_t unit) {
  QString digits = text;
  std::uint64_t scale = 1;
  if (!digits.isEmpty()) {
    // indexOf gives -1 for no suffix, so power is 0 for a bare number, 1 for K, 2 for M and 3 for
    // G, with the suffix in either case. Example with unit 1000: "500M" gives scale 1000000 and
    // count 500, so 500000000.
    const int power = QStringLiteral("KMG").indexOf(digits.back().toUpper()) + 1;
    for (int i = 0; i < power; ++i) scale *= unit;
    if (power > 0) digits.chop(1);
  }
  bool ok = false;
  const qulonglong count = digits.toULongLong(&ok);
  // The division test refuses a product that would not fit 64 bits. Zero fails, and so do digits
  // that do not parse, such as "K" alone, which leaves an empty count.
  if (!ok || count == 0 || count > UINT64_MAX / scale) return std::nullopt;
  return count * scale;
}

QString readVerbosity(Options& o, Verbosity wanted) {
  // Whichever of -q and -v is read second finds the other's setting and fails, so the two never
  // combine.
  const Verbosity other = wanted == Verbosity::Quiet ? Verbosity::Verbose : Verbosity::Quiet;
  if (o.verbosity == other) return QStringLiteral("-q and -v contradict each other");
  o.verbosity = wanted;
  return {};
}

// A number of seconds from `least` to a day, fractions allowed.
QString readSeconds(double& seconds, const QString& value, double least, const char* option) {
  bool ok = false;
  const double n = value.toDouble(&ok);
  // !(n >= least) also refuses NaN, which compares false with everything; least is 0 for --settle
  // and 0.05 for --poll.
  if (!ok || !(n >= least) || n > 86400)
    return QStringLiteral("%1 needs a number of seconds from %2 to 86400, such as 0.5")
        .arg(QLatin1String(option))
        .arg(least);
  seconds = n;
  return {};
}

// Built on the first call and kept; Parser and readOptions both index it, so an entry's position
// ties it to its QCommandLineOption.
const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> table = {
      {{"h", "help"}, {}, "Show this help and exit.", {}, nullptr},
      {{"V", "version"}, {}, "Show the version and exit.", {}, nullptr},
      {{"o", "output"},
       "DIR",
       "Write the TIFF files into DIR (default: beside each source); \"-\" writes the TIFF file of the one input to "
       "standard output.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // The folder is stored tidied, and an argument that tidies to an empty path is refused,
         // so -o never quietly means beside the sources.
         o.outputFolder = raw.path(value).tidied();
         return o.outputFolder.empty() ? QStringLiteral("-o needs a folder; leave it out to write beside the sources")
                                       : QString();
       }},
      {{"mkdir"},
       {},
       "Create DIR, and the folders above it, when missing.",
       {},
       readSwitch<&Options::makeOutputFolder>},
      {{"relative-to"},
       "ROOT",
       "With -o: give each source's TIFF file the source's path below the folder ROOT, under DIR (ROOT/b1/p3.bmp "
       "becomes DIR/b1/p3.tif, as cp --parents does); a source that is not inside ROOT fails.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // Tidied and checked as -o is.
         o.relativeTo = raw.path(value).tidied();
         return o.relativeTo.empty() ? QStringLiteral("--relative-to needs a folder") : QString();
       }},
      {{"r", "recursive"},
       {},
       "Convert the BMP files in every folder below a folder given, as the window's folder add finds them.",
       {},
       readSwitch<&Options::recursive>},
      {{"flat"},
       {},
       "With -o and folders: put every file directly into DIR instead of mirroring the folders below each folder "
       "given.",
       {},
       readSwitch<&Options::flat>},
      {{"compression"},
       "KIND",
       "lzw (default, what the window writes), deflate, zstd, none, g4 (CCITT Group 4 for black-and-white "
       "pictures in strips; any other picture is written with LZW), or jpeg (lossy, tiles only, for 8-bit pictures "
       "without transparency that are not black and white).",
       "lzw",
       readCompression},
      {{"tile"},
       "N|WxH",
       "Write tiles of N × N (or W × H) pixels, multiples of 16, instead of strips (256 with --pyramid). Palette "
       "pictures are stored as RGB, or as 8-bit grey when every colour is a grey.",
       {},
       readTile},
      {{"pyramid"},
       {},
       "After the full size, store reduced images, each half the size of the one before (the mean of each 2 × 2 "
       "pixels), down to one tile, tiled alike and marked as reduced-resolution images: the layout image servers "
       "read. Not with --multipage.",
       {},
       [](Options& o, const QString&, const RawArguments&) {
         // A pyramid without --tile gets its 256-pixel tiles in readOptions, once every option has
         // been read.
         o.tiff.pyramid = true;
         return QString();
       }},
      {{"quality"}, "Q", "JPEG quality, 1 to 100 (default 85).", {}, readQuality},
      {{"jpeg-colour"},
       "rgb|ycbcr",
       "How JPEG codes colour: rgb (default; red, green and blue apart, which every reader decodes correctly) or "
       "ycbcr (luma and chroma with chroma halved both ways: smaller files, which some older servers show in wrong "
       "colours).",
       {},
       readJpegColour},
      {{"keep-times"},
       {},
       "Give each TIFF file its source's modification and access times.",
       {},
       readSwitch<&Options::keepTimes>},
      {{"multipage"},
       "OUT.tif",
       "Write every input, in the order given, as one page of the single file OUT.tif; written only when every page "
       "is complete.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // readPath cannot fail, so the empty name is caught here.
         readPath<&Options::multipage>(o, value, raw);
         return o.multipage.empty() ? QStringLiteral("--multipage needs a file name") : QString();
       }},
      {{"skip-existing"},
       {},
       "Leave a target that already exists alone and count it as skipped, also when it appears while its file is "
       "written.",
       {},
       readSwitch<&Options::skipExisting>},
      {{"u", "update"},
       {},
       "Convert a source only when its target is missing or older than the source, or when what the target "
       "records of its source (size, time, SHA-256) or of the options that shaped it differs from the source and "
       "options at hand; a target that appears while its file is written is kept. A TIFF file that exists is "
       "complete: the converter names it only when it is finished.",
       {},
       readSwitch<&Options::update>},
      {{"files-from"},
       "FILE",
       "Also convert the files and folders listed in FILE, one per line (\"-\": standard input); a list holding "
       "NUL bytes needs -0.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         readPath<&Options::filesFrom>(o, value, raw);
         return o.filesFrom.empty() ? QStringLiteral("--files-from needs a file name, or \"-\"") : QString();
       }},
      {{"0", "null"},
       {},
       "Names in the --files-from list end with a NUL byte instead of a line feed (find -print0).",
       {},
       readSwitch<&Options::nullSeparated>},
      {{"shard"},
       "K/N",
       "Convert only the inputs whose target falls in shard K of N (1 <= K <= N), by the FNV-1a 64-bit hash of the "
       "target path modulo N. Every clash falls in one shard; the N shards together write and report what one run "
       "does (an input with no target, such as an empty folder, is reported by shard 1).",
       {},
       [](Options& o, const QString& value, const RawArguments&) {
         // An unparsable value leaves o.shard empty, and that same emptiness is the error test.
         o.shard = parseShard(value);
         return o.shard ? QString() : QStringLiteral("--shard needs K/N with 1 <= K <= N, such as 2/4");
       }},
      {{"j", "jobs"},
       "N",
       "Convert with this many threads (default: one per processor this process may use, after its CPU affinity and "
       "cgroup quota, and no more than its cgroup's memory limit holds files of --max-memory); at most 256, and no "
       "more than the batch has work for.",
       {},
       [](Options& o, const QString& value, const RawArguments&) {
         bool ok = false;
         // toUInt fails on negative text and on values too large for uint; zero is refused
         // separately.
         o.threads = value.toUInt(&ok);
         return ok && o.threads != 0 ? QString() : QStringLiteral("-j needs a positive number");
       }},
      {{"max-pixels"},
       "N",
       "Fail a picture of more than N pixels (width times height) before any of its memory is taken; N may end in "
       "M (million) or G (billion).",
       "1G",
       [](Options& o, const QString& value, const RawArguments&) {
         // Unit 1000, so M is a million and G a billion; the default "1G" is read the same way and
         // gives 1000000000 pixels.
         const auto pixels = readAmount(value, 1000);
         if (pixels) o.limits.maxPixels = *pixels;
         return pixels ? QString() : QStringLiteral("--max-pixels needs a positive number, such as 500M");
       }},
      {{"max-memory"},
       "SIZE",
       "Fail a picture whose decoding would hold more than SIZE bytes, before any of its memory is taken; SIZE may "
       "end in K, M or G (KiB, MiB, GiB). Each thread converts one file at a time. Under a cgroup memory limit "
       "(memory.max, a scheduler's --mem) the default -j starts no more threads than such files fit in it (less a "
       "quarter, at most 256 MiB, for the rest of the process), and SIZE is lowered until -j of them fit.",
       "1G",
       [](Options& o, const QString& value, const RawArguments&) {
         // Unit 1024: "512M" gives 536870912 bytes, and the default "1G" 1073741824.
         const auto bytes = readAmount(value, 1024);
         if (bytes) o.limits.maxDecodedBytes = *bytes;
         return bytes ? QString() : QStringLiteral("--max-memory needs a positive size, such as 512M");
       }},
      {{"q", "quiet"},
       {},
       "Print only failures.",
       {},
       [](Options& o, const QString&, const RawArguments&) { return readVerbosity(o, Verbosity::Quiet); }},
      {{"v", "verbose"},
       {},
       "Print one line per file: source -> target, bytes, milliseconds.",
       {},
       [](Options& o, const QString&, const RawArguments&) { return readVerbosity(o, Verbosity::Verbose); }},
      {{"report"},
       "FILE",
       "Write a report to FILE (\"-\": standard output), one row per source as each finishes, in input order: "
       "source, target, status, reason, bytes_in, bytes_out, pixels, milliseconds, sha256, code, run_id. A converted "
       "file's reason says what was decided for it (96 dpi assumed, a colour profile left out); code classes the "
       "others (see the manual's FAILURE CODES).",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // "-" is accepted here as any other name; readTogether relates it to -o -.
         readPath<&Options::report>(o, value, raw);
         return o.report.empty() ? QStringLiteral("--report needs a file name, or \"-\"") : QString();
       }},
      {{"report-format"},
       "FORMAT",
       "csv (default) or jsonl (one JSON object per line).",
       "csv",
       [](Options& o, const QString& value, const RawArguments&) {
         // Only the exact lower-case names are accepted; the default "csv" makes this reader run
         // on every parse.
         if (value == QLatin1String("jsonl"))
           o.reportFormat = ReportFormat::kJsonLines;
         else if (value == QLatin1String("csv"))
           o.reportFormat = ReportFormat::kCsv;
         else
           return QStringLiteral("unknown report format \"%1\": csv or jsonl").arg(value);
         return QString();
       }},
      {{"report-no-header"},
       {},
       "Write the CSV report without its header line, for appending to another.",
       {},
       readSwitch<&Options::reportHeader, false>},
      {{"report-append"},
       {},
       "Keep the report's earlier rows and add this run's after them (a CSV header only when the file is new or "
       "empty); the run_id column tells the runs apart.",
       {},
       readSwitch<&Options::reportAppend>},
      {{"summary"},
       "FILE",
       "When the run ends, write its summary (counts, seconds, exit status) to FILE as one JSON object, the "
       "report's summary record, replacing FILE whole.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         readPath<&Options::summary>(o, value, raw);
         return o.summary.empty() ? QStringLiteral("--summary needs a file name") : QString();
       }},
      {{"progress-every"},
       "SECONDS",
       "Print a progress record to standard error every SECONDS (a decimal number), also when it is no terminal, "
       "and one more when the run ends: files done of all, failed, files per second, seconds.",
       {},
       [](Options& o, const QString& value, const RawArguments&) {
         // !(seconds > 0) also refuses NaN; the upper limit here is a million seconds, not
         // readSeconds' day.
         bool ok = false;
         const double seconds = value.toDouble(&ok);
         if (!ok || !(seconds > 0) || seconds > 1e6)
           return QStringLiteral("--progress-every needs a number of seconds above 0, such as 30 or 0.5");
         o.progressEvery = seconds;
         return QString();
       }},
      {{"n", "dry-run"},
       {},
       "Print what would be written where, with every clash and problem found; write nothing.",
       {},
       readSwitch<&Options::dryRun>},
      {{"no-sync"},
       {},
       "End without waiting for the files to reach the disk (for callers that sync on their own). By default the "
       "converter flushes every file system it wrote to before it ends, and counts as failed any file whose data the "
       "system could not confirm on disk.",
       {},
       readSwitch<&Options::sync, false>},
      {{"verify"},
       {},
       "Read each TIFF file back before it replaces an older one and compare every pixel with the source; a "
       "difference fails the file and the older one stays.",
       {},
       readWriteSwitch<&imaging::TiffWriteOptions::verify>},
      {{"profile"},
       "NAME",
       "archive: what archives' validators accept (the SLUB baseline profile of checkit_tiff): uncompressed, "
       "palettes expanded (grey ones to grey), 16-bit grey as 16-bit RGB, a colour profile always (sRGB or its grey "
       "where the picture gives none), a resolution per inch from 300 to 4000, no Artist, text in printable ASCII; "
       "transparency is refused unless --flatten. baseline: TIFF 6 baseline, uncompressed, 16-bit samples refused. A "
       "file that cannot meet a rule fails with that rule; with --verify the file read back is held to them too.",
       {},
       [](Options& o, const QString& value, const RawArguments&) {
         // Either profile also sets no compression, overriding the "lzw" default that was read
         // earlier in table order; readContentTogether still refuses an explicit --compression
         // other than none.
         if (value == QLatin1String("archive"))
           o.tiff.profile = imaging::TiffProfile::Archive;
         else if (value == QLatin1String("baseline"))
           o.tiff.profile = imaging::TiffProfile::Baseline;
         else
           return QStringLiteral("unknown profile \"%1\": archive or baseline").arg(value);
         o.tiff.compression = imaging::TiffCompression::None;
         return QString();
       }},
      {{"dpi"},
       "N",
       "Write N dots per inch as every file's resolution, whatever the picture says. By default a picture's "
       "resolution is kept: exactly the whole number of dots per inch (or per centimetre) it was made with where "
       "one gives its pixels per metre back.",
       {},
       [](Options& o, const QString& value, const RawArguments&) { return readDpi(o.tiff.dpi, value, "--dpi"); }},
      {{"dpi-if-missing"},
       "N",
       "Write N dots per inch where a picture gives no resolution (otherwise 96 is written, and the report says "
       "so).",
       {},
       [](Options& o, const QString& value, const RawArguments&) {
         // Allowed on its own; readContentTogether refuses it alongside --dpi.
         return readDpi(o.tiff.dpiIfMissing, value, "--dpi-if-missing");
       }},
      {{"describe"},
       "KEY=VALUE",
       "Set a text tag of every file: ImageDescription, Artist or Copyright; may be given once per tag. Every file "
       "also names the program (Software), its source's modification time (DateTime) and name (DocumentName).",
       {},
       readDescribe},
      {{"metadata"},
       "FILE.csv",
       "Set the text tags per file from a CSV file: a header line with a column \"file\" and a column per tag "
       "(ImageDescription, Artist, Copyright), then a line per source file. An empty cell keeps --describe's value; "
       "a line whose file is not converted in the run is reported as failed.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // The CSV is read and checked while the option is read, so a bad metadata file is a usage
         // error before any conversion; o.metadata is set only when the read succeeds.
         auto metadata = std::make_shared<Metadata>();
         if (QString error = metadata->read(raw.path(value)); !error.isEmpty()) return error;
         o.metadata = std::move(metadata);
         return QString();
       }},
      {{"embed-srgb"},
       {},
       "Give a picture that declares sRGB (and holds no colour profile) the sRGB colour profile, or its grey for a "
       "file stored grey. A picture's own profile is always checked, and left out, with a warning, when it is "
       "damaged; calibrated RGB in a BMP header always becomes a profile.",
       {},
       readWriteSwitch<&imaging::TiffWriteOptions::embedSrgb>},
      {{"flatten"},
       "COLOUR",
       "Put transparent pixels on COLOUR (white, black or #RRGGBB) and leave the alpha channel out.",
       {},
       readFlatten},
      {{"watch"},
       {},
       "Keep running: convert what the folders given hold and is not up to date (as --update decides), then every "
       "BMP file that arrives in them (with -r, in the folders below as well) once it is complete, until SIGINT or "
       "SIGTERM. Not with --multipage, -o -, -n, --shard, --files-from, --manifest or --relative-to.",
       {},
       readSwitch<&Options::watch>},
      {{"settle"},
       "SECONDS",
       "With --watch: take a file once it holds every byte its header declares and has not changed for SECONDS "
       "(default 2; fractions allowed).",
       {},
       [](Options& o, const QString& value, const RawArguments&) {
         return readSeconds(o.settleSeconds, value, 0, "--settle");
       }},
      {{"poll"},
       "SECONDS",
       "With --watch: also scan the folders every SECONDS (default 30; fractions allowed) for what notification "
       "missed; on network and user-space file systems (NFS, SMB/CIFS, FUSE) the scan is what finds new files.",
       {},
       [](Options& o, const QString& value, const RawArguments&) {
         return readSeconds(o.pollSeconds, value, 0.05, "--poll");
       }},
      {{"poll-only"},
       {},
       "With --watch: find new files by scanning alone, every --poll SECONDS.",
       {},
       readSwitch<&Options::pollOnly>},
      {{"done-marker"},
       "SUFFIX",
       "With --watch: convert NAME.bmp only once the file NAME.bmp followed by SUFFIX (such as .done) exists.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // The suffix keeps the argument's bytes; an empty suffix, or one holding "/", is refused.
         o.doneMarker = raw.bytes(value).toStdString();
         return o.doneMarker.empty() || o.doneMarker.find('/') != std::string::npos
                    ? QStringLiteral("--done-marker needs a suffix without \"/\", such as .done")
                    : QString();
       }},
      {{"move-done"},
       "DIR",
       "With --watch: once a file's TIFF is on disk, move the source into DIR (with -r, into the same subfolder), "
       "never replacing a file there; a source that cannot be moved stays and is said.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // Tidied and checked for emptiness as -o is.
         o.moveDone = raw.path(value).tidied();
         return o.moveDone.empty() ? QStringLiteral("--move-done needs a folder") : QString();
       }},
      {{"delete-source"},
       {},
       "With --watch: once a file's TIFF is on disk, delete the source.",
       {},
       readSwitch<&Options::deleteSource>},
      {{"options-from"},
       "FILE",
       "Read more options from FILE, one option or value per line, as if given here (a path may hold spaces; blank "
       "lines and lines beginning with # are ignored).",
       {},
       nullptr},
      {{"manifest"},
       "FILE",
       "Write the SHA-256 of every file converted to FILE, in the format of sha256sum, named relative to FILE's "
       "folder (which must hold every output): `cd` there and `sha256sum -c` checks them.",
       {},
       [](Options& o, const QString& value, const RawArguments& raw) {
         // readPath cannot fail, so the empty name is caught here.
         readPath<&Options::manifest>(o, value, raw);
         return o.manifest.empty() ? QStringLiteral("--manifest needs a file name") : QString();
       }},
  };
  return table;
}

// Owns the QCommandLineParser and one QCommandLineOption per table entry, in table order, so
// readOptions can ask about p.options[i] for table[i].
struct Parser {
  QCommandLineParser parser;
  std::vector<QCommandLineOption> options;  // as optionTable() lists them

  Parser() {
    parser.setApplicationDescription(kDescription);
    // Compacted short options: "-rn" reads as -r and -n, not as an option named rn.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Options after an input still count, so "a.bmp -v" turns on -v; only -- ends options.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const OptionSpec& spec : optionTable()) {
      // The spec's default becomes the parser's default, which values() returns when the option is
      // absent.
      options.emplace_back(spec.names, spec.help, spec.valueName, spec.defaultValue);
      parser.addOption(options.back());
    }
    parser.addPositionalArgument(
        "INPUT", "A picture file, a folder of BMP files, or \"-\" for a picture on standard input (with -o -).",
        "INPUT...");
  }

  // Asked by name; a name no entry declares is never set.
  bool isSet(const char* name) const { return parser.isSet(QString::fromLatin1(name)); }
};

std::optional<Shard> parseShard(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('/'));
  if (parts.size() != 2) return std::nullopt;
  bool okIndex = false, okCount = false;
  // Example: "2/4" gives shard 2 of 4; "0/4", "5/4", "2" and "2/4/1" fail. index >= 1 and index <=
  // count together keep count above zero, so the later modulo is never by zero.
  const uint index = parts[0].toUInt(&okIndex), count = parts[1].toUInt(&okCount);
  if (!okIndex || !okCount || index < 1 || index > count) return std::nullopt;
  return Shard{index, count};
}

// The parser names an unknown option without its dashes, and a word after
// one dash letter by letter: said here as the argument was written.
QString unknownOption(const QCommandLineParser& parser, const QStringList& arguments) {
  const QStringList unknown = parser.unknownOptionNames();
  // No unknown names means another kind of failure, such as a missing value, and the parser's own
  // text says it.
  if (unknown.isEmpty()) return parser.errorText();
  const QString& name = unknown.first();
  // The program name is skipped, and the search stops at --, after which every argument is an
  // input.
  for (const QString& argument : arguments.mid(1)) {
    if (argument == QLatin1String("--")) break;
    // A long option matches as --name or as --name=value.
    if (argument == QLatin1String("--") + name || argument.startsWith(QLatin1String("--") + name + QLatin1Char('=')))
      return QStringLiteral("unknown option '--%1'").arg(name);
    // A one-letter unknown name came from a compacted dash word; the first such word holding that
    // letter is taken as its source. Example: "-rz" with no -z gives "unknown option '-z' in
    // '-rz'".
    if (name.size() == 1 && argument.size() > 1 && argument.startsWith(QLatin1Char('-')) &&
        !argument.startsWith(QLatin1String("--")) && argument.contains(name)) {
      const QString word = argument.size() == 2 ? QString() : QStringLiteral(" in '%1'").arg(argument);
      return QStringLiteral("unknown option '-%1'%2 (an input whose name begins with \"-\" goes after --)")
          .arg(name, word);
    }
  }
  // Found in no argument: the name is said as the parser gave it.
  return QStringLiteral("unknown option '%1'").arg(name);
}

// What holds between the options of the file's content.
QString readContentTogether(const Parser& p, const Options& o) {
  // Any profile other than Any brings the checks below.
  const bool profile = o.tiff.profile != imaging::TiffProfile::Any;
  // The given text is compared, not o.tiff.compression, because reading --profile has already set
  // that field to None.
  if (profile && p.isSet("compression") && p.parser.value(QStringLiteral("compression")) != QLatin1String("none"))
    return QStringLiteral("--profile writes uncompressed files; --compression does not apply");
  if (profile && !o.multipage.empty())
    return QStringLiteral("--profile writes one picture per file; --multipage does not apply");
  if (profile && o.tiff.tiled())
    return QStringLiteral("--profile writes strips, as its validators expect; --tile and --pyramid do not apply");
  // Artist may come from --describe or from any metadata line, and both are refused under the
  // archive profile.
  if (o.tiff.profile == imaging::TiffProfile::Archive &&
      (!o.tiff.description.artist.empty() || (o.metadata && o.metadata->setsArtist())))
    return QStringLiteral("the archive profile does not allow the Artist tag");
  if (o.tiff.dpi != 0 && o.tiff.dpiIfMissing != 0)
    return QStringLiteral("--dpi sets every file's resolution; --dpi-if-missing does not apply");
  if (o.metadata && !o.multipage.empty())
    return QStringLiteral("--metadata describes each file; --multipage writes one (use --describe)");
  // A TIFF on standard output has no path for the manifest to name.
  if (!o.manifest.empty() && o.tiffToStandardOutput())
    return QStringLiteral("-o - writes to standard output; --manifest has no file to name");
  return {};
}

// What holds between --watch and the rest: a run that never ends has no
// end of batch to write one file at, to show a plan at or to share out.
QString readWatchTogether(const Parser& p, const Options& o) {
  // Without --watch, an option that only --watch uses is refused by its name.
  if (!o.watch) {
    for (const char* name : {"settle", "poll", "poll-only", "done-marker", "move-done", "delete-source"})
      if (p.isSet(name)) return QStringLiteral("--%1 needs --watch").arg(QLatin1String(name));
    return {};
  }
  if (!o.multipage.empty()) return QStringLiteral("--watch writes a file per source; --multipage does not apply");
  if (o.tiffToStandardOutput()) return QStringLiteral("--watch writes files; -o - does not apply");
  if (o.dryRun) return QStringLiteral("--watch converts as files arrive; -n has nothing to show");
  if (o.shard) return QStringLiteral("--watch takes every file that arrives; --shard does not apply");
  if (!o.filesFrom.empty()) return QStringLiteral("--watch watches folders; --files-from does not apply");
  if (!o.manifest.empty())
    return QStringLiteral("--watch never ends a batch; --manifest does not apply (use --report)");
  if (!o.relativeTo.empty())
    return QStringLiteral("--watch mirrors the folders given under -o; --relative-to does not apply");
  // The two say different things about the same source, so both together are refused.
  if (o.deleteSource && !o.moveDone.empty())
    return QStringLiteral("--delete-source and --move-done contradict each other");
  // Moving or deleting a source waits for its TIFF to be confirmed on disk, which --no-sync never
  // does.
  if (!o.sync && (o.deleteSource || !o.moveDone.empty()))
    return QStringLiteral(
        "--delete-source and --move-done act only on files confirmed on disk; --no-sync confirms none");
  return {};
}

// What holds between options.
QString readTogether(const Parser& p, const Options& o) {
  if (QString error = readContentTogether(p, o); !error.isEmpty()) return error;
  // Content rules come first, so a profile conflict is reported before the others.
  if (o.skipExisting && o.update)
    return QStringLiteral(
        "--skip-existing and --update contradict each other: one keeps every target, the other replaces old ones");
  if (o.nullSeparated && o.filesFrom.empty()) return QStringLiteral("-0 needs --files-from");
  // --report-format has a default, so isSet tells whether it was given; the field would always
  // hold a value.
  if (o.report.empty() && (p.isSet("report-format") || p.isSet("report-no-header") || o.reportAppend))
    return QStringLiteral("--report-format, --report-no-header and --report-append need --report");
  // Appending needs a file that keeps earlier rows.
  if (o.reportAppend && o.reportToStandardOutput())
    return QStringLiteral("--report-append needs a report file; standard output keeps nothing to append to");
  if (!o.multipage.empty()) {
    if (!o.outputFolder.empty()) return QStringLiteral("--multipage names its own file; -o does not apply");
    if (o.keepTimes) return QStringLiteral("--keep-times does not apply to --multipage, whose file has many sources");
    if (o.shard) return QStringLiteral("--shard does not apply to --multipage, whose pages make one file");
  }
  if (o.tiff.pyramid && !o.multipage.empty())
    return QStringLiteral("--pyramid does not apply to --multipage: a pyramid's images are one picture's sizes");
  const bool jpeg = o.tiff.compression == imaging::TiffCompression::Jpeg;
  // o.tiff.tiled() already counts a pyramid, whose tile size readOptions set before this check.
  if (jpeg && !o.tiff.tiled())
    return QStringLiteral("--compression jpeg is written in tiles only: add --tile or --pyramid");
  if (o.tiff.compression == imaging::TiffCompression::Group4 && o.tiff.tiled())
    return QStringLiteral(
        "--compression g4 is written in strips only; tiles store black-and-white pictures as 8-bit grey (use lzw, "
        "deflate or zstd)");
  // Neither option has a default, so isSet tells whether either was given.
  if (!jpeg && (p.isSet("quality") || p.isSet("jpeg-colour")))
    return QStringLiteral("--quality and --jpeg-colour need --compression jpeg");
  // --multipage names a file whose folder --mkdir can create.
  if (o.makeOutputFolder && o.outputFolder.empty() && o.multipage.empty())
    return QStringLiteral("--mkdir needs -o (or --multipage)");
  if (o.flat && o.outputFolder.empty()) return QStringLiteral("--flat needs -o");
  if (!o.relativeTo.empty()) {
    // --relative-to keeps paths under DIR, so standard output or a single multipage file leaves no
    // DIR to keep them under.
    if (o.outputFolder.empty() || o.tiffToStandardOutput() || !o.multipage.empty())
      return QStringLiteral("--relative-to needs -o DIR, under which the paths below ROOT are kept");
    if (o.flat)
      return QStringLiteral("--relative-to and --flat contradict each other: one keeps paths, one drops them");
  }
  if (QString error = readWatchTogether(p, o); !error.isEmpty()) return error;
  // Checked after the --watch rules, so a conflicting --watch is reported before the lack of
  // inputs.
  if (o.inputs.empty() && o.filesFrom.empty()) return QStringLiteral("no files or folders given");
  // Only an input of exactly "-" means a picture on standard input.
  const bool fromStandardInput = std::find(o.inputs.begin(), o.inputs.end(), base::Path("-")) != o.inputs.end();
  if (fromStandardInput && !o.tiffToStandardOutput())
    return QStringLiteral("- (a picture on standard input) needs -o - (its TIFF file on standard output)");
  if (o.tiffToStandardOutput()) {
    // Exactly one input and no list, multipage or shard, because standard output holds one file.
    if (o.inputs.size() != 1 || !o.filesFrom.empty() || !o.multipage.empty() || o.shard)
      return QStringLiteral("-o - writes one TIFF file to standard output: give exactly one input");
    if (o.reportToStandardOutput()) return QStringLiteral("-o - and --report - cannot share standard output");
    // The list being standard input is spelled as a --files-from of "-".
    if (fromStandardInput && o.filesFrom.bytes() == "-")
      return QStringLiteral("standard input cannot be both a picture and a list");
  }
  return {};
}

// Every option given (or with a default) read into `o`, then the checks
// between them. Empty on success, otherwise what is wrong.
QString readOptions(const Parser& p, const RawArguments& raw, Options& o) {
  const std::vector<OptionSpec>& table = optionTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OptionSpec& spec = table[i];
    // Entries without a reader (help, version, options-from) are skipped, as is any option neither
    // given nor defaulted.
    if (!spec.read || (!p.parser.isSet(p.options[i]) && spec.defaultValue.isEmpty())) continue;
    // An option given more than once is read each time (--describe sets
    // one tag each; for the others the last one counts).
    const QStringList values = spec.valueName.isEmpty() ? QStringList{QString()} : p.parser.values(p.options[i]);
    for (const QString& value : values)
      if (QString error = spec.read(o, value, raw); !error.isEmpty()) return error;
  }
  // Inputs are appended after every option is read, in command-line order.
  for (const QString& input : p.parser.positionalArguments()) o.inputs.push_back(raw.path(input));
  // Done before readTogether, so its checks see the pyramid's tile size.
  if (o.tiff.pyramid && !o.tiff.tiled()) o.tiff.tileWidth = o.tiff.tileHeight = kPyramidTile;
  return readTogether(p, o);
}

// The lines of an options file: one argument each; blank lines and lines
// beginning with # left out. A line keeps its spaces, so a path may hold
// them; a line feed ends it, a carriage return before it is dropped.
QString readOptionFile(const QByteArray& name, std::vector<QByteArray>& into) {
  // The name is the argument's bytes, opened for reading.
  const base::UniqueFd file = base::openAnyLength(base::Path(name.toStdString()), O_RDONLY);
  QByteArray text;
  char block[4096];
  ssize_t got = 0;
  // Reads to the end of the file and retries after EINTR; any other error leaves the loop with got
  // negative, which the test below reports with errno.
  while (file && (got = ::read(file.get(), block, sizeof block)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(block, got);
  }
  if (!file || got < 0)
    return QStringLiteral("cannot read the options file %1: %2")
        .arg(QString::fromLocal8Bit(name), QString::fromStdString(base::errnoText(errno)));
  // Lines are trimmed only to test for blank and comment lines; what is kept keeps its spaces.
  // Example: the lines "-o" and "my scans" become two arguments, the second a folder whose name
  // holds a space.
  for (QByteArray line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const QByteArray bare = line.trimmed();
    if (bare.isEmpty() || bare.startsWith('#')) continue;
    // Nested options files are refused, not expanded.
    if (line == "--options-from" || line.startsWith("--options-from="))
      return QStringLiteral("the options file %1 names another; they do not nest").arg(QString::fromLocal8Bit(name));
    into.push_back(line);
  }
  return {};
}

// The arguments with every --options-from FILE replaced by FILE's lines, in
// its place: options after it on the command line still count last.
QString expandOptionFiles(const std::vector<QByteArray>& given, std::vector<QByteArray>& arguments) {
  // Once -- has been passed, every later argument is an input and is copied unchanged, even one
  // spelled --options-from.
  bool inputsOnly = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const QByteArray& argument = given[i];
    // The first argument is the program's name and is never expanded.
    if (i == 0 || inputsOnly || !argument.startsWith("--options-from")) {
      inputsOnly = inputsOnly || (i > 0 && argument == "--");
      arguments.push_back(argument);
      continue;
    }
    QByteArray file;
    if (argument == "--options-from") {
      // A trailing --options-from with no name fails here, before the parser sees the arguments.
      if (i + 1 == given.size()) return QStringLiteral("--options-from needs a file name");
      // The next argument is the file name; taking it here keeps it from being read as an input.
      file = given[++i];
    } else if (argument.startsWith("--options-from=")) {
      file = argument.mid(static_cast<qsizetype>(std::strlen("--options-from=")));
    } else {
      // An argument that only begins with --options-from, such as --options-fromx, is passed on
      // for the parser to reject.
      arguments.push_back(argument);
      continue;
    }
    // The file's lines go in at this point, so an option given later on the command line is read
    // after them and counts last.
    if (QString error = readOptionFile(file, arguments); !error.isEmpty()) return error;
  }
  return {};
}

}  // namespace

CommandLine parseCommandLine(const std::vector<QByteArray>& given) {
  Parser p;
  std::vector<QByteArray> arguments;
  // An options file that cannot be read, or that names another, ends parsing as an error before
  // any option is read.
  if (QString error = expandOptionFiles(given, arguments); !error.isEmpty()) {
    CommandLine line;
    line.action = CommandLine::Action::kError;
    line.error = error;
    return line;
  }
  // Built from the expanded list, so lines from options files are parsed exactly as if typed.
  const RawArguments raw(arguments);
  CommandLine line;
  // parse fails on an unknown option or a missing value, and unknownOption turns that into a
  // message.
  if (!p.parser.parse(raw.texts())) {
    line.action = CommandLine::Action::kError;
    line.error = unknownOption(p.parser, raw.texts());
    return line;
  }
  // Help and version win over every other option and skip readOptions, so none of its checks apply
  // to them.
  if (p.isSet("help")) {
    line.action = CommandLine::Action::kHelp;
    return line;
  }
  if (p.isSet("version")) {
    line.action = CommandLine::Action::kVersion;
    return line;
  }
  // Whatever readOptions reports, whether from one option or from readTogether, becomes the error
  // outcome.
  line.error = readOptions(p, raw, line.options);
  if (!line.error.isEmpty()) line.action = CommandLine::Action::kError;
  return line;
}

QString helpText() {
  // A fresh Parser lists the same options the command line is parsed with.
  Parser p;
  return p.parser.helpText() + QLatin1Char('\n') + kExitStatus + QLatin1Char('\n') + kExamples;
}

}  // namespace cli

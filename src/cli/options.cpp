#include "options.h"

#include <QCommandLineParser>
#include <QHash>

#include "bytepaths.h"

namespace cli {
namespace {

struct Kind {
  const char* name;
  imaging::TiffCompression compression;
};
constexpr Kind kCompressionKinds[] = {
    {"lzw", imaging::TiffCompression::Lzw},   {"deflate", imaging::TiffCompression::Deflate},
    {"zstd", imaging::TiffCompression::Zstd}, {"none", imaging::TiffCompression::None},
    {"g4", imaging::TiffCompression::Group4},
};

const QString kExitStatus = QStringLiteral(
    "Exit status:\n"
    "  0  every file was converted or skipped\n"
    "  1  some file failed or clashed with another over a target (the others were\n"
    "     converted), or a message could not be written\n"
    "  2  the command line was wrong; nothing was converted\n");

const QString kExamples = QStringLiteral(
    "Examples:\n"
    "  fernhollow-convert -r -o tiffs --mkdir scans/\n"
    "      every BMP below scans/, mirrored into tiffs/\n"
    "  fernhollow-convert --compression g4 --multipage book.tif page*.bmp\n"
    "      the pages as one black-and-white multi-page TIFF\n");

const QString kDescription = QStringLiteral(
    "Converts pictures into TIFF files named after them with \".tif\", in DIR or\n"
    "beside each source. A folder converts the BMP files directly in it (with -r,\n"
    "in every folder below it). An existing TIFF file is replaced only by a\n"
    "complete new one. Two sources that would write one target are both refused\n"
    "before anything is written.");

// Arguments in the parser's text. An argument whose bytes are not UTF-8 is
// handed in as a stand-in that maps back to its bytes, so that file names
// reach the file system unchanged.
class RawArguments {
 public:
  explicit RawArguments(const std::vector<QByteArray>& raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (const auto text = asText(raw[i])) {
        texts_ << *text;
        continue;
      }
      // A private-use character cannot come from a valid argument's bytes
      // by accident in practice; a leading "-" stays so that the parser
      // still sees an option (and refuses it).
      const QString standIn = (raw[i].startsWith('-') ? QStringLiteral("-") : QString()) +
                              QChar(0xF8FF) + QString::number(i);
      bytes_.insert(standIn, raw[i]);
      texts_ << standIn;
    }
  }
  const QStringList& texts() const { return texts_; }
  QByteArray bytes(const QString& text) const { return bytes_.value(text, text.toUtf8()); }

 private:
  QStringList texts_;
  QHash<QString, QByteArray> bytes_;
};

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
  QCommandLineOption version{{"V", "version"}, "Show the version and exit."};
  QCommandLineOption output{{"o", "output"}, "Write the TIFF files into DIR (default: beside each source).", "DIR"};
  QCommandLineOption mkdir{"mkdir", "Create DIR, and the folders above it, when missing."};
  QCommandLineOption recursive{{"r", "recursive"}, "Convert the BMP files in every folder below a folder given, as the window's folder add finds them."};
  QCommandLineOption flat{"flat", "With -o and folders: put every file directly into DIR instead of mirroring the folders below each folder given."};
  QCommandLineOption compression{"compression", "lzw (default, what the window writes), deflate, zstd, none, or g4 (CCITT Group 4 for black-and-white pictures; any other picture is written with LZW).", "KIND", "lzw"};
  QCommandLineOption keepTimes{"keep-times", "Give each TIFF file its source's modification and access times."};
  QCommandLineOption multipage{"multipage", "Write every input, in the order given, as one page of the single file OUT.tif; written only when every page is complete.", "OUT.tif"};
  QCommandLineOption skipExisting{"skip-existing", "Leave a target that already exists alone and count it as skipped."};
  QCommandLineOption jobs{{"j", "jobs"}, "Convert with this many threads (default: one per processor).", "N"};
  QCommandLineOption quiet{{"q", "quiet"}, "Print only failures."};
  QCommandLineOption verbose{{"v", "verbose"}, "Print one line per file: source -> target, bytes, milliseconds."};
  QCommandLineOption report{"report", "When the batch ends, write a CSV report (source, target, status, reason, bytes in, bytes out) to FILE, or to standard output for \"-\".", "FILE"};
  QCommandLineOption dryRun{{"n", "dry-run"}, "Print what would be written where, with every clash and problem found; write nothing."};
  QCommandLineOption noSync{"no-sync", "End without waiting for the files to reach the disk (for callers that sync on their own). By default the converter flushes every file system it wrote to before it ends, and counts as failed any file whose data the system could not confirm on disk."};
  QCommandLineOption verify{"verify", "Read each TIFF file back before it replaces an older one and compare every pixel with the source; a difference fails the file and the older one stays."};

  Parser() {
    parser.setApplicationDescription(kDescription);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOptions({help, version, output, mkdir, recursive, flat, compression, keepTimes, multipage,
                       skipExisting, jobs, quiet, verbose, report, dryRun, noSync, verify});
    parser.addPositionalArgument("INPUT", "A picture file, or a folder of BMP files.", "INPUT...");
  }
};

// Empty on success, otherwise what is wrong.
QString readOptions(const Parser& p, const RawArguments& raw, Options& o) {
  const QCommandLineParser& parser = p.parser;
  if (parser.isSet(p.output)) {
    o.outputFolder = raw.bytes(parser.value(p.output));
    if (o.outputFolder.isEmpty()) return QStringLiteral("-o needs a folder; leave it out to write beside the sources");
  }
  o.makeOutputFolder = parser.isSet(p.mkdir);
  o.recursive = parser.isSet(p.recursive);
  o.flat = parser.isSet(p.flat);
  o.keepTimes = parser.isSet(p.keepTimes);
  o.skipExisting = parser.isSet(p.skipExisting);
  o.dryRun = parser.isSet(p.dryRun);
  o.tiff.verify = parser.isSet(p.verify);
  o.sync = !parser.isSet(p.noSync);
  const QString kind = parser.value(p.compression);
  const Kind* found = nullptr;
  for (const Kind& k : kCompressionKinds)
    if (kind == QLatin1String(k.name)) found = &k;
  if (!found) return QStringLiteral("unknown compression \"%1\": lzw, deflate, zstd, none or g4").arg(kind);
  if (!imaging::tiffCompressionAvailable(found->compression))
    return QStringLiteral("the TIFF library in use cannot write %1").arg(kind);
  o.tiff.compression = found->compression;
  if (parser.isSet(p.jobs)) {
    bool ok = false;
    o.threads = parser.value(p.jobs).toUInt(&ok);
    if (!ok || o.threads == 0) return QStringLiteral("-j needs a positive number");
  }
  if (parser.isSet(p.quiet) && parser.isSet(p.verbose)) return QStringLiteral("-q and -v contradict each other");
  if (parser.isSet(p.quiet)) o.verbosity = Verbosity::Quiet;
  if (parser.isSet(p.verbose)) o.verbosity = Verbosity::Verbose;
  if (parser.isSet(p.report)) {
    o.report = raw.bytes(parser.value(p.report));
    if (o.report.isEmpty()) return QStringLiteral("--report needs a file name, or \"-\"");
  }
  if (parser.isSet(p.multipage)) {
    o.multipage = raw.bytes(parser.value(p.multipage));
    if (o.multipage.isEmpty()) return QStringLiteral("--multipage needs a file name");
    if (!o.outputFolder.isEmpty()) return QStringLiteral("--multipage names its own file; -o does not apply");
    if (o.keepTimes) return QStringLiteral("--keep-times does not apply to --multipage, whose file has many sources");
  }
  if (o.flat && o.outputFolder.isEmpty()) return QStringLiteral("--flat needs -o");
  for (const QString& input : parser.positionalArguments()) o.inputs.push_back(raw.bytes(input));
  if (o.inputs.empty()) return QStringLiteral("no files or folders given");
  return {};
}

}  // namespace

CommandLine parseCommandLine(const std::vector<QByteArray>& arguments) {
  Parser p;
  const RawArguments raw(arguments);
  CommandLine line;
  if (!p.parser.parse(raw.texts())) {
    line.action = CommandLine::Action::kError;
    line.error = p.parser.errorText();
    return line;
  }
  if (p.parser.isSet(p.help)) {
    line.action = CommandLine::Action::kHelp;
    return line;
  }
  if (p.parser.isSet(p.version)) {
    line.action = CommandLine::Action::kVersion;
    return line;
  }
  line.error = readOptions(p, raw, line.options);
  if (!line.error.isEmpty()) line.action = CommandLine::Action::kError;
  return line;
}

QString helpText() {
  Parser p;
  return p.parser.helpText() + QLatin1Char('\n') + kExitStatus + QLatin1Char('\n') + kExamples;
}

}  // namespace cli

#pragma once
// The converter's command line: what it asks for, read with
// QCommandLineParser from the raw arguments, whose bytes file names keep.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/path.h"
#include "cli/metadata.h"
#include "bmp/decoder.h"
#include "tiff/writer.h"

namespace cli {

enum class Verbosity { Quiet, Normal, Verbose };
enum class ReportFormat { kCsv, kJsonLines };

// Shard `index` (from 1) of `count`: the inputs whose target falls in it.
struct Shard {
  std::uint32_t index = 1;
  std::uint32_t count = 1;
};

struct Options {
  std::vector<base::Path> inputs;  // files and folders, in the order given
  base::Path filesFrom;            // non-empty: more inputs, listed in this file ("-": standard input)
  bool nullSeparated = false;      // -0: the list's names end in NUL, not in a line feed
  std::optional<Shard> shard;
  // Empty: beside each source; "-": the one TIFF file to standard output.
  // Given in one spelling ("out", "out/" and "out//" are "out").
  base::Path outputFolder;
  bool makeOutputFolder = false;  // --mkdir
  // Non-empty: a source's target keeps its path below this folder under the
  // output folder.
  base::Path relativeTo;
  bool recursive = false;
  bool flat = false;  // one output folder, no mirrored subfolders
  // Compression, --verify, --tile, --pyramid, --quality, --jpeg-colour,
  // --profile, resolution, colour, --describe. Each file's own are
  // writeOptionsFor() it, with its --metadata line.
  imaging::TiffWriteOptions tiff;
  std::shared_ptr<const Metadata> metadata;  // --metadata; null without
  base::Path manifest;                       // --manifest: the file, or empty
  bool keepTimes = false;
  base::Path multipage;  // non-empty: every input a page of this file
  bool skipExisting = false;
  bool update = false;   // convert only when the target is missing or older than the source
  unsigned threads = 0;  // 0: one per processor this process may use
  // --max-pixels, and --max-memory as the bytes one file may take decoded;
  // the runner lowers the latter when the workers would pass the cgroup's
  // memory limit.
  imaging::Limits limits;
  Verbosity verbosity = Verbosity::Normal;
  base::Path report;  // non-empty: the report's file; "-" for standard output
  ReportFormat reportFormat = ReportFormat::kCsv;
  bool reportHeader = true;
  bool reportAppend = false;  // keep the report's earlier rows
  base::Path summary;         // non-empty: --summary, the run's summary record as a file
  double progressEvery = 0;   // seconds between progress records on standard error; 0: none
  bool dryRun = false;
  bool sync = true;  // false: --no-sync, the caller flushes the files itself
  // --watch: the folders given are watched, and what arrives in them
  // converted, until a signal stops the run.
  bool watch = false;
  double settleSeconds = 2;   // a file unchanged this long is taken
  double pollSeconds = 30;    // the safety-net scan's period
  bool pollOnly = false;      // scan only, without change notification
  std::string doneMarker;     // non-empty: NAME.bmp waits for NAME.bmp + this suffix
  base::Path moveDone;        // non-empty: sources go here once their TIFF is on disk
  bool deleteSource = false;  // sources are deleted once their TIFF is on disk

  bool reportToStandardOutput() const { return report.bytes() == "-"; }
  // A file's SHA-256 is one more pass over it: taken only where a report or
  // a manifest will hold it.
  bool wantsChecksums() const { return !report.empty() || !manifest.empty(); }
  bool tiffToStandardOutput() const { return outputFolder.bytes() == "-"; }
};

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  Options options;
  QString error;  // one line, for kError
};

// Reads the arguments (the program's name first), as raw bytes.
CommandLine parseCommandLine(const std::vector<QByteArray>& arguments);

// What --help prints: usage, every option, the exit statuses, examples.
QString helpText();

}  // namespace cli

#pragma once
// The converter's command line: what it asks for, read with
// QCommandLineParser from the raw arguments, whose bytes file names keep.

#include <QByteArray>
#include <QString>
#include <vector>

#include "tiff/writer.h"

namespace cli {

enum class Verbosity { Quiet, Normal, Verbose };

struct Options {
  std::vector<QByteArray> inputs;  // files and folders, in the order given
  QByteArray outputFolder;         // empty: beside each source
  bool makeOutputFolder = false;   // --mkdir
  bool recursive = false;
  bool flat = false;               // one output folder, no mirrored subfolders
  imaging::TiffWriteOptions tiff;  // compression, --verify
  bool keepTimes = false;
  QByteArray multipage;            // non-empty: every input a page of this file
  bool skipExisting = false;
  unsigned threads = 0;            // 0: one per processor
  Verbosity verbosity = Verbosity::Normal;
  QByteArray report;               // non-empty: CSV file; "-" for standard output
  bool dryRun = false;
  bool sync = true;                // false: --no-sync, the caller flushes the files itself

  bool reportToStandardOutput() const { return report == "-"; }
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

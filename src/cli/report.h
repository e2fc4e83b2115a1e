#pragma once
// The batch report: one row per source (and per input that gave none), as
// CSV or as JSON Lines. Columns, in this order and under these names, stay
// as they are within this major release:
//   source, target   the paths as the converter formed them, as their bytes
//   status           converted, skipped, failed, refused or planned
//   reason           why it was not converted; for a converted file, what
//                    was decided for it (96 dpi assumed, a colour profile
//                    left out), or empty
//   bytes_in         the source's size, bytes_out the TIFF file's
//   pixels           width times height of the picture converted
//   milliseconds     time spent on the file
//   sha256           the finished file's SHA-256 (lower-case hex), taken
//                    before it was named
// Unknown numbers are empty (CSV) or null (JSON). JSON strings hold names
// that are not UTF-8 with each stray byte as the lone surrogate U+DC80 + the
// byte, as Python's "surrogateescape" reads them.
//
// A file converted that the final flush could not confirm on disk gets a
// second row, "failed", after every other: the later row stands. (A reader
// of a report streamed through a pipe learns of it only then.)
//
// Rows are written one system write each as files finish, so that a report
// of a run that was killed holds whole rows of every file finished. A row
// is written whole or not at all: in a report file this run made, a row cut
// short (a full disk, a file-size limit) is cut away again; on standard
// output it ends the report. Either way the run ends with status 1.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/fd.h"
#include "base/path.h"
#include "cli/options.h"

namespace cli {

struct ReportRow {
  base::Path source;
  base::Path target;
  QString status;  // converted, skipped, failed, refused, planned
  QString reason;
  std::optional<std::uint64_t> bytesIn;
  std::optional<std::uint64_t> bytesOut;
  std::optional<std::uint64_t> pixels;
  std::optional<std::uint64_t> milliseconds;
  QByteArray sha256{};  // empty when no file was written
};

// The header line of a CSV report, ending in CR LF as CSV asks.
QByteArray reportCsvHeader();
// One row, ending in CR LF (CSV) or LF (JSON Lines).
QByteArray reportLine(const ReportRow& row, ReportFormat format);

class ReportWriter {
 public:
  // No report at all when `options` asks for none.
  explicit ReportWriter(const Options& options);

  // Opens (and truncates) the report's file and writes the header: empty on
  // success, otherwise why not. Called before the first file.
  QString open();
  // Writes `row` at once, whole or not at all. Empty on success, otherwise
  // why not: then no further row is written.
  QString write(const ReportRow& row);
  // Closes the file. Empty on success, otherwise why not.
  QString close();
  // Closes the file and opens it again by its name for appending, for a log
  // rotation that moved it away: a file made anew gets the CSV header. Rows
  // go on after the file's end. Empty on success, otherwise why not: then no
  // further row is written. Nothing to do for a report on standard output.
  QString reopenAppending();

 private:
  QString writeBytes(const QByteArray& bytes);

  const Options& options_;
  base::UniqueFd file_;  // the report's own file, made by this run
  int fd_ = -1;
  std::uint64_t whole_ = 0;  // bytes of whole rows in file_
  bool broken_ = false;
};

}  // namespace cli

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
//   code             the row's class (cli/codes.h): empty for a converted
//                    file or a planned one
//   run_id           the run's own id: 32 hex digits, random, one per run
// Unknown numbers are empty (CSV) or null (JSON). JSON strings hold names
// that are not UTF-8 with each stray byte as the lone surrogate U+DC80 + the
// byte, as Python's "surrogateescape" reads them.
//
// A converted file's row goes out before the file takes its name, so that
// no file is named without its row. A naming that then fails (or finds the
// name taken) gives the file a second row, failed (or skipped); so does a
// file converted that the final flush could not confirm on disk, after every
// other row. The later row for a source stands. (A reader of a report
// streamed through a pipe learns of it only then.)
//
// A JSON Lines report also has a run record first ("record":"run": the
// id, start, host, version and arguments) and a summary record last
// ("record":"summary": the counts, seconds and exit status); file rows have
// no "record" key.
//
// Rows are written one system write each as files finish, so that a report
// of a run that was killed holds whole rows of every file finished. A row
// is written whole or not at all: in a report file this run made, a row cut
// short (a full disk, a file-size limit) is cut away again, unless another
// run appended to the file after it (--report-append); on standard
// output it ends the report. Either way no further file is started and the
// run ends with status 3.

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
  QString code{};       // empty for a converted or planned file
};

// What the report says of the run itself.
struct RunRecord {
  QByteArray runId;  // 32 lower-case hex digits
  QString started;   // ISO 8601, UTC
  QString host;
  QString version;
  std::vector<QByteArray> arguments;  // as given, the program's name left out
};

struct RunSummary {
  std::size_t converted = 0, skipped = 0, failed = 0;
  double seconds = 0;
  int exitStatus = 0;
};

// A new run's id: 128 random bits as hex.
QByteArray newRunId();
// The run record and the summary record, each one JSON object on a line.
QByteArray runRecordLine(const RunRecord& run);
QByteArray summaryLine(const QByteArray& runId, const RunSummary& summary);

// The header line of a CSV report, ending in CR LF as CSV asks.
QByteArray reportCsvHeader();
// One row of the run `runId`, ending in CR LF (CSV) or LF (JSON Lines).
QByteArray reportLine(const ReportRow& row, ReportFormat format, const QByteArray& runId);

class ReportWriter {
 public:
  // No report at all when `options` asks for none.
  ReportWriter(const Options& options, RunRecord run);

  // Opens the report's file (emptied, or kept with --report-append) and
  // writes the header or the run record: empty on success, otherwise why
  // not. Called before the first file.
  QString open();
  // Writes `row` at once, whole or not at all. Empty on success, otherwise
  // why not: then no further row is written.
  QString write(const ReportRow& row);
  // Writes the summary record (JSON Lines only). Empty on success,
  // otherwise why not.
  QString finish(const RunSummary& summary);
  // Closes the file. Empty on success, otherwise why not.
  QString close();
  // Closes the file and opens it again by its name for appending, for a log
  // rotation that moved it away: a file made anew starts with the CSV header
  // or the run record. Rows go on after the file's end. Empty on success, otherwise why not: then no
  // further row is written. Nothing to do for a report on standard output.
  QString reopenAppending();

 private:
  QString writeBytes(const QByteArray& bytes);

  const Options& options_;
  RunRecord run_;
  base::UniqueFd file_;  // the report's own file, made by this run
  int fd_ = -1;
  std::uint64_t whole_ = 0;  // where the whole rows in file_ end
  bool broken_ = false;
};

}  // namespace cli

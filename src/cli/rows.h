#pragma once
// What every way of running the converter shares: the statuses of a row,
// the rows as they go out (report, console, tally), and the rows of jobs
// the plan settled before anything ran.

#include <QString>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "cli/codes.h"
#include "cli/console.h"
#include "cli/fixity.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/report.h"

namespace cli {

inline const QString kConverted = QStringLiteral("converted");
inline const QString kSkipped = QStringLiteral("skipped");
inline const QString kFailed = QStringLiteral("failed");
inline const QString kRefused = QStringLiteral("refused");
inline const QString kPlanned = QStringLiteral("planned");
inline const QString kTakenMeanwhile = QStringLiteral("the target appeared while this file was written; it was kept");

// A failure as the console says it.
inline QString sentenceOf(const base::Failure& failure) { return QString::fromStdString(failure.sentence()); }
inline QString reasonOf(const base::Failure& failure) { return QString::fromStdString(failure.reason()); }
inline const QString kNotStartedReason = QStringLiteral("not started: the run stopped early");

// The row of a file that failed with `failure`.
inline ReportRow failedRow(const base::Path& source, const base::Path& target, const base::Failure& failure,
                           std::optional<std::uint64_t> bytesIn = {}) {
  ReportRow row{source, target, kFailed, reasonOf(failure), bytesIn, {}, {}, {}};
  row.code = codeOf(failure);
  return row;
}

struct Tally {
  std::size_t converted = 0, skipped = 0, failed = 0, notBilevel = 0;
  std::size_t failedAtFlush = 0;  // of `failed`: converted, then not confirmed on disk
  std::size_t notStarted = 0;     // of `failed`: not started, the run having stopped
};

// Where every row goes as soon as it is known, in the plan's order: the
// report, the line on the console, the tally. Safe from several threads.
class Rows {
 public:
  Rows(const Options& options, Console& console, ReportWriter& report)
      : options_(options), console_(console), report_(report) {}

  // `failureLine`: what standard error says of a failed row.
  void add(const ReportRow& row, const QString& failureLine = {});
  // A line for standard error about a file that converted (what was left
  // out of it); not said with -q.
  void warn(const QString& line);
  // Converted rows with a SHA-256 go into `manifest` as well.
  void keepFixityIn(Manifest& manifest) { manifest_ = &manifest; }
  // A converted file that failed after all (its data not confirmed on
  // disk): a second row for it, which stands over the first.
  void failAfterAll(const ReportRow& row, const QString& failureLine);
  // A file whose converted row went out before its naming, which then
  // failed or found the name taken: a second row, which stands.
  void overrule(const ReportRow& row, const QString& failureLine);
  // True once no further file can succeed: the output's file system is
  // full, the output folder is gone, or the report cannot be written.
  // Files not yet started are then not started.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  // Stops the run at once when `row` says no further file can succeed,
  // before its turn to go out comes: files after it fail fast.
  void watch(const ReportRow& row);
  void noteNotBilevel(std::size_t pages);
  Tally tally();
  bool reportFailed();

 private:
  const Options& options_;
  Console& console_;
  ReportWriter& report_;
  Manifest* manifest_ = nullptr;
  std::mutex mutex_;
  bool stopsTheRun(const ReportRow& row) const;

  Tally tally_;
  bool reportFailed_ = false;
  std::atomic<bool> stopped_ = false;
};

QString skipReason(const Options& options);
// exists, or up-to-date with --update.
QString skipCode(const Options& options);

// What the writer decided for a converted file, for its report row's
// reason: empty when nothing.
QString notesText(const std::vector<imaging::WriteNote>& notes);
// The warning standard error gives for `source` when something of it was
// left out (its colour profile); empty otherwise.
QString warningOf(const base::Path& source, const std::vector<imaging::WriteNote>& notes);

// The row of a job settled by the plan (refused or skipped), with its line
// for standard error; none for a job still to convert.
std::optional<std::pair<ReportRow, QString>> settledRow(const Plan& plan, std::size_t i, const Options& options);

}  // namespace cli

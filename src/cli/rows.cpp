/*
 * Every row passes through `add`, which under one mutex counts it in the tally, may stop the run,
 * prints its console line as the verbosity allows, records its checksum in the manifest and writes
 * it to the report. `failAfterAll` and `overrule` take back a converted count before adding the
 * row that stands in its place. `settledRow` builds the rows of jobs the plan refused or skipped,
 * and the small helpers format skip reasons, write notes and warnings.
 */
#include "cli/rows.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/fd.h"
#include "core/pathtext.h"

#include <QStringList>

namespace cli {

// A full file system fails every file after it; an output folder that is
// gone fails every file after it unless files go beside their sources.
bool Rows::stopsTheRun(const ReportRow& row) const {
  if (row.code == kCodeNoSpace) return true;
  if (row.code != kCodeOutputGone) return false;
  // The folder that must still exist is the multipage file's folder when one is set, otherwise the
  // output folder.
  const base::Path folder = options_.multipage.empty() ? options_.outputFolder : options_.multipage.folder();
  // With no folder (files beside their sources) or the TIFF on standard output, a vanished folder
  // stops nothing.
  if (folder.empty() || options_.tiffToStandardOutput()) return false;
  struct stat info {};
  // Only a failed stat with ENOENT, ESTALE or ENOTDIR counts as gone; any other stat error lets
  // the run go on.
  return base::statAnyLength(folder, info, true) != 0 && (errno == ENOENT || errno == ESTALE || errno == ENOTDIR);
}

void Rows::watch(const ReportRow& row) {
  // Only raises the atomic flag, without the mutex; nothing is counted or written here.
  if (stopsTheRun(row)) stopped_ = true;
}

void Rows::add(const ReportRow& row, const QString& failureLine) {
  std::lock_guard lock(mutex_);
  // Planned rows count nowhere; refused and failed rows both count as failed.
  if (row.status == kConverted)
    ++tally_.converted;
  else if (row.status == kSkipped)
    ++tally_.skipped;
  else if (row.status != kPlanned)
    ++tally_.failed;
  // A not-started row also has the failed status, so it is counted twice: once in failed and once
  // in notStarted.
  if (row.code == kCodeNotStarted) ++tally_.notStarted;
  if (stopsTheRun(row)) stopped_ = true;
  if (!failureLine.isEmpty()) {
    console_.failure(failureLine);
  } else if (row.status == kSkipped) {
    // A skip is shown with verbose output, or in a dry run unless quiet.
    if (options_.verbosity == Verbosity::Verbose || (options_.dryRun && options_.verbosity != Verbosity::Quiet))
      console_.message(
          QStringLiteral("%1 -> %2: skipped, %3").arg(core::shown(row.source), core::shown(row.target), row.reason));
  } else if (row.status == kPlanned && options_.verbosity != Verbosity::Quiet) {
    console_.message(QStringLiteral("%1 -> %2").arg(core::shown(row.source), core::shown(row.target)));
  } else if (row.status == kConverted && options_.verbosity == Verbosity::Verbose) {
    console_.message(QStringLiteral("%1 -> %2, %3 -> %4 bytes, %5 ms")
                         .arg(core::shown(row.source), core::shown(row.target))
                         .arg(row.bytesIn.value_or(0))
                         .arg(row.bytesOut.value_or(0))
                         .arg(row.milliseconds.value_or(0)));
  }
  if (manifest_ && row.status == kConverted && !row.sha256.isEmpty()) manifest_->add(row.target, row.sha256);
  // The report is written while the mutex is held, so report rows keep the order of the calls to
  // `add`.
  if (const QString error = report_.write(row); !error.isEmpty()) {
    reportFailed_ = true;
    stopped_ = true;
    console_.failure(QStringLiteral("Cannot write the report %1: %2.").arg(core::shown(options_.report), error));
  }
}

void Rows::warn(const QString& line) {
  if (options_.verbosity != Verbosity::Quiet) console_.failure(line);
}

void Rows::failAfterAll(const ReportRow& row, const QString& failureLine) {
  {
    std::lock_guard lock(mutex_);
    // The lock is released before `add`, which takes the same non-recursive mutex. Net effect:
    // converted minus one, failed plus one.
    --tally_.converted;
    ++tally_.failedAtFlush;
  }
  // The file leaves the manifest, so no checksum is listed for a file that failed.
  if (manifest_) manifest_->forget(row.target);
  add(row, failureLine);
}

void Rows::overrule(const ReportRow& row, const QString& failureLine) {
  {
    std::lock_guard lock(mutex_);
    // The replacement row is then counted by `add` as skipped or failed, according to its own
    // status.
    --tally_.converted;
  }
  if (manifest_) manifest_->forget(row.target);
  add(row, failureLine);
}

void Rows::noteNotBilevel(std::size_t pages) {
  std::lock_guard lock(mutex_);
  tally_.notBilevel += pages;
}

Tally Rows::tally() {
  std::lock_guard lock(mutex_);
  return tally_;
}

bool Rows::reportFailed() {
  std::lock_guard lock(mutex_);
  return reportFailed_;
}

QString skipReason(const Options& options) {
  return options.update ? QStringLiteral("the target is up to date") : QStringLiteral("the target exists");
}

QString skipCode(const Options& options) { return options.update ? kCodeUpToDate : kCodeExists; }

// With no notes, the join gives an empty string.
QString notesText(const std::vector<imaging::WriteNote>& notes) {
  QStringList parts;
  for (const imaging::WriteNote& note : notes) parts << QString::fromStdString(note.detail);
  return parts.join(QStringLiteral("; "));
}

QString warningOf(const base::Path& source, const std::vector<imaging::WriteNote>& notes) {
  QStringList parts;
  for (const imaging::WriteNote& note : notes)
    if (note.kind == imaging::WriteNote::Kind::ColourProfileLeftOut) parts << QString::fromStdString(note.detail);
  if (parts.isEmpty()) return {};
  return QStringLiteral("fernhollow-convert: warning: %1: %2.")
      .arg(core::shown(source), parts.join(QStringLiteral("; ")));
}

std::optional<std::pair<ReportRow, QString>> settledRow(const Plan& plan, std::size_t i, const Options& options) {
  const Job& job = plan.jobs[i];
  const base::Path source = plan.source(job), target = plan.target(job);
  if (job.state == Job::State::kRefused) {
    ReportRow row{source, target, kRefused, plan.reason(i), job.knownSourceBytes(), {}, {}, {}};
    row.code = plan.code(i);
    return std::pair(std::move(row), plan.line(i));
  }
  if (job.state == Job::State::kSkip) {
    struct stat info {};
    std::optional<std::uint64_t> out;
    // The existing target's size, when it can still be read; otherwise bytes_out stays unknown.
    if (base::statAnyLength(target, info, true) == 0) out = static_cast<std::uint64_t>(info.st_size);
    ReportRow row{source, target, kSkipped, skipReason(options), job.knownSourceBytes(), out, {}, {}};
    row.code = skipCode(options);
    return std::pair(std::move(row), QString());
  }
  // A job still to convert gets its row only from its conversion.
  return std::nullopt;
}

}  // namespace cli

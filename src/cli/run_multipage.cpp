// Every job a page of one multi-page file.

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/fd.h"
#include "cli/runs.h"
#include "core/pathtext.h"
#include "platform/pictureloader.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// Returns no value when the stat fails, so a row shows no size rather than a size of zero.
std::optional<std::uint64_t> sizeOf(const base::Path& path) {
  struct stat info {};
  if (base::statAnyLength(path, info, true) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Why the multi-page file stays as it is, if it does: it exists and
// --skip-existing, or it is as new as every page's source and --update.
std::optional<QString> keptMultipage(const Plan& plan, const std::vector<const Job*>& todo, const Options& options) {
  struct stat target {};
  // Nothing is kept unless one of the two options is set and the target can be stat'ed; a target
  // that is missing is always written.
  if (!(options.skipExisting || options.update) || base::statAnyLength(options.multipage, target, false) != 0)
    return std::nullopt;
  // --skip-existing wins when both options are given, whatever the times.
  if (options.skipExisting) return QStringLiteral("the target exists");
  for (const Job* job : todo) {
    struct stat source {};
    // A source that cannot be stat'ed forbids keeping, so the file is rebuilt.
    if (base::statAnyLength(plan.source(*job), source, true) != 0) return std::nullopt;
    // Compares seconds, then nanoseconds within equal seconds. Equal times are not older, so a
    // target as new as its source stands. For example, a target at 100.5 s and a source at 100.7 s
    // is older, so the file is rebuilt.
    const bool older =
        target.st_mtim.tv_sec < source.st_mtim.tv_sec ||
        (target.st_mtim.tv_sec == source.st_mtim.tv_sec && target.st_mtim.tv_nsec < source.st_mtim.tv_nsec);
    if (older) return std::nullopt;
  }
  return skipReason(options);
}

}  // namespace

// Loaded in order, each failure said as it happens, and the file written
// only when every page loaded.
void convertToOneFile(const Plan& plan, const Options& options, Console& console, Rows& rows,
                      imaging::WrittenFiles& written, imaging::TaskPool& pool) {
  std::vector<const Job*> todo;
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    // Jobs the plan already settles get their row at once; only the rest become pages.
    if (auto settled = settledRow(plan, i, options))
      rows.add(settled->first, settled->second);
    else
      todo.push_back(&plan.jobs[i]);
  }
  // With no page left, no file is written and no further row is added.
  if (todo.empty()) return;
  const auto started = Clock::now();
  if (const auto kept = keptMultipage(plan, todo, options)) {
    for (const Job* job : todo) {
      ReportRow row{plan.source(*job),       options.multipage,         kSkipped, *kept,
                    job->knownSourceBytes(), sizeOf(options.multipage), {},       {}};
      // The code follows the option that made keptMultipage keep the file.
      row.code = options.skipExisting ? kCodeExists : kCodeUpToDate;
      rows.add(row);
    }
    return;
  }
  std::vector<platform::LoadedPicture> pages;
  std::vector<imaging::Picture*> pictures;
  std::size_t failedPages = 0;
  for (const Job* job : todo) {
    pages.push_back(platform::LoadPicture(plan.source(*job), options.limits));
    if (!pages.back().picture) {
      console.failure(sentenceOf(pages.back().failure));
      ++failedPages;
    } else {
      pictures.push_back(&pages.back().picture->Pixels());
    }
  }
  const QString shownFile = core::shown(options.multipage);
  base::Problem fileFailure;
  QString fileLine;
  bool taken = false;
  std::size_t notBilevel = 0;
  std::vector<imaging::WriteNote> notes;
  QByteArray sha256;
  std::optional<std::uint64_t> out;
  // Each page's row as things stand.
  auto sendRows = [&](void (Rows::*send)(const ReportRow&, const QString&)) {
    // Each row starts as converted. A page that failed to load gives its own reason. A loaded page
    // takes the file's failure, if there is one.
    for (std::size_t i = 0; i < todo.size(); ++i) {
      ReportRow row{plan.source(*todo[i]), options.multipage, kConverted, {}, todo[i]->knownSourceBytes(), out, {}, {}};
      if (!pages[i].picture) {
        row.reason = reasonOf(pages[i].failure);
        row.code = codeOf(pages[i].failure);
      } else if (fileFailure) {
        row.reason = reasonOf(*fileFailure);
        row.code = codeOf(base::Failure(*fileFailure).of(base::Action::kSave, row.source, options.multipage));
      }
      // Any reason marks the row failed, or skipped when the target name was taken meanwhile.
      if (!row.reason.isEmpty()) row.status = taken ? kSkipped : kFailed;
      if (row.status == kConverted) {
        row.reason = notesText(notes);
        row.sha256 = sha256;
      }
      if (pages[i].picture) {
        const imaging::PictureInfo& info = pages[i].picture->Info();
        // The product is taken in 64 bits: 70000 × 70000 is 4.9e9, beyond 32 bits.
        row.pixels = std::uint64_t{info.width} * info.height;
      }
      (rows.*send)(row, {});
    }
  };
  bool rowsOut = false;  // the pages' rows went out before the file took its name
  bool failedAtFlush = false;
  // One unreadable page, a plan problem or any failed row already added, settled rows included,
  // stops the whole file.
  if (failedPages > 0 || !plan.problems.empty() || rows.tally().failed > 0) {
    fileFailure = base::ownFailure(base::Fault::kOther, "not every page could be read");
    fileLine = QStringLiteral("%1 was not written: not every page could be read.").arg(shownFile);
  } else {
    imaging::UnnamedTiffResult result =
        imaging::writeUnnamedTiff(pictures, imaging::OutputPlace::at(options.multipage), pool, options.tiff);
    notBilevel = result.pagesNotBilevel;
    notes = result.notes;
    // A checksum failure goes into result.failure, so the file is then neither named nor counted.
    if (!result.failure && options.wantsChecksums()) sha256 = sha256Of(result.file->descriptor(), result.failure);
    if (!result.failure) {
      struct stat made {};
      if (::fstat(result.file->descriptor(), &made) == 0) out = static_cast<std::uint64_t>(made.st_size);
      // No file named without its rows: they go out first, and should the
      // naming fail, later rows stand over them.
      sendRows(&Rows::add);
      rowsOut = true;
      // An older file that --update replaces is no file that appeared meanwhile.
      struct stat older {};
      // keep is true under --skip-existing, or under --update when no target exists now. Then a
      // file that appeared meanwhile is not replaced. When an older target exists, --update lets
      // nameIt replace it.
      const bool keep =
          options.skipExisting || (options.update && base::statAnyLength(options.multipage, older, false) != 0);
      result.failure = keep ? result.file->nameItUnlessTaken(taken) : result.file->nameIt();
      if (!result.failure) written.note(result.file->folder(), options.multipage);
    }
    if (result.failure)
      fileFailure = taken ? base::ownFailure(base::Fault::kTargetTaken, kTakenMeanwhile.toStdString())
                          : std::move(result.failure);
  }
  // Flushes every written file. Any file the system cannot confirm on disk fails the whole file,
  // and failedAtFlush marks when that happened.
  if (!fileFailure && options.sync) {
    for (const imaging::WrittenFiles::Unsafe& unsafe : written.syncAll()) {
      fileFailure = unsafe.failure;
      failedAtFlush = true;
    }
  }
  if (fileFailure && fileLine.isEmpty())
    fileLine = QStringLiteral("Cannot save %1: %2.").arg(shownFile, reasonOf(*fileFailure));
  // A taken target prints no failure line; its rows say skipped.
  if (fileFailure && !taken) console.failure(fileLine);
  if (!fileFailure) {
    if (const QString warning = warningOf(options.multipage, notes); !warning.isEmpty()) rows.warn(warning);
  }
  // A failed file reports no bytes out.
  if (fileFailure) out.reset();
  // Rows not yet sent go out now. Rows sent before a failure are sent again so that they stand
  // over the earlier ones.
  if (!rowsOut)
    sendRows(&Rows::add);
  else if (fileFailure)
    sendRows(failedAtFlush ? &Rows::failAfterAll : &Rows::overrule);
  rows.noteNotBilevel(notBilevel);
  // The summary is printed only in verbose mode and only when the file was written.
  if (!fileFailure && options.verbosity == Verbosity::Verbose) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    console.message(
        QStringLiteral("%1 pages -> %2, %3 bytes, %4 ms").arg(todo.size()).arg(shownFile).arg(out.value_or(0)).arg(ms));
  }
}

}  // namespace cli

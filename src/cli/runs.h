#pragma once
// The ways the converter runs, each given the batch's one pool: every file
// to its own TIFF file, every file a page of one file, the one file to
// standard output, or only the plan said.

#include <functional>
#include <memory>
#include <optional>

#include "base/fd.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/rows.h"
#include "imaging/task_pool.h"
#include "output/written_files.h"
#include "tiff/writer.h"

namespace cli {

// Where the batch's targets go, each target's folder opened for its file.
// Folders mirrored under the output folder are reached beneath it without
// following a link (and made when missing), so no file of the batch lands
// outside it; any other folder is the one the user named. Descriptors reach
// folders of any depth. Shared by the workers.
class TargetFolders {
 public:
  explicit TargetFolders(const Options& options);
  // The open folder of `target`; empty, with `failure` set, when it cannot
  // be reached.
  base::UniqueFd open(const base::Path& target, base::Failure& failure) const;
  // Whether the output folder (-o) is no longer where its path leads:
  // removed, or moved away, while the batch ran.
  bool outputGone() const;

 private:
  bool mirror_;
  base::Path outputFolder_;  // empty without -o
  std::string outPrefix_;    // the output folder, ending in "/"
  base::UniqueFd out_;
  base::Failure outError_;
};

// Whatever the system said of a file written into an output folder that
// has gone meanwhile, the folder's going is why: no later file can succeed.
void blameGoneOutput(base::Failure& failure, const TargetFolders& folders);

// A finished file waiting for its name.
struct Pending {
  std::unique_ptr<imaging::UnnamedTiffFile> file;
  base::UniqueFd folder;
  bool keepTaken = false;  // a name taken meanwhile stays as it is
};

// What became of one file.
struct Outcome {
  ReportRow row;
  QString failureLine;  // for standard error, when the file failed
  QString warningLine;  // for standard error, when something was left out of the file
  std::size_t notBilevel = 0;
  std::optional<Pending> pending;  // the file, written and not yet named
};

// Converts one job to its own file, which waits unnamed in `pending` for
// the caller to name.
Outcome convertJob(const Job& job, const Plan& plan, const Options& options, const TargetFolders& folders,
                   imaging::TaskPool& pool);

// Flushes the file systems `written` noted and calls `failed` once for each
// job marked in `candidates` whose target lies on one the system could not
// confirm on disk, with the failure that says so.
void forEachUnsafe(const Plan& plan, std::vector<bool> candidates, imaging::WrittenFiles& written,
                   const std::function<void(std::size_t, const base::Failure&)>& failed);

// Gives a written file the name of its target (`row`'s). When it cannot,
// or finds the name taken where that must be kept, `instead` is the row
// that stands for the file: failed (with its line for standard error) or
// skipped. Notes the folder in `written` for the flush.
struct NamingResult {
  bool named = false;
  ReportRow instead;
  QString failureLine;
};
NamingResult nameWritten(Pending& pending, const ReportRow& row, const TargetFolders& folders,
                         imaging::WrittenFiles& written);

// Each job to its own file, on the pool (run_each.cpp).
void convertEach(const Plan& plan, const Options& options, Console& console, Rows& rows, imaging::WrittenFiles& written,
                 imaging::TaskPool& pool);

// Every job a page of one file, written only when every page loaded
// (run_multipage.cpp).
void convertToOneFile(const Plan& plan, const Options& options, Console& console, Rows& rows,
                      imaging::WrittenFiles& written, imaging::TaskPool& pool);

// The one input's file to standard output (run_standard_output.cpp).
void convertToStandardOutput(const Plan& plan, const Options& options, Rows& rows, imaging::TaskPool& pool);

// Why --watch cannot start with these inputs and options (an input that is
// no folder, a --move-done folder that is missing or watched); empty when
// it can (run_watch.cpp).
QString watchUsageProblem(const Options& options);

// What a hot folder run needs besides the options and where rows go.
struct WatchServices {
  imaging::WrittenFiles::SyncCall sync;
  int stopFd = -1;  // when readable, the watch ends as a signal ends it, and returns
};

// Converts what the folders hold and is not up to date, then what arrives
// in them, until a signal (or the stop descriptor) ends it. Returns the
// number of the signal that ended it, 0 for the stop descriptor, or
// kCouldNotWatch, said on standard error (run_watch.cpp).
inline constexpr int kCouldNotWatch = -1;
int watchFolders(const Options& options, Console& console, Rows& rows, ReportWriter& report,
                 const WatchServices& services);

// Ends the process by `signal`, as if it had never been caught.
[[noreturn]] void endBySignal(int signal);

}  // namespace cli

#pragma once
// The ways the converter runs, each given the batch's one pool: every file
// to its own TIFF file, every file a page of one file, the one file to
// standard output, or only the plan said.

#include "cli/console.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/rows.h"
#include "imaging/task_pool.h"
#include "output/written_files.h"

namespace cli {

// Each job to its own file, on the pool (run_each.cpp).
void convertEach(const Plan& plan, const Options& options, Console& console, Rows& rows, imaging::WrittenFiles& written,
                 imaging::TaskPool& pool);

// Every job a page of one file, written only when every page loaded
// (run_multipage.cpp).
void convertToOneFile(const Plan& plan, const Options& options, Console& console, Rows& rows,
                      imaging::WrittenFiles& written, imaging::TaskPool& pool);

// The one input's file to standard output (run_standard_output.cpp).
void convertToStandardOutput(const Plan& plan, const Options& options, Rows& rows, imaging::TaskPool& pool);

}  // namespace cli

// fernhollow-convert: converts picture files into TIFF files from the command
// line, through the same loading, output name rule and TIFF writer as the
// window's run. The converter itself lives in src/cli.

#include <QCoreApplication>

#include <csignal>
#include <vector>

#include "base/fd.h"
#include "cli/runner.h"
#include "output/pending_files.h"

int main(int argc, char* argv[]) {
  cli::RunnerServices services;
  services.standardOutputClosed = (base::openClosedStandardStreams() & (1u << STDOUT_FILENO)) != 0;
  // A reader that goes away (head) makes writing to it an error with its
  // message and status, not a silent end that leaves the batch half done.
  std::signal(SIGPIPE, SIG_IGN);
  // The arguments' own bytes: file names need not be UTF-8.
  const std::vector<QByteArray> arguments(argv, argv + argc);
  QCoreApplication app(argc, argv);
  imaging::failWritesPastTheFileSizeLimit();
  return cli::runConverter(arguments, QStringLiteral(FH_VERSION), services);
}

// fernhollow-convert: converts picture files into TIFF files from the command
// line, through the same loading, output name rule and TIFF writer as the
// window's run. The converter itself lives in src/cli.

#include <QCoreApplication>

#include <vector>

#include "output/pending_files.h"
#include "cli/runner.h"

int main(int argc, char* argv[]) {
  // The arguments' own bytes: file names need not be UTF-8.
  const std::vector<QByteArray> arguments(argv, argv + argc);
  QCoreApplication app(argc, argv);
  imaging::failWritesPastTheFileSizeLimit();
  return cli::runConverter(arguments, QStringLiteral(FH_VERSION));
}

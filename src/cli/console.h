#pragma once
// Where the converter's words go: failures to standard error as they
// happen, the rest to standard output (or standard error when standard
// output carries the report), and on a terminal a single progress line that
// every other line clears first. Safe to call from several threads.

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace cli {

class Console {
 public:
  // `progress`: draw the progress line (standard error is a terminal and the
  // person did not ask for quiet).
  Console(bool messagesToStandardError, bool progress);

  void failure(const QString& line);
  void message(const QString& line);
  // A line for standard error that is no failure (a file still waited for).
  void warning(const QString& line);

  // Lines go into the system journal: each begins with its syslog priority
  // (<3> a failure, <4> a warning, <6> the rest), which the journal reads
  // and takes away.
  void markPriorities(bool journal) { journal_ = journal; }

  // One more file of `total` is done, `bytes` read in all so far.
  void advance(std::size_t done, std::size_t total, std::uint64_t bytes, std::uint64_t totalBytes);
  void endProgress();

  // True when some line could not be written (a full disk, a closed pipe).
  // Lines lost on standard output are said once on standard error.
  bool lost();

 private:
  void clearProgress();
  void write(std::FILE* stream, const QString& line, char priority);
  // Flushes `stream`, remembering why standard output failed.
  void flush(std::FILE* stream);

  std::mutex mutex_;
  std::FILE* messages_;
  bool progress_;
  bool drawn_ = false;
  bool journal_ = false;
  int outputError_ = 0;  // errno of the first failed write to standard output
  bool outputLossSaid_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace cli

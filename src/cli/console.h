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
  // Writes `bytes` unchanged to standard output (the report).
  void raw(const QByteArray& bytes);

  // One more file of `total` is done, `bytes` read in all so far.
  void advance(std::size_t done, std::size_t total, std::uint64_t bytes, std::uint64_t totalBytes);
  void endProgress();

  // True when some line could not be written (a full disk, a closed pipe).
  bool lost();

 private:
  void clearProgress();
  void write(std::FILE* stream, const QString& line);

  std::mutex mutex_;
  std::FILE* messages_;
  bool progress_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace cli

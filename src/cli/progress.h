#pragma once
// Progress records for logs: one line on standard error every so many
// seconds, whatever standard error leads to (a file, a pipe, a scheduler's
// log), and a last one when the run ends:
//   progress: 1234/10000 files, 3 failed, 56.2 files/s, 12 s

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "cli/console.h"

namespace cli {

struct ProgressCount {
  std::size_t done = 0, failed = 0;
};

// The line for `count` of `total` files after `seconds`.
QString progressLine(const ProgressCount& count, std::size_t total, double seconds);

class ProgressRecords {
 public:
  // Says `count()` of `total` files every `every` seconds until finish();
  // `every` 0 says nothing.
  ProgressRecords(Console& console, double every, std::size_t total, std::function<ProgressCount()> count);
  ~ProgressRecords();
  ProgressRecords(const ProgressRecords&) = delete;
  ProgressRecords& operator=(const ProgressRecords&) = delete;

  // Stops the records and says the last one.
  void finish();

 private:
  void say();

  Console& console_;
  const std::size_t total_;
  const std::function<ProgressCount()> count_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace cli

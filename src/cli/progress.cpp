/*
 * Writes progress lines to the console's failure stream from a background thread, then one last
 * line at the end. The constructor starts a thread that waits on `wake_` until each due time and
 * calls say(). finish() and the destructor set `ending_` under the mutex, wake the thread and join
 * it.
 */
#include "cli/progress.h"

namespace cli {

QString progressLine(const ProgressCount& count, std::size_t total, double seconds) {
  // Zero seconds gives a rate of 0 rather than a division by zero; 120 files in 40 s gives 3.0.
  const double rate = seconds > 0 ? static_cast<double>(count.done) / seconds : 0;
  return QStringLiteral("progress: %1/%2 files, %3 failed, %4 files/s, %5 s")
      .arg(count.done)
      .arg(total)
      .arg(count.failed)
      .arg(rate, 0, 'f', 1)
      .arg(static_cast<long long>(seconds));
}

ProgressRecords::ProgressRecords(Console& console, double every, std::size_t total,
                                 std::function<ProgressCount()> count)
    : console_(console), total_(total), count_(std::move(count)) {
  if (every <= 0) {
    ending_ = true;
    return;
  }
  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(every));
  thread_ = std::thread([this, interval] {
    std::unique_lock lock(mutex_);
    // Due times step from `started_` by whole intervals, so the time say() takes does not push
    // later records back.
    for (auto due = started_ + interval; !wake_.wait_until(lock, due, [this] { return ending_; }); due += interval) {
      // Unlocked while saying, so finish() can set `ending_` without waiting on `count_`.
      lock.unlock();
      say();
      lock.lock();
    }
  });
}

ProgressRecords::~ProgressRecords() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressRecords::finish() {
  // Without a thread (`every` 0, or finish() already called) no last line is said.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
  say();
}

void ProgressRecords::say() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  console_.failure(progressLine(count_(), total_, seconds));
}

}  // namespace cli

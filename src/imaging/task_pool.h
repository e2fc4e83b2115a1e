#pragma once
// One pool of worker threads for a whole program: the files of a batch and
// the strips within each file run on the same threads, so a batch of big
// files and one big file alone both keep every core busy and never start
// more threads than there are cores. Each program makes its own and hands
// it to what needs it.
//
// Tasks come in two lanes. A whole task (one file) may wait for the part
// tasks it posts (its strips); a part task never waits for anything. A
// thread that waits for a part helps run queued parts meanwhile, so waiting
// costs no core and no extra thread, and workers take parts before wholes,
// so work already started finishes before new work starts (which bounds the
// memory in flight). A thread that must stay free, such as the window's,
// waits without helping.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace imaging {

class TaskPool {
 public:
  enum class Lane { Whole, Part };

  class Task;
  using Handle = std::shared_ptr<Task>;

  // Starts `threads` workers, or as many as the process may start. With
  // none (asked for, or under a process limit) the waiting threads run
  // every task.
  explicit TaskPool(unsigned threads);
  // What the workers are called, as the system lists a process's threads.
  static constexpr const char* kWorkerName = "fh-worker";
  // Runs what is queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // Queues `work`. What it throws is kept and thrown again by rethrow().
  // `onDone`, when given, is called on the worker once the task counts as
  // done (to wake a thread that waits elsewhere, such as an event loop).
  Handle post(Lane lane, std::function<void()> work, std::function<void()> onDone = {});

  bool done(const Handle& task);
  // Waits for `task`, running queued part tasks on this thread meanwhile.
  void waitHelping(const Handle& task);
  // Throws what the finished `task` threw, if anything.
  static void rethrow(const Handle& task);

  // Places for work in flight (pieces read and waiting to be compressed or
  // written), shared by everyone using the pool, so that files written at
  // the same time together hold a bounded number of pieces, not a number per
  // file.
  static constexpr unsigned kPlacesPerThread = 2;
  unsigned places() const { return kPlacesPerThread * std::max(1u, threads()); }
  // Takes a place if one is free.
  bool tryTakePlace();
  void returnPlace();
  // Waits for a free place, running queued part tasks meanwhile, and takes
  // it. Only for a caller that holds no place itself: one that does must
  // give one back instead, or everyone could wait for everyone.
  void takePlaceHelping();

 private:
  void workerLoop();
  void runLocked(std::unique_lock<std::mutex>& lock, const Handle& task);
  Handle takeLocked(std::deque<Handle>& queue);

  std::mutex mutex_;
  std::condition_variable changed_;  // a task was queued or finished
  std::deque<Handle> parts_;
  std::deque<Handle> wholes_;
  bool stopping_ = false;
  unsigned placesTaken_ = 0;
  std::vector<std::thread> workers_;
};

class TaskPool::Task {
 private:
  friend class TaskPool;
  std::function<void()> work;
  std::function<void()> onDone;
  std::exception_ptr failure;
  bool finished = false;  // guarded by the pool's mutex
};

}  // namespace imaging

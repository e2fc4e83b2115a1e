/*
 * Runs tasks from two queues guarded by one mutex and one condition variable. Workers sleep until
 * something is queued or the pool stops, take part tasks before whole tasks, and exit only when
 * stopping with both queues empty. waitHelping and takePlaceHelping let a caller run queued parts
 * while it waits. runLocked releases the lock around the work and onDone, keeps what the work
 * threw, and marks the task finished. Places are a plain counter held under places().
 */
#include "imaging/task_pool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace imaging {
TaskPool::TaskPool(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      // A thread that cannot start throws system_error; the loop stops there, so threads() and
      // places() count only the workers that did start.
      workers_.emplace_back([this] {
        // Named, so that a person (or a test) counting the program's threads
        // in top or /proc can tell the workers.
        pthread_setname_np(pthread_self(), kWorkerName);
        workerLoop();
      });
    } catch (const std::system_error&) {
      break;  // a process limit: the threads started (or the waiters) do all the work
    }
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker between its predicate check and its wait cannot miss it.
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

TaskPool::Handle TaskPool::post(Lane lane, std::function<void()> work, std::function<void()> onDone) {
  auto task = std::make_shared<Task>();
  task->work = std::move(work);
  task->onDone = std::move(onDone);
  {
    std::lock_guard lock(mutex_);
    (lane == Lane::Part ? parts_ : wholes_).push_back(task);
  }
  // Every waiter is woken, since workers and helping callers wait on the same variable.
  changed_.notify_all();
  return task;
}

bool TaskPool::done(const Handle& task) {
  std::lock_guard lock(mutex_);
  return task->finished;
}

void TaskPool::waitHelping(const Handle& task) {
  std::unique_lock lock(mutex_);
  // Only parts are run here, never wholes, so a whole waiting for its strips does not start
  // another file on this thread.
  while (!task->finished) {
    if (!parts_.empty()) {
      runLocked(lock, takeLocked(parts_));
    } else {
      changed_.wait(lock);
    }
  }
}

void TaskPool::rethrow(const Handle& task) {
  if (task->failure) std::rethrow_exception(task->failure);
}

bool TaskPool::tryTakePlace() {
  std::lock_guard lock(mutex_);
  if (placesTaken_ >= places()) return false;
  ++placesTaken_;
  return true;
}

void TaskPool::returnPlace() {
  {
    std::lock_guard lock(mutex_);
    --placesTaken_;
  }
  changed_.notify_all();
}

void TaskPool::takePlaceHelping() {
  std::unique_lock lock(mutex_);
  while (placesTaken_ >= places()) {
    if (!parts_.empty()) {
      runLocked(lock, takeLocked(parts_));
    } else {
      changed_.wait(lock);
    }
  }
  ++placesTaken_;
}

void TaskPool::workerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !parts_.empty() || !wholes_.empty(); });
    if (!parts_.empty()) {
      runLocked(lock, takeLocked(parts_));
    } else if (!wholes_.empty()) {
      runLocked(lock, takeLocked(wholes_));
    } else {
      return;  // stopping, nothing left
    }
  }
}

TaskPool::Handle TaskPool::takeLocked(std::deque<Handle>& queue) {
  Handle task = std::move(queue.front());
  queue.pop_front();
  return task;
}

void TaskPool::runLocked(std::unique_lock<std::mutex>& lock, const Handle& task) {
  lock.unlock();
  try {
    task->work();
  } catch (...) {
    task->failure = std::current_exception();
  }
  task->work = nullptr;  // what it captured goes now, not with the last handle
  // Moved out so that it runs once, after the lock is taken and released again; a non-recursive
  // mutex would deadlock if onDone called into the pool with the lock held.
  std::function<void()> onDone = std::move(task->onDone);
  lock.lock();
  // Set under the mutex because done() and the waiting loops read it under the same mutex.
  task->finished = true;
  changed_.notify_all();
  if (onDone) {
    lock.unlock();
    onDone();
    lock.lock();
  }
}

}  // namespace imaging

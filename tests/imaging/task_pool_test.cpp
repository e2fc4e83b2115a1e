#include "imaging/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using imaging::TaskPool;

// Every whole task posts parts and waits for them, on pools that have fewer,
// as many or more threads than there are wholes. With every worker inside a
// whole, only the waiting threads can run the parts: this finishes only if
// they help.
TEST(TaskPool, WholesWaitingForTheirPartsFinishOnAnyPoolSize) {
  for (unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    TaskPool pool(threads);
    constexpr int kWholes = 4;
    constexpr int kParts = 50;
    std::vector<std::vector<int>> results(kWholes, std::vector<int>(kParts, 0));
    std::vector<TaskPool::Handle> wholes;
    for (int w = 0; w < kWholes; ++w) {
      wholes.push_back(pool.post(TaskPool::Lane::Whole, [&pool, &results, w] {
        std::vector<TaskPool::Handle> parts;
        for (int p = 0; p < kParts; ++p)
          parts.push_back(pool.post(TaskPool::Lane::Part, [&results, w, p] { results[w][p] = w * 1000 + p; }));
        for (const auto& part : parts) pool.waitHelping(part);
      }));
    }
    for (const auto& whole : wholes) pool.waitHelping(whole);
    for (int w = 0; w < kWholes; ++w) {
      EXPECT_TRUE(pool.done(wholes[w]));
      for (int p = 0; p < kParts; ++p) EXPECT_EQ(results[w][p], w * 1000 + p);
    }
  }
}

TEST(TaskPool, WhatATaskThrowsIsKeptForItsWaiter) {
  TaskPool pool(2);
  const auto failing = pool.post(TaskPool::Lane::Part, [] { throw std::runtime_error("strip 7 failed"); });
  const auto fine = pool.post(TaskPool::Lane::Whole, [] {});
  pool.waitHelping(failing);
  pool.waitHelping(fine);
  EXPECT_NO_THROW(TaskPool::rethrow(fine));
  try {
    TaskPool::rethrow(failing);
    FAIL() << "the failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "strip 7 failed");
  }
}

// onDone runs after the task counts as done, so a waiter woken by it always
// sees the task finished.
TEST(TaskPool, OnDoneSeesTheTaskDone) {
  std::atomic<int> seenDone{0};
  std::vector<TaskPool::Handle> tasks(20);
  {
    TaskPool pool(2);
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      tasks[i] = pool.post(
          TaskPool::Lane::Whole,
          [&go] {
            while (!go) std::this_thread::yield();
          },
          [&, i] {
            if (pool.done(tasks[i])) ++seenDone;
          });
    }
    go = true;
  }  // the pool's end joins its workers, after every onDone
  EXPECT_EQ(seenDone.load(), 20);
}

TEST(TaskPool, DestructionRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(1);
    for (int i = 0; i < 100; ++i) pool.post(i % 2 ? TaskPool::Lane::Part : TaskPool::Lane::Whole, [&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace

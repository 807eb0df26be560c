#include "core/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <vector>

#include "core/thread_start.h"

namespace kelp {
namespace {

// With one worker the jobs run one after another in posting order, off the posting thread.
TEST(WorkPool, OneWorkerRunsJobsInPostingOrder) {
  std::vector<int> order;  // written by the one worker only
  std::promise<std::thread::id> ranOn;
  {
    WorkPool pool(1, 1);
    ASSERT_EQ(pool.Workers(), 1);
    for (int i = 0; i < 100; ++i) pool.Post([&order, i] { order.push_back(i); });
    pool.Post([&] { ranOn.set_value(std::this_thread::get_id()); });
  }  // Stop: the posted jobs run first
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
}

// A job that finds every worker blocked gets a worker of its own, up to the cap; beyond
// it, jobs wait for a worker to come free.
TEST(WorkPool, BusyWorkersBringAnotherUpToTheCap) {
  WorkPool pool(1, 2);
  std::latch release(1);
  std::promise<void> first, second;
  pool.Post([&] {
    first.set_value();
    release.wait();
  });
  first.get_future().wait();
  pool.Post([&] {
    second.set_value();
    release.wait();
  });
  second.get_future().wait();  // runs although the first job still blocks
  EXPECT_EQ(pool.Workers(), 2);
  std::atomic<bool> third{false};
  pool.Post([&] { third = true; });
  EXPECT_EQ(pool.Workers(), 2);
  EXPECT_FALSE(third);  // both workers block
  release.count_down();
  pool.Stop();
  EXPECT_TRUE(third);
}

// After Stop, and when no worker could be created, a job runs at once on the poster.
TEST(WorkPool, WithoutWorkersJobsRunOnThePostingThread) {
  WorkPool stopped(2, 2);
  stopped.Stop();
  stopped.Stop();  // idempotent
  FailNextThreadStarts(1);
  WorkPool none(1, 1);
  EXPECT_EQ(none.Workers(), 0);
  for (WorkPool* pool : {&stopped, &none}) {
    std::thread::id ranOn;
    pool->Post([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace kelp

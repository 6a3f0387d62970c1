// The small pool a run overlaps its requests with: never wider than asked, every job done by `wait`.

#include "engine/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelda {
namespace {

TEST(WorkPoolTest, NoMoreJobsRunAtOnceThanItsWidthAndWaitSeesThemAllDone) {
  for (int width : {1, 2, 4}) {
    SCOPED_TRACE(width);
    WorkPool pool(width);
    std::atomic<int> running{0}, widest{0}, done{0};
    std::atomic<bool> offThread{false};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 24; ++i) {
      pool.submit([&] {
        const int now = ++running;
        for (int seen = widest; now > seen && !widest.compare_exchange_weak(seen, now);) {
        }
        if (std::this_thread::get_id() != caller) offThread = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        ++done;
      });
    }
    pool.wait();
    EXPECT_EQ(done, 24);
    EXPECT_LE(widest, width);
    // One at a time runs on the caller's thread, exactly as code without a pool would.
    EXPECT_EQ(offThread.load(), width > 1);
    if (width > 1) {
      EXPECT_GT(widest, 1);
    }
  }
}

TEST(WorkPoolTest, AThrowingJobEndsOnlyItself) {
  WorkPool pool(3);
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.submit([&, i] {
      if (i % 2 == 0) throw std::runtime_error("job");
      ++done;
    });
  }
  pool.wait();
  EXPECT_EQ(done, 3);
}

}  // namespace
}  // namespace kelda

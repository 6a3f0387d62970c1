// The small pool a run overlaps its requests with: never wider than asked, every job done by `wait`.

#include "engine/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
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

// A throwing job ends only itself, and the run learns of it once every job has ended, whatever the width.
TEST(WorkPoolTest, AThrowingJobEndsOnlyItselfAndWaitThrowsIt) {
  for (const int width : {1, 3}) {
    SCOPED_TRACE(width);
    WorkPool pool(width);
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) {
      pool.submit([&, i] {
        if (i % 2 == 0) throw std::runtime_error("job " + std::to_string(i));
        ++done;
      });
    }
    EXPECT_THROW(pool.wait(), std::runtime_error);
    EXPECT_EQ(done, 3);
    // Thrown once; the pool goes on serving the run.
    pool.submit([&] { ++done; });
    EXPECT_NO_THROW(pool.wait());
    EXPECT_EQ(done, 4);
  }
}

}  // namespace
}  // namespace kelda

#include "storage/browse_index_upkeep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "storage/task_database.h"
#include "support/sandbox.h"
#include "task_db_test_fixture.h"

namespace kelda {
namespace {

using namespace std::chrono_literals;
using test::kTaskDbKey;

class BrowseIndexUpkeepTest : public ::testing::Test {
 protected:
  std::string makeDatabase(const std::string& name) {
    const auto path = m_sandbox.path(name).string();
    CppSQLite3DB db(kTaskDbKey);
    test::RecordingReporter reporter;
    EXPECT_TRUE(OpenTopicDB(path, db, reporter));
    return path;
  }

  static std::size_t missing(const std::string& path) {
    CppSQLite3DB db(kTaskDbKey);
    db.open(path);
    return MissingBrowseIndexes(db).size();
  }

  test::Sandbox m_sandbox;
};

TEST_F(BrowseIndexUpkeepTest, RequestedDatabasesGetEveryIndexOnceAndOthersAreLeftAlone) {
  const auto first = makeDatabase("a/task.pt");
  const auto second = makeDatabase("b/task.pt");
  const auto writing = makeDatabase("c/task.pt");
  const auto gone = m_sandbox.path("d/task.pt").string();
  const auto untouched = makeDatabase("e/task.pt");
  ASSERT_GT(missing(first), 0u);

  const auto ending = makeDatabase("f/task.pt");
  // The upkeep is held at `gate` while the others are asked for, so that they all wait in its queue.
  const auto gate = makeDatabase("g/task.pt");
  std::mutex mutex;
  std::condition_variable changed;
  bool atGate = false;
  bool opened = false;
  std::atomic<int> endingLooks{0};
  BrowseIndexUpkeep upkeep(kTaskDbKey, [&](const std::string& path) {
    if (path == gate) {
      std::unique_lock lock(mutex);
      atGate = true;
      changed.notify_all();
      changed.wait_for(lock, 30s, [&] { return opened; });
      return false;
    }
    // The run of `ending` has completed and lets its database go after a few looks.
    if (path == ending) return ++endingLooks < 3;
    return path == writing;
  });
  upkeep.Request(gate);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return atGate; }));
  }
  for (const auto& path : {first, first, second, writing, gone, std::string()}) upkeep.Request(path);
  upkeep.Request(ending, true);
  {
    std::lock_guard lock(mutex);
    opened = true;
    changed.notify_all();
  }
  ASSERT_TRUE(upkeep.WaitIdle(60s));
  EXPECT_EQ(missing(ending), 0u);
  EXPECT_GE(endingLooks, 3);

  EXPECT_EQ(missing(first), 0u);
  EXPECT_EQ(missing(second), 0u);
  // A run still writes it: its end asks again.
  EXPECT_GT(missing(writing), 0u);
  // A database deleted with its task is not made again by the upkeep.
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_GT(missing(untouched), 0u);
  // A request while the same database waits adds nothing (gate, first, second, ending); a later one goes
  // through the indexes again.
  EXPECT_EQ(upkeep.completed(), 4u);
  upkeep.Request(first);
  ASSERT_TRUE(upkeep.WaitIdle(60s));
  EXPECT_EQ(upkeep.completed(), 5u);
}

// A task about to be deleted: what waits is dropped and the database under way is let go before Cancel
// returns, without the indexes it had not begun.
TEST_F(BrowseIndexUpkeepTest, CancelDropsWaitingDatabasesAndLetsGoOfTheOneUnderWay) {
  const auto first = makeDatabase("a/task.pt");
  const auto second = makeDatabase("b/task.pt");
  const auto all = missing(first);

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  BrowseIndexUpkeep upkeep(kTaskDbKey, [&](const std::string& path) {
    if (path != first) return false;
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, 30s, [&] { return released; });
    return false;
  });
  upkeep.Request(first);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return entered; }));
  }
  upkeep.Request(second);
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  });
  upkeep.Cancel();
  releaser.join();
  ASSERT_TRUE(upkeep.WaitIdle(30s));
  EXPECT_EQ(missing(first), all);
  EXPECT_EQ(missing(second), all);
  EXPECT_EQ(upkeep.completed(), 0u);

  upkeep.Request(second);
  ASSERT_TRUE(upkeep.WaitIdle(60s));
  EXPECT_EQ(missing(second), 0u);
}

}  // namespace
}  // namespace kelda

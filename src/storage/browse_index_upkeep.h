#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "storage/cpp_sqlite3.h"
#include "storage/stop_signal.h"

namespace kelda {

// Makes the browse indexes (CreateBrowseIndexes) of task databases, and then what `After` adds, on a thread
// of its own, one database at a time, so that a download counts as done once its records are stored rather
// than once a score of indexes over them is built; a page asked for before then is answered, only slower.
//
// Threads: Request, Cancel and WaitIdle from any thread; the thread starts with the first request and ends
// in the destructor, which cuts short the index under way.
class BrowseIndexUpkeep {
 public:
  // Whether a run writes the database now: such a one is passed over, and its run asks again at its end.
  using Writing = std::function<bool(const std::string& path)>;

  // More work on a database once its indexes are there (the task summaries); false when it did not finish.
  using After = std::function<bool(CppSQLite3DB& db, const StopSignal& stop)>;

  explicit BrowseIndexUpkeep(std::string databaseKey, Writing writing = {}, After after = {});
  ~BrowseIndexUpkeep();
  BrowseIndexUpkeep(const BrowseIndexUpkeep&) = delete;
  BrowseIndexUpkeep& operator=(const BrowseIndexUpkeep&) = delete;

  // Queues a database once, however often it is asked for while it waits. A database a run writes is passed
  // over, unless `afterRun` (its run has completed and is ending): then it is looked at again every
  // kRunEndPoll until the run has let it go, for up to kRunEndWait.
  void Request(const std::string& path, bool afterRun = false);
  // Drops what waits and cuts short the database under way (its indexes made so far stay), and returns once
  // that database is closed: a task is about to be deleted. Later requests are served again.
  void Cancel();
  // Waits until nothing waits or is under way; false at the deadline.
  bool WaitIdle(std::chrono::milliseconds deadline);
  // Databases gone through to the last index since the start.
  std::size_t completed() const;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRunEndPoll{200};
  static constexpr std::chrono::minutes kRunEndWait{10};
  struct Entry {
    std::string path;
    bool afterRun = false;
    Clock::time_point notBefore;
    Clock::time_point giveUp;
  };

  void Work();

  const std::string m_databaseKey;
  const Writing m_writing;
  const After m_after;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Entry> m_queue;
  std::string m_current;
  CppSQLite3DB* m_open = nullptr;  // the connection of m_current while it is open, for an interrupt
  bool m_stop = false;
  unsigned m_cancels = 0;
  std::size_t m_completed = 0;
  std::thread m_thread;
};

}  // namespace kelda

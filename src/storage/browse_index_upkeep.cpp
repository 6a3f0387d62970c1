#include "storage/browse_index_upkeep.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "storage/task_database.h"

namespace kelda {

BrowseIndexUpkeep::BrowseIndexUpkeep(std::string databaseKey, Writing writing, After after)
    : m_databaseKey(std::move(databaseKey)), m_writing(std::move(writing)), m_after(std::move(after)) {}

BrowseIndexUpkeep::~BrowseIndexUpkeep() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    if (m_open) sqlite3_interrupt(m_open->handle());
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void BrowseIndexUpkeep::Request(const std::string& path, bool afterRun) {
  if (path.empty()) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return;
    const auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                                     [&path](const Entry& entry) { return entry.path == path; });
    if (queued != m_queue.end()) {
      queued->afterRun = queued->afterRun || afterRun;
      return;
    }
    const auto now = Clock::now();
    m_queue.push_back({path, afterRun, now, now + kRunEndWait});
    if (!m_thread.joinable()) m_thread = std::thread([this] { Work(); });
  }
  m_changed.notify_all();
}

void BrowseIndexUpkeep::Cancel() {
  std::unique_lock lock(m_mutex);
  m_queue.clear();
  ++m_cancels;
  if (m_open) sqlite3_interrupt(m_open->handle());
  // The statement under way ends at its next step once interrupted; the database is closed right after.
  m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_current.empty(); });
}

bool BrowseIndexUpkeep::WaitIdle(std::chrono::milliseconds deadline) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, deadline, [this] { return m_queue.empty() && m_current.empty(); });
}

std::size_t BrowseIndexUpkeep::completed() const {
  std::lock_guard lock(m_mutex);
  return m_completed;
}

void BrowseIndexUpkeep::Work() {
  std::unique_lock lock(m_mutex);
  while (true) {
    if (m_stop) return;
    if (m_queue.empty()) {
      m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      continue;
    }
    const auto next = std::min_element(m_queue.begin(), m_queue.end(), [](const Entry& a, const Entry& b) {
      return a.notBefore < b.notBefore;
    });
    if (next->notBefore > Clock::now()) {
      m_changed.wait_until(lock, next->notBefore);
      continue;
    }
    Entry entry = std::move(*next);
    m_queue.erase(next);
    m_current = entry.path;
    const unsigned cancels = m_cancels;
    lock.unlock();

    bool done = false;
    std::error_code ec;
    const std::string& path = entry.path;
    // A database being written is left to its run; a run that has just completed is waited for. One that
    // is gone (deleted with its task) is not made again by opening it.
    const bool exists = std::filesystem::is_regular_file(path, ec);
    const bool writing = exists && m_writing && m_writing(path);
    if (exists && !writing) {
      CppSQLite3DB db(m_databaseKey);
      try {
        db.open(path);
        {
          std::lock_guard openLock(m_mutex);
          m_open = &db;
        }
        const StopSignal stop = [this, cancels] {
          std::lock_guard stopLock(m_mutex);
          return m_stop || m_cancels != cancels;
        };
        // A file from before the change stamp gains it here, so that what `after` stores can be checked.
        CreateChangeStamp(db);
        done = CreateBrowseIndexes(db, stop) && (!m_after || m_after(db, stop));
      } catch (const CppSQLite3Exception&) {
      }
      // Before the connection closes: an interrupt must not reach a closed one.
      std::lock_guard openLock(m_mutex);
      m_open = nullptr;
    }

    lock.lock();
    if (done) ++m_completed;
    if (writing && entry.afterRun && Clock::now() < entry.giveUp && m_cancels == cancels) {
      entry.notBefore = Clock::now() + kRunEndPoll;
      m_queue.push_back(std::move(entry));
    }
    m_current.clear();
    m_changed.notify_all();
  }
}

}  // namespace kelda

#include "storage/browse_index_upkeep.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "storage/task_database.h"

namespace kelda {

BrowseIndexUpkeep::BrowseIndexUpkeep(std::string databaseKey, Writing writing)
    : m_databaseKey(std::move(databaseKey)), m_writing(std::move(writing)) {}

BrowseIndexUpkeep::~BrowseIndexUpkeep() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    if (m_open) sqlite3_interrupt(m_open->handle());
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void BrowseIndexUpkeep::Request(const std::string& path) {
  if (path.empty()) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop || std::find(m_queue.begin(), m_queue.end(), path) != m_queue.end()) return;
    m_queue.push_back(path);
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
    m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_stop) return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    const unsigned cancels = m_cancels;
    const std::string path = m_current;
    lock.unlock();

    bool done = false;
    std::error_code ec;
    // A database being written is left to its run, which asks again when it ends; one that is gone (deleted
    // with its task) is not made again by opening it.
    if (std::filesystem::is_regular_file(path, ec) && !(m_writing && m_writing(path))) {
      try {
        CppSQLite3DB db(m_databaseKey);
        db.open(path);
        {
          std::lock_guard openLock(m_mutex);
          m_open = &db;
        }
        done = CreateBrowseIndexes(db, [this, cancels] {
          std::lock_guard stopLock(m_mutex);
          return m_stop || m_cancels != cancels;
        });
        std::lock_guard openLock(m_mutex);
        m_open = nullptr;
      } catch (const CppSQLite3Exception&) {
        std::lock_guard openLock(m_mutex);
        m_open = nullptr;
      }
    }

    lock.lock();
    if (done) ++m_completed;
    m_current.clear();
    m_changed.notify_all();
  }
}

}  // namespace kelda

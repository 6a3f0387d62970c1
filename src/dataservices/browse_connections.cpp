#include "dataservices/browse_connections.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace kelda {

namespace {

using Clock = std::chrono::steady_clock;

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

}  // namespace

struct BrowseConnections::Entry {
  explicit Entry(const std::string& key) : db(key) {}

  std::string path;
  std::string key;
  // The file the connection opened. While the connection holds it open, no other file can get its number, so
  // a different number at the path means the task database was deleted or replaced.
  std::optional<FileId> file;
  uint64_t generation = 0;
  Clock::time_point lastUse;
  CppSQLite3DB db;
  std::unique_ptr<Memo> memo;
};

BrowseConnections::Lease::Lease(BrowseConnections& owner, std::unique_ptr<Entry> entry)
    : m_owner(&owner), m_entry(std::move(entry)) {}

BrowseConnections::Lease::Lease(Lease&& other) noexcept
    : m_owner(other.m_owner), m_entry(std::move(other.m_entry)) {}

BrowseConnections::Lease::~Lease() {
  if (m_entry) m_owner->GiveBack(std::move(m_entry));
}

CppSQLite3DB& BrowseConnections::Lease::db() {
  return m_entry->db;
}

std::unique_ptr<BrowseConnections::Memo>& BrowseConnections::Lease::memo() {
  return m_entry->memo;
}

void BrowseConnections::Lease::discard() {
  m_entry.reset();
}

BrowseConnections::BrowseConnections() : BrowseConnections(Limits{}) {}

BrowseConnections::BrowseConnections(Limits limits) : m_limits(limits) {}

BrowseConnections::~BrowseConnections() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_closer.joinable()) m_closer.join();
  m_kept.clear();
}

BrowseConnections::Lease BrowseConnections::Acquire(const std::string& path, const std::string& key) {
  const auto file = FileIdOf(path);
  std::unique_ptr<Entry> found;
  std::vector<std::unique_ptr<Entry>> stale;
  // Taken before a new connection opens, so that a CloseAll while it opens still keeps it from the cache.
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_mutex);
    generation = m_generation;
    // The most recently used first: it has the warmest cache.
    for (auto it = m_kept.end(); it != m_kept.begin();) {
      --it;
      auto& entry = *it;
      if (entry->path != path || entry->key != key) continue;
      if (!file || entry->file != file) {
        stale.push_back(std::move(entry));
      } else if (!found) {
        found = std::move(entry);
      } else {
        continue;
      }
      it = m_kept.erase(it);
    }
  }
  stale.clear();  // closed outside the lock
  if (found) return Lease(*this, std::move(found));

  auto entry = std::make_unique<Entry>(key);
  entry->path = path;
  entry->key = key;
  entry->db.open(path);
  // A file replaced between the look above and the open would leave the connection on a file other than the
  // one noted; such a connection serves this page only.
  const auto opened = FileIdOf(path);
  if (opened && (!file || file == opened)) entry->file = opened;
  entry->db.runUpdate("pragma cache_size = -" + std::to_string(m_limits.cacheKiB) + ";");
  entry->generation = generation;
  return Lease(*this, std::move(entry));
}

void BrowseConnections::GiveBack(std::unique_ptr<Entry> entry) {
  // A statement still open or a transaction left running would hold a lock on the task database while kept,
  // and the engine could not write it.
  sqlite3* handle = entry->db.handle();
  const bool idle =
      handle && sqlite3_get_autocommit(handle) != 0 && sqlite3_next_stmt(handle, nullptr) == nullptr;
  std::vector<std::unique_ptr<Entry>> closing;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping || !idle || !entry->file || entry->generation != m_generation ||
        m_limits.connections == 0) {
      closing.push_back(std::move(entry));
    } else {
      entry->lastUse = Clock::now();
      m_kept.push_back(std::move(entry));
      while (m_kept.size() > m_limits.connections) {
        closing.push_back(std::move(m_kept.front()));
        m_kept.erase(m_kept.begin());
      }
      if (!m_closer.joinable()) m_closer = std::thread([this] { CloseIdle(); });
    }
  }
  m_changed.notify_all();
}

void BrowseConnections::CloseIdle() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (m_kept.empty()) {
      m_changed.wait(lock);
      continue;
    }
    // Kept in order of use, so the first is the one unused longest.
    const auto due = m_kept.front()->lastUse + m_limits.idle;
    if (Clock::now() < due) {
      m_changed.wait_until(lock, due);
      continue;
    }
    auto entry = std::move(m_kept.front());
    m_kept.erase(m_kept.begin());
    lock.unlock();
    entry.reset();
    lock.lock();
  }
}

void BrowseConnections::CloseAll() {
  std::vector<std::unique_ptr<Entry>> closing;
  {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    closing.swap(m_kept);
  }
  m_changed.notify_all();
}

std::size_t BrowseConnections::kept() const {
  std::lock_guard lock(m_mutex);
  return m_kept.size();
}

}  // namespace kelda

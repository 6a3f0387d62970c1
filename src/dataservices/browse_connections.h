#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/cpp_sqlite3.h"

namespace kelda {

// Task database connections kept open between browse pages. Opening a task database derives its key from the
// passphrase (tens of milliseconds) and starts with an empty page cache, so a page that opened a connection
// of its own paid for both every time, and a far page read its whole walk from the file again.
//
// A kept connection holds no lock: it goes back only when no statement of it is left and no transaction is
// open, so the engine writes the same file as if it were closed (the file's change counter tells the kept
// connection to drop what it cached). It is not used again when the file at its path is no longer the one it
// opened (deleted, replaced); it is closed after a minute unused, by CloseAll, and when the cache ends.
//
// Thread safe: each connection is lent to one caller at a time.
class BrowseConnections {
 public:
  struct Limits {
    std::size_t connections = 2;  // kept at most; the least recently used goes first
    std::chrono::milliseconds idle = std::chrono::seconds(60);
    // Page cache of a kept connection: a walk to a far page of a large task reads some thousand index pages,
    // which the default of 2 MiB cannot keep between pages.
    int cacheKiB = 32 * 1024;
  };

  // What a caller may keep with a connection for as long as the connection lives, such as where the pages of
  // its last query started.
  struct Memo {
    virtual ~Memo() = default;
  };

  struct Entry;

  // One connection lent to one caller; given back when the lease ends, unless discarded.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    CppSQLite3DB& db();
    // What the caller left with this connection the last time; null at first.
    std::unique_ptr<Memo>& memo();
    // The connection failed or is in a doubtful state: closed instead of given back.
    void discard();

   private:
    friend class BrowseConnections;
    Lease(BrowseConnections& owner, std::unique_ptr<Entry> entry);

    BrowseConnections* m_owner;
    std::unique_ptr<Entry> m_entry;
  };

  BrowseConnections();
  explicit BrowseConnections(Limits limits);
  ~BrowseConnections();
  BrowseConnections(const BrowseConnections&) = delete;
  BrowseConnections& operator=(const BrowseConnections&) = delete;

  // A connection to the database at `path` under `key`: a kept one when the file there is still the one it
  // opened, otherwise a new one. Throws CppSQLite3Exception when the database cannot be opened.
  Lease Acquire(const std::string& path, const std::string& key);

  // Closes every kept connection; connections lent out now are closed when they come back. For a task
  // deleted or a data folder given up.
  void CloseAll();

  // Connections kept now, not counting those lent out.
  std::size_t kept() const;

 private:
  void GiveBack(std::unique_ptr<Entry> entry);
  void CloseIdle();

  const Limits m_limits;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Entry>> m_kept;  // most recently used last
  uint64_t m_generation = 0;                   // CloseAll counts up; older connections are not kept
  bool m_stopping = false;
  std::thread m_closer;  // closes idle connections; started with the first one kept
};

}  // namespace kelda

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/user_settings.h"
#include "engine/task_executor.h"
#include "engine/task_manager.h"
#include "platform/settings.h"
#include "support/sandbox.h"
#include "support/test_client.h"

namespace kelda::test {

// Everything a task manager is built from, over one sandbox folder. The service URLs default to a closed
// loopback port, so reports fail at once and nothing waits for a peer.
class EngineWorld : public TestClient {
 public:
  EngineWorld(const Sandbox& box, const std::string& openApiUrl, const std::string& downSvcUrl)
      : TestClient(box.folderText(), ServiceSettings(openApiUrl, downSvcUrl)) {}

  // A manager that looks for waiting tasks every few milliseconds instead of every four seconds.
  std::unique_ptr<DownTaskManager> makeManager(DownTaskManager::Timing timing = fastTiming()) {
    return std::make_unique<DownTaskManager>(databases, locations, settings.databaseKey, downloadService,
                                             session, quotas, userSettings, downLog, reporter, timing);
  }

  static DownTaskManager::Timing fastTiming() {
    DownTaskManager::Timing timing;
    timing.monitorWait = std::chrono::milliseconds(5);
    return timing;
  }

  UserSettings userSettings;

 private:
  static Settings ServiceSettings(const std::string& openApiUrl, const std::string& downSvcUrl) {
    Settings settings;
    settings.openApiUrl = openApiUrl;
    settings.downloadServiceUrl = downSvcUrl;
    return settings;
  }
};

// An executor that records what it runs and holds each run until released, so a test can see which task is
// running and whether another starts meanwhile.
class RecordingExecutor final : public TaskExecutor {
 public:
  void Execute(std::shared_ptr<TaskInfoNew> task) override {
    std::unique_lock lock(m_mutex);
    if (++m_running > 1) m_overlapped = true;
    m_mostAtOnce = std::max(m_mostAtOnce, m_running);
    m_runs.push_back(task->strId);
    m_changed.notify_all();
    bool byName = false;
    m_changed.wait(lock, [&] {
      byName = m_releasedIds.erase(task->strId) > 0;
      return byName || m_released > m_finished || m_releaseAll;
    });
    if (!byName) ++m_finished;
    --m_running;
    // As the executors do, a run leaves alone a status the page changed meanwhile.
    int running = kTaskRunning;
    if (m_failure.empty()) {
      task->iDownStatus.compare_exchange_strong(running, kTaskCompleted);
    } else if (task->iDownStatus.compare_exchange_strong(running, kTaskFailed)) {
      task->strMsg.set(m_failure);
    }
  }

  // Runs from now on fail with `message`; the empty text lets them complete again.
  void failWith(std::string message) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(message);
  }

  std::vector<std::string> runs() const {
    std::lock_guard lock(m_mutex);
    return m_runs;
  }
  bool overlapped() const {
    std::lock_guard lock(m_mutex);
    return m_overlapped;
  }
  int running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
  }
  // The most runs that were under way at the same moment.
  int mostAtOnce() const {
    std::lock_guard lock(m_mutex);
    return m_mostAtOnce;
  }
  // Lets the current (or next) run end.
  void releaseOne() {
    std::lock_guard lock(m_mutex);
    ++m_released;
    m_changed.notify_all();
  }
  // Lets the run of that task end, now or when it comes.
  void release(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_releasedIds.insert(id);
    m_changed.notify_all();
  }
  // Lets every run end at once from now on.
  void releaseAll() {
    std::lock_guard lock(m_mutex);
    m_releaseAll = true;
    m_changed.notify_all();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_runs;
  std::set<std::string> m_releasedIds;
  int m_running = 0;
  int m_mostAtOnce = 0;
  int m_released = 0;
  int m_finished = 0;
  bool m_releaseAll = false;
  bool m_overlapped = false;
  std::string m_failure;
};

// Runs a manager's Run on a thread of its own, as the sign-in does, and tells when it has returned. Going
// away it stops the manager's work, since Run returns only then.
class RunThread {
 public:
  RunThread(DownTaskManager& manager, const std::string& user)
      : m_manager(manager), m_thread([this, user] {
          m_manager.Run(user);
          m_returned = true;
        }) {}
  ~RunThread() {
    m_manager.StopAll();
    m_thread.join();
  }
  bool returned() const { return m_returned; }

 private:
  DownTaskManager& m_manager;
  std::atomic<bool> m_returned{false};
  std::thread m_thread;
};

}  // namespace kelda::test

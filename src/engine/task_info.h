#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "engine/progress_meter.h"
#include "engine/task_tables.h"
#include "storage/down_task_record.h"

namespace kelda {

// Subscription types of the download service and the task kind each becomes.
constexpr int kSubscriptionExpression1 = 1;
constexpr int kSubscriptionExpression5 = 5;
constexpr int kSubscriptionTopic3 = 3;
constexpr int kSubscriptionTopic4 = 4;
// The message request's result when more messages wait than it returned; its messages are as good.
constexpr int kResultMoreMessages = 1001;

// Documents done and documents selected of one content type.
// iOk counts the documents finished (done or not available), so it reaches iSel when nothing is left to do;
// iNA and iFail say how many of them have no data: not available at the service, or given up on after the
// retries (they run again when the task is started again).
struct ContentCount {
  int iOk = 0;
  int iSel = 0;
  int iNA = 0;
  int iFail = 0;
  friend bool operator==(const ContentCount&, const ContentCount&) = default;
};
using ContentCountMap = std::map<std::string, ContentCount>;

// The progress of a task's types weighted by WorkWeight: documents finished, and finished and selected work.
struct WorkTotals {
  double documents = 0;
  double done = 0;
  double total = 0;
};
WorkTotals WorkOf(const ContentCountMap& counts);

// A value that several threads read and replace whole; each access takes a small lock of its own.
template <typename T>
class LockedValue {
 public:
  LockedValue() = default;
  LockedValue(const LockedValue&) = delete;
  LockedValue& operator=(const LockedValue&) = delete;

  T get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void set(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
    ++m_version;
  }
  // Changes the value in place; `change` must not call out of the record.
  template <typename Change>
  auto update(Change&& change) {
    std::lock_guard lock(m_mutex);
    ++m_version;
    return change(m_value);
  }
  // Counts the changes, so that what was worked out from an earlier reading is stored only when nothing
  // changed the value meanwhile (updateIf).
  uint64_t version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
  }
  template <typename Change>
  bool updateIf(uint64_t version, Change&& change) {
    std::lock_guard lock(m_mutex);
    if (m_version != version) return false;
    ++m_version;
    change(m_value);
    return true;
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
  uint64_t m_version = 0;
};

// What is known of a task's database: not looked at yet, readable, or missing or unreadable although needed.
enum class TaskDbState { kUnchecked, kReadable, kDamaged };

// One download task, held through shared pointers by the task list, the executor running it and the command
// handlers at once.
//
// The stored fields split in two. Those that define the task (ids, expression, paths, kind, ...) are written
// only before the record is added to the task list and are read without a lock afterwards; they are the
// fields of the private base, made public by name. Those that change while the task is shared — status,
// counts, progress, messages — are atomics or carry a lock of their own, and they hide the base's copies,
// which are never used. Saving therefore goes through Snapshot(), which assembles a whole stored row; the
// private base keeps anyone from handing the record itself, with stale values, to the storage layer.
class TaskInfoNew : private DownTaskRecord {
 public:
  // A fresh record: downid "000", status 255, everything else zero or empty.
  TaskInfoNew();
  // A record loaded from its stored row: rDlHave as stored, dblHaveRun 0.
  explicit TaskInfoNew(const DownTaskRecord& stored);
  ~TaskInfoNew();
  TaskInfoNew(const TaskInfoNew&) = delete;
  TaskInfoNew& operator=(const TaskInfoNew&) = delete;

  using DownTaskRecord::iDbsValue;
  using DownTaskRecord::iDownType;
  using DownTaskRecord::iOrderStatus;
  using DownTaskRecord::strBeginTime;
  using DownTaskRecord::strDbs;
  using DownTaskRecord::strDesFullPath;
  using DownTaskRecord::strDownID;
  using DownTaskRecord::strDownUrl;
  using DownTaskRecord::strEndTime;
  using DownTaskRecord::strFileDes;
  using DownTaskRecord::strId;
  using DownTaskRecord::strPrsValue;
  using DownTaskRecord::strSrchExpr;
  using DownTaskRecord::strTopicID;

  std::atomic<int> iDownStatus{kTaskStatusUnset};
  std::atomic<int> iSumPat{0};
  std::atomic<int> iByteCheck{0};
  std::atomic<int> iSubByteCheck{0};
  std::atomic<double> rDlTotal{0.0};
  std::atomic<double> rDlHave{0.0};
  std::atomic<double> dblHaveRun{0.0};
  std::atomic<int> iCurContent{0};
  LockedValue<std::string> strDownOKTime;
  LockedValue<std::string> strMsg;
  LockedValue<ContentCountMap> mapContentCount;
  // What is known of the task database. A damaged task does not run until the user deletes it
  // or downloads it again.
  std::atomic<TaskDbState> iDbState{TaskDbState::kUnchecked};
  // Usage reports of the task that the service has not accepted yet, as the last look at its queue found; -1
  // until its queue has been looked at.
  std::atomic<int> iReportsWaiting{-1};
  // Set while the report drain sends the task's queued reports from its database; no run starts meanwhile.
  std::atomic<bool> bReportsDraining{false};
  // Set before the record is shared.
  bool bFromSubscribe = false;
  // Memory only. Set by the executor when its run failed while the service could not be reached or kept
  // failing; the manager then makes the task wait to be tried again (kTaskRetryWaiting).
  std::atomic<bool> bOutageFailure{false};
  // When the manager tries the task again, in milliseconds since the epoch of the system clock, while it
  // waits to; and how many automatic tries in a row have failed, for the growing pause.
  std::atomic<int64_t> iRetryAtMs{0};
  std::atomic<int> iRetryRound{0};
  // Speed and run time, kept in memory only.
  ProgressMeter meter;

  // The progress value shown to the page.
  double dblHave() const { return rDlHave + dblHaveRun; }

  // The row to store: the current values, with the progress of the current run as rDlHave.
  DownTaskRecord Snapshot() const;
};

}  // namespace kelda

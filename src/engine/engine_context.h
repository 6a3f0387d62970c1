#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/quota_record.h"
#include "account/session.h"
#include "service/http_client.h"
#include "service/open_api.h"
#include "service/retry_policy.h"
#include "shell/error_report.h"
#include "storage/app_databases.h"
#include "storage/stop_signal.h"
#include "storage/task_db_operations.h"

namespace kelda {

class StatusReporter;

// Results of the preparation and of the content steps of a topic run.
enum StepResult : int {
  kStepOk = 0,
  kStepPaused = 2,
  kStepSearchFailed = 4,
  kStepAbsFailed = 5,
  kStepXmlFailed = 6,
  kStepPrsFailed = 8,
  kStepRecordFailed = 11,
  kStepBatchReadFailed = 12,
  kStepPdfFailed = 13,
  kStepPdfTimeout = 15,
  kStepQuotaUsedUp = 17,
  kStepDiskFull = 19,
  kStepNothingRan = -1,
};

// The pauses between the two attempts of a run, and the retries of one request or transfer within a step.
struct RetryPauses {
  std::chrono::milliseconds first{2000};
  std::chrono::milliseconds second{4000};
  // A request or transfer that fails for a passing reason (the service unreachable or answering 5xx or 429, a
  // cut or unreadable answer, a time-out) is tried this many times in all, the longest pause before each
  // retry doubling from `request` up to `requestCap` (see RetryPolicy). Only then does the step give up.
  std::chrono::milliseconds request{500};
  int requestAttempts = 5;
  std::chrono::milliseconds requestCap{30000};
  // Seeds the pauses' jitter; 0 draws one from the system.
  uint32_t seed = 0;
};

// Waits up to the given time and returns early when the engine is asked to stop; true when it stopped.
using StopWait = std::function<bool(std::chrono::milliseconds)>;

// The bytes free on the file system of a folder; nothing when it cannot be told.
using SpaceProbe = std::function<std::optional<uint64_t>(const std::string& folder)>;

// The free space a run keeps where it writes (EngineContext::diskReserve).
constexpr uint64_t kDiskReserve = uint64_t{4} << 20;

// The text of a task stopped by a full disk, naming the folder it writes to.
std::string DiskFullText(const std::string& folder);

// Sees every search request of a preparation (expression, from, to) before it is sent. Empty in the program.
using SearchObserver = std::function<void(const std::string& expression, int from, int to)>;

// What an executor reaches beyond its task record. Everything is owned by the application object and outlives
// the executors; the executors use it from the manager's pool thread only, except the session, the quota
// record, the reporter and the stop signal, which are safe from any thread.
struct EngineContext {
  OpenApi& openApi;
  HttpTransport& transport;
  Session& session;
  QuotaRecord& quotas;
  AppDatabases& databases;
  TaskDbOperations& taskDb;
  ErrorReporter& reporter;
  StatusReporter& statusReporter;
  std::string databaseKey;
  std::string imageServerUrl;
  StopSignal stop;
  StopWait wait;
  RetryPauses pauses;
  SearchObserver searchObserver;
  // How many transfers, record requests and usage reports of a run go at once.
  int transfers = 4;
  // Where free space is read; empty: the file system's own count (statvfs).
  SpaceProbe freeSpace;
  // A run stops, naming the full disk, before the free space where it writes falls below this: the rows and
  // reports of what it fetched still need room, and a database that cannot write them would lose them.
  uint64_t diskReserve = kDiskReserve;
  // Has the browse indexes of a task database made once its download has stored every record: the program
  // queues them for its index upkeep. Empty: they are made at once on the run's own connection.
  std::function<void(const std::string& path)> browseIndexes;

  bool stopRequested() const { return stop && stop(); }
  // Waits for `duration` unless the engine stops first; true when it stopped. Without a `wait` (a context
  // that nothing stops) it simply sleeps.
  bool pause(std::chrono::milliseconds duration) const;
  // The retries of one request or transfer within a step, and of a package download, whose pauses start at
  // the pause between runs.
  RetryPolicy requestPolicy() const;
  RetryPolicy packagePolicy() const;
  // Waits through pause(), so that a stop ends a pause between retries.
  RetryWait retryWait() const;
  // True when less than diskReserve is free on the file system of `folder` (false when it cannot be told).
  bool lowOnSpace(const std::string& folder) const;
};

}  // namespace kelda

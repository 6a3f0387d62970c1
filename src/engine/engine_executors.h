#pragma once

#include <memory>

#include "account/quota_record.h"
#include "account/session.h"
#include "engine/engine_context.h"
#include "engine/execute_down_topic.h"
#include "engine/execute_down_zip.h"
#include "engine/status_report.h"
#include "engine/task_manager.h"
#include "platform/settings.h"
#include "service/download_service.h"
#include "service/http_client.h"
#include "service/open_api.h"
#include "shell/error_report.h"
#include "storage/app_databases.h"

namespace kelda {

// The two executors of a task manager with what they share: the status reporter and the engine context,
// stopped by the manager's stop signal and using its task-database operations. Made by the application object
// beside the manager, which it must not outlive; Plug hands the executors and the subscription scan's topic
// report to the manager before its threads start.
class EngineExecutors {
 public:
  EngineExecutors(DownTaskManager& manager, OpenApi& openApi, HttpTransport& transport,
                  DownloadService& downloadService, Session& session, QuotaRecord& quotas,
                  AppDatabases& databases, ErrorReporter& reporter, const Settings& settings);
  // Stops telling the manager of the service's recovery.
  ~EngineExecutors();
  EngineExecutors(const EngineExecutors&) = delete;
  EngineExecutors& operator=(const EngineExecutors&) = delete;

  void Plug();

  StatusReporter& statusReporter() { return m_statusReporter; }
  EngineContext& context() { return m_context; }
  ExecuteDownTopic& topicExecutor() { return m_topic; }
  ExecuteDownZip& packageExecutor() { return m_package; }

 private:
  DownTaskManager& m_manager;
  int m_parallelTasks;
  StatusReporter m_statusReporter;
  EngineContext m_context;
  ExecuteDownTopic m_topic;
  ExecuteDownZip m_package;
};

}  // namespace kelda

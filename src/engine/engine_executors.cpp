#include "engine/engine_executors.h"

#include "engine/report_queue.h"

namespace kelda {

EngineExecutors::EngineExecutors(DownTaskManager& manager, OpenApi& openApi, HttpTransport& transport,
                                 DownloadService& downloadService, Session& session, QuotaRecord& quotas,
                                 AppDatabases& databases, ErrorReporter& reporter, const Settings& settings)
    : m_manager(manager),
      m_parallelTasks(settings.parallelTasks),
      m_statusReporter(downloadService, session, quotas, reporter),
      m_context{openApi,
                transport,
                session,
                quotas,
                databases,
                manager.taskDbOperations(),
                reporter,
                m_statusReporter,
                settings.databaseKey,
                settings.imageServerUrl,
                manager.stopSignal(),
                manager.stopWait(),
                RetryPauses{},
                {},
                settings.transfers,
                {},
                kDiskReserve,
                {}},
      m_topic(m_context),
      m_package(m_context) {
  // Tasks waiting after an outage start as soon as anything reaches the service again.
  transport.SetRecoveryObserver([&manager] { manager.ServiceAnswered(); });
}

EngineExecutors::~EngineExecutors() {
  m_context.transport.SetRecoveryObserver({});
}

void EngineExecutors::Plug() {
  m_manager.SetExecutors(&m_package, &m_topic);
  m_manager.SetParallelTasks(m_parallelTasks);
  m_manager.SetReportDrain([this](TaskInfoNew& task, CppSQLite3DB& db) {
    // Without a session (tasks opened offline, or after a sign-out) the service would refuse each report as
    // from nobody, and a refusal is final: they wait for the next sign-in, which wakes this drain.
    if (!m_context.session.signedIn()) return -1;
    WorkPool pool(m_context.transfers);
    return FlushQueuedReports(m_context, task, db, pool, true);
  });
  m_statusReporter.SetServiceBack([this] { m_manager.WakeReportDrain(); });
  m_manager.SetTopicStatusReport([this](const TaskInfoNew& task, int status, int count) {
    m_statusReporter.SendTopicStatus(task, status, count);
  });
}

}  // namespace kelda

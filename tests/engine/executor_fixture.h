#pragma once

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_context.h"
#include "engine/execute_down_topic.h"
#include "engine/execute_down_zip.h"
#include "engine/status_report.h"
#include "engine/task_info.h"
#include "platform/settings.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_db_operations.h"
#include "support/sandbox.h"
#include "support/test_client.h"

namespace kelda::test {

// A signed-in client of one sample service with its own data folder: everything an executor is built from,
// with the pauses between attempts cut to nothing.
class ExecutorWorld : public TestClient {
 public:
  // `base` holds the settings other than the service's addresses (trust anchors, connection reuse).
  ExecutorWorld(const Sandbox& box, const std::string& serviceUrl, const Settings& base = {})
      : ExecutorWorld(box.folderText(), serviceUrl, base) {}
  // Over a folder of the caller's (a text ending in "/"), which outlives the world.
  ExecutorWorld(const std::string& rootFolder, const std::string& serviceUrl, const Settings& base = {});

  // A task of `kind` in status "running", its database at <sandbox>/tasks/<id>/<id>.pt.
  std::shared_ptr<TaskInfoNew> makeTask(int kind, const std::string& id, const std::string& expression,
                                        int sumPat, int content) const;
  // Runs the task once through the topic executor (or the package executor for kind 2).
  void run(const std::shared_ptr<TaskInfoNew>& task);

  // The sample service's inspection and fault requests.
  Json::Value sampleLog();
  void resetLog();
  void setFaults(const std::string& json);
  // The eleven counters of the user as the service holds them.
  std::map<std::string, int> serviceCounts();
  // Requests the service received so far to paths that start with `prefix`.
  int requestsUnder(const std::string& prefix);
  // The reports of one download-service member, decoded.
  std::vector<Json::Value> reports(const std::string& name);

  // Every search expression the preparation sent, in order.
  std::vector<std::string> searches() const {
    std::lock_guard lock(m_searchMutex);
    return m_searches;
  }
  void clearSearches() {
    std::lock_guard lock(m_searchMutex);
    m_searches.clear();
  }

  std::string serviceUrl;
  TaskDbOperations taskDb;
  StatusReporter statusReporter;
  EngineContext context;
  ExecuteDownTopic topicExecutor;
  ExecuteDownZip zipExecutor;
  std::string root;

 private:
  mutable std::mutex m_searchMutex;
  std::vector<std::string> m_searches;
};

// One document row of a task database, with its file paths relative to the task folder.
struct DocumentRow {
  std::string pid, publicationNumber, applicationNumber, dbName;
  int abs = 0, pdf = 0, xml = 0, prs = 0, cit = 0, fam = 0;
  std::string pdfPath, xmlPath;
  friend bool operator==(const DocumentRow&, const DocumentRow&) = default;
};

// A row's status of one content type (its bit).
int StatusOf(const DocumentRow& row, int type);

// The rows of a task database by pid, and the whole contents of its patent and patent_prs tables as text.
std::map<std::string, DocumentRow> ReadRows(const std::string& databasePath, const std::string& key);
std::vector<std::string> ReadTable(const std::string& databasePath, const std::string& key,
                                   const std::string& sql);
// Checks every stored document of a finished task against what the service holds, that no partial file is
// left, and, given the service's counters before the run, that the reports and counters match the rows.
void ExpectTaskMatchesService(ExecutorWorld& world, const TaskInfoNew& task, size_t documents,
                              const std::map<std::string, int>* countsBefore);
// Every file under a folder (relative path -> content).
std::map<std::string, std::string> ReadFiles(const std::string& folder);

std::vector<std::string> Split(const std::string& text, char separator);

// The service counter that a content bit's usage reports move.
std::string CounterOfContent(int bit);

}  // namespace kelda::test

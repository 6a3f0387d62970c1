#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dataservices/task_lookup.h"
#include "engine/task_info.h"
#include "engine/task_list.h"
#include "shell/error_report.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"
#include "storage/task_db_operations.h"
#include "support/sandbox.h"

namespace kelda::test {

inline const std::string kDataDbKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";

// The n-th text of a column, zero-padded so that texts sort like their numbers.
inline std::string ValueOf(const std::string& column, int n) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%03d", n);
  return column + suffix;
}

// A bibliographic record whose every column holds ValueOf(column, n); the list columns hold one item, so the
// stored text is the same. Relevance is stored empty whatever the record says.
inline BibliographicRecord RecordOf(int n) {
  BibliographicRecord r;
  auto v = [n](const char* column) { return ValueOf(column, n); };
  r.pid = v("pid");
  r.application_number = v("application_number");
  r.publication_number = v("publication_number");
  r.application_date = v("application_date");
  r.publication_date = v("publication_date");
  r.title = v("title");
  r.mainIpc = v("mainIpc");
  r.ipc = {v("ipc")};
  r.applicant = {v("applicant")};
  r.inventor = {v("inventor")};
  r.priority = {v("priority")};
  r.agency = v("agency");
  r.agent = {v("agent")};
  r.addrProvince = v("addrProvince");
  r.addrCity = v("addrCity");
  r.addrCounty = v("addrCounty");
  r.address = v("address");
  r.patType = v("patType");
  r.iapp = v("iapp");
  r.ipub = v("ipub");
  r.den = v("den");
  r.abs = v("abs");
  r.lprs = v("lprs");
  r.draws = v("draws");
  r.dbName = v("dbName");
  r.tifDistributePath = v("tifDistributePath");
  r.pages = v("pages");
  r.proCode = v("proCode");
  r.appCoun = v("appCoun");
  r.gazettePath = v("gazettePath");
  r.gazettePage = v("gazettePage");
  r.gazetteCount = v("gazetteCount");
  r.statusCode = v("statusCode");
  r.familyNo = {v("familyNo")};
  r.citePubNo = {v("citePubNo")};
  r.appResource = v("appResource");
  r.categoryType = v("categoryType");
  r.eupMainIpc = v("eupMainIpc");
  r.eupIpc = {v("eupIpc")};
  return r;
}

// A task database in a sandbox, filled through the storage operations, and a task list that knows it as task
// "T1".
class TaskDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenTopicDB(dbPath(), m_db, m_reporter));
    addTask("T1", "D1");
  }

  std::string dbPath() const { return m_sandbox.path("task/task.pt").string(); }

  void addTask(const std::string& id, const std::string& downid, const std::string& path = {}) {
    auto task = std::make_shared<TaskInfoNew>();
    task->strId = id;
    task->strDownID = downid;
    task->strDesFullPath = path.empty() ? dbPath() : path;
    m_tasks.add(task);
  }

  // Stores the number list of `records` under downId, then each record as fetched.
  void store(const std::string& downId, const std::vector<BibliographicRecord>& records) {
    std::vector<StoredNumber> numbers;
    for (const auto& r : records) {
      numbers.push_back({r.pid, "sys", r.application_number, r.publication_number, r.application_date,
                         r.publication_date, r.dbName, 3});
    }
    std::string error;
    ASSERT_EQ(m_ops.PatPubAppNumToDB(m_db, numbers, downId, error), 0) << error;
    for (const auto& r : records) ASSERT_TRUE(m_ops.UpdateOneAbsToDB(m_db, r, downId, r.pid));
  }

  // Documents first .. first+count-1 under downId.
  void storeRange(const std::string& downId, int first, int count) {
    std::vector<BibliographicRecord> records;
    for (int n = first; n < first + count; ++n) records.push_back(RecordOf(n));
    store(downId, records);
  }

  void setPaths(const std::string& downId, const std::string& pid, const std::string& xmlPath,
                const std::string& pdfPath) {
    NumberRecord number;
    number.pid = pid;
    ASSERT_TRUE(m_ops.UpdateOneXMLStatusToDB(m_db, downId, number, xmlPath, 1));
    ASSERT_TRUE(m_ops.UpdateOnePDFToDB(m_db, downId, number, pdfPath, 1));
  }

  void addEvents(const std::string& pid, const std::vector<LegalStatusEntry>& entries) {
    std::string error;
    ASSERT_TRUE(m_ops.UpdateInsertPrsToDB(m_db, {pid, entries}, error)) << error;
  }

  int scalar(const std::string& sql) { return m_db.runScalar(sql); }

  Sandbox m_sandbox;
  NullErrorReporter m_reporter;
  TaskDbOperations m_ops{m_reporter, {}, kDataDbKey};
  CppSQLite3DB m_db{kDataDbKey};
  TaskList m_tasks;
};

}  // namespace kelda::test

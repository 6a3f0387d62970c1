#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/error_report.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"
#include "storage/task_db_operations.h"
#include "support/sandbox.h"

namespace kelda::test {

inline const std::string kTaskDbKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";

// Keeps what was sent to the service error log.
class RecordingReporter final : public ErrorReporter {
 public:
  struct Report {
    std::string text;
    int code;
  };
  void ReportErrorLog(const std::string& text, int code) override { reports.push_back({text, code}); }
  std::vector<Report> reports;
};

// A task database made by OpenTopicDB in a sandbox, with operations whose stop signal a test can arm.
class TaskDbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenTopicDB(dbPath(), m_db, m_reporter)); }

  std::string dbPath() const { return m_sandbox.path("tasks/task.pt").string(); }

  static std::vector<StoredNumber> numbers(int count, const std::string& prefix = "N") {
    std::vector<StoredNumber> list;
    for (int i = 0; i < count; ++i) {
      const auto n = prefix + std::to_string(i);
      list.push_back(
          {"pid-" + n, "sys-" + n, "CN" + n, "CN" + n + "A", "2020-01-02", "2021-03-04", "FMZL", i});
    }
    return list;
  }

  void store(const std::string& downId, int count, const std::string& prefix = "N") {
    std::string error;
    ASSERT_EQ(m_ops.PatPubAppNumToDB(m_db, numbers(count, prefix), downId, error), 0) << error;
  }

  int scalar(const std::string& sql) { return m_db.runScalar(sql); }

  // Rows of one download id; the id is bound so that hostile ids can be checked with it too.
  int rowsOf(const std::string& downId, const std::string& table = "down_task") {
    auto statement = m_db.prepare("select count(*) from " + table + " where down_id = ?");
    statement.bindText(1, downId);
    return statement.runQuery().intAt(0);
  }

  Sandbox m_sandbox;
  RecordingReporter m_reporter;
  std::function<bool()> m_stopWhen;
  TaskDbOperations m_ops{m_reporter, [this] { return m_stopWhen && m_stopWhen(); }, kTaskDbKey};
  CppSQLite3DB m_db{kTaskDbKey};
};

}  // namespace kelda::test

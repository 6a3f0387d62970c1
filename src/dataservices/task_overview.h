#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cpp_sqlite3.h"

namespace kelda {

// The shape of a task's documents, counted by the task database itself: how many by publication year and by
// application year, by service database, the most frequent applicants and IPC main groups, legal-status
// events by kind, and how many have a PDF and an XML full text.
//
// One group is a list of (key, label, count); the page draws each as a chart and the command line prints it
// as a table.
struct OverviewBucket {
  std::string key;    // what a browse filter on the group's column looks for ("2019", "H01M10", "FMZL")
  std::string label;  // for people; the key where there is nothing better
  int64_t count = 0;
};

struct OverviewGroup {
  std::string name;  // one of kOverviewGroups
  std::vector<OverviewBucket> buckets;
};

struct TaskOverview {
  int64_t documents = 0;
  std::vector<OverviewGroup> groups;  // in the order of kOverviewGroups
};

// The groups, in the order they are counted and shown: year, appyear, db, applicant, ipc, legal, pdf, xml.
inline constexpr std::string_view kOverviewGroups[] = {"year", "appyear", "db",  "applicant",
                                                       "ipc",  "legal",   "pdf", "xml"};

bool IsOverviewGroup(std::string_view name);

// Counts the documents of `downId` (every download in the file when `everyDownload`) on an open task
// database. Years and databases come from the document list, so documents whose record has not arrived yet
// count too; applicants and IPC classes from the records. Years and databases are sorted by key, the others
// by count (largest first, then by key) and cut to `top`. Throws CppSQLite3Exception.
TaskOverview CountTaskOverview(CppSQLite3DB& db, const std::string& downId, bool everyDownload, int top);

// The answer text of an overview: {"status", "message", "id", "downid", "documents", "groups": {name:
// [{"key", "label", "count"}...]...}}.
std::string OverviewJson(const TaskOverview& overview, const std::string& message, const std::string& id,
                         const std::string& downId);
// The overview an OverviewJson text holds; nothing when the text is not one.
std::optional<TaskOverview> OverviewFromJson(const std::string& text);

}  // namespace kelda

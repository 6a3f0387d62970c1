#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "dataservices/browse_connections.h"
#include "dataservices/task_lookup.h"

namespace kelda {

// What a browse gives back: the result JSON (always one, also on failure), whether the query ran, and the
// result's message for the answer's error text (empty on success).
struct BrowseAnswer {
  bool ok = false;
  std::string json;
  std::string message;
};

// Pages through the documents a task has downloaded. Called on the command thread. It reads the task database
// through connections of its own, kept open between pages and holding no lock between them, so it may run
// while the task downloads.
//
// The page's column names, conditions and ordering never become statement text of their own: names are looked
// up in the fixed column table (browse_columns.h) and anything else is refused with status -1, and the
// download id, the condition patterns and the page bounds are bound as parameters.
class TaskPatentBrowser {
 public:
  TaskPatentBrowser(TaskDbPathLookup lookup, std::string databaseKey,
                    BrowseConnections::Limits limits = BrowseConnections::Limits{});
  ~TaskPatentBrowser();
  TaskPatentBrowser(const TaskPatentBrowser&) = delete;
  TaskPatentBrowser& operator=(const TaskPatentBrowser&) = delete;

  // strParam: {"id", "downid", "exp": [{"col", "value"}...], "order", "displayCols", "from", "to"}; only
  // "exp" is required. A missing "from" reads from the first row, a missing "to" reads to the end, and a
  // missing or empty "order" sorts by publication date, newest first.
  BrowseAnswer BrowseTaskPatent(const std::string& strParam) const;

  // The counts of a task's overview (task_overview.h) over the same kept connections. strParam: {"id",
  // "downid", "top"}; "top" (20 when missing) cuts the applicant, classification and legal-status lists.
  BrowseAnswer GetTaskOverview(const std::string& strParam) const;

  // Told of a task database that lacks its browse indexes when a connection to it is first used (a file of
  // an older version, or one whose indexes were cut short), so that they can be made in the background.
  void SetIndexRequest(std::function<void(const std::string& path)> request);

  // Closes the connections kept between pages: a task was deleted, or the program ends.
  void CloseConnections();
  // Connections kept between pages now.
  std::size_t keptConnections() const;

 private:
  TaskDbPathLookup m_lookup;
  std::string m_databaseKey;
  std::unique_ptr<BrowseConnections> m_connections;
  std::function<void(const std::string& path)> m_indexRequest;
};

}  // namespace kelda

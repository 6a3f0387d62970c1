#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/open_api_types.h"

// The texts the engine host's own calls answer with, written by the host and read by its clients, so that a
// front end without a session of its own gets what it would have asked the service for.
namespace kelda {

// The calls of the engine host beside the page's members. Each is answered {"call": NAME, "result": true}
// at once and later {"answer": NAME, "values": [...]}:
//   hostState                                   [state]
//   hostOpenSaved                               [state]            the saved user's tasks opened offline
//   hostSignOut                                 [true]
//   hostSaveSignIn(recordJson)                  [saved]
//   hostSearch(expr, dbs, rows, displayCols)    [ok, hits, errorText]
//   hostPackages                                [ok, issues, errorText]
//   hostNotAvailable(id, downid, content)       [ok, counts]       {"<content bit>": documents}
//   hostLoadExApps                              [ok, errorText]
//   hostGet(url)                                [code, body, errorText]
//   hostCancelExApps                            [true]             the app downloads under way stop
//   hostStop                                    [stopping]         only when no other client is attached
//   hostSync                                    [true]             once every call sent before it has run
//   hostWatchTaskEnds                           [true]             from then on, each task that completes
//                                                                  or fails is told as
//   hostTaskEnded                               [title, body, taskKey, failed]   (never called by a client)
// state is {"user": the signed-in user or "", "signedIn": bool, "tasksOf": the user whose tasks are open or
// "", "clients": clients attached, "dataRoot": the data folder served}.
inline constexpr const char* kHostCallNames[] = {
    "hostState",        "hostOpenSaved",    "hostSignOut",       "hostSaveSignIn", "hostSearch",
    "hostPackages",     "hostNotAvailable", "hostLoadExApps",    "hostGet",        "hostStop",
    "hostCancelExApps", "hostSync",         "hostWatchTaskEnds",
};
inline constexpr const char* kHostTaskEnded = "hostTaskEnded";

struct HostState {
  std::string user;
  bool signedIn = false;
  std::string tasksOf;
  int clients = 0;
  // The data folder the host serves: a client of another one must not use it.
  std::string dataRoot;
};
std::string HostStateJson(const HostState& state);
std::optional<HostState> HostStateOfJson(const std::string& text);

// A search's hit count and records (publication and application numbers, date, title).
std::string SearchHitsJson(const _patsinfo_tag& hits);
std::optional<_patsinfo_tag> SearchHitsOfJson(const std::string& text);

std::string IssuesJson(const std::vector<_issue_tag>& issues);
std::optional<std::vector<_issue_tag>> IssuesOfJson(const std::string& text);

std::string ContentCountsJson(const std::map<int, int>& counts);
std::optional<std::map<int, int>> ContentCountsOfJson(const std::string& text);

}  // namespace kelda

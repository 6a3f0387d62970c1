#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

#include "faults.h"

namespace sample {

// What tests look at and switch: the log of download-service requests and error-log reports, and the faults.
// Called from every server thread under one mutex.
class Inspection {
 public:
  explicit Inspection(const Faults& faults) : m_faults(faults) {}

  void logRequest(Json::Value entry);
  void logErrorReport(Json::Value entry);
  // A successful password sign-in of `user`.
  void logSignIn(const std::string& user);
  Json::Value log() const;  // {"requests": [...], "errors": [...], "signIns": [...]}
  void reset();

  Faults faults() const;
  Json::Value faultsJson() const;
  // Applies the members present in `changes`; false with a message when one has the wrong type.
  bool setFaults(const Json::Value& changes, std::string& error);

  // Counts a request to `path`; the counts per path answer GET /_sample/stats, so a test can see how often a
  // client asked for something (a prefetched answer that goes unused shows as a second request).
  void countPath(const std::string& path);
  Json::Value pathCounts() const;

  // True for the first request that arrives from this peer address, that is the first on its connection.
  bool firstOnConnection(const std::string& peer);

  // Each call counts one event of its kind and says whether the fault hits it. `request` is the request's
  // path, query and body, matched against faultMatch.
  bool requestFails(const std::string& request = {});
  bool jsonBreaks(const std::string& request = {});
  bool bodyDrops();

 private:
  static bool every(int64_t n, int64_t& counter);
  bool matches(const std::string& request) const;

  mutable std::mutex m_mutex;
  Json::Value m_requests{Json::arrayValue};
  Json::Value m_errors{Json::arrayValue};
  Json::Value m_signIns{Json::arrayValue};
  int64_t m_sequence = 0;
  Faults m_faults;
  int64_t m_requestCounter = 0, m_jsonCounter = 0, m_bodyCounter = 0;
  std::unordered_set<std::string> m_peers;
  std::map<std::string, int64_t> m_paths;
};

}  // namespace sample

/*
 * Records what the service saw and holds the current fault settings, with one mutex guarding all
 * state because handlers call in concurrently. The request, error-report and sign-in logs share
 * one sequence counter, so entries across them can be put in a single order. setFaults changes the
 * settings all at once, and requestFails, jsonBreaks and bodyDrops decide under the lock whether
 * the current request, JSON answer or body is faulted, advancing their counters as they go.
 */
#include "inspection.h"

namespace sample {

// The entry is taken by value and stamped with the next shared sequence number before it is
// appended.
void Inspection::logRequest(Json::Value entry) {
  std::lock_guard lock(m_mutex);
  entry["seq"] = static_cast<Json::Int64>(++m_sequence);
  m_requests.append(std::move(entry));
}

void Inspection::countPath(const std::string& path) {
  std::lock_guard lock(m_mutex);
  ++m_paths[path];
}

// Returns a copy made under the lock, so callers can read it without holding the mutex.
Json::Value Inspection::pathCounts() const {
  std::lock_guard lock(m_mutex);
  Json::Value counts(Json::objectValue);
  for (const auto& [path, count] : m_paths) counts[path] = static_cast<Json::Int64>(count);
  return counts;
}

void Inspection::logErrorReport(Json::Value entry) {
  std::lock_guard lock(m_mutex);
  entry["seq"] = static_cast<Json::Int64>(++m_sequence);
  m_errors.append(std::move(entry));
}

void Inspection::logSignIn(const std::string& user) {
  std::lock_guard lock(m_mutex);
  Json::Value entry;
  entry["seq"] = static_cast<Json::Int64>(++m_sequence);
  entry["user"] = user;
  m_signIns.append(std::move(entry));
}

Json::Value Inspection::log() const {
  std::lock_guard lock(m_mutex);
  Json::Value out;
  out["requests"] = m_requests;
  out["errors"] = m_errors;
  out["signIns"] = m_signIns;
  return out;
}

// Clears only the three logs. The sequence number keeps growing, and path counts and known peers
// stay.
void Inspection::reset() {
  std::lock_guard lock(m_mutex);
  m_requests = Json::Value(Json::arrayValue);
  m_errors = Json::Value(Json::arrayValue);
  m_signIns = Json::Value(Json::arrayValue);
}

// True only the first time a peer text is seen. Nothing here removes peers, so the set only grows.
bool Inspection::firstOnConnection(const std::string& peer) {
  std::lock_guard lock(m_mutex);
  return m_peers.insert(peer).second;
}

Faults Inspection::faults() const {
  std::lock_guard lock(m_mutex);
  return m_faults;
}

Json::Value Inspection::faultsJson() const {
  std::lock_guard lock(m_mutex);
  Json::Value out;
  out["tokenLife"] = static_cast<Json::Int64>(m_faults.tokenLife);
  out["failEvery"] = static_cast<Json::Int64>(m_faults.failEvery);
  out["dropEvery"] = static_cast<Json::Int64>(m_faults.dropEvery);
  out["ignoreRanges"] = m_faults.ignoreRanges;
  out["throttle"] = static_cast<Json::Int64>(m_faults.throttle);
  out["badJsonEvery"] = static_cast<Json::Int64>(m_faults.badJsonEvery);
  out["failBurst"] = static_cast<Json::Int64>(m_faults.failBurst);
  out["faultMatch"] = m_faults.faultMatch;
  out["fileVersion"] = static_cast<Json::Int64>(m_faults.fileVersion);
  out["failStatus"] = static_cast<Json::Int64>(m_faults.failStatus);
  out["retryAfter"] = static_cast<Json::Int64>(m_faults.retryAfter);
  return out;
}

// Every member is checked before anything changes, so one bad or unknown member leaves all faults
// as they were. Setting failEvery, dropEvery or badJsonEvery resets its counter to zero, even when
// the value is unchanged.
bool Inspection::setFaults(const Json::Value& changes, std::string& error) {
  if (!changes.isObject()) {
    error = "a JSON object is expected";
    return false;
  }
  std::lock_guard lock(m_mutex);
  Faults next = m_faults;
  struct Numeric {
    const char* name;
    int64_t* field;
    int64_t* counter;
  };
  const Numeric numerics[] = {{"tokenLife", &next.tokenLife, nullptr},
                              {"failEvery", &next.failEvery, &m_requestCounter},
                              {"dropEvery", &next.dropEvery, &m_bodyCounter},
                              {"throttle", &next.throttle, nullptr},
                              {"badJsonEvery", &next.badJsonEvery, &m_jsonCounter},
                              {"failBurst", &next.failBurst, nullptr},
                              {"fileVersion", &next.fileVersion, nullptr},
                              {"failStatus", &next.failStatus, nullptr},
                              {"retryAfter", &next.retryAfter, nullptr}};
  for (const auto& name : changes.getMemberNames()) {
    const Json::Value& v = changes[name];
    bool known = false;
    for (const auto& n : numerics) {
      if (name != n.name) continue;
      known = true;
      if (!v.isIntegral() || v.asInt64() < 0) {
        error = name + " must be a non-negative integer";
        return false;
      }
      if (name == "failStatus" && (v.asInt64() < 400 || v.asInt64() > 599)) {
        error = "failStatus must be an HTTP error status (400..599)";
        return false;
      }
    }
    if (name == "faultMatch") {
      known = true;
      if (!v.isString()) {
        error = "faultMatch must be a text";
        return false;
      }
    }
    if (name == "ignoreRanges") {
      known = true;
      if (!v.isBool()) {
        error = "ignoreRanges must be true or false";
        return false;
      }
    }
    if (!known) {
      error = "unknown fault " + name;
      return false;
    }
  }
  for (const auto& n : numerics) {
    if (!changes.isMember(n.name)) continue;
    *n.field = changes[n.name].asInt64();
    if (n.counter) *n.counter = 0;
  }
  if (changes.isMember("ignoreRanges")) next.ignoreRanges = changes["ignoreRanges"].asBool();
  if (changes.isMember("faultMatch")) next.faultMatch = changes["faultMatch"].asString();
  m_faults = next;
  return true;
}

// A period of zero or less disables the fault without advancing the counter. Otherwise it fires on
// multiples: n=3 fires on the 3rd and 6th calls.
bool Inspection::every(int64_t n, int64_t& counter) {
  if (n <= 0) return false;
  return ++counter % n == 0;
}

// Callers already hold the mutex. An empty faultMatch matches every request.
bool Inspection::matches(const std::string& request) const {
  return m_faults.faultMatch.empty() || request.find(m_faults.faultMatch) != std::string::npos;
}

// A burst takes precedence and does not advance m_requestCounter. Requests that do not match
// neither use up the burst nor count.
bool Inspection::requestFails(const std::string& request) {
  std::lock_guard lock(m_mutex);
  if (!matches(request)) return false;
  if (m_faults.failBurst > 0) {
    --m_faults.failBurst;
    return true;
  }
  return every(m_faults.failEvery, m_requestCounter);
}

bool Inspection::jsonBreaks(const std::string& request) {
  std::lock_guard lock(m_mutex);
  if (!matches(request)) return false;
  return every(m_faults.badJsonEvery, m_jsonCounter);
}

// Unlike the other two, body drops ignore faultMatch and count every body.
bool Inspection::bodyDrops() {
  std::lock_guard lock(m_mutex);
  return every(m_faults.dropEvery, m_bodyCounter);
}

}  // namespace sample

/*
 * Implements the context's stop-aware waiting, its two retry policies built from the configured
 * pauses, and a free-space check that uses the file system's count when no probe is set.
 */
#include "engine/engine_context.h"

#include <algorithm>
#include <thread>

#include "platform/disk_space.h"

namespace kelda {

bool EngineContext::pause(std::chrono::milliseconds duration) const {
  // A stop already asked for ends the pause at once; a duration of zero or less returns without
  // waiting.
  if (stopRequested()) return true;
  if (duration.count() <= 0) return false;
  if (wait) return wait(duration);
  std::this_thread::sleep_for(duration);
  return stopRequested();
}

RetryPolicy EngineContext::requestPolicy() const {
  RetryPolicy policy;
  policy.attempts = pauses.requestAttempts;
  policy.first = pauses.request;
  policy.cap = pauses.requestCap;
  policy.seed = pauses.seed;
  return policy;
}

RetryPolicy EngineContext::packagePolicy() const {
  RetryPolicy policy = requestPolicy();
  // A package is large and its transfer long: it gets at least a second try whatever the request setting.
  policy.attempts = std::max(2, pauses.requestAttempts);
  // Package retries start from the pause between runs (2000 ms by default), not from the
  // per-request 500 ms.
  policy.first = pauses.first;
  return policy;
}

RetryWait EngineContext::retryWait() const {
  return [this](std::chrono::milliseconds duration) { return pause(duration); };
}

bool EngineContext::lowOnSpace(const std::string& folder) const {
  const auto free = freeSpace ? freeSpace(folder) : AvailableBytes(folder);
  return free && *free < diskReserve;
}

std::string DiskFullText(const std::string& folder) {
  std::string named = folder;
  // Drops one trailing slash so the text names the folder, but keeps a lone "/".
  if (named.size() > 1 && named.back() == '/') named.pop_back();
  return "磁盘空间不足：" + named;
}

}  // namespace kelda

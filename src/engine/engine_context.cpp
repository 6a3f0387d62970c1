#include "engine/engine_context.h"

#include <thread>

namespace kelda {

bool EngineContext::pause(std::chrono::milliseconds duration) const {
  if (stopRequested()) return true;
  if (duration.count() <= 0) return false;
  if (wait) return wait(duration);
  std::this_thread::sleep_for(duration);
  return stopRequested();
}

}  // namespace kelda

#pragma once

#include <chrono>

#include "bridge/command_target.h"
#include "bridge/local_members.h"

namespace kelda {

// What a front end needs from the application object that owns the system. Built once in main.
class HostApplication {
 public:
  virtual ~HostApplication() = default;
  virtual LocalMembers& localMembers() = 0;
  virtual CommandTarget& commandTarget() = 0;
  // Asks the engine's threads to stop and waits at most `deadline` for them; true when they have stopped.
  virtual bool StopAll(std::chrono::milliseconds deadline) = 0;
};

}  // namespace kelda

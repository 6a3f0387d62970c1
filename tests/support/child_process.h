#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelda::test {

// Where a child's standard streams go: a descriptor of ours (dup'ed into place), or left as ours when -1.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
  bool outToNull = false;  // standard output to /dev/null
};

// Starts a program without a shell; argv[0] is looked up on PATH when it has no "/". -1 when it cannot start.
pid_t spawnChild(const std::vector<std::string>& argv, const ChildStreams& streams = {});

// Waits up to `timeout` for the child to end by itself and reaps it: its wait status, or nothing when it
// still runs.
std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds timeout);

// The exit code a wait status stands for; 128 + the signal for a child ended by one.
int exitCodeOf(int status);

// Asks the child to end with SIGTERM, and kills it when it has not ended within `grace`. Reaps it either way.
void stopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace kelda::test

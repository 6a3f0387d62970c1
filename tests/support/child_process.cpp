/*
 * Starts, waits for and stops child processes for tests. spawnChild runs a program through
 * posix_spawnp, placing given descriptors or /dev/null on the child's standard streams. waitChild
 * polls without blocking until the child has ended or the timeout has passed, and stopChild sends
 * SIGTERM first and SIGKILL after the grace period.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/sandbox.h"

extern char** environ;

namespace kelda::test {

pid_t spawnChild(const std::vector<std::string>& argv, const ChildStreams& streams) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers. They point into argv's strings, which outlive the
  // call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.in >= 0) posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
  if (streams.outToNull) {
    // outToNull takes precedence over out when both are set.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else if (streams.out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
  }
  if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  // WNOHANG keeps each poll from blocking. A match reaps the child, so its pid must not be waited
  // on again.
  if (waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return status;
  return std::nullopt;
}

int exitCodeOf(int status) {
  // A child killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stopChild(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (waitChild(pid, grace)) return;
  kill(pid, SIGKILL);
  // After SIGKILL, a blocking wait reaps the child so it does not stay a zombie.
  waitpid(pid, nullptr, 0);
}

}  // namespace kelda::test

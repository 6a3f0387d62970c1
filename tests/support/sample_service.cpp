#include "support/sample_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace kelda::test {

SampleService::SampleService(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {KELDA_SAMPLE_SERVICE_PATH, "--bind", "127.0.0.1", "--port", "0"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    throw std::runtime_error("cannot start kelda-sample-service");
  }

  // The first line is "listening http://HOST:PORT/"; read it with a deadline so a broken service fails the
  // test.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{outPipe[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(outPipe[0], &c, 1);
    if (n <= 0) break;
    line.push_back(c);
  }
  // The service writes nothing more to stdout (its diagnostics go to stderr) and ignores SIGPIPE.
  close(outPipe[0]);
  const std::string prefix = "listening ";
  if (line.rfind(prefix, 0) != 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    throw std::runtime_error("kelda-sample-service did not start: " + line);
  }
  m_baseUrl = line.substr(prefix.size());
  while (!m_baseUrl.empty() && (m_baseUrl.back() == '\n' || m_baseUrl.back() == '\r')) m_baseUrl.pop_back();
  auto colon = m_baseUrl.rfind(':');
  m_port = std::stoi(m_baseUrl.substr(colon + 1));
}

SampleService::~SampleService() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) return;
      usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
  }
}

}  // namespace kelda::test

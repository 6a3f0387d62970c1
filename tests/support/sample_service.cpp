/*
 * Runs the sample service as a child process and learns its address from the first line it prints.
 * Start builds the command line from the bind address, the requested port (0 lets the service
 * choose) and the stored extra arguments, then reads one line through a pipe under a ten-second
 * deadline and parses the base URL and port from it. Restart passes the stored m_port back to
 * Start, so the service returns on the port it reported before. m_pid of -1 marks that no child
 * runs; the destructor checks it before calling stopChild.
 */
#include "support/sample_service.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/child_process.h"

namespace kelda::test {

SampleService::SampleService(const std::vector<std::string>& extraArgs) : m_extraArgs(extraArgs) {
  Start(0);
}

void SampleService::Stop() {
  stopChild(m_pid, std::chrono::seconds(2));
  m_pid = -1;
}

void SampleService::Restart() {
  // Stop runs only while a child is alive, so Restart after Stop goes straight to Start.
  if (m_pid >= 0) Stop();
  Start(m_port);
}

void SampleService::Start(int port) {
  std::vector<std::string> argv = {KELDA_SAMPLE_SERVICE_PATH, "--bind", "127.0.0.1", "--port",
                                   std::to_string(port)};
  argv.insert(argv.end(), m_extraArgs.begin(), m_extraArgs.end());
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  m_pid = spawnChild(argv, {.out = outPipe[1]});
  // The parent drops its copy of the write end so that, once the child exits or closes stdout,
  // read returns 0 and the loop ends instead of waiting out the deadline.
  close(outPipe[1]);
  if (m_pid < 0) {
    close(outPipe[0]);
    throw std::runtime_error("cannot start kelda-sample-service");
  }

  // The first line is "listening http://HOST:PORT/"; read it with a deadline so a broken service fails the
  // test.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{outPipe[0], POLLIN, 0};
    // A quiet 100 ms poll only rechecks the deadline.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(outPipe[0], &c, 1);
    // End of file or a read error stops reading; the partial line then fails the prefix check
    // below.
    if (n <= 0) break;
    line.push_back(c);
  }
  // The service writes nothing more to stdout (its diagnostics go to stderr) and ignores SIGPIPE.
  close(outPipe[0]);
  const std::string prefix = "listening ";
  if (line.rfind(prefix, 0) != 0) {
    stopChild(m_pid, std::chrono::milliseconds(0));
    throw std::runtime_error("kelda-sample-service did not start: " + line);
  }
  m_baseUrl = line.substr(prefix.size());
  while (!m_baseUrl.empty() && (m_baseUrl.back() == '\n' || m_baseUrl.back() == '\r')) m_baseUrl.pop_back();
  auto colon = m_baseUrl.rfind(':');
  m_port = std::stoi(m_baseUrl.substr(colon + 1));
}

SampleService::~SampleService() {
  if (m_pid >= 0) stopChild(m_pid, std::chrono::seconds(2));
}

}  // namespace kelda::test

/*
 * Support for tests: a temporary folder per test, polling waits, whole-file reads and writes, and
 * running a program with piped standard streams. runProcess gives the child three pipes and closes
 * the child's ends in the parent. It feeds stdin from a separate thread while the calling thread
 * drains stdout and stderr with poll, and only then joins the feeder and reaps the child, so
 * neither side blocks the other on a full pipe.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace kelda::test {

Sandbox::Sandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelda-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place and creates the folder, so the pattern must be a
  // writable buffer, which data() gives.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_root = pattern;
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_root, ec);
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (predicate()) return true;
    // At the deadline the predicate is asked once more, so a condition that became true during the
    // last sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(interval);
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried; a zero return or any other error, such as EPIPE
    // once the reader has closed, gives false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input) {
  // The input is captured by reference, which is sound because runProcess joins the feeder thread
  // before returning.
  return runProcess(argv, [&input](int fd, int) { writeAll(fd, input); });
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::function<void(int fd, int child)>& feed) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const pid_t pid = spawnChild(argv, {inPipe[0], outPipe[1], errPipe[1]});
  // The parent closes the child's ends here, or it would never see end of file on stdout and
  // stderr.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "spawn failed";
    return result;
  }
  // Feed stdin from a thread so a child that writes a lot before reading cannot deadlock us.
  std::thread feeder([fd = inPipe[1], pid, &feed] {
    // A child that dies before reading everything makes the writes fail instead of killing the test.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    feed(fd, static_cast<int>(pid));
    close(fd);
  });
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // A poll failure other than EINTR stops reading, but the feeder is still joined and the child
    // still reaped below.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are handled like data, so the read that follows returns 0 or fails and
      // retires that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // A closed stream gets fd -1, which poll ignores; the loop ends when both streams are
      // closed.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  // The feeder ends only when feed returns, so a feed that never returns blocks here.
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = exitCodeOf(status);
  return result;
}

}  // namespace kelda::test

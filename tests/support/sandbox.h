#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelda::test {

// A temporary folder of its own for one test, removed with everything in it when the test ends.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return m_root; }
  std::filesystem::path path(const std::string& relative) const { return m_root / relative; }
  // The root as text with a trailing separator, as folder texts of the system are kept.
  std::string folderText() const { return m_root.string() + "/"; }

 private:
  std::filesystem::path m_root;
};

// Polls `predicate` until it holds or `timeout` passes; returns its last value. Tests wait for conditions
// with this instead of sleeping for them.
bool waitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(20),
             std::chrono::milliseconds interval = std::chrono::milliseconds(10));

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// Writes all of `text` to `fd`; false when the reader went away.
bool writeAll(int fd, const std::string& text);

// Runs a program (no shell) with the given arguments and standard input; returns its exit code and output.
struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {});
// The same with standard input written by `feed`, on a thread of its own, to the pipe `fd` (closed after it
// returns); `child` is the running program's process id. For inputs too large to hold.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::function<void(int fd, int child)>& feed);

}  // namespace kelda::test

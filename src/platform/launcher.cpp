/*
 * Starts external programs without a shell. SplitArguments turns a parameter text into words, and
 * FindProgram resolves argv[0] against the PATH of the given Environment. spawn builds the
 * argument and environment arrays and points stdin and stdout at /dev/null. It also closes
 * inherited descriptors, resets signals, starts the child in a new session, and hands the pid to a
 * detached reaper thread. SpawnDetached and SpawnBackground differ only in where standard error
 * goes. OpenUrl, OpenFile and OpenFolder either go through xdg-open or start an executable
 * directly.
 */
#include "platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kelda {

namespace {

// This is used only when PATH is unset; an empty PATH is used as it is.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to an executable regular file counts.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// A relative path that begins with "-" would be read as an option by the program it is handed to.
std::string asPathArgument(const std::string& path) {
  // "-x.txt" becomes "./-x.txt"; absolute paths and ordinary names are unchanged.
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// Collects the child so it does not stay behind as a zombie; the thread ends with the child.
void reapInBackground(pid_t pid) {
  try {
    // Thread creation can throw std::system_error; the catch below keeps that failure from
    // reaching the caller after the child has started.
    std::thread([pid] {
      int status = 0;
      // waitpid is retried only on EINTR; any other error ends the loop and the thread.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the child is collected when this process ends.
  }
}

}  // namespace

bool SplitArguments(const std::string& text, std::vector<std::string>& words) {
  enum class Quote { None, Single, Double };
  std::vector<std::string> result;
  std::string word;
  bool inWord = false;
  Quote quote = Quote::None;
  // For the text  a 'b c' "d\"e"  the words are a, b c and d"e.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (quote) {
      case Quote::Single:
        if (c == '\'')
          quote = Quote::None;
        else
          word.push_back(c);
        break;
      case Quote::Double:
        if (c == '"') {
          quote = Quote::None;
        } else if (c == '\\' && i + 1 < text.size() &&
                   (text[i + 1] == '\\' || text[i + 1] == '"' || text[i + 1] == '$' || text[i + 1] == '`' ||
                    text[i + 1] == '\n')) {
          // Inside double quotes a backslash-newline is dropped entirely; the other four escapes
          // keep only the escaped character.
          if (text[++i] != '\n') word.push_back(text[i]);
        } else {
          word.push_back(c);
        }
        break;
      case Quote::None:
        if (c == ' ' || c == '\t' || c == '\n') {
          if (inWord) result.push_back(std::move(word));
          word.clear();
          inWord = false;
        } else if (c == '\'') {
          quote = Quote::Single;
          // The word starts when a quote opens, so '' alone yields one empty word.
          inWord = true;
        } else if (c == '"') {
          quote = Quote::Double;
          inWord = true;
        } else if (c == '\\') {
          // A trailing backslash fails here, leaving `words` untouched.
          if (i + 1 >= text.size()) return false;
          // A backslash before a line break joins the lines.
          if (text[++i] != '\n') {
            word.push_back(text[i]);
            inWord = true;
          }
        } else {
          word.push_back(c);
          inWord = true;
        }
        break;
    }
  }
  if (quote != Quote::None) return false;
  if (inWord) result.push_back(std::move(word));
  // The result is built in a local vector and moved only on success, so `words` keeps its old
  // content on failure.
  words = std::move(result);
  return true;
}

std::string FindProgram(const std::string& name, const Environment& env) {
  if (name.empty()) return {};
  // A name with a "/" is never searched for, so "bin/tool" is tried relative to the current
  // folder.
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  // PATH set but empty is kept, and its single empty entry then means the current folder.
  std::string path = env.has("PATH") ? env.get("PATH") : kDefaultPath;
  size_t start = 0;
  // The "<=" makes a trailing ":" produce a final empty entry. "/usr/bin:" checks "/usr/bin/name"
  // and then "./name".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

namespace {

enum class ErrorOutput { kInherited, kDiscarded };

bool spawn(const std::vector<std::string>& argv, const Environment& env, ErrorOutput errors) {
  if (argv.empty()) return false;
  std::string program = FindProgram(argv[0], env);
  if (program.empty()) return false;

  std::vector<char*> args;
  // posix_spawn takes non-const pointers; the strings stay owned by argv for the whole call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The entries live in this local vector so the envp pointers stay valid until posix_spawn
  // returns.
  std::vector<std::string> entries = env.entries();
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stdout go to /dev/null; stderr is inherited unless it is discarded below.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errors == ErrorOutput::kDiscarded)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors opened without close-on-exec elsewhere (a lock file above all) must not live on in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  // An empty mask and default handling for every signal mean that signals this process blocks or
  // ignores are not passed on. SETSID gives the child a session of its own.
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &allSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // posix_spawn gets the full path that FindProgram found, so the lookup used env's PATH and not
  // the process's own.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
  // Both objects are destroyed before rc is checked, so failure and success release them alike.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // On failure rc holds the error number and pid is not meaningful.
  if (rc != 0) return false;
  reapInBackground(pid);
  return true;
}

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv, const Environment& env) {
  return spawn(argv, env, ErrorOutput::kInherited);
}

bool SpawnBackground(const std::vector<std::string>& argv, const Environment& env) {
  return spawn(argv, env, ErrorOutput::kDiscarded);
}

void OpenUrl(const std::string& url, const Environment& env) {
  // The outcome is not reported to the caller.
  SpawnDetached({"xdg-open", url}, env);
}

bool OpenFile(const std::string& path, const std::string& parameters, const Environment& env) {
  if (path.empty()) return false;
  // The executable check comes first, so an executable script is run rather than handed to
  // xdg-open.
  if (isExecutableFile(path)) {
    std::vector<std::string> argv;
    if (!SplitArguments(parameters, argv)) return false;
    // With a "/" in it the file itself is started, never a namesake found on PATH.
    argv.insert(argv.begin(), path.find('/') == std::string::npos ? "./" + path : path);
    return SpawnDetached(argv, env);
  }
  if (path.find("://") == std::string::npos && !exists(path)) return false;
  return SpawnDetached({"xdg-open", asPathArgument(path)}, env);
}

bool OpenFolder(const std::string& path, const Environment& env) {
  if (path.empty()) return false;
  // The folder is not checked for existence; a failure then shows only if xdg-open itself cannot
  // be started.
  return SpawnDetached({"xdg-open", asPathArgument(path)}, env);
}

}  // namespace kelda

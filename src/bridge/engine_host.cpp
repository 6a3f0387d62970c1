#include "bridge/engine_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <istream>
#include <map>
#include <system_error>

#include "bridge/host_wire.h"
#include "engine/task_notice.h"
#include "engine/task_tables.h"
#include "platform/debug_output.h"
#include "platform/locations.h"

namespace kelda {

namespace {

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void WriteRefusal(int fd, const std::string& reason) {
  // Built by hand: the reason holds no quote or backslash, and the peer gets nothing else from this host.
  const std::string line = "{\"error\":\"" + reason + "\"}\n";
  [[maybe_unused]] const ssize_t written = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

std::string Text(const ValueList& values, std::size_t index) {
  return index < values.size() && values[index].is(ScriptValue::Kind::Text) ? values[index].text()
                                                                            : std::string();
}

int32_t Integer(const ValueList& values, std::size_t index) {
  return index < values.size() && values[index].is(ScriptValue::Kind::Integer) ? values[index].integer() : 0;
}

}  // namespace

bool PeerIsUser(int fd, uid_t uid, std::string& errorText) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    errorText = SystemError("cannot tell who connected");
    return false;
  }
  if (credentials.uid != uid) {
    errorText = "user " + std::to_string(credentials.uid) + " is not the owner of this engine";
    return false;
  }
  return true;
}

int ListenOnEngineSocket(const std::string& path, std::string& errorText) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errorText = "the socket path " + path + " is too long for a Unix socket";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    errorText = SystemError("cannot make " + folder.string());
    return -1;
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    errorText = folder.string() + " is not a folder of this user; not listening there";
    return -1;
  }
  // Only this user may even reach the socket.
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    errorText = SystemError("cannot make " + folder.string() + " private");
    return -1;
  }
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      errorText = path + " exists and is not a socket; not replacing it";
      return -1;
    }
    ::unlink(path.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errorText = SystemError("cannot make a socket");
    return -1;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
    errorText = SystemError("cannot listen on " + path);
    ::close(fd);
    return -1;
  }
  return fd;
}

int SocketFromServiceManager() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (!pid || !fds || std::atol(pid) != static_cast<long>(::getpid()) || std::atoi(fds) < 1) return -1;
  constexpr int kFirstPassed = 3;
  ::fcntl(kFirstPassed, F_SETFD, FD_CLOEXEC);
  // The descriptor is this process's own now; children must not take it for theirs.
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return kFirstPassed;
}

namespace {

// The host a signal asks to stop; the handler can reach nothing else.
std::atomic<EngineHost*> g_signalledHost{nullptr};

// A stop asked for before the host exists is kept for it.
volatile std::sig_atomic_t g_stopSignalled = 0;

void OnStopSignal(int) {
  g_stopSignalled = 1;
  if (EngineHost* host = g_signalledHost.load()) host->RequestStop();
}

}  // namespace

int RunEngineHost(const Settings& settings, const Environment& env) {
  std::signal(SIGPIPE, SIG_IGN);
  // The stop signals end the host in order, tasks paused first. The program may have blocked them for a
  // watcher thread of its own, which the host does not use: they are taken here, then let through.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  auto app = std::make_unique<KeldaApplication>(settings, env, KeldaApplication::Options{});
  if (!app->TakeEngineLock()) {
    std::fprintf(stderr, "kelda-bridge: another Kelda program runs the tasks of this user\n");
    return 1;
  }
  std::string path;
  int listenFd = SocketFromServiceManager();
  if (listenFd < 0) {
    path = EngineSocketPath(env, app->locations().dataRootFolder());
    std::string errorText;
    listenFd = ListenOnEngineSocket(path, errorText);
    if (listenFd < 0) {
      std::fprintf(stderr, "kelda-bridge: %s\n", errorText.c_str());
      return 1;
    }
  }
  // The tasks of a user who has not signed out are there to list before anyone signs in again.
  app->OpenSavedUser(KeldaApplication::SavedUser::kActive);

  EngineHostOptions options;
  options.uid = ::geteuid();
  options.idleExit = std::chrono::seconds(settings.hostIdleExitSeconds);
  // Removed while the engine lock is still held, so that it is never a newer host's socket.
  options.stoppedListening = [&path, &listenFd] {
    if (!path.empty()) ::unlink(path.c_str());
    ::close(listenFd);
    listenFd = -1;
  };
  auto host = std::make_unique<EngineHost>(*app, options);
  g_signalledHost.store(host.get());
  if (g_stopSignalled) host->RequestStop();

  const bool clean = host->Serve(listenFd);
  if (listenFd >= 0) options.stoppedListening();
  if (!clean) {
    // Something still runs past its deadline and may use the objects above; leave without destroying them.
    std::fflush(stderr);
    std::_Exit(0);
  }
  g_signalledHost.store(nullptr);
  host.reset();
  app.reset();
  return 0;
}

namespace {

// The host's local members, one client's call at a time: each client's reader thread answers them, and the
// members are made for one page thread.
class SerializedLocalMembers : public LocalMembers {
 public:
  explicit SerializedLocalMembers(LocalMembers& inner) : m_inner(inner) {}

  std::string GetAdapterInfo() override {
    return locked([&] { return m_inner.GetAdapterInfo(); });
  }
  bool GetAutoRun() override {
    return locked([&] { return m_inner.GetAutoRun(); });
  }
  std::string NewGuid() override {
    return locked([&] { return m_inner.NewGuid(); });
  }
  std::string GetIniInfo() override {
    return locked([&] { return m_inner.GetIniInfo(); });
  }
  std::string GetHisLogin() override {
    return locked([&] { return m_inner.GetHisLogin(); });
  }
  std::string GetCurExeParDir() override {
    return locked([&] { return m_inner.GetCurExeParDir(); });
  }
  void OpenUrl(const std::string& url) override {
    locked([&] { return (m_inner.OpenUrl(url), 0); });
  }
  std::optional<std::string> SelectFolder(const std::string& title) override {
    return locked([&] { return m_inner.SelectFolder(title); });
  }
  bool OpenFolder(const std::string& path) override {
    return locked([&] { return m_inner.OpenFolder(path); });
  }
  bool DeleteFile(const std::string& path) override {
    return locked([&] { return m_inner.DeleteFile(path); });
  }
  std::string GetDownTaskFilePath(const std::string& user) override {
    return locked([&] { return m_inner.GetDownTaskFilePath(user); });
  }
  void Log(const std::string& text) override {
    locked([&] { return (m_inner.Log(text), 0); });
  }
  bool SetAutoRun(bool flag) override {
    return locked([&] { return m_inner.SetAutoRun(flag); });
  }
  bool OpenFile(const std::string& path, const std::string& parameters) override {
    return locked([&] { return m_inner.OpenFile(path, parameters); });
  }

 private:
  template <typename Work>
  auto locked(Work work) -> decltype(work()) {
    std::lock_guard lock(m_mutex);
    return work();
  }

  LocalMembers& m_inner;
  std::mutex m_mutex;
};

// What each client's bridge sees of the application: the commands as they are, the local members one call
// at a time.
class ClientView : public HostApplication {
 public:
  ClientView(KeldaApplication& app, LocalMembers& members) : m_app(app), m_members(members) {}
  LocalMembers& localMembers() override { return m_members; }
  CommandTarget& commandTarget() override { return m_app.commandTarget(); }
  bool StopAll(std::chrono::milliseconds deadline) override { return m_app.StopAll(deadline); }

 private:
  KeldaApplication& m_app;
  LocalMembers& m_members;
};

}  // namespace

struct EngineHost::Client {
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::unique_ptr<BridgeHost> bridge;
  std::thread reader;
  std::atomic<bool> done{false};
  bool clean = true;
};

// The host's own calls, run on the command thread.
class EngineHost::Calls : public HostCalls {
 public:
  explicit Calls(EngineHost& host) : m_host(host) {}

  bool Knows(const std::string& name) const override {
    for (const char* known : kHostCallNames) {
      if (name == known) return true;
    }
    return false;
  }

  void Run(const std::string& name, const ValueList& values, AnswerSink& answers) override {
    KeldaApplication& app = m_host.m_app;
    const auto answer = [&](ValueList items) { answers.SendAnswer(name, items); };
    if (name == "hostState") {
      answer({ScriptValue::Text(StateJson())});
    } else if (name == "hostWatchTaskEnds") {
      m_host.WatchTaskEnds(answers);
      answer({ScriptValue::Boolean(true)});
    } else if (name == "hostSync") {
      // The calls run in arrival order on one thread: reaching this one means those before it have run.
      answer({ScriptValue::Boolean(true)});
    } else if (name == "hostOpenSaved") {
      app.OpenSavedUser();
      answer({ScriptValue::Text(StateJson())});
    } else if (name == "hostSignOut") {
      // The tasks need the session: they are paused in order (resumed at the next sign-in by the user)
      // rather than failing on the refusals of a session that is gone.
      app.taskManager().ctrlDownTask("", static_cast<int>(TaskCommand::kPause), 0);
      app.account().session().SignOut();
      answer({ScriptValue::Boolean(true)});
    } else if (name == "hostSaveSignIn") {
      answer({ScriptValue::Boolean(app.account().SaveLoginUserInfo(Text(values, 0)))});
    } else if (name == "hostSearch") {
      _patsinfo_tag hits;
      std::string errorText;
      const bool ok = app.SearchPatents(Text(values, 0), Text(values, 1), Integer(values, 2), Text(values, 3),
                                        hits, errorText);
      answer(
          {ScriptValue::Boolean(ok), ScriptValue::Text(SearchHitsJson(hits)), ScriptValue::Text(errorText)});
    } else if (name == "hostPackages") {
      std::vector<_issue_tag> issues;
      std::string errorText;
      const bool ok = app.ListPackages(issues, errorText);
      answer({ScriptValue::Boolean(ok), ScriptValue::Text(IssuesJson(issues)), ScriptValue::Text(errorText)});
    } else if (name == "hostNotAvailable") {
      const auto counts =
          app.taskManager().NotAvailableCounts(Text(values, 0), Text(values, 1), Integer(values, 2));
      answer({ScriptValue::Boolean(counts.has_value()),
              ScriptValue::Text(ContentCountsJson(counts.value_or(std::map<int, int>{})))});
    } else if (name == "hostLoadExApps") {
      std::string errorText;
      const bool ok = app.exApps().LoadExApps(errorText);
      answer({ScriptValue::Boolean(ok), ScriptValue::Text(errorText)});
    } else if (name == "hostGet") {
      const TransferAnswer got = app.Get(Text(values, 0));
      answer({ScriptValue::Integer(got.code), ScriptValue::Text(got.body), ScriptValue::Text(got.errorText)});
    } else if (name == "hostCancelExApps") {
      app.CancelExAppDownloads();
      answer({ScriptValue::Boolean(true)});
    } else if (name == "hostStop") {
      // The caller is one of the clients; with others attached the engine goes on serving them.
      const bool stopping = m_host.AttachedClients() <= 1;
      answer({ScriptValue::Boolean(stopping)});
      if (stopping) m_host.RequestStop();
    }
  }

 private:
  std::string StateJson() {
    KeldaApplication& app = m_host.m_app;
    HostState state;
    state.signedIn = app.account().session().signedIn();
    state.user = state.signedIn ? app.account().session().userName() : std::string();
    state.tasksOf = app.taskManager().currentUser();
    state.clients = m_host.AttachedClients();
    state.dataRoot = app.locations().dataRootFolder();
    return HostStateJson(state);
  }

  EngineHost& m_host;
};

EngineHost::EngineHost(KeldaApplication& app, EngineHostOptions options)
    : m_app(app),
      m_options(options),
      m_members(std::make_unique<SerializedLocalMembers>(app.localMembers())),
      m_view(std::make_unique<ClientView>(app, *m_members)),
      m_calls(std::make_unique<Calls>(*this)) {
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
  m_app.taskManager().SetTaskEnded([this](const TaskInfoNew& task) { TellTaskEnded(task); });
}

EngineHost::~EngineHost() {
  m_app.taskManager().SetTaskEnded({});
  Reap(true);
  m_commands.Shutdown(CommandThread::Pending::Drop, m_options.stopDeadline);
  for (int fd : m_wake) {
    if (fd >= 0) ::close(fd);
  }
}

void EngineHost::RequestStop() {
  m_stopAccepted.store(true);
  if (m_wake[1] >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "s", 1);
  }
}

bool EngineHost::Serve(int listenFd) {
  auto idleSince = std::chrono::steady_clock::now();
  while (!m_stopAccepted.load()) {
    pollfd watched[2] = {{listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int ready = ::poll(watched, m_wake[0] >= 0 ? 2 : 1, static_cast<int>(m_options.tick.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (watched[1].revents & POLLIN)) {
      char drained[64];
      while (::read(m_wake[0], drained, sizeof drained) > 0) {
      }
    }
    if (ready > 0 && (watched[0].revents & POLLIN)) Accept(listenFd);
    Reap(false);

    const auto now = std::chrono::steady_clock::now();
    if (clients() > 0 || m_app.EngineBusy())
      idleSince = now;
    else if (now - idleSince >= m_options.idleExit)
      break;
  }

  if (m_options.stoppedListening) m_options.stoppedListening();
  Reap(true);
  bool clean = m_stragglers.empty();
  clean = m_commands.Shutdown(CommandThread::Pending::Run, m_options.stopDeadline) && clean;
  clean = m_app.StopAll(m_options.stopDeadline) && clean;
  return clean;
}

void EngineHost::Accept(int listenFd) {
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string why;
  if (!PeerIsUser(fd, m_options.uid, why)) {
    DebugOutput("engine host: refused a connection: " + why);
    WriteRefusal(fd, "refused: " + why);
    ::close(fd);
    return;
  }
  auto client = std::make_unique<Client>();
  client->fd = fd;
  BridgeHostOptions options;
  options.browser = m_nextClientId++;
  options.commands = &m_commands;
  options.hostCalls = m_calls.get();
  client->bridge = std::make_unique<BridgeHost>(*m_view, fd, options);
  ++m_clientCount;
  Client& serving = *client;
  {
    std::lock_guard lock(m_clientsMutex);
    m_clients.push_back(std::move(client));
  }
  try {
    serving.reader = std::thread([this, &serving] { ServeClient(serving); });
  } catch (const std::system_error&) {
    ::shutdown(fd, SHUT_RDWR);
    serving.done = true;
    --m_clientCount;
  }
}

void EngineHost::ServeClient(Client& client) {
  const int readFd = ::fcntl(client.fd, F_DUPFD_CLOEXEC, 3);
  if (readFd >= 0) {
    // The buffer owns the duplicate and closes it.
    __gnu_cxx::stdio_filebuf<char> buffer(readFd, std::ios::in, 64 * 1024);
    std::istream input(&buffer);
    client.bridge->ServeLines(input);
  }
  UnwatchTaskEnds(client.bridge->answers());
  client.clean = client.bridge->Finish(m_options.clientDrain);
  // A watch the client asked for may have run while its last calls finished; it goes with the client.
  UnwatchTaskEnds(client.bridge->answers());
  --m_clientCount;
  client.done = true;
  if (m_wake[1] >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "c", 1);
  }
}

int EngineHost::AttachedClients() {
  std::lock_guard lock(m_clientsMutex);
  int attached = 0;
  for (const auto& client : m_clients) {
    if (client->done) continue;
    // A client that has closed its end may not have been read to its end yet; it is not attached any more.
    pollfd look{client->fd, POLLRDHUP, 0};
    if (::poll(&look, 1, 0) >= 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) ++attached;
  }
  return attached;
}

void EngineHost::Reap(bool all) {
  std::list<std::unique_ptr<Client>> finished;
  {
    std::lock_guard lock(m_clientsMutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
      if (all && !(*it)->done) ::shutdown((*it)->fd, SHUT_RDWR);
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = m_clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& client : finished) {
    if (client->reader.joinable()) client->reader.join();
    if (client->clean)
      client.reset();
    else
      m_stragglers.push_back(std::move(client));
  }
}

void EngineHost::WatchTaskEnds(AnswerSink& client) {
  std::lock_guard lock(m_watchersMutex);
  if (std::find(m_watchers.begin(), m_watchers.end(), &client) == m_watchers.end())
    m_watchers.push_back(&client);
}

void EngineHost::UnwatchTaskEnds(AnswerSink& client) {
  std::lock_guard lock(m_watchersMutex);
  m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), &client), m_watchers.end());
}

void EngineHost::TellTaskEnded(const TaskInfoNew& task) {
  const auto notice = NoticeOfEndedTask(task);
  if (!notice) return;
  const ValueList values{ScriptValue::Text(notice->title), ScriptValue::Text(notice->body),
                         ScriptValue::Text(notice->taskKey), ScriptValue::Boolean(notice->failed)};
  // Under the lock: a client is unwatched before its writer goes.
  std::lock_guard lock(m_watchersMutex);
  for (AnswerSink* client : m_watchers) client->SendAnswer(kHostTaskEnded, values);
}

}  // namespace kelda

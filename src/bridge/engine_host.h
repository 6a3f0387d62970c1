#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/application.h"
#include "bridge/bridge_host.h"
#include "bridge/command_thread.h"

namespace kelda {

// True when the process at the other end of the connected Unix socket `fd` runs as `uid`; otherwise false
// with the reason.
bool PeerIsUser(int fd, uid_t uid, std::string& errorText);

// Listens on the Unix socket at `path`: its folder is made (or kept) private to this user, 0700, and the
// socket is 0600. A socket already there is replaced, since only the holder of the engine lock listens;
// anything else there is left and refused. The listening descriptor (close-on-exec), or -1 with the reason.
int ListenOnEngineSocket(const std::string& path, std::string& errorText);

// The listening socket a service manager handed over by socket activation (LISTEN_PID is this process,
// LISTEN_FDS at least 1: descriptor 3); -1 when none was.
int SocketFromServiceManager();

struct EngineHostOptions {
  // The one user served; other peers are refused.
  uid_t uid = 0;
  // How long the host stays with no client and no running or waiting task.
  std::chrono::milliseconds idleExit = std::chrono::seconds(300);
  // How often the idle time and the stop request are looked at.
  std::chrono::milliseconds tick = std::chrono::milliseconds(250);
  // A client that has gone gets this long for its queued commands and workers...
  std::chrono::milliseconds clientDrain = std::chrono::seconds(30);
  // ...and the engine this long to stop at the end.
  std::chrono::milliseconds stopDeadline = std::chrono::seconds(10);
  // Called once the host takes no more clients, before it stops: a client that comes then should find no
  // socket rather than wait in its backlog for a host that is leaving.
  std::function<void()> stoppedListening;
};

// The engine of one user, served to every front end of that user: each connected client speaks kelda-bridge's
// protocol (one call per line, the same limits) and gets its own results and answers, while the commands of
// all clients run one at a time on one command thread over the one application object, as one page's would.
// Serve runs on the thread that called it and accepts; each client has a reader thread of its own.
class EngineHost {
 public:
  EngineHost(KeldaApplication& app, EngineHostOptions options);
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // Serves clients on the listening socket until the host has been idle for idleExit, RequestStop is called
  // or a client's hostStop is accepted; then lets the clients' work finish and stops the engine. Does not
  // close `listenFd`. True when everything stopped in time; otherwise the caller should leave the process
  // without destroying what threads may still use.
  bool Serve(int listenFd);

  // Ends Serve. Async-signal-safe: it only writes to a pipe.
  void RequestStop();

  // Connections being served, including those whose client has gone and whose work is finishing.
  int clients() const { return m_clientCount.load(); }
  // Clients still attached: connections whose other end is open.
  int AttachedClients();

 private:
  struct Client;
  class Calls;

  void Accept(int listenFd);
  void ServeClient(Client& client);
  // Joins the readers that have finished; with `all`, ends every connection first and waits for all.
  void Reap(bool all);
  // The clients told of each task that completes or fails, by their answer lines.
  void WatchTaskEnds(AnswerSink& client);
  void UnwatchTaskEnds(AnswerSink& client);
  void TellTaskEnded(const TaskInfoNew& task);

  KeldaApplication& m_app;
  const EngineHostOptions m_options;
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_stopAccepted{false};
  std::atomic<int> m_clientCount{0};
  int m_nextClientId = 1;
  std::unique_ptr<LocalMembers> m_members;
  std::unique_ptr<HostApplication> m_view;
  std::unique_ptr<Calls> m_calls;
  CommandThread m_commands;
  std::mutex m_clientsMutex;
  std::list<std::unique_ptr<Client>> m_clients;
  // Clients whose work did not finish within clientDrain; kept until the end, since that work still runs.
  std::list<std::unique_ptr<Client>> m_stragglers;
  std::mutex m_watchersMutex;
  std::vector<AnswerSink*> m_watchers;
};

// kelda-bridge --serve: the engine host of this user, on the socket a service manager passed or else on
// EngineSocketPath, until idle or told to stop (SIGTERM, SIGINT, hostStop). The process's exit code.
int RunEngineHost(const Settings& settings, const Environment& env);

}  // namespace kelda

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelda::test {

// Debian's nginx on a free loopback port with a configuration of its own in `folder`, serving `docRoot` at
// "/", stopped when this object goes away. `serverLines` go inside the server block (locations, rate limits,
// range rules). With a certificate it speaks HTTPS only.
class NginxServer {
 public:
  struct Tls {
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  NginxServer(const std::filesystem::path& folder, const std::filesystem::path& docRoot,
              const std::string& serverLines = {}, const Tls& tls = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "http://127.0.0.1:PORT/" (https with a certificate)
  const std::string& baseUrl() const { return m_baseUrl; }

 private:
  bool Start(const std::filesystem::path& folder, const std::filesystem::path& docRoot,
             const std::string& serverLines, const Tls& tls, int port);
  void Stop();

  pid_t m_pid = -1;
  std::string m_baseUrl;
};

// A loopback HTTP peer for answers an ordinary server does not give: a body cut off half-way, ranges ignored,
// a proxy's view of a request. Connections are served one at a time on a thread of its own: the whole request
// (head and Content-Length body) is read, handed to `answer`, and the returned bytes are sent before the
// connection is closed.
class RawHttpServer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  explicit RawHttpServer(Answer answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // "http://127.0.0.1:PORT/"
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
  int port() const { return m_port; }
  // Every request received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void Serve();

  Answer m_answer;
  int m_listenFd = -1;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

// A loopback port that nothing listens on, at the moment of the call.
int UnusedLoopbackPort();

}  // namespace kelda::test

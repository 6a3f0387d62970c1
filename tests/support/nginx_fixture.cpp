/*
 * Provides local HTTP servers for tests. NginxServer writes an nginx configuration into a given
 * folder, runs nginx in the foreground on a free loopback port, and waits until the port accepts
 * connections. RawHttpServer listens on its own loopback port and serves one connection at a time
 * on a thread. It stores each request under a mutex and answers it with the reply from a
 * caller-supplied function. UnusedLoopbackPort and the connect probe are shared by both servers.
 */
#include "support/nginx_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/sandbox.h"

namespace kelda::test {

namespace {

// Port 0 lets the kernel choose a free port when bound.
sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// One connect attempt: true only when something listens on the port right now.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = LoopbackAddress(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Reaps the child if it has ended, so a later waitpid on this pid finds nothing.
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// Reads one request: the head up to the blank line and as many body bytes as Content-Length announces.
std::string ReadRequest(int fd) {
  std::string request;
  char buffer[16384];
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  for (int reads = 0; reads < 100000; ++reads) {
    // Stops once the head and the announced body bytes have arrived. Without Content-Length,
    // wanted is 0 and the head alone ends the request.
    if (headEnd != std::string::npos && request.size() >= headEnd + wanted) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      headEnd += 4;
      std::string head = request.substr(0, headEnd);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t length = head.find("\r\ncontent-length:");
      // The header name is matched in a lowercased copy of the head, and 17 is the length of
      // "\r\ncontent-length:". stoul skips the spaces before the value.
      if (length != std::string::npos) wanted = std::stoul(head.substr(length + 17));
    }
  }
  return request;
}

}  // namespace

int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof address;
  // Binding port 0 and reading the socket name back gives the port the kernel chose. Closing the
  // socket frees the port for nginx.
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

NginxServer::NginxServer(const std::filesystem::path& folder, const std::filesystem::path& docRoot,
                         const std::string& serverLines, const Tls& tls) {
  // The free port is found before nginx binds it, so another process may take it in between; try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Start(folder, docRoot, serverLines, tls, UnusedLoopbackPort())) return;
  }
  throw std::runtime_error("nginx did not start; see " + (folder / "error.log").string());
}

NginxServer::~NginxServer() {
  Stop();
}

bool NginxServer::Start(const std::filesystem::path& folder, const std::filesystem::path& docRoot,
                        const std::string& serverLines, const Tls& tls, int port) {
  std::filesystem::create_directories(folder / "temp");
  const std::string dir = folder.string();
  const bool https = !tls.cert.empty();
  // With daemon off and master_process off, nginx stays the spawned process itself, so m_pid is
  // nginx and stopChild reaches it. The pid, logs and temp paths all sit inside folder.
  std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir +
                       "/nginx.pid;\nerror_log " + dir +
                       "/error.log;\nevents { worker_connections 64; }\nhttp {\n" + "  access_log " + dir +
                       "/access.log;\n  default_type application/octet-stream;\n";
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config += "  " + std::string(kind) + "_temp_path " + dir + "/temp/" + kind + ";\n";
  }
  config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (https ? " ssl" : "") +
            ";\n    root " + docRoot.string() + ";\n";
  if (https) {
    config +=
        "    ssl_certificate " + tls.cert.string() + ";\n    ssl_certificate_key " + tls.key.string() + ";\n";
  }
  config += serverLines + "\n  }\n}\n";
  writeFile(folder / "nginx.conf", config);

  std::vector<std::string> argv = {"/usr/sbin/nginx",  "-p", dir, "-e", dir + "/error.log", "-c",
                                   dir + "/nginx.conf"};
  m_pid = spawnChild(argv);
  if (m_pid < 0) return false;
  bool exited = false;
  // Polls for up to 10 seconds until nginx exits or accepts. exited records which of the two ended
  // the wait.
  waitFor([&] { return (exited = Exited(m_pid)) || Accepts(port); }, std::chrono::seconds(10));
  // Accepts is checked again because the wait may have ended by timeout. An nginx that exited was
  // already reaped by Exited, so only one that is still running is stopped.
  if (exited || !Accepts(port)) {
    if (!exited) Stop();
    m_pid = -1;
    return false;
  }
  // The base URL ends with "/" so that tests can append paths to it directly.
  m_baseUrl = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
  return true;
}

void NginxServer::Stop() {
  if (m_pid <= 0) return;
  stopChild(m_pid, std::chrono::seconds(10));
  m_pid = -1;
}

RawHttpServer::RawHttpServer(Answer answer) : m_answer(std::move(answer)) {
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof address;
  // Port 0 again, and getsockname gives the chosen port. listen comes before the thread starts, so
  // clients can connect as soon as the constructor returns.
  if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      listen(m_listenFd, 16) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("raw server: cannot listen");
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  // Shutting the listening socket down wakes the blocked accept.
  shutdown(m_listenFd, SHUT_RDWR);
  m_thread.join();
  close(m_listenFd);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy taken under the lock, since Serve appends from its own thread.
  return m_requests;
}

void RawHttpServer::Serve() {
  for (int connections = 0; connections < 10000; ++connections) {
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The 10-second receive timeout makes a blocked recv return an error, which ends ReadRequest.
    timeval timeout{10, 0};  // a client that stops sending cannot hold the thread
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = ReadRequest(fd);
    {
      std::lock_guard lock(m_mutex);
      // The request is stored before the reply is built, so it is already listed when a client
      // receives the answer.
      m_requests.push_back(request);
    }
    const std::string reply = m_answer(request);
    size_t sent = 0;
    for (int sends = 0; sent < reply.size() && sends < 100000; ++sends) {
      // send may accept only part of the reply, so the loop resumes from sent. MSG_NOSIGNAL keeps
      // a client that has closed its end from raising SIGPIPE.
      const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // One request and one reply per connection; the next request needs a new connection.
    close(fd);
  }
}

}  // namespace kelda::test

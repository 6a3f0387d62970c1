// kelda-sample-service: a loopback peer that speaks both back ends of the client over a synthetic corpus.
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "options.h"
#include "service.h"
#include "text.h"

int main(int argc, char** argv) {
  sample::Options options;
  std::string error;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cerr << sample::usageText();
      return 0;
    }
  }
  if (!sample::parseOptions(args, options, error)) {
    std::cerr << "kelda-sample-service: " << error << "\n" << sample::usageText();
    return 2;
  }

  // Block the stop signals before any thread starts, so that every thread inherits the mask and main alone
  // receives them through sigwait. A shell may have started us with SIGINT ignored, and an ignored signal
  // never reaches sigwait, so the default disposition comes back first. A client that hangs up must not kill
  // the service.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    sample::App app(options, sample::todayDays());
    if (!options.usersFile.empty() && !app.users.load(options.usersFile, error)) {
      std::cerr << "kelda-sample-service: " << error << "\n";
      return 2;
    }
    const bool tls = !options.tlsCert.empty();
    if (tls) Poco::Net::initializeSSL();
    // Without client certificates to check, the server side needs no trust anchors of its own.
    Poco::Net::ServerSocket socket = tls ? Poco::Net::SecureServerSocket(new Poco::Net::Context(
                                               Poco::Net::Context::TLS_SERVER_USE, options.tlsKey,
                                               options.tlsCert, "", Poco::Net::Context::VERIFY_NONE))
                                         : Poco::Net::ServerSocket();
    socket.bind(Poco::Net::SocketAddress(options.bind, static_cast<Poco::UInt16>(options.port)), true);
    socket.listen(64);
    // Clients keep idle connections open between requests, and each open connection holds a server thread
    // until it closes; the default pool of 16 would leave new connections queued behind idle ones.
    constexpr int kThreads = 128;
    Poco::ThreadPool threads(2, kThreads);
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(kThreads);
    params->setMaxQueued(256);
    params->setKeepAlive(true);
    Poco::Net::HTTPServer server(new sample::HandlerFactory(app), threads, socket, params);
    app.server = &server;
    server.start();

    std::printf("listening %s://%s:%u/\n", tls ? "https" : "http", options.bind.c_str(),
                socket.address().port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stopAll(true);
    threads.joinAll();
    if (tls) Poco::Net::uninitializeSSL();
  } catch (const std::exception& e) {
    std::cerr << "kelda-sample-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// The engine host in this process over a data folder of its own, its clients real Unix-socket connections
// speaking kelda-bridge's lines, against a real sample service.
#include "bridge/engine_host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bridge/answer_queue.h"
#include "bridge/application.h"
#include "bridge/call_recognizer.h"
#include "bridge/host_client.h"
#include "bridge/host_wire.h"
#include "platform/locations.h"
#include "storage/secret_store.h"
#include "support/sample_service.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shorthand for a text ScriptValue in argument lists.
ScriptValue T(const std::string& text) {
  return ScriptValue::Text(text);
}

// Only the permission bits are kept (mask 0777). lstat reports a symlink's own mode rather than
// its target's. A failed lstat records a failure and leaves the zeroed struct, so 0 is returned.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// A raw connection, for what a well-behaved client never sends.
int ConnectRaw(const std::string& path) {
  // snprintf keeps the path inside sun_path and always terminates it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // Returns -1 when connect fails, for example when nothing listens at the path.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads whole lines from a raw connection until one contains `wanted`; the lines read.
std::string ReadUntil(int fd, const std::string& wanted, std::chrono::milliseconds timeout = 20s) {
  std::string text;
  // The deadline bounds the whole read. SO_RCVTIMEO makes each recv give up after 100 ms, so the
  // loop rechecks the deadline even when nothing arrives.
  const auto until = std::chrono::steady_clock::now() + timeout;
  timeval slice{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  char piece[4096];
  // The marker is searched for in all text read so far, so it is found even when split across two
  // recv pieces.
  while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    // 0 means the peer closed, so reading stops. A negative result (a 100 ms timeout) simply
    // loops.
    if (n == 0) break;
    if (n > 0) text.append(piece, static_cast<std::size_t>(n));
  }
  return text;
}

// Each test runs the application over the sandbox's own data folder. HOME and XDG_RUNTIME_DIR
// point inside the sandbox, and secrets live in memory. The host runs only in tests that call
// startHost.
class EngineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, writing to a client that has gone would raise SIGPIPE and end the test
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    Settings settings;
    settings.openApiUrl = m_service.openApiUrl();
    settings.downloadServiceUrl = m_service.downloadServiceUrl();
    settings.dataDir = m_box.folderText() + "data/";
    const char* path = std::getenv("PATH");
    // PATH comes from the test's environment, with /usr/bin:/bin when it is unset.
    m_env = std::make_unique<Environment>(Environment({{"HOME", m_box.folderText() + "home"},
                                                       {"XDG_RUNTIME_DIR", m_box.folderText() + "run"},
                                                       {"PATH", path ? path : "/usr/bin:/bin"}}));
    fs::create_directories(m_box.path("run"));
    KeldaApplication::Options options;
    options.secrets = std::make_unique<MemorySecretStore>();
    options.engineTiming.monitorWait = 100ms;
    m_app = std::make_unique<KeldaApplication>(settings, *m_env, std::move(options));
    // The engine lock must be held before any host serves; the test stops here if it cannot be
    // taken.
    ASSERT_TRUE(m_app->TakeEngineLock());
    m_socket = EngineSocketPath(*m_env, m_app->locations().dataRootFolder());
  }

  // The host is stopped first, so no client call reaches the application while StopAll runs.
  // StopAll gets up to 60 s and must succeed.
  void TearDown() override {
    if (m_host) stopHost();
    if (m_listenFd >= 0) ::close(m_listenFd);
    EXPECT_TRUE(m_app->StopAll(60s));
  }

  // Options are taken by value so a test can set idleExit. The uid and tick are always replaced:
  // the uid with the test's own effective uid, the tick with 20 ms.
  void startHost(EngineHostOptions options = {}) {
    std::string errorText;
    m_listenFd = ListenOnEngineSocket(m_socket, errorText);
    ASSERT_GE(m_listenFd, 0) << errorText;
    options.uid = ::geteuid();
    options.tick = 20ms;
    m_host = std::make_unique<EngineHost>(*m_app, options);
    // Serve runs on its own thread until it is stopped. Its bool result is read through m_served,
    // which both stopHost and tests wait on.
    m_served = std::async(std::launch::async, [this] { return m_host->Serve(m_listenFd); });
  }

  // Serve must return, and return true, within 60 s. Only then is the host destroyed, so it is
  // never destroyed while still serving.
  void stopHost() {
    m_host->RequestStop();
    ASSERT_EQ(m_served.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(m_served.get());
    m_host.reset();
  }

  // EXPECT rather than ASSERT: a failed connect records the failure and returns null, so callers
  // check the pointer.
  std::unique_ptr<HostConnection> connect(AnswerSink& answers) {
    std::string errorText;
    auto connection = HostConnection::Connect(m_socket, answers, errorText);
    EXPECT_TRUE(connection) << errorText;
    return connection;
  }

  // A call and its answer over `connection`.
  ValueList call(HostConnection& connection, AnswerQueue& answers, const std::string& name,
                 const ValueList& values) {
    std::string errorText;
    ValueList arguments = values;
    // For calls that take a callback, a function placeholder is appended, as a page would pass
    // one. The answer is then awaited in the queue under the call's name for up to 30 s. An empty
    // list means no answer came.
    if (TakesCallback(name)) arguments.push_back(ScriptValue::Function(nullptr));
    EXPECT_TRUE(connection.Call(name, arguments, errorText)) << name << ": " << errorText;
    auto answer = answers.take(name, 30s);
    if (!answer) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return *answer;
  }

  ValueList login(HostConnection& connection, AnswerQueue& answers) {
    // Signs in as demo with the two trailing booleans true and false.
    return call(connection, answers, "login",
                {T("demo"), T("demo"), ScriptValue::Boolean(true), ScriptValue::Boolean(false)});
  }

  test::Sandbox m_box;
  test::SampleService m_service;
  std::unique_ptr<Environment> m_env;
  std::unique_ptr<KeldaApplication> m_app;
  std::string m_socket;
  int m_listenFd = -1;
  std::unique_ptr<EngineHost> m_host;
  std::future<bool> m_served;
};

TEST_F(EngineHostTest, SocketAndFolderArePrivateAndOnlyASocketIsReplaced) {
  // A folder left open by someone's umask is closed up; a stale socket of a killed host is replaced.
  fs::create_directories(fs::path(m_socket).parent_path());
  // The folder is opened to 0755 first, so the first round shows ListenOnEngineSocket tightening
  // it.
  fs::permissions(fs::path(m_socket).parent_path(), fs::perms(0755));
  std::string errorText;
  // Closing the fd leaves the socket file in place. The second round therefore meets a stale
  // socket and must replace it, with the same modes.
  for (int round = 0; round < 2; ++round) {
    const int fd = ListenOnEngineSocket(m_socket, errorText);
    ASSERT_GE(fd, 0) << errorText;
    EXPECT_EQ(ModeOf(fs::path(m_socket).parent_path()), 0700u);
    EXPECT_EQ(ModeOf(m_socket), 0600u);
    ::close(fd);
  }
  // Anything that is not a socket stays, and nothing listens.
  fs::remove(m_socket);
  // A regular file at the socket path must be refused with "not a socket" and left with its
  // content unchanged.
  test::writeFile(m_socket, "mine");
  EXPECT_LT(ListenOnEngineSocket(m_socket, errorText), 0);
  EXPECT_NE(errorText.find("not a socket"), std::string::npos) << errorText;
  EXPECT_EQ(test::readFile(m_socket), "mine");
  // A path a Unix socket cannot hold is refused with its reason, not cut short.
  EXPECT_LT(ListenOnEngineSocket("/tmp/" + std::string(200, 'x') + "/engine.sock", errorText), 0);
  EXPECT_NE(errorText.find("too long"), std::string::npos) << errorText;
}

// The client gives up on "first" after 200 ms. The hand-written host then sends first's late
// result before answering "second". The second call must skip the stale line and return only the
// result named "second".
TEST(HostConnectionTest, ALateResultOfACallGivenUpOnIsNotTakenByTheNextCall) {
  test::Sandbox box;
  const std::string path = box.folderText() + "run/engine.sock";
  std::string errorText;
  const int listenFd = ListenOnEngineSocket(path, errorText);
  ASSERT_GE(listenFd, 0) << errorText;
  // Makes sure the late result is sent only after Call("first") has already returned false.
  std::promise<void> gaveUp;
  // A host that answers the first call only after the client stopped waiting for it.
  std::thread host([&] {
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    const auto readLine = [fd] {
      std::string line;
      char c = 0;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
      return line;
    };
    readLine();
    gaveUp.get_future().wait_for(20s);
    const std::string late = "{\"call\":\"first\",\"result\":\"late\"}\n";
    ::send(fd, late.data(), late.size(), MSG_NOSIGNAL);
    readLine();
    const std::string second = "{\"call\":\"second\",\"result\":\"second\"}\n";
    ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
    // Blocks until the client closes (recv returns 0), so the host thread closes only after
    // connection.reset.
    readLine();  // until the client goes
    ::close(fd);
  });
  AnswerQueue answers;
  auto connection = HostConnection::Connect(path, answers, errorText);
  ASSERT_TRUE(connection) << errorText;
  EXPECT_FALSE(connection->Call("first", {}, errorText, 200ms));
  gaveUp.set_value();
  const auto result = connection->Call("second", {}, errorText, 20s);
  ASSERT_TRUE(result && result->is(ScriptValue::Kind::Text)) << errorText;
  EXPECT_EQ(result->text(), "second");
  // Closing the connection ends the host thread's last readLine, which lets join return.
  connection.reset();
  host.join();
  ::close(listenFd);
}

TEST(EnginePeerCheck, OnlyTheOwnersUidIsServed) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string errorText;
  // Both ends of a socketpair belong to this process, so the peer uid is geteuid(). Any other uid
  // is refused, and the error text names the actual uid.
  EXPECT_TRUE(PeerIsUser(pair[0], ::geteuid(), errorText)) << errorText;
  EXPECT_FALSE(PeerIsUser(pair[0], ::geteuid() + 1, errorText));
  EXPECT_NE(errorText.find(std::to_string(::geteuid())), std::string::npos) << errorText;
  ::close(pair[0]);
  ::close(pair[1]);
  // Not a socket at all: no credentials, refused.
  EXPECT_FALSE(PeerIsUser(-1, ::geteuid(), errorText));
}

TEST_F(EngineHostTest, APeerOfAnotherUserIsRefused) {
  // The socket is bound by hand in a 0777 folder with mode 0666. The child drops to uid and gid
  // 65534, sends hostState, and pipes back whatever it reads. The host's refusal must name that
  // uid and carry no hostState answer.
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root to switch users";
  // A socket anyone may reach (the test's own folder is private), so that only the peer check stands between
  // the other user and the engine.
  char folder[] = "/tmp/kelda-peer-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const fs::path open = folder;
  struct Remover {
    fs::path path;
    ~Remover() { fs::remove_all(path); }
  } remover{open};
  fs::permissions(open, fs::perms::all);
  const std::string path = (open / "engine.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::listen(m_listenFd, 4), 0);
  EngineHostOptions options;
  options.uid = ::geteuid();
  options.tick = 20ms;
  m_host = std::make_unique<EngineHost>(*m_app, options);
  m_served = std::async(std::launch::async, [this] { return m_host->Serve(m_listenFd); });

  int reply[2];
  ASSERT_EQ(::pipe(reply), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here: the parent has threads.
    constexpr uid_t kNobody = 65534;
    // setgid comes before setuid, because after the uid is dropped the process may no longer
    // change its group. Exit codes 2 and 3 mark setup failures; 0 is the only passing result.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    const char call[] = "{\"call\": \"hostState\", \"args\": []}\n";
    [[maybe_unused]] ssize_t sent = ::send(fd, call, sizeof call - 1, MSG_NOSIGNAL);
    char text[512];
    ssize_t got = 0;
    // Reads until the host closes the connection or the 512-byte buffer is full.
    for (ssize_t n; (n = ::read(fd, text + got, sizeof text - got)) > 0;) got += n;
    [[maybe_unused]] ssize_t written = ::write(reply[1], text, static_cast<std::size_t>(got));
    ::_exit(0);
  }
  ::close(reply[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child has ended, so the pipe holds all it will ever get.
  std::string answer;
  char piece[512];
  for (ssize_t n; (n = ::read(reply[0], piece, sizeof piece)) > 0;)
    answer.append(piece, static_cast<std::size_t>(n));
  ::close(reply[0]);
  // A child exit of 2 or 3 means it could not switch users or connect, not that the host refused.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(answer.find("\"error\":\"refused: user 65534"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("hostState"), std::string::npos) << answer;
}

// One sign-in on the first client serves both clients. hostState on the second reports signed in
// as demo with two clients attached.
TEST_F(EngineHostTest, EachClientGetsItsOwnAnswersAndSurvivesTheOthers) {
  startHost();
  AnswerQueue firstAnswers, secondAnswers;
  auto first = connect(firstAnswers);
  auto second = connect(secondAnswers);
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(login(*first, firstAnswers).empty());

  // One sign-in serves both: the second client finds the session and the tasks of the user.
  const auto state = call(*second, secondAnswers, "hostState", {});
  ASSERT_EQ(state.size(), 1u);
  const auto parsed = HostStateOfJson(state[0].text());
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->signedIn);
  EXPECT_EQ(parsed->user, "demo");
  EXPECT_EQ(parsed->clients, 2);

  // Answers go only to the client that asked.
  const auto listed = call(*second, secondAnswers, "getDownTask", {T("getType=0&from=0&to=100")});
  ASSERT_FALSE(listed.empty());
  // The first client's queue must stay empty for 300 ms, which shows the list answer went only to
  // the client that asked.
  EXPECT_FALSE(firstAnswers.take("getDownTask", 300ms));
  // A local member is answered at once, in the host, with its result.
  std::string errorText;
  // newGUID comes back as Call's own result, not through the answer queue.
  const auto guid = first->Call("newGUID", {}, errorText);
  ASSERT_TRUE(guid && guid->is(ScriptValue::Kind::Text)) << errorText;

  // A client killed in the middle of a line and one that sends faults leave the host serving the others.
  const int killed = ConnectRaw(m_socket);
  ASSERT_GE(killed, 0);
  // Half a line followed by a close: the host must drop the partial line and keep serving.
  const std::string half = R"({"call": "getDownTask", "args": ["getType=0&fr)";
  ASSERT_EQ(::send(killed, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  ::close(killed);
  const int rude = ConnectRaw(m_socket);
  // 70 nested brackets must give an error mentioning depth. "not json" must give "malformed JSON".
  // The valid call after them, on the same connection, must still be answered.
  const std::string faults =
      std::string(70, '[') + "\n" + "not json\n" +
      R"({"call": "getDownTask", "args": ["getType=0&from=0&to=10", {"callback": true}]})" + "\n";
  ASSERT_EQ(::send(rude, faults.data(), faults.size(), MSG_NOSIGNAL), static_cast<ssize_t>(faults.size()));
  const std::string replies = ReadUntil(rude, "\"answer\":\"getDownTask\"");
  EXPECT_NE(replies.find("depth"), std::string::npos) << replies;
  EXPECT_NE(replies.find("malformed JSON"), std::string::npos) << replies;
  EXPECT_NE(replies.find("\"answer\":\"getDownTask\""), std::string::npos) << replies;
  ::close(rude);

  // The first client is still served after the other connections misbehaved.
  EXPECT_FALSE(call(*first, firstAnswers, "getDownTask", {T("getType=0&from=0&to=100")}).empty());
}

TEST_F(EngineHostTest, AWindowsForwarderGetsItsAnswersAndStopsTheHostWhenAlone) {
  startHost();
  AnswerQueue page;
  HostForwarder forwarder(
      EngineEndpoint{
          m_socket, EngineLockPath(*m_env, m_app->locations().dataRootFolder()), {"/bin/false"}, *m_env},
      page);
  // The page's call goes with a marker for its function, and the answer comes back to the page.
  ASSERT_TRUE(forwarder.Forward("getDownTask", {T("getType=0&from=0&to=10")}));
  // The page's queue receives the answer forwarded back from the host.
  EXPECT_TRUE(page.take("getDownTask", 30s));
  // With another client attached the host stays; alone, the window's exit stops it.
  AnswerQueue otherAnswers;
  auto other = connect(otherAnswers);
  // waitFor polls until the host counts both the forwarder's connection and the other one.
  ASSERT_TRUE(test::waitFor([&] { return m_host->clients() == 2; }))
      << "the host did not take the other client";
  // StopHost returns false while another client is attached. Once that client has gone it returns
  // true, and Serve then ends with true.
  EXPECT_FALSE(forwarder.StopHost(30s));
  other.reset();
  ASSERT_TRUE(test::waitFor([&] { return m_host->clients() == 1; }));
  EXPECT_TRUE(forwarder.StopHost(30s));
  EXPECT_FALSE(page.take("hostStop", 0ms)) << "the host's own answer reached the page";
  ASSERT_EQ(m_served.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(m_served.get());
  m_host.reset();
}

TEST_F(EngineHostTest, ALineOverTheLimitIsRefusedAndTheConnectionGoesOn) {
  startHost();
  const int fd = ConnectRaw(m_socket);
  ASSERT_GE(fd, 0);
  std::thread writer([fd] {
    // Nine pieces of 1 MiB with no newline, then a newline that ends the long line, then a
    // hostState call. A separate writer thread lets the replies be read while the 9 MiB is still
    // being sent.
    const std::string piece(1 << 20, 'x');
    for (int i = 0; i < 9; ++i) ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    const std::string tail = "\n{\"call\": \"hostState\", \"args\": []}\n";
    ::send(fd, tail.data(), tail.size(), MSG_NOSIGNAL);
  });
  const std::string replies = ReadUntil(fd, "\"answer\":\"hostState\"", 60s);
  writer.join();
  // Only the first 400 characters of the replies are printed, which keeps a failure message short.
  EXPECT_NE(replies.find("line longer than"), std::string::npos) << replies.substr(0, 400);
  EXPECT_NE(replies.find("\"answer\":\"hostState\""), std::string::npos) << replies.substr(0, 400);
  ::close(fd);
}

TEST_F(EngineHostTest, StopIsRefusedWhileAnotherClientIsAttached) {
  startHost();
  AnswerQueue firstAnswers, secondAnswers;
  auto first = connect(firstAnswers);
  {
    auto second = connect(secondAnswers);
    // The second client's hostStop answers false because the first client is still attached.
    const auto refused = call(*second, secondAnswers, "hostStop", {});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].boolean());
  }
  // Once the other client has gone, the last one may stop the host.
  ASSERT_TRUE(test::waitFor([&] { return m_host->clients() == 1; }));
  const auto accepted = call(*first, firstAnswers, "hostStop", {});
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_TRUE(accepted[0].boolean());
  ASSERT_EQ(m_served.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(m_served.get());
  m_host.reset();
  // After the host stops, the first client's connection must report closed.
  EXPECT_TRUE(test::waitFor([&] { return !first->open(); }));
}

TEST_F(EngineHostTest, IdleHostExitsButNotWhileAClientIsAttached) {
  EngineHostOptions options;
  // With a 300 ms idle limit, Serve keeps running for a whole second while a client is attached,
  // and returns true within 20 s once it has gone.
  options.idleExit = 300ms;
  startHost(options);
  AnswerQueue answers;
  auto client = connect(answers);
  EXPECT_EQ(m_served.wait_for(1s), std::future_status::timeout);
  client.reset();
  ASSERT_EQ(m_served.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(m_served.get());
  m_host.reset();
}

TEST_F(EngineHostTest, AForwardReturnsOnceTheCommandRanAndTaskEndsReachTheWindow) {
  startHost();
  AnswerQueue page;
  HostForwarder forwarder(
      EngineEndpoint{
          m_socket, EngineLockPath(*m_env, m_app->locations().dataRootFolder()), {"/bin/false"}, *m_env},
      page);
  AnswerQueue told;
  // Task ends go to a separate queue under "ended", so they can be told apart from answers meant
  // for the page.
  forwarder.OnTaskEnded([&told](const ValueList& values) { told.SendAnswer("ended", values); });
  // As a page command dispatched in process: by the time Forward returns, its answer is in.
  ASSERT_TRUE(forwarder.Forward(
      "login", {T("demo"), T("demo"), ScriptValue::Boolean(true), ScriptValue::Boolean(false)}));
  // A take with 0 ms succeeds only if the answer was already queued when Forward returned.
  EXPECT_TRUE(page.take("login", 0ms)) << "Forward returned before the sign-in had answered";

  // A five-record task that the sample service can finish, so its end is reported within 120 s.
  const std::string task = R"({"id":"t1","downid":"d1","srchExpr":"sample=5","downType":1,"byteCheck":1,)"
                           R"("sumPat":5,"desFullPath":")" +
                           m_box.folderText() + R"(tasks/t1.pt"})";
  ASSERT_TRUE(forwarder.Forward("newDownTask", {T(task)}));
  const auto created = page.take("newDownTask", 30s);
  ASSERT_TRUE(created && !created->empty() && (*created)[0].boolean());

  // The host's task ends on the host; the window hears of it to show its notification.
  const auto ended = told.take("ended", 120s);
  ASSERT_TRUE(ended) << "no task end was told";
  // The end report has four values. Index 2 is the task's selector, index 3 must be false, and
  // index 1 is printed when it is not.
  ASSERT_EQ(ended->size(), 4u);
  EXPECT_EQ((*ended)[2].text(), "id=t1&downid=d1");
  EXPECT_FALSE((*ended)[3].boolean()) << (*ended)[1].text();
  EXPECT_FALSE(page.take("hostTaskEnded", 0ms)) << "the host's own line reached the page";
}

TEST_F(EngineHostTest, SavedUsersTasksOpenWithoutTheService) {
  startHost();
  AnswerQueue answers;
  auto client = connect(answers);
  ASSERT_FALSE(login(*client, answers).empty());
  // A saved record with an empty password and automatic sign-in. hostSaveSignIn must answer true.
  const std::string record = R"({"strUserName":"demo","strPassword":"","bSavePass":false,"bAutoLogin":true})";
  const auto saved = call(*client, answers, "hostSaveSignIn", {T(record)});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].boolean());
  client.reset();
  stopHost();
  // The first application is stopped and its listening socket closed. m_listenFd is reset so
  // TearDown does not close it again and startHost can listen on the same path anew.
  EXPECT_TRUE(m_app->StopAll(60s));
  ::close(m_listenFd);
  m_listenFd = -1;

  // A new engine over the same data, with the service gone: the saved user's tasks still open.
  m_app.reset();
  // Nothing listens on the discard port: the service is out of reach.
  Settings settings;
  settings.openApiUrl = "http://127.0.0.1:9/";
  settings.downloadServiceUrl = "http://127.0.0.1:9/api-beta";
  settings.dataDir = m_box.folderText() + "data/";
  KeldaApplication::Options options;
  options.secrets = std::make_unique<MemorySecretStore>();
  m_app = std::make_unique<KeldaApplication>(settings, *m_env, std::move(options));
  ASSERT_TRUE(m_app->TakeEngineLock());
  startHost();
  auto reader = connect(answers);
  // With the service out of reach, hostOpenSaved still opens demo's tasks, with no session signed
  // in, and getDownTask answers with a list text containing "results".
  const auto opened = call(*reader, answers, "hostOpenSaved", {});
  ASSERT_EQ(opened.size(), 1u);
  const auto state = HostStateOfJson(opened[0].text());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->tasksOf, "demo");
  EXPECT_FALSE(state->signedIn);
  const auto listed = call(*reader, answers, "getDownTask", {T("getType=0&from=0&to=100")});
  ASSERT_FALSE(listed.empty());
  EXPECT_NE(listed[0].text().find("results"), std::string::npos) << listed[0].text();
}

}  // namespace
}  // namespace kelda

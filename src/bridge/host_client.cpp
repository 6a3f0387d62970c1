/*
 * Connects a front end to the engine host over a Unix socket and speaks its line protocol. Each
 * call goes out as one JSON line. A reader thread sorts incoming lines into answers, handed to the
 * AnswerSink at once, and results, queued for the caller waiting in Call. ConnectToEngine spawns a
 * host program when the engine lock is free, then retries the socket until it listens.
 * HostForwarder builds on both: it reconnects with a pause after failures and forwards a page
 * command. It then sends hostSync and waits for its answer, so a command counts as run only once
 * its answers have come.
 */
#include "bridge/host_client.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <limits>
#include <sstream>

#include "bridge/call_recognizer.h"
#include "bridge/host_wire.h"
#include "platform/debug_output.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/process_lock.h"

namespace kelda {

namespace {

// A Function becomes an object with callback set to true, since the page's function cannot cross
// the socket; kinds not listed become an empty Var.
Poco::Dynamic::Var JsonOfArgument(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Boolean:
      return value.boolean();
    case ScriptValue::Kind::Integer:
      return value.integer();
    case ScriptValue::Kind::Double:
      return value.number();
    case ScriptValue::Kind::Text:
      return value.text();
    case ScriptValue::Kind::List: {
      Poco::JSON::Array::Ptr items = new Poco::JSON::Array;
      for (const ScriptValue& item : value.list()) items->add(JsonOfArgument(item));
      return items;
    }
    case ScriptValue::Kind::Function: {
      Poco::JSON::Object::Ptr marker = new Poco::JSON::Object;
      marker->set("callback", true);
      return marker;
    }
    default:
      return Poco::Dynamic::Var();
  }
}

// A value of a result or answer line as the page would get it.
ScriptValue ValueOfJson(const Poco::Dynamic::Var& json) {
  // An empty Var, as Poco's Object::get gives for a missing key, becomes an empty ScriptValue.
  if (json.isEmpty()) return ScriptValue();
  if (json.type() == typeid(std::string)) return ScriptValue::Text(json.extract<std::string>());
  if (json.type() == typeid(bool)) return ScriptValue::Boolean(json.extract<bool>());
  if (json.type() == typeid(Poco::JSON::Array::Ptr)) {
    ValueList items;
    const auto array = json.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t i = 0; i < array->size(); ++i)
      items.push_back(ValueOfJson(array->get(static_cast<unsigned>(i))));
    return ScriptValue::List(std::move(items));
  }
  // Integers that fit in 32 bits stay Integer; a larger one such as 3000000000 becomes Double
  // instead of being cut off.
  if (json.isInteger()) {
    const auto number = json.convert<int64_t>();
    if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max())
      return ScriptValue::Integer(static_cast<int32_t>(number));
    return ScriptValue::Double(static_cast<double>(number));
  }
  if (json.isNumeric()) return ScriptValue::Double(json.convert<double>());
  // JSON objects and anything else not mapped above come back empty.
  return ScriptValue();
}

int ConnectUnix(const std::string& path, std::string& errorText) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Room is needed for the terminating NUL copied below, so a path exactly as long as sun_path is
  // refused.
  if (path.size() >= sizeof address.sun_path) {
    errorText = "the socket path " + path + " is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errorText = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    errorText = "nobody listens at " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may write only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and EINTR is retried.
bool SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

// Insertion order is kept, so the line reads call then args; the newline ends it because the host
// reads one call per line.
std::string CallLine(const std::string& name, const ValueList& values) {
  Poco::JSON::Object call(Poco::JSON_PRESERVE_KEY_ORDER);
  call.set("call", name);
  Poco::JSON::Array args;
  for (const ScriptValue& value : values) args.add(JsonOfArgument(value));
  call.set("args", args);
  std::ostringstream out;
  call.stringify(out);
  out << '\n';
  return out.str();
}

// Returns null with errorText set when nothing accepts at path; the reader thread starts in the
// constructor.
std::unique_ptr<HostConnection> HostConnection::Connect(const std::string& path, AnswerSink& answers,
                                                        std::string& errorText) {
  const int fd = ConnectUnix(path, errorText);
  if (fd < 0) return nullptr;
  return std::unique_ptr<HostConnection>(new HostConnection(fd, answers));
}

HostConnection::HostConnection(int fd, AnswerSink& answers) : m_fd(fd), m_answers(answers) {
  // The reader gets its own descriptor, so the filebuf can own and close it while m_fd stays for
  // sending. If duplicating fails, the connection starts closed and every Call reports that.
  const int readFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (readFd < 0) {
    m_closed = true;
    return;
  }
  m_reader = std::thread([this, readFd] { ReadLoop(readFd); });
}

// shutdown wakes the reader out of getline so the join cannot hang; m_fd is closed only after the
// reader has stopped.
HostConnection::~HostConnection() {
  ::shutdown(m_fd, SHUT_RDWR);
  if (m_reader.joinable()) m_reader.join();
  ::close(m_fd);
}

bool HostConnection::open() const {
  std::lock_guard lock(m_mutex);
  return !m_closed;
}

std::optional<ScriptValue> HostConnection::Call(const std::string& name, const ValueList& values,
                                                std::string& errorText, std::chrono::milliseconds timeout) {
  // One call in flight per connection: results carry no call id, so the next queued result must
  // belong to this caller.
  std::lock_guard call(m_callMutex);
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      errorText = "the engine host has closed the connection";
      return std::nullopt;
    }
  }
  if (!SendAll(m_fd, CallLine(name, values))) {
    errorText = std::string("cannot reach the engine host: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::unique_lock lock(m_mutex);
  if (!m_changed.wait_for(lock, timeout, [this] { return !m_results.empty() || m_closed; })) {
    // The timed-out call's result may still arrive; ReadLoop drops that many results, keeping
    // later results matched to later calls.
    ++m_lateResults;
    errorText = "the engine host did not answer " + name + " in time";
    return std::nullopt;
  }
  // The wait ended because the reader stopped, with no result left for this call.
  if (m_results.empty()) {
    errorText = "the engine host has closed the connection";
    return std::nullopt;
  }
  Result result = std::move(m_results.front());
  m_results.pop_front();
  errorText = result.errorText;
  return result.value;
}

void HostConnection::ReadLoop(int fd) {
  {
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in, 64 * 1024);
    std::istream input(&buffer);
    std::string line;
    while (std::getline(input, line)) {
      Poco::JSON::Object::Ptr object;
      try {
        Poco::JSON::Parser parser;
        // Each line must be one JSON object; a line that does not parse, or is not an object,
        // throws on extract and is skipped.
        object = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
      } catch (const std::exception&) {
        // Poco's exceptions are std::exceptions too.
        continue;
      }
      if (!object) continue;
      // Answer lines are passed on from this thread, outside m_mutex, and never count as a call's
      // result.
      if (object->has("answer")) {
        ValueList values;
        if (const auto items = object->getArray("values")) {
          for (std::size_t i = 0; i < items->size(); ++i)
            values.push_back(ValueOfJson(items->get(static_cast<unsigned>(i))));
        }
        m_answers.SendAnswer(object->getValue<std::string>("answer"), values);
        continue;
      }
      Result result;
      // A line naming a call carries its result. Any other line is a refusal, and its error text,
      // or a default, becomes the result's error.
      if (object->has("call"))
        result.value = ValueOfJson(object->get("result"));
      else
        result.errorText = object->optValue<std::string>("error", "the engine host refused the call");
      std::lock_guard lock(m_mutex);
      if (m_lateResults > 0) {
        --m_lateResults;
        continue;
      }
      m_results.push_back(std::move(result));
      m_changed.notify_all();
    }
  }
  // Reached when the stream ends or fails; marking it closed wakes any waiting Call and makes
  // open() false.
  std::lock_guard lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
}

// One attempt comes first. Without a spawn, retries stop after at most three seconds; spawning
// restarts the deadline at startWait. With startWait 10 s and the lock held throughout, this gives
// kBusy after 3 s.
EngineReach ConnectToEngine(const std::string& socketPath, const std::string& lockPath,
                            const std::vector<std::string>& hostArgv, const Environment& env,
                            AnswerSink& answers, std::unique_ptr<HostConnection>& connection,
                            std::string& errorText, std::chrono::milliseconds startWait) {
  connection = HostConnection::Connect(socketPath, answers, errorText);
  if (connection) return EngineReach::kConnected;

  const auto lockFree = [&lockPath] {
    ProcessLock probe(lockPath);
    return probe.tryLock();
  };
  // A held lock is a host on its way up or on its way out, or a program that runs the engine without
  // serving it; the first listens soon, the second lets go soon (and a host is started then), the third
  // does neither.
  bool spawned = false;
  auto until = std::chrono::steady_clock::now() + std::min(startWait, std::chrono::milliseconds(3000));
  // The first pass skips connecting, since the attempt above just failed; later passes retry every
  // 50 ms.
  for (bool first = true;; first = false) {
    // A lock that can be taken means no host holds it, so one is spawned, at most once per call.
    if (!spawned && lockFree()) {
      if (!SpawnBackground(hostArgv, env)) {
        errorText = "cannot start " + (hostArgv.empty() ? std::string("the engine host") : hostArgv.front());
        return EngineReach::kFailed;
      }
      spawned = true;
      until = std::chrono::steady_clock::now() + startWait;
    }
    if (!first) {
      connection = HostConnection::Connect(socketPath, answers, errorText);
      if (connection) return EngineReach::kConnected;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Never spawned: the lock stayed held by something that did not start listening in time.
  if (!spawned) return EngineReach::kBusy;
  errorText = "the engine host did not start listening at " + socketPath;
  return EngineReach::kFailed;
}

std::string HostProgramPath(const Environment& env) {
  const ExeLocation exe;
  // The first executable kelda-bridge beside this program or in the listed install folders wins;
  // only then is FindProgram used.
  for (const std::string& candidate :
       {exe.folder() + "kelda-bridge", exe.folder() + "../libexec/kelda/kelda-bridge",
        exe.folder() + "../bridge/kelda-bridge"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return FindProgram("kelda-bridge", env);
}

void HostForwarder::Splitter::SendAnswer(const std::string& name, const ValueList& values) {
  // rfind from position 0 tests for the host prefix; answers without it belong to the page.
  if (name.rfind("host", 0) != 0) {
    m_page.SendAnswer(name, values);
    return;
  }
  if (name == kHostTaskEnded) {
    if (taskEnded) taskEnded(values);
    return;
  }
  // Nobody waits for the watch's answer.
  if (name == "hostWatchTaskEnds") return;
  std::lock_guard lock(m_mutex);
  m_own.emplace_back(name, values);
  m_changed.notify_all();
}

std::optional<ValueList> HostForwarder::Splitter::take(const std::string& name,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  std::optional<ValueList> found;
  // Takes the first kept answer of that name, so answers of one name are taken in arrival order.
  // An answer never taken stays in m_own, and a timeout returns nullopt.
  m_changed.wait_for(lock, timeout, [&] {
    for (auto it = m_own.begin(); it != m_own.end(); ++it) {
      if (it->first != name) continue;
      found = std::move(it->second);
      m_own.erase(it);
      return true;
    }
    return false;
  });
  return found;
}

HostForwarder::HostForwarder(EngineEndpoint endpoint, AnswerSink& answers)
    : m_endpoint(std::move(endpoint)), m_answers(answers) {}

HostForwarder::~HostForwarder() {
  Disconnect();
}

bool HostForwarder::Connect(std::string& errorText) {
  // An open connection is reused; a closed one is dropped so a new one can replace it.
  if (m_connection && m_connection->open()) return true;
  m_connection.reset();
  const auto now = std::chrono::steady_clock::now();
  // After a failure at t=0, every Connect is refused without trying until t=30 s.
  if (now < m_retryAfter) {
    errorText = "the engine host was not reached a moment ago";
    return false;
  }
  if (ConnectToEngine(m_endpoint.socketPath, m_endpoint.lockPath, m_endpoint.hostArgv, m_endpoint.env,
                      m_answers, m_connection, errorText) == EngineReach::kConnected) {
    std::string ignored;
    // The watch is asked for on each new connection, since the host drops a client's watches when
    // it goes; the Splitter swallows its answer.
    if (m_answers.taskEnded) m_connection->Call("hostWatchTaskEnds", {}, ignored);
    return true;
  }
  // Each command would otherwise wait for a host that is not coming.
  m_retryAfter = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  return false;
}

bool HostForwarder::Forward(const std::string& name, const ValueList& values) {
  // The page's function stays with the page; over the lines a marker stands for it.
  ValueList arguments = values;
  // TakesCallback decides by command name, and the marker goes last among the arguments.
  if (TakesCallback(name)) arguments.push_back(ScriptValue::Function(nullptr));
  // A host that has gone since the last command (killed, or idle and left) is replaced once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string errorText;
    if (!Connect(errorText)) {
      DebugOutput("engine host not reached: " + errorText);
      return false;
    }
    if (m_connection->Call(name, arguments, errorText)) {
      WaitUntilRan();
      return true;
    }
    DebugOutput("engine host: " + name + ": " + errorText);
    // A call that failed on an open connection (a timeout or a refusal) is not sent again, as the
    // host may still run it. Only a closed connection gets one more attempt on a fresh host.
    if (m_connection->open()) return true;
  }
  return false;
}

void HostForwarder::WaitUntilRan() {
  // A command counts as run, as one dispatched in process does, once it has returned on the host: its
  // immediate answers have come before the answer of a sync sent after it.
  std::string errorText;
  if (!m_connection->Call("hostSync", {}, errorText)) return;
  // Runs in 250 ms steps so that StopWaiting or a closed connection ends the wait. Call returning
  // only means the host took the sync; its answer comes through the Splitter.
  while (!m_stopWaiting && m_connection->open()) {
    if (m_answers.take("hostSync", std::chrono::milliseconds(250))) return;
  }
}

void HostForwarder::StopWaiting() {
  m_stopWaiting = true;
}

void HostForwarder::OnTaskEnded(std::function<void(const ValueList&)> told) {
  m_answers.taskEnded = std::move(told);
}

bool HostForwarder::StopHost(std::chrono::milliseconds timeout) {
  if (!m_connection || !m_connection->open()) return false;
  std::string errorText;
  // The result line only says the call was taken; the answer says whether the host stops, which it
  // does only when this was its last attached client.
  if (!m_connection->Call("hostStop", {}, errorText, timeout)) return false;
  const auto answer = m_answers.take("hostStop", timeout);
  return answer && !answer->empty() && (*answer)[0].is(ScriptValue::Kind::Boolean) && (*answer)[0].boolean();
}

void HostForwarder::Disconnect() {
  // Destroying the connection shuts the socket down and joins its reader before closing it.
  m_connection.reset();
}

}  // namespace kelda

#include "bridge/bridge_host.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>

#include "platform/text.h"

namespace kelda {

namespace {

// What {"callback": true} stands for. The recognizer picks a member's signature by its arguments' kinds and
// stores a function argument in the callback table, so the argument must be a function; but the host answers
// every command as a line, whether or not a callback was passed, and never delivers through the table. Its
// Invoke therefore has nothing to do.
class CallbackMarker : public ScriptCallback {
 public:
  void Invoke(const ValueList&) override {}
};

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Lines up to this size reuse one buffer.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

Poco::JSON::Object ErrorLine(const std::string& text) {
  Poco::JSON::Object line;
  line.set("error", ValidUtf8(text));
  return line;
}

bool IsObject(const Poco::Dynamic::Var& value) {
  return value.type() == typeid(Poco::JSON::Object::Ptr);
}

}  // namespace

ScriptValue ArgumentOfJson(const Poco::Dynamic::Var& json, const std::shared_ptr<ScriptCallback>& callback) {
  try {
    if (json.type() == typeid(std::string)) return ScriptValue::Text(json.extract<std::string>());
    if (json.isBoolean()) return ScriptValue::Boolean(json.convert<bool>());
    if (json.isNumeric()) {
      // A number that is whole and fits 32 bits is an integer to the script engine, whatever its spelling.
      const double number = json.convert<double>();
      if (json.isInteger() && json.isSigned()) {
        const auto whole = json.convert<Poco::Int64>();
        if (whole >= INT_MIN && whole <= INT_MAX) return ScriptValue::Integer(static_cast<int>(whole));
      } else if (json.isInteger()) {
        const auto whole = json.convert<Poco::UInt64>();
        if (whole <= static_cast<Poco::UInt64>(INT_MAX)) return ScriptValue::Integer(static_cast<int>(whole));
      } else if (number >= INT_MIN && number <= INT_MAX && std::trunc(number) == number) {
        return ScriptValue::Integer(static_cast<int>(number));
      }
      return ScriptValue::Double(number);
    }
    if (IsObject(json)) {
      const auto& object = json.extract<Poco::JSON::Object::Ptr>();
      const Poco::Dynamic::Var flag =
          object->has("callback") ? object->get("callback") : Poco::Dynamic::Var();
      if (flag.isBoolean() && flag.convert<bool>()) return ScriptValue::Function(callback);
    }
  } catch (const Poco::Exception&) {
  }
  return ScriptValue::Other();
}

Poco::Dynamic::Var JsonOfAnswerValue(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Boolean:
      return value.boolean();
    case ScriptValue::Kind::Integer:
      return value.integer();
    case ScriptValue::Kind::Double:
      // JSON has no spelling for these.
      if (!std::isfinite(value.number())) return {};
      return value.number();
    case ScriptValue::Kind::Text:
      return ValidUtf8(value.text());
    case ScriptValue::Kind::List: {
      Poco::JSON::Array::Ptr items = new Poco::JSON::Array;
      for (const ScriptValue& item : value.list()) items->add(JsonOfAnswerValue(item));
      return items;
    }
    default:
      return {};
  }
}

Poco::Dynamic::Var JsonOfResult(const ScriptValue& value) {
  // A call returns true, a text or a boolean; everything else reads as undefined.
  if (value.is(ScriptValue::Kind::Boolean) || value.is(ScriptValue::Kind::Text))
    return JsonOfAnswerValue(value);
  return {};
}

int TakeStdoutForAnswers() {
  std::fflush(stdout);
  int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (answers < 0) return -1;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(answers);
    return -1;
  }
  return answers;
}

void JsonLineWriter::WriteLine(const Poco::JSON::Object& value) {
  std::ostringstream text;
  value.stringify(text);
  std::string line = text.str();
  line += '\n';
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  // A reader that went away loses the rest; there is nobody else to tell.
  WriteAll(m_fd, line);
}

void JsonLineWriter::SendAnswer(const std::string& name, const ValueList& values) {
  Poco::JSON::Object line;
  line.set("answer", ValidUtf8(name));
  Poco::JSON::Array::Ptr items = new Poco::JSON::Array;
  for (const ScriptValue& value : values) items->add(JsonOfAnswerValue(value));
  line.set("values", items);
  WriteLine(line);
}

void JsonLineWriter::Close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
}

void BridgeHost::Forwarder::Forward(BrowserId, const std::string& name, ValueList values) {
  m_pending.emplace_back(name, std::move(values));
}

BridgeHost::BridgeHost(HostApplication& app, int answerFd, BridgeHostOptions options)
    : m_app(app),
      m_options(options),
      m_writer(answerFd),
      m_recognizer(app.localMembers(), m_forwarder, m_callbacks),
      m_callbackMarker(std::make_shared<CallbackMarker>()),
      m_dispatcher(app.commandTarget(), m_writer),
      m_ownCommands(options.commands ? nullptr : std::make_unique<CommandThread>(m_dispatcher)),
      m_commands(options.commands ? *options.commands : *m_ownCommands) {}

BridgeHost::~BridgeHost() = default;

void BridgeHost::HandleLine(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\r') text.pop_back();

  Poco::Dynamic::Var call;
  std::string errors;
  bool parsed = false;
  try {
    Poco::JSON::Parser parser;
    parser.setDepth(kMaxBridgeNesting);
    call = parser.parse(text);
    parsed = true;
  } catch (const Poco::Exception& e) {
    errors = e.message().empty() ? e.displayText() : e.message();
  } catch (const std::bad_alloc&) {
    errors = "not enough memory to read the line";
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!parsed) {
    m_writer.WriteLine(ErrorLine("malformed JSON: " + errors));
    return;
  }
  const Poco::JSON::Object::Ptr object = IsObject(call) ? call.extract<Poco::JSON::Object::Ptr>() : nullptr;
  const Poco::Dynamic::Var callName =
      object && object->has("call") ? object->get("call") : Poco::Dynamic::Var();
  if (callName.type() != typeid(std::string)) {
    m_writer.WriteLine(ErrorLine("a call is an object with a text member \"call\""));
    return;
  }
  const Poco::Dynamic::Var args = object->has("args") ? object->get("args") : Poco::Dynamic::Var();
  const bool isList = args.type() == typeid(Poco::JSON::Array::Ptr);
  if (!args.isEmpty() && !isList) {
    m_writer.WriteLine(ErrorLine("\"args\" must be an array"));
    return;
  }

  const std::string name = callName.extract<std::string>();
  ValueList arguments;
  if (isList) {
    const auto& list = args.extract<Poco::JSON::Array::Ptr>();
    for (std::size_t i = 0; i < list->size(); ++i)
      arguments.push_back(ArgumentOfJson(list->get(static_cast<unsigned>(i)), m_callbackMarker));
  }

  if (m_options.hostCalls && m_options.hostCalls->Knows(name)) {
    Poco::JSON::Object result;
    result.set("call", ValidUtf8(name));
    result.set("result", true);
    m_writer.WriteLine(result);
    Post([this, name, arguments = std::move(arguments)] {
      m_options.hostCalls->Run(name, arguments, m_writer);
    });
    return;
  }

  CallOutcome outcome = m_recognizer.Execute(name, arguments, {m_options.browser, m_options.context});
  Poco::JSON::Object result;
  result.set("call", ValidUtf8(name));
  result.set("result", JsonOfResult(outcome.result));
  // The result line goes out before the command is queued, so that no answer can overtake it.
  m_writer.WriteLine(result);
  for (auto& [forwardedName, values] : m_forwarder.m_pending) {
    // Nobody here can choose a folder: the chooser's callback hears at once that none was chosen.
    if (forwardedName == "selectFolder") {
      if (values.size() == 1) m_writer.SendAnswer(forwardedName, {ScriptValue::Null()});
      continue;
    }
    if (m_ownCommands)
      m_commands.Post(forwardedName, std::move(values));
    else
      Post([this, name = forwardedName, values = std::move(values)] { m_dispatcher.Dispatch(name, values); });
  }
  m_forwarder.m_pending.clear();
}

void BridgeHost::Post(std::function<void()> work) {
  {
    std::lock_guard lock(m_postedMutex);
    ++m_posted;
  }
  const bool queued = m_commands.PostWork([this, work = std::move(work)] {
    work();
    // Notified under the lock: Finish may return and the host be destroyed as soon as the count is seen.
    std::lock_guard lock(m_postedMutex);
    --m_posted;
    m_postedDone.notify_all();
  });
  if (!queued) {
    std::lock_guard lock(m_postedMutex);
    --m_posted;
  }
}

bool BridgeHost::Finish(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  bool clean = false;
  {
    std::unique_lock lock(m_postedMutex);
    clean = m_postedDone.wait_until(lock, until, [this] { return m_posted == 0; });
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  clean = m_dispatcher.WaitForWorkers(clean ? std::max(left, std::chrono::milliseconds(0))
                                            : std::chrono::milliseconds(0)) &&
          clean;
  m_writer.Close();
  return clean;
}

LineRead ReadBoundedLine(std::istream& input, std::string& line, std::size_t maxBytes) {
  line.clear();
  char piece[64 * 1024];
  bool tooLong = false;
  bool readAny = false;
  for (;;) {
    input.getline(piece, sizeof piece);
    const auto count = static_cast<std::size_t>(input.gcount());
    // getline stores at most sizeof piece - 1 characters and sets failbit when it stops there; it extracts
    // a line break that follows, without storing it.
    const bool pieceFull = input.fail() && !input.eof() && count == sizeof piece - 1;
    const bool lineEnded = !input.fail() && !input.eof();
    const std::size_t stored = lineEnded ? count - 1 : count;
    readAny = readAny || count > 0;
    if (!tooLong && line.size() + stored > maxBytes) {
      tooLong = true;
      std::string().swap(line);
    }
    if (!tooLong) line.append(piece, stored);
    if (pieceFull) {
      input.clear();
      continue;
    }
    if (lineEnded || readAny) return tooLong ? LineRead::kTooLong : LineRead::kLine;
    return LineRead::kEnd;
  }
}

void BridgeHost::ServeLines(std::istream& input) {
  std::string line;
  for (LineRead read; (read = ReadBoundedLine(input, line, m_options.maxLineBytes)) != LineRead::kEnd;) {
    if (read == LineRead::kTooLong) {
      m_writer.WriteLine(
          ErrorLine("line longer than " + std::to_string(m_options.maxLineBytes) + " bytes; not read"));
      continue;
    }
    HandleLine(line);
    // A long line's buffer is given back rather than kept for the rest of the session.
    if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
  }
}

bool BridgeHost::Run(std::istream& input) {
  ServeLines(input);
  bool clean = m_commands.Shutdown(CommandThread::Pending::Run, m_options.drainDeadline);
  clean =
      m_dispatcher.WaitForWorkers(clean ? m_options.drainDeadline : std::chrono::milliseconds(0)) && clean;
  clean = m_app.StopAll(m_options.stopDeadline) && clean;
  if (!clean) m_writer.Close();
  return clean;
}

}  // namespace kelda

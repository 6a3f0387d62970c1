#include "bridge/bridge_host.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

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

Json::Value ErrorLine(const std::string& text) {
  Json::Value line(Json::objectValue);
  line["error"] = text;
  return line;
}

}  // namespace

ScriptValue ArgumentOfJson(const Json::Value& json, const std::shared_ptr<ScriptCallback>& callback) {
  if (json.isString()) return ScriptValue::Text(json.asString());
  if (json.isBool()) return ScriptValue::Boolean(json.asBool());
  if (json.isInt()) return ScriptValue::Integer(json.asInt());
  if (json.isNumeric()) return ScriptValue::Double(json.asDouble());
  if (json.isObject() && json["callback"].isBool() && json["callback"].asBool())
    return ScriptValue::Function(callback);
  return ScriptValue::Other();
}

Json::Value JsonOfAnswerValue(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Boolean:
      return Json::Value(value.boolean());
    case ScriptValue::Kind::Integer:
      return Json::Value(value.integer());
    case ScriptValue::Kind::Double:
      return Json::Value(value.number());
    case ScriptValue::Kind::Text:
      return Json::Value(value.text());
    case ScriptValue::Kind::List: {
      Json::Value items(Json::arrayValue);
      for (const ScriptValue& item : value.list()) items.append(JsonOfAnswerValue(item));
      return items;
    }
    default:
      return Json::Value(Json::nullValue);
  }
}

Json::Value JsonOfResult(const ScriptValue& value) {
  // A call returns true, a text or a boolean; everything else reads as undefined.
  if (value.is(ScriptValue::Kind::Boolean) || value.is(ScriptValue::Kind::Text))
    return JsonOfAnswerValue(value);
  return Json::Value(Json::nullValue);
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

void JsonLineWriter::WriteLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string line = Json::writeString(builder, value);
  line += '\n';
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  // A reader that went away loses the rest; there is nobody else to tell.
  WriteAll(m_fd, line);
}

void JsonLineWriter::SendAnswer(const std::string& name, const ValueList& values) {
  Json::Value line(Json::objectValue);
  line["answer"] = name;
  Json::Value items(Json::arrayValue);
  for (const ScriptValue& value : values) items.append(JsonOfAnswerValue(value));
  line["values"] = std::move(items);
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
      m_commands(m_dispatcher) {}

BridgeHost::~BridgeHost() = default;

void BridgeHost::HandleLine(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\r') text.pop_back();

  Json::Value call;
  std::string errors;
  bool parsed = false;
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxBridgeNesting;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parsed = reader->parse(text.data(), text.data() + text.size(), &call, &errors);
  } catch (const Json::Exception&) {
    // The reader throws, rather than reports, a line nested beyond the limit.
    errors = "nested deeper than " + std::to_string(kMaxBridgeNesting) + " levels";
  } catch (const std::bad_alloc&) {
    errors = "not enough memory to read the line";
  }
  if (!parsed) {
    m_writer.WriteLine(ErrorLine("malformed JSON: " + errors));
    return;
  }
  if (!call.isObject() || !call["call"].isString()) {
    m_writer.WriteLine(ErrorLine("a call is an object with a text member \"call\""));
    return;
  }
  const Json::Value& args = call["args"];
  if (!args.isNull() && !args.isArray()) {
    m_writer.WriteLine(ErrorLine("\"args\" must be an array"));
    return;
  }

  const std::string name = call["call"].asString();
  ValueList arguments;
  for (const Json::Value& arg : args) arguments.push_back(ArgumentOfJson(arg, m_callbackMarker));

  CallOutcome outcome = m_recognizer.Execute(name, arguments, {m_options.browser, m_options.context});
  Json::Value result(Json::objectValue);
  result["call"] = name;
  result["result"] = JsonOfResult(outcome.result);
  // The result line goes out before the command is queued, so that no answer can overtake it.
  m_writer.WriteLine(result);
  for (auto& [forwardedName, values] : m_forwarder.m_pending) {
    // Nobody here can choose a folder: the chooser's callback hears at once that none was chosen.
    if (forwardedName == "selectFolder") {
      if (values.size() == 1) m_writer.SendAnswer(forwardedName, {ScriptValue::Null()});
      continue;
    }
    m_commands.Post(forwardedName, std::move(values));
  }
  m_forwarder.m_pending.clear();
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

bool BridgeHost::Run(std::istream& input) {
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

  bool clean = m_commands.Shutdown(CommandThread::Pending::Run, m_options.drainDeadline);
  clean =
      m_dispatcher.WaitForWorkers(clean ? m_options.drainDeadline : std::chrono::milliseconds(0)) && clean;
  clean = m_app.StopAll(m_options.stopDeadline) && clean;
  if (!clean) m_writer.Close();
  return clean;
}

}  // namespace kelda

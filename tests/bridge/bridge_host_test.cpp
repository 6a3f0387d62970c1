/*
 * Tests the bridge host, which reads one JSON call per line and writes one JSON line per result,
 * error or answer. The conversions between JSON and script values are checked first. BridgeHost
 * then runs over in-memory input with the fake members and target, and the lines it writes are
 * parsed back. ReadBoundedLine, the nesting and length limits and the stdout switch are each
 * tested on their own. Last, the built program runs as a child process, fed normal and hostile
 * lines, and is checked on its output, exit code and peak memory.
 */
#include "bridge/bridge_host.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fakes.h"
#include "support/nginx_fixture.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::B;
using test::D;
using test::I;
using test::L;
using test::T;

// A line that is not JSON fails the test but is still appended as a null value, so the result
// stays aligned one to one with the output lines.
std::vector<Json::Value> jsonLines(const std::string& output) {
  std::vector<Json::Value> lines;
  std::istringstream in(output);
  std::string line;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(in, line)) {
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors))
        << "not a JSON line: " << line;
    lines.push_back(value);
  }
  return lines;
}

Json::Value parse(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  in >> value;
  return value;
}

// One line of compact JSON, so that failures print readably and key order does not matter.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}
// Turns expected text into the same compact form as the actual lines, so that both sides of a
// comparison share one spelling.
std::string canon(const std::string& text) {
  return compact(parse(text));
}

// A value the host reads or writes, through its own JSON library (whose parser takes no scalar at the root,
// so the value comes as the element of a list, as arguments do).
Poco::Dynamic::Var hostValue(const std::string& text) {
  // For example "12" is parsed as [12], and element 0 is the number 12.
  const auto list = Poco::JSON::Parser().parse("[" + text + "]").extract<Poco::JSON::Array::Ptr>();
  return list->get(0);
}
// Prints a value in the form the host writes it.
std::string hostText(const Poco::Dynamic::Var& value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(value, out);
  return out.str();
}

std::vector<std::string> compactLines(const std::vector<Json::Value>& lines) {
  std::vector<std::string> texts;
  for (const Json::Value& line : lines) texts.push_back(compact(line));
  return texts;
}

// Position of `line` in `lines`; lines.size() when absent.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  // std::find gives end when the line is absent, which maps to lines.size(); tests use EXPECT_LT
  // against the size to check presence.
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(BridgeHostValuesTest, JsonArgumentsBecomeTheScriptValuesAPageWouldPass) {
  auto marker = std::make_shared<test::RecordingCallback>();
  // Whole numbers within int32 become Integer, -2147483648 included, while 2147483648 becomes
  // Double. 3.0 has no fraction and becomes Integer 3, but 2.5 stays Double. Only {"callback":
  // true} becomes a function bound to the marker; every other object, null and arrays become
  // Other.
  const std::vector<std::pair<std::string, ScriptValue>> cases = {
      {R"("text")", T("text")},
      {"true", B(true)},
      {"12", I(12)},
      {"-2147483648", I(-2147483648)},
      {"2147483648", D(2147483648.0)},
      {"3.0", I(3)},
      {"2.5", D(2.5)},
      {R"({"callback": true})", ScriptValue::Function(marker)},
      {R"({"callback": false})", ScriptValue::Other()},
      {R"({"x": 1})", ScriptValue::Other()},
      {"null", ScriptValue::Other()},
      {"[1, 2]", ScriptValue::Other()},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(ArgumentOfJson(hostValue(json), marker), expected);
  }
}

TEST(BridgeHostValuesTest, AnswerValuesBecomeJsonAsTheCallbackWouldSeeThem) {
  const auto json = JsonOfAnswerValue(L({T("a"), I(-3), D(0.5), B(false), ScriptValue::Null(),
                                         ScriptValue::Other(), L({T("nested")}), T("中\xff/")}));
  // A byte that is no UTF-8 would make the line no JSON; it goes as U+FFFD.
  EXPECT_EQ(canon(hostText(json)), canon(R"(["a", -3, 0.5, false, null, null, ["nested"], "中\ufffd/"])"));
  // A default ScriptValue is written as null.
  EXPECT_EQ(hostText(JsonOfResult(ScriptValue())), "null");
  EXPECT_EQ(hostText(JsonOfResult(T("x"))), R"("x")");
  EXPECT_EQ(hostText(JsonOfResult(B(true))), "true");
}

// Serves the fakes to the host; StopAll counts its calls and always reports success.
class TestApplication : public HostApplication {
 public:
  LocalMembers& localMembers() override { return local; }
  CommandTarget& commandTarget() override { return target; }
  bool StopAll(std::chrono::milliseconds) override {
    ++stopCalls;
    return true;
  }
  test::FakeLocalMembers local;
  test::RecordingTarget target;
  int stopCalls = 0;
};

class BridgeHostTest : public ::testing::Test {
 protected:
  // Runs the host over `input` with the answers going to a file; returns the lines written.
  std::vector<Json::Value> run(const std::string& input) {
    const std::string path = sandbox.path("answers.jsonl").string();
    // Answers go to a file opened here rather than to the test's own stdout.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
      // The host is destroyed inside the block, before its descriptor is closed and the file is
      // read back.
      BridgeHost host(app, fd);
      std::istringstream in(input);
      EXPECT_TRUE(host.Run(in));
    }
    ::close(fd);
    return jsonLines(test::readFile(path));
  }

  test::Sandbox sandbox;
  TestApplication app;
};

// Answers come from other threads whenever the work ends, but never before the result line of their call.
TEST_F(BridgeHostTest, ResultLineComesBeforeTheAnswerAndForwardedValuesReachTheTarget) {
  auto lines =
      compactLines(run(R"({"call": "getDownTask", "args": ["{\"type\":1}", {"callback": true}]})"
                       "\n"
                       R"({"call": "exportTaskData", "args": ["5", "d", 2, 3, "/out", {"callback": true}]})"
                       "\n"));
  // Two calls give two result lines and two answer lines.
  ASSERT_EQ(lines.size(), 4u);
  const std::size_t taskResult = indexOf(lines, canon(R"({"call": "getDownTask", "result": true})"));
  const std::size_t exportResult = indexOf(lines, canon(R"({"call": "exportTaskData", "result": true})"));
  const std::size_t taskAnswer =
      indexOf(lines, canon(R"({"answer": "getDownTask", "values": ["{\"result\": 1}", ""]})"));
  const std::size_t exportAnswer =
      indexOf(lines, canon(R"({"answer": "exportTaskData", "values": [true, "exported 5"]})"));
  // The first line written is the first call's result, and each answer comes after its own call's
  // result.
  EXPECT_EQ(taskResult, 0u);
  EXPECT_LT(taskResult, exportResult);
  EXPECT_LT(taskResult, taskAnswer);
  EXPECT_LT(exportResult, exportAnswer);
  EXPECT_LT(exportAnswer, lines.size());
  // The JSON text argument reaches the target unchanged.
  EXPECT_EQ(app.target.calls().front(), "GetDownTask({\"type\":1})");
  EXPECT_EQ(app.stopCalls, 1) << "the end of input stops the engine";
}

TEST_F(BridgeHostTest, MalformedLinesGiveAnErrorAndTheHostGoesOn) {
  auto lines =
      run("{\"call\": \n"
          "[\"call\", \"newGUID\"]\n"
          "{\"call\": 5}\n"
          "{\"call\": \"newGUID\", \"args\": 5}\n"
          "{\"call\": \"newGUID\"} trailing\n"
          "\n"
          "{\"call\": \"newGUID\"}\r\n");
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lines[i].isMember("error") && lines[i]["error"].isString());
  }
  EXPECT_EQ(compact(lines[6]),
            canon(R"({"call": "newGUID", "result": "6B29FC40-CA47-1067-B31D-00DD010662DA"})"));
}

TEST_F(BridgeHostTest, LocalResultsAndUndefinedResults) {
  // An empty adapter text must come back as a null result.
  app.local.adapter.clear();
  auto lines = compactLines(run(R"({"call": "getAdapterInfo", "args": []})"
                                "\n"
                                R"({"call": "getAutoRun"})"
                                "\n"
                                R"({"call": "login", "args": ["u", "p", false, true, {"callback": true}]})"
                                "\n"
                                R"({"call": "NativeLogin"})"
                                "\n"));
  const std::string loginAnswer = canon(R"({"answer": "login", "values": ["{\"result\": 1}", ""]})");
  std::vector<std::string> results;
  // The login answer may land anywhere after its result, so it is taken out and the result lines
  // are compared in call order.
  for (const std::string& line : lines)
    if (line != loginAnswer) results.push_back(line);
  EXPECT_EQ(results, (std::vector<std::string>{canon(R"({"call": "getAdapterInfo", "result": null})"),
                                               canon(R"({"call": "getAutoRun", "result": false})"),
                                               canon(R"({"call": "login", "result": null})"),
                                               canon(R"({"call": "NativeLogin", "result": null})")}));
  EXPECT_LT(indexOf(lines, canon(R"({"call": "login", "result": null})")), indexOf(lines, loginAnswer));
  EXPECT_LT(indexOf(lines, loginAnswer), lines.size());
  // Only login reaches the target; NativeLogin gets a null result without any target call.
  EXPECT_EQ(app.target.calls(), std::vector<std::string>{"Login(u,p,false,true)"});
}

// Lines are read in 64 KiB pieces: the cases sit at the piece boundary and at the length limit.
TEST(ReadBoundedLineTest, LinesAcrossPiecesAndOverTheLimit) {
  // 65535 bytes plus the line break fill exactly one 64 KiB piece. "One past" puts 65536 bytes of
  // text before the break, so the break falls in the next piece.
  const std::string piece(65535, 'p');
  struct Case {
    std::string name;
    std::string input;
    std::size_t limit;
    std::vector<std::pair<LineRead, std::string>> lines;
  };
  const Case cases[] = {
      {"short lines, an empty one, none at the end",
       "a\nbb\n\nc",
       10,
       {{LineRead::kLine, "a"}, {LineRead::kLine, "bb"}, {LineRead::kLine, ""}, {LineRead::kLine, "c"}}},
      {"a full piece, then the line break",
       piece + "\ny",
       1 << 20,
       {{LineRead::kLine, piece}, {LineRead::kLine, "y"}}},
      {"one past a full piece", piece + "q\n", 1 << 20, {{LineRead::kLine, piece + "q"}}},
      {"a full piece at the end of input", piece, 1 << 20, {{LineRead::kLine, piece}}},
      {"exactly the limit", "1234567890\n", 10, {{LineRead::kLine, "1234567890"}}},
      {"one over the limit",
       "12345678901\nshort\n",
       10,
       {{LineRead::kTooLong, ""}, {LineRead::kLine, "short"}}},
      {"over the limit across pieces",
       piece + piece + piece + "\nok",
       100000,
       {{LineRead::kTooLong, ""}, {LineRead::kLine, "ok"}}},
      {"over the limit at the end of input", piece + piece, 100000, {{LineRead::kTooLong, ""}}},
      {"nothing", "", 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    // Starts as "stale" to show that each read replaces the whole string, kTooLong included.
    std::string line = "stale";
    for (const auto& [read, text] : c.lines) {
      EXPECT_EQ(ReadBoundedLine(in, line, c.limit), read);
      // Sizes are compared before the content, and the content through EXPECT_TRUE, so a failure
      // does not print 65535 characters.
      EXPECT_EQ(line.size(), text.size());
      EXPECT_TRUE(line == text);
    }
    EXPECT_EQ(ReadBoundedLine(in, line, c.limit), LineRead::kEnd);
    EXPECT_EQ(ReadBoundedLine(in, line, c.limit), LineRead::kEnd) << "the end stays the end";
  }
}

std::string NestedArrays(std::size_t depth) {
  // NestedArrays(3) is "[[[]]]".
  return std::string(depth, '[') + std::string(depth, ']');
}

// A member the host ignores, nested so that the whole line reaches `depth` levels.
std::string CallNestedTo(std::size_t depth) {
  // The object adds one level, so arrays nested depth-1 deep bring the line to depth; e.g. depth 3
  // adds "[[]]".
  return R"({"call": "newGUID", "x": )" + NestedArrays(depth - 1) + "}";
}

// A call of `size` bytes, made long by a member the host ignores.
std::string PaddedCall(std::size_t size) {
  const std::string head = R"({"call": "newGUID", "pad": ")";
  // The head, the spaces and the closing quote and brace add up to exactly `size` bytes.
  return head + std::string(size - head.size() - 2, ' ') + "\"}";
}

TEST_F(BridgeHostTest, DeepAndLongLinesGiveAnErrorAndTheHostGoesOn) {
  const std::string guid = canon(R"({"call": "newGUID", "result": "6B29FC40-CA47-1067-B31D-00DD010662DA"})");
  struct Case {
    std::string name;
    std::string line;
    bool served;
  };
  const Case cases[] = {
      {"the deepest nesting taken", CallNestedTo(kMaxBridgeNesting), true},
      {"one level deeper", CallNestedTo(kMaxBridgeNesting + 1), false},
      {"999 arrays", NestedArrays(999), false},
      {"1 000 arrays", NestedArrays(1000), false},
      {"100 000 arrays", NestedArrays(100000), false},
      {"unclosed arrays", std::string(100000, '['), false},
      {"objects in arrays", "[" + std::string(5000, '{'), false},
      {"at the length limit", PaddedCall(kMaxBridgeLineBytes), true},
      {"one over the length limit", PaddedCall(kMaxBridgeLineBytes + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is followed by a plain newGUID call whose result shows that the host went on.
    auto lines = run(c.line + "\n" + R"({"call": "newGUID"})" + "\n");
    // Exactly one line per input line, so a refused line yields one error and nothing more.
    ASSERT_EQ(lines.size(), 2u);
    if (c.served) {
      EXPECT_EQ(compact(lines[0]), guid);
    } else {
      EXPECT_TRUE(lines[0]["error"].isString()) << compact(lines[0]).substr(0, 200);
    }
    EXPECT_EQ(compact(lines[1]), guid) << "the host goes on";
  }
}

// Other code prints diagnostics with printf; after the switch they must land on stderr and only answers on
// the original standard output.
TEST(TakeStdoutForAnswersTest, DiagnosticsGoToStderrAndAnswersToTheOriginalStdout) {
  test::Sandbox sandbox;
  const std::string outPath = sandbox.path("stdout.txt").string();
  const std::string errPath = sandbox.path("stderr.txt").string();
  // The test process's own streams are parked for the moment and put back afterwards.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  const int outFile = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(outFile, STDOUT_FILENO);
  ::dup2(errFile, STDERR_FILENO);
  ::close(outFile);
  ::close(errFile);

  // The returned descriptor still writes to the stdout file, while after the call printf lands in
  // the stderr file.
  const int answers = TakeStdoutForAnswers();
  std::printf("diagnostic line\n");
  std::fflush(stdout);
  // Guarded rather than asserted, so that the streams are always restored before any ASSERT can
  // leave the test.
  if (answers >= 0) {
    JsonLineWriter writer(answers);
    writer.SendAnswer("get", {T("body")});
    ::close(answers);
  }

  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  ASSERT_GE(answers, 0);
  // One compact answer line with its line break, and nothing else.
  EXPECT_EQ(test::readFile(outPath), compact(parse(R"({"answer": "get", "values": ["body"]})")) + "\n");
  EXPECT_EQ(test::readFile(errPath), "diagnostic line\n");
}

// The real program as a child process: its own stdin and stdout, the command target of the build.
TEST(KeldaBridgeProcessTest, ServesLinesAndLeavesWithZeroAtTheEndOfInput) {
  test::Sandbox sandbox;
  const std::string input = R"({"call": "newDownTask", "args": []})"
                            "\n"
                            "this is not JSON\n"
                            R"({"call": "newGUID"})"
                            "\n"
                            R"({"call": "getDownTask", "args": ["{}"]})"
                            "\n"
                            R"({"call": "showWindow", "args": ["5"]})"
                            "\n"
                            R"({"call": "login", "args": ["u", "p", true, true, {"callback": true}]})"
                            "\n";
  // The sign-in goes to a port nothing listens on, so that a service on the default port changes nothing.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
  // Both services point at the closed port, and data goes to the sandbox.
  test::ProcessResult result = test::runProcess({KELDA_BRIDGE_PATH, "--data-dir", sandbox.folderText(),
                                                 "--open-api", closed, "--download-service", closed},
                                                input);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<Json::Value> lines = jsonLines(result.out);

  std::vector<Json::Value> results, answers;
  // Lines with an "answer" member are answers; all others are results or errors.
  for (const Json::Value& line : lines) (line.isMember("answer") ? answers : results).push_back(line);
  // One line per input line, including an error for the non-JSON line.
  ASSERT_EQ(results.size(), 6u) << result.out;
  EXPECT_EQ(compact(results[0]), canon(R"({"call": "newDownTask", "result": null})"));
  EXPECT_TRUE(results[1]["error"].isString());
  EXPECT_EQ(results[2]["call"], "newGUID");
  // Only the length of the new id is checked, since its value differs on each run.
  EXPECT_EQ(results[2]["result"].asString().size(), 36u);
  EXPECT_EQ(compact(results[3]), canon(R"({"call": "getDownTask", "result": null})"));
  // A numeric argument given as text still gives a null result rather than an error.
  EXPECT_EQ(compact(results[4]), canon(R"({"call": "showWindow", "result": null})"));
  EXPECT_EQ(compact(results[5]), canon(R"({"call": "login", "result": null})"));

  // The page-size error comes from the dispatcher itself; the task list without values sends nothing.
  ASSERT_GE(answers.size(), 1u) << result.out;
  EXPECT_EQ(compact(answers[0]),
            canon(R"({"answer": "newDownTask", "values": [false, "param size error."]})"));
  for (const Json::Value& answer : answers) EXPECT_NE(answer["answer"], "getDownTask");
  // The first line of output is the first call's result.
  EXPECT_EQ(compact(lines.front()), compact(results[0])) << "a result line comes before any answer";
}

// The peak resident size of a running process in KiB, from its status file; -1 when unknown.
long PeakResidentKB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // A line such as "VmHWM:   12345 kB" leaves "   12345 kB"; stol skips the spaces and stops
    // before "kB".
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Writes `count` bytes of `fill`, in pieces, and the line break; false when the reader went away.
bool WriteLineOf(int fd, char fill, std::size_t count) {
  // A 300 MiB line is sent in 1 MiB pieces, never built whole in this process.
  const std::string piece(1 << 20, fill);
  while (count > 0) {
    const std::size_t size = std::min(count, piece.size());
    if (!test::writeAll(fd, piece.substr(0, size))) return false;
    count -= size;
  }
  return test::writeAll(fd, "\n");
}

// Hostile lines through a pipe to the real program: each is answered, memory stays far below the longest
// line, and the program still serves and ends normally.
TEST(KeldaBridgeProcessTest, AnswersDeepAndHugeLinesAndStaysSmall) {
  test::Sandbox sandbox;
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
  const std::size_t megabyte = 1 << 20;
  long peakKB = -1;
  bool written = true;
  test::ProcessResult result = test::runProcess(
      {KELDA_BRIDGE_PATH, "--data-dir", sandbox.folderText(), "--open-api", closed, "--download-service",
       closed},
      [&](int fd, int child) {
        // The && chain stops all further writes once one write fails.
        for (std::size_t depth : {999, 1000, 100000})
          written = written && test::writeAll(fd, NestedArrays(depth) + "\n");
        // A call of 1 MB is still served.
        written = written && test::writeAll(fd, PaddedCall(megabyte) + "\n");
        // Two lines follow: 100 MiB of spaces, then 300 MiB of '['. Both are over the limit and
        // must each get one error.
        written = written && WriteLineOf(fd, ' ', 100 * megabyte) && WriteLineOf(fd, '[', 300 * megabyte);
        written = written && test::writeAll(fd, R"({"call": "newGUID"})"
                                                "\n");
        // The peak is read after every line is written but while the child still runs, so it
        // covers the huge lines.
        peakKB = PeakResidentKB(child);
      });
  EXPECT_TRUE(written) << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<Json::Value> lines = jsonLines(result.out);
  ASSERT_EQ(lines.size(), 7u) << result.out;
  for (std::size_t i : {0, 1, 2, 4, 5}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lines[i]["error"].isString()) << compact(lines[i]);
  }
  EXPECT_EQ(lines[3]["call"], "newGUID");
  EXPECT_EQ(lines[3]["result"].asString().size(), 36u);
  EXPECT_EQ(lines[6]["call"], "newGUID");
  EXPECT_EQ(lines[6]["result"].asString().size(), 36u);
  // Held whole, the longest line alone would take 300 MB.
  EXPECT_GT(peakKB, 0);
  // The bound of 200 MiB is below the 300 MiB the longest line would take if held whole.
  EXPECT_LT(peakKB, 200 * 1024);
}

}  // namespace
}  // namespace kelda

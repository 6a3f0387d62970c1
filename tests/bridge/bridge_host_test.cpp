#include "bridge/bridge_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fakes.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::B;
using test::D;
using test::I;
using test::L;
using test::T;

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

TEST(BridgeHostValuesTest, JsonArgumentsBecomeTheScriptValuesAPageWouldPass) {
  auto marker = std::make_shared<test::RecordingCallback>();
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
    EXPECT_EQ(ArgumentOfJson(parse(json), marker), expected);
  }
}

TEST(BridgeHostValuesTest, AnswerValuesBecomeJsonAsTheCallbackWouldSeeThem) {
  Json::Value json = JsonOfAnswerValue(
      L({T("a"), I(-3), D(0.5), B(false), ScriptValue::Null(), ScriptValue::Other(), L({T("nested")})}));
  EXPECT_EQ(json, parse(R"(["a", -3, 0.5, false, null, null, ["nested"]])"));
  EXPECT_EQ(JsonOfResult(ScriptValue()), Json::Value(Json::nullValue));
  EXPECT_EQ(JsonOfResult(T("x")), Json::Value("x"));
  EXPECT_EQ(JsonOfResult(B(true)), Json::Value(true));
}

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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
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

TEST_F(BridgeHostTest, ResultLineComesBeforeTheAnswerAndForwardedValuesReachTheTarget) {
  auto lines = run(R"({"call": "getDownTask", "args": ["{\"type\":1}", {"callback": true}]})"
                   "\n"
                   R"({"call": "exportTaskData", "args": ["5", "d", 2, 3, "/out", {"callback": true}]})"
                   "\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], parse(R"({"call": "getDownTask", "result": true})"));
  EXPECT_EQ(lines[1], parse(R"({"call": "exportTaskData", "result": true})"));
  // The export's worker may answer before or after the task list; each answer follows its own result line.
  std::vector<Json::Value> answers{lines[2], lines[3]};
  EXPECT_NE(std::find(answers.begin(), answers.end(),
                      parse(R"({"answer": "getDownTask", "values": ["{\"result\": 1}", ""]})")),
            answers.end());
  EXPECT_NE(std::find(answers.begin(), answers.end(),
                      parse(R"({"answer": "exportTaskData", "values": [true, "exported 5"]})")),
            answers.end());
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
  EXPECT_EQ(lines[6], parse(R"({"call": "newGUID", "result": "6B29FC40-CA47-1067-B31D-00DD010662DA"})"));
}

TEST_F(BridgeHostTest, LocalResultsAndUndefinedResults) {
  app.local.adapter.clear();
  auto lines = run(R"({"call": "getAdapterInfo", "args": []})"
                   "\n"
                   R"({"call": "getAutoRun"})"
                   "\n"
                   R"({"call": "login", "args": ["u", "p", false, true, {"callback": true}]})"
                   "\n"
                   R"({"call": "NativeLogin"})"
                   "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], parse(R"({"call": "getAdapterInfo", "result": null})"));
  EXPECT_EQ(lines[1], parse(R"({"call": "getAutoRun", "result": false})"));
  EXPECT_EQ(lines[2], parse(R"({"call": "login", "result": null})"));
  EXPECT_EQ(lines[3], parse(R"({"call": "NativeLogin", "result": null})"));
  EXPECT_EQ(lines[4], parse(R"({"answer": "login", "values": ["{\"result\": 1}", ""]})"));
  EXPECT_EQ(app.target.calls(), std::vector<std::string>{"Login(u,p,false,true)"});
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
  test::ProcessResult result =
      test::runProcess({KELDA_BRIDGE_PATH, "--data-dir", sandbox.folderText()}, input);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<Json::Value> lines = jsonLines(result.out);

  std::vector<Json::Value> results, answers;
  for (const Json::Value& line : lines) (line.isMember("answer") ? answers : results).push_back(line);
  ASSERT_EQ(results.size(), 6u) << result.out;
  EXPECT_EQ(results[0], parse(R"({"call": "newDownTask", "result": null})"));
  EXPECT_TRUE(results[1]["error"].isString());
  EXPECT_EQ(results[2]["call"], "newGUID");
  EXPECT_EQ(results[2]["result"].asString().size(), 36u);
  EXPECT_EQ(results[3], parse(R"({"call": "getDownTask", "result": null})"));
  EXPECT_EQ(results[4], parse(R"({"call": "showWindow", "result": null})"));
  EXPECT_EQ(results[5], parse(R"({"call": "login", "result": null})"));

  // The page-size error comes from the dispatcher itself; the task list without values sends nothing.
  ASSERT_GE(answers.size(), 1u) << result.out;
  EXPECT_EQ(answers[0], parse(R"({"answer": "newDownTask", "values": [false, "param size error."]})"));
  for (const Json::Value& answer : answers) EXPECT_NE(answer["answer"], "getDownTask");
  EXPECT_EQ(lines.front(), results[0]) << "a result line comes before any answer";
}

}  // namespace
}  // namespace kelda

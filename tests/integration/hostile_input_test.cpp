// kelda-bridge against what a hostile page or another local user could try: URLs of other protocols, and
// reading what the program leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "integration/bridge_session.h"
#include "support/file_modes.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using test::BridgeSession;

class HostileInputTest : public ::testing::Test {
 protected:
  test::Sandbox sandbox;
  test::SampleService service;
  BridgeSession bridge{sandbox, service};
};

// A page's transfers reach only http and https: a local file's content never comes back.
TEST_F(HostileInputTest, TransfersOfAPageNeverReadALocalFile) {
  const std::string secret = "a local secret";
  test::writeFile(sandbox.path("secret.txt"), secret);
  const std::string fileUrl = "file://" + sandbox.path("secret.txt").string();
  auto out = bridge.Run({BridgeSession::WithCallback("get", {fileUrl}),
                         BridgeSession::WithCallback("gets", {fileUrl}),
                         BridgeSession::WithCallback("post", {fileUrl, "a=1"}),
                         BridgeSession::WithCallback("posts", {fileUrl, "a=1"}),
                         // The same call over http answers with the body, where the ones above answer
                         // with none and the reason.
                         BridgeSession::WithCallback("get", {service.baseUrl() + "_sample/log"})});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  for (const char* name : {"get", "gets", "post", "posts"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(out.results(name).empty()) << "the call was read";
    for (const Json::Value& values : out.answers(name))
      for (const Json::Value& value : values)
        EXPECT_EQ(value.asString().find(secret), std::string::npos) << value;
  }
  ASSERT_EQ(out.answers("get").size(), 2u);
  EXPECT_NE(out.answers("get")[1][0].asString(), "") << "the http request has its body";
  for (const char* name : {"get", "gets", "post", "posts"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(out.answers(name).empty());
    const Json::Value refused = out.answers(name)[0];
    EXPECT_EQ(refused[0].asString(), "") << "nothing was read";
    EXPECT_NE(refused[1].asString().find("不支持这个地址的协议"), std::string::npos) << refused;
  }
}

// What a page may send that cannot make a task as sent: each call is refused with its reason, and nothing is
// made, listed or stored; an export that cannot run says why instead of answering success.
TEST_F(HostileInputTest, BadInputIsRefusedWithAReasonAndCreatesNothing) {
  const fs::path folder = sandbox.path("downloads");
  fs::create_directories(folder);
  const std::string path = (folder / "t.pt").string();
  const auto task = [&](const std::string& members) {
    return R"({"id":"t1","downid":"d1","srchExpr":"sample=20","downType":1,)" + members + "}";
  };
  const std::string dest = R"("desFullPath":")" + path + R"(")";
  const std::pair<std::string, std::string> tasks[] = {
      {task(R"("byteCheck":"63","sumPat":20,)" + dest), "byteCheck is invalid"},
      {task(R"("byteCheck":1.5,"sumPat":20,)" + dest), "byteCheck is invalid"},
      {task(R"("byteCheck":null,"sumPat":20,)" + dest), "byteCheck is invalid"},
      {task(R"("byteCheck":0,"sumPat":20,)" + dest), "byteCheck is invalid"},
      {task(R"("byteCheck":1,"sumPat":-5,)" + dest), "sumPat is invalid"},
      {task(R"("byteCheck":1,"sumPat":"abc",)" + dest), "sumPat is invalid"},
      {task(R"("byteCheck":1,"sumPat":20,"desFullPath":"")"), "desFullPath is empty"},
      {task(R"("byteCheck":1,"sumPat":20,"desFullPath":"t.pt")"), "desFullPath must be an absolute path"},
      {task(R"("byteCheck":1,"sumPat":20,"desFullPath":")" + (folder / ".." / "t.pt").string() + R"(")"),
       "desFullPath must not contain"},
  };
  std::vector<std::string> calls = {BridgeSession::Login("demo", "demo")};
  for (const auto& [param, reason] : tasks)
    calls.push_back(BridgeSession::WithCallback("newDownTask", {param}));
  calls.push_back(BridgeSession::WithCallback("getDownTask", {"getType=0&from=0&to=10"}));
  const std::pair<Json::Value, const char*> exports[] = {
      {Json::Value("1"), "cntType is invalid"},          {Json::Value("NaN"), "cntType is invalid"},
      {Json::Value(2147483648.0), "cntType is invalid"}, {Json::Value(1.5), "cntType is invalid"},
      {Json::Value(16), "cntType is invalid"},           {Json::Value(1), "task not found: nobody/d1"},
  };
  for (const auto& [content, reason] : exports) {
    const std::string id = reason == std::string("task not found: nobody/d1") ? "nobody" : "t1";
    calls.push_back(BridgeSession::WithCallback("exportTaskData",
                                                {id, "d1", content, 1, sandbox.path("downloads").string()}));
  }
  auto out = bridge.Run(calls);
  ASSERT_EQ(out.exitCode, 0) << out.err;

  const auto created = out.answers("newDownTask");
  ASSERT_EQ(created.size(), std::size(tasks));
  for (std::size_t i = 0; i < created.size(); ++i) {
    SCOPED_TRACE(tasks[i].first);
    EXPECT_FALSE(created[i][0].asBool());
    EXPECT_NE(created[i][1].asString().find(tasks[i].second), std::string::npos) << created[i][1];
  }
  const auto lists = out.answers("getDownTask");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(test::ParseJson(lists[0][0].asString())["total"].asInt(), 0) << "no task was listed";
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing was written where the tasks pointed";
  EXPECT_FALSE(fs::exists(sandbox.path("t.pt")));

  // The export workers answer in the order they finish; each reason is found among the answers.
  const auto exported = out.answers("exportTaskData");
  ASSERT_EQ(exported.size(), std::size(exports));
  std::multiset<std::string> reasons;
  for (const auto& answer : exported) {
    EXPECT_FALSE(answer[0].asBool()) << answer;
    reasons.insert(answer[1].asString());
  }
  for (const auto& [content, reason] : exports) {
    SCOPED_TRACE(reason);
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                            [&](const std::string& text) { return text.find(reason) != std::string::npos; }));
  }
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// After a real session (sign-in, a task, the script log) nothing in the data root is open to other users;
// the folder the user chose for the task keeps the user's umask, its database does not.
TEST_F(HostileInputTest, EverythingInTheDataRootIsTheUsersAlone) {
  const fs::path data = sandbox.path("data");
  const fs::path chosen = sandbox.path("downloads");
  fs::create_directories(chosen);
  const std::string task = R"({"id":"t1","downid":"d1","srchExpr":"sample=3","downType":1,"byteCheck":1,)"
                           R"("sumPat":3,"desFullPath":")" +
                           (chosen / "t1.pt").string() + R"("})";
  Json::Value logArgs(Json::arrayValue);
  logArgs.append("a line");
  auto out =
      bridge.Run({BridgeSession::Login("demo", "demo"), BridgeSession::WithCallback("newDownTask", {task}),
                  BridgeSession::Call("log", logArgs)});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  ASSERT_EQ(out.answers("newDownTask").size(), 1u);
  ASSERT_TRUE(out.answers("newDownTask")[0][0].asBool()) << out.answers("newDownTask")[0][1];

  // The files a session always leaves, so that the walk below cannot pass over an empty folder.
  for (const char* name : {"AppSetting.db", "kddownlog.log", "kd.log", "users/demo/DownTask.db"})
    EXPECT_TRUE(fs::exists(data / name)) << name;
  EXPECT_EQ(test::modeOf(data), 0700u);
  std::size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    const mode_t mode = test::modeOf(entry.path());
    if (entry.is_directory()) {
      EXPECT_EQ(mode, 0700u) << entry.path();
    } else {
      EXPECT_EQ(mode & 077, 0u) << entry.path() << " mode " << std::oct << mode;
    }
    ++checked;
  }
  EXPECT_GE(checked, 5u);
  EXPECT_EQ(test::modeOf(chosen), 0777 & ~CurrentUmask()) << "the user's own folder is left as it was";
  if (fs::exists(chosen / "t1.pt")) {
    EXPECT_EQ(test::modeOf(chosen / "t1.pt") & 077, 0u) << "a task database is private wherever it is";
  }
  EXPECT_EQ(test::readFile(data / "kd.log").rfind("a line\t", 0), 0u)
      << "the script log is in the log folder";
}

}  // namespace
}  // namespace kelda

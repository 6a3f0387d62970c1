// kelda-bridge against what a hostile page or another local user could try: URLs of other protocols, and
// reading what the program leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
                         // The same call over http does answer, so the silence above is the refusal.
                         BridgeSession::WithCallback("get", {service.baseUrl() + "_sample/log"})});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  for (const char* name : {"get", "gets", "post", "posts"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(out.results(name).empty()) << "the call was read";
    for (const Json::Value& values : out.answers(name))
      for (const Json::Value& value : values)
        EXPECT_EQ(value.asString().find(secret), std::string::npos) << value;
  }
  EXPECT_EQ(out.answers("get").size(), 1u) << "only the http request answers";
  EXPECT_TRUE(out.answers("gets").empty());
  EXPECT_TRUE(out.answers("post").empty());
  EXPECT_TRUE(out.answers("posts").empty());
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

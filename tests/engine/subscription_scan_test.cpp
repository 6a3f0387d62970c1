/*
 * Checks how the task manager turns unread subscription messages from the sample service into
 * waiting download tasks. The fixture signs the session in through the HTTPS login, raises one
 * quota, and records every topic status report the manager sends. Each test sets the automatic
 * download flag in the user settings before the manager scans. It then reads the sample service's
 * own request log over a separate transport and counts the pubsync and updatemessagestatus calls,
 * which shows what the scan asked for and which messages it marked read.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "service/answer_frame.h"
#include "support/sample_service.h"
#include "support/test_json.h"

namespace kelda {
namespace {

using test::EngineWorld;
using test::RunThread;
using test::Sandbox;
using test::waitFor;

// The task manager against the sample service, signed in as its default user, which has three
// subscriptions with three unread messages each.
class SubscriptionScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _userinfo_tag grant;
    std::string err;
    // A failed login stops the test here and prints the error text. The grant it fills is handed
    // to the session, so the manager's requests go out as the demo user.
    ASSERT_EQ(world.grant.Pub_LoginHttps({service.openApiUrl(), "demo", "demo"}, grant, err), 0) << err;
    world.session.SignIn("demo", "demo", grant);
    world.quotas.setValue(kMaxOrderPerClient, 20);
    // Each report is kept as "downId:status:count". The lock is needed because the callback can
    // run on the manager's own thread while reports() reads the list from the test thread.
    manager->SetTopicStatusReport([this](const TaskInfoNew& task, int status, int count) {
      std::lock_guard lock(m_reportsMutex);
      m_reports.push_back(task.strDownID + ":" + std::to_string(status) + ":" + std::to_string(count));
    });
  }

  void setAutoDownOrder(bool on) {
    LoginInfo settings;
    settings.strUserName = "demo";
    settings.bAutoDownOrder = on;
    // iDefContent 3 is the value the first test later expects in iByteCheck of every task the scan
    // creates.
    settings.iDefContent = 3;
    world.userSettings.set(settings);
  }

  // The download-service requests the sample service received, by name.
  std::multimap<std::string, Json::Value> requests() {
    std::string body, err;
    // If the log fetch fails or the body does not parse, the failure is reported, but the loop
    // below then finds no requests and returns an empty map. The callers' counts fail after that.
    EXPECT_EQ(inspection.Pub_Get(service.baseUrl() + "_sample/log", body, err), 0) << err;
    Json::Value log;
    EXPECT_TRUE(test::ParseTestJson(body, log)) << body;
    // A multimap is used because one name can repeat, once per message in the case of
    // updatemessagestatus. Only the decoded body of each request is kept.
    std::multimap<std::string, Json::Value> byName;
    for (const auto& request : log["requests"])
      byName.emplace(request["name"].asString(), request["decoded"]);
    return byName;
  }

  std::vector<std::string> reports() {
    // Returns a copy made under the lock, so the caller can iterate it while the callback keeps
    // appending.
    std::lock_guard lock(m_reportsMutex);
    return m_reports;
  }

  static DownTaskManager::Timing quickScans() {
    auto timing = EngineWorld::fastTiming();
    // A 20 ms scan period lets a running manager scan many times within the waits of one test.
    timing.scanPeriod = std::chrono::milliseconds(20);
    return timing;
  }

  // These two are declared before manager, so they are destroyed after it; the callback set in
  // SetUp writes into them.
  std::mutex m_reportsMutex;
  std::vector<std::string> m_reports;
  // Declaration order matters: service and box are built before world, which reads the service
  // URLs, and manager is built from world after both.
  test::SampleService service;
  Sandbox box;
  EngineWorld world{box, service.openApiUrl(), service.downloadServiceUrl()};
  std::unique_ptr<DownTaskManager> manager = world.makeManager(quickScans());
  // The test's own transport, so that reading the log shares nothing with the manager's requests.
  HttpTransport inspection{world.settings, Environment{}};
};

TEST_F(SubscriptionScanTest, ScanTurnsUnreadMessagesIntoWaitingTasks) {
  setAutoDownOrder(true);
  RunThread run(*manager, "demo");
  // Nine tasks are expected: three subscriptions with three unread messages each.
  ASSERT_TRUE(waitFor([&] { return manager->taskList().count() == 9; }));
  // Every message was marked read, so later scans add nothing.
  ASSERT_TRUE(waitFor([&] { return requests().count("updatemessagestatus") == 9; }));
  // A second pubsync shows that a later scan ran after the messages were marked read. The count
  // still being nine then shows that the scan added no duplicates.
  ASSERT_TRUE(waitFor([&] { return requests().count("pubsync") >= 2; }));
  EXPECT_EQ(manager->taskList().count(), 9u);
  // Shutdown stops the scans, so the list and the log no longer change while they are checked
  // below.
  ASSERT_TRUE(manager->Shutdown(std::chrono::seconds(30)));

  std::set<std::string> readIds;
  const auto received = requests();
  // Collects the msgId of every mark-read request, so each task's down id can be matched to a
  // message that was marked read.
  for (auto [it, end] = received.equal_range("updatemessagestatus"); it != end; ++it)
    readIds.insert(it->second["msgId"].asString());

  std::map<std::string, std::set<std::string>> pathsBySubscription;
  std::set<std::string> expectedReports;
  for (const auto& task : manager->taskList().all()) {
    SCOPED_TRACE(task->strDownID);
    EXPECT_EQ(task->iDownStatus, kTaskWaiting);  // no executor here
    EXPECT_TRUE(task->bFromSubscribe);
    EXPECT_EQ(task->iByteCheck, 3);
    EXPECT_EQ(task->iDownType,
              task->strId == "SUB0002" ? kKindTopicSubscription : kKindExpressionSubscription);
    EXPECT_NE(task->strSrchExpr.find(" and (  公开（公告）日>="), std::string::npos) << task->strSrchExpr;
    EXPECT_EQ(task->strSrchExpr.substr(task->strSrchExpr.size() - 2), " )");
    // Only the length of the begin and end times is checked, not their values.
    EXPECT_EQ(task->strBeginTime.size(), 10u);
    EXPECT_EQ(task->strEndTime.size(), 10u);
    EXPECT_EQ(task->strDbs, "FMZL,SYXX,FMSQ,WGZL");
    // rfind with a start position of 0 is a starts-with test: the path must begin with the
    // sandbox's downloads folder.
    EXPECT_EQ(task->strDesFullPath.rfind(box.folderText() + "downloads/", 0), 0u) << task->strDesFullPath;
    EXPECT_TRUE(readIds.count(task->strDownID));
    pathsBySubscription[task->strId].insert(task->strDesFullPath);
    expectedReports.insert(task->strDownID + ":0:" + std::to_string(task->iSumPat));
  }
  EXPECT_EQ(pathsBySubscription.size(), 3u);
  // All three tasks of one subscription share a single destination path.
  for (const auto& [id, paths] : pathsBySubscription) EXPECT_EQ(paths.size(), 1u) << id;
  const auto sent = reports();
  // Each task must be reported exactly once, with status 0 and its sumPat as the count. Comparing
  // sets makes the check independent of the order in which threads sent the reports.
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), expectedReports);

  // The tasks were stored.
  auto again = world.makeManager();
  ASSERT_TRUE(again->LoadUserTasks("demo"));
  EXPECT_EQ(again->taskList().count(), 9u);
}

TEST_F(SubscriptionScanTest, NoSubscriptionCallWhileAutomaticDownloadIsOff) {
  setAutoDownOrder(false);
  // Called directly, with no run thread, so the pass is complete when the call returns.
  manager->ScanSubscriptions("demo");
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(manager->taskList().count(), 0u);

  // The same pass with the setting on does ask, so the empty log above means something.
  setAutoDownOrder(true);
  ASSERT_TRUE(manager->LoadUserTasks("demo"));
  // The same direct pass, now with the flag on, must issue exactly one pubsync and create all nine
  // tasks.
  manager->ScanSubscriptions("demo");
  EXPECT_EQ(requests().count("pubsync"), 1u);
  EXPECT_EQ(manager->taskList().count(), 9u);
}

}  // namespace
}  // namespace kelda

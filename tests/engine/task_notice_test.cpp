#include "engine/task_notice.h"

#include <gtest/gtest.h>

namespace kelda {
namespace {

TEST(TaskNotice, EndsPeopleWantToHearOfAndTheirWords) {
  TaskInfoNew task;
  task.strId = "T1";
  task.strDownID = "D1";
  task.strFileDes = "锂电池";
  task.iDownType = kKindExpression;
  task.iSumPat = 300;

  task.iDownStatus = kTaskCompleted;
  auto notice = NoticeOfEndedTask(task);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "下载完成：锂电池");
  EXPECT_EQ(notice->body, "300 件文献已下载");
  EXPECT_EQ(notice->taskKey, "id=T1&downid=D1");
  EXPECT_FALSE(notice->failed);

  // Documents the service did not have are named per type, in the page's order.
  task.mapContentCount.set(
      {{"xml", {300, 300, 2, 0}}, {"pdf", {300, 300, 17, 0}}, {"abs", {300, 300, 0, 0}}});
  EXPECT_EQ(NoticeOfEndedTask(task)->body, "300 件文献已下载；PDF 全文 17 件不可用，XML 全文 2 件不可用");

  task.iDownStatus = kTaskFailed;
  task.strMsg.set("PDF 配额已用完");
  notice = NoticeOfEndedTask(task);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "下载失败：锂电池");
  EXPECT_EQ(notice->body, "PDF 配额已用完");
  EXPECT_TRUE(notice->failed);

  // A long message is cut between characters, never inside one.
  std::string longMessage;
  for (int i = 0; i < 100; ++i) longMessage += "网络";
  task.strMsg.set(longMessage);
  const auto body = NoticeOfEndedTask(task)->body;
  EXPECT_EQ(body, longMessage.substr(0, 198) + "…");

  // Waiting to retry after an outage is told, with why, as something that goes on by itself.
  task.iDownStatus = kTaskRetryWaiting;
  task.strMsg.set("无法连接 127.0.0.1:7630：连接被拒绝");
  notice = NoticeOfEndedTask(task);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "等待重试：锂电池");
  EXPECT_EQ(notice->body, "无法连接 127.0.0.1:7630：连接被拒绝；稍后自动重试");
  EXPECT_FALSE(notice->failed);

  // A pause or a stop is the user's own doing.
  for (const int status : {kTaskPaused, kTaskWaiting, kTaskRunning}) {
    task.iDownStatus = status;
    EXPECT_FALSE(NoticeOfEndedTask(task)) << status;
  }
}

TEST(TaskNotice, APackageAndATaskWithoutName) {
  TaskInfoNew package;
  package.iDownType = kKindPackage;
  package.iDownStatus = kTaskCompleted;
  auto notice = NoticeOfEndedTask(package);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "下载完成：周更新包");
  EXPECT_EQ(notice->body, "更新包已下载");
}

}  // namespace
}  // namespace kelda

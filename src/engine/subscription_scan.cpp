/*
 * Turns new messages on the user's subscriptions into waiting tasks. ScanSubscriptions fetches the
 * subscription list, then each subscription's new messages, then, once per subscription with
 * messages, its expression or topic definition. Each message becomes a task whose expression is
 * the definition's narrowed by the message's range. The task's database is the one an earlier
 * unretired task of the same subscription uses, or else a new file under the user's save folder.
 * Only a task that could be saved is listed, reported as created, has its message marked read and
 * wakes the monitor.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/task_manager.h"
#include "platform/debug_output.h"

namespace kelda {

namespace {

bool IsExpressionSubscription(int type) {
  return type == kSubscriptionExpression1 || type == kSubscriptionExpression5;
}
bool IsTopicSubscription(int type) {
  return type == kSubscriptionTopic3 || type == kSubscriptionTopic4;
}

// Names from the service become folder and file names. A separator or a dot name would put the task
// database somewhere else than under the user's download folder, so such characters are replaced.
std::string SafePathComponent(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  // For example "a/b" becomes "a_b" and ".." becomes "_".
  if (safe.empty() || safe == "." || safe == "..") safe = "_";
  return safe;
}

// A task in one of these states no longer lends its database to later messages of its
// subscription.
bool IsRetiredStatus(int status) {
  return status == kTaskStoredDone7 || status == kTaskStoredRetired8 || status == kTaskStoredDone10 ||
         status == kTaskDeleted;
}

std::shared_ptr<TaskInfoNew> MakeSubscriptionTask(const _pubinfo_tag& subscription,
                                                  const _public_msg_tag& message,
                                                  const SubscriptionDefinition& definition, int content) {
  auto task = std::make_shared<TaskInfoNew>();
  task->strId = subscription.Id;
  task->strDownID = message.Id;
  task->iDownStatus = kTaskWaiting;
  // Only the topic types give the topic kind; every other type, expression types included, gives
  // the expression kind.
  task->iDownType =
      IsTopicSubscription(subscription.PubType) ? kKindTopicSubscription : kKindExpressionSubscription;
  task->iSumPat = static_cast<int>(message.KdCount);
  task->iByteCheck = content;
  // For example expr "X" and range "Y" give "X and ( Y )".
  task->strSrchExpr = definition.expr + " and ( " + message.Range + " )";
  task->strFileDes = subscription.Name;
  task->strDbs = subscription.Range;
  task->strPrsValue = definition.prsValue;
  // substr keeps at most the first ten characters; a shorter time is kept whole.
  task->strBeginTime = message.BTime.substr(0, 10);
  task->strEndTime = message.ETime.substr(0, 10);
  task->bFromSubscribe = true;
  return task;
}

}  // namespace

std::vector<_pubinfo_tag> DownTaskManager::FetchSubscriptions(const _baseparam_tag& base) {
  _getpubparam_tag listParam;
  listParam.begin = 0;
  // Any failure of the list request gives an empty list, so the scan then makes no tasks.
  listParam.end = m_quotas.MaxOrderPerClient();
  listParam.pubType = 0;
  listParam.base = base;
  _backPublist_tag subscriptions;
  std::string err;
  if (m_downloadService.Pub_GetPubInfo(listParam, subscriptions, err) != 0) return {};
  return subscriptions.PubInfo;
}

std::vector<_public_msg_tag> DownTaskManager::FetchNewMessages(const _baseparam_tag& base,
                                                               const _pubinfo_tag& subscription) {
  _getpubmsg_byid_tag messageParam;
  messageParam.id = subscription.Id;
  messageParam.pubType = subscription.PubType;
  messageParam.base = base;
  std::vector<_public_msg_tag> messages;
  std::string err;
  const int result = m_downloadService.Pub_GetPubMessageById(messageParam, messages, err);
  // kResultMoreMessages still yields the messages this call returned; any other nonzero result
  // skips the subscription.
  if (result != 0 && result != kResultMoreMessages) return {};
  return messages;
}

std::optional<SubscriptionDefinition> DownTaskManager::FetchDefinition(const _baseparam_tag& base,
                                                                       const _pubinfo_tag& subscription) {
  std::string err;
  if (IsExpressionSubscription(subscription.PubType)) {
    _getexprbyid_param_tag exprParam;
    exprParam.exprId = subscription.Id;
    exprParam.base = base;
    _back_expr_tag expr;
    const int result = m_downloadService.Pub_GetExprInfoById(exprParam, expr, err);
    if (result != 0) {
      // An expression failure goes to the service's error log, while a topic failure at the next
      // branch is written only to the local log.
      m_reporter.ReportErrorLog("Pub_GetExprInfoById failed,ERR:" + err, result);
      return std::nullopt;
    }
    return SubscriptionDefinition{expr.Expr, expr.Name, expr.PrsStatus};
  }
  if (IsTopicSubscription(subscription.PubType)) {
    TopicRecord topic;
    const int result = m_downloadService.Pub_GetTopicPubInfoByTRecdId(base, subscription.Id, topic, err);
    if (result != 0) {
      m_downLog.Write(4, "获取自定义专题信息失败Pub_GetTopicPubInfoByTRecdId,iRet: %d, error:%s", result,
                      err.c_str());
      return std::nullopt;
    }
    return SubscriptionDefinition{topic.Expr, topic.Name, topic.PrsStatus};
  }
  // Any other type gets a default-constructed definition, and the scan still makes tasks from it.
  return SubscriptionDefinition{};
}

std::string DownTaskManager::SubscriptionDatabasePath(const std::string& user, const LoginInfo& settings,
                                                      const _pubinfo_tag& subscription,
                                                      const SubscriptionDefinition& definition) {
  // Later messages of a subscription go into the database of its earlier ones.
  for (const auto& earlier : m_taskList.all()) {
    // The first match in list order wins; a message's task added earlier in this scan is waiting,
    // so the later messages of the same subscription share its file.
    if (earlier->strId == subscription.Id && !IsRetiredStatus(earlier->iDownStatus))
      return earlier->strDesFullPath;
  }
  const std::string saveFolder = m_locations.taskSaveFolder(settings.strDefSaveDir, user);
  // The empty path makes the caller skip this message.
  if (saveFolder.empty()) {
    m_downLog.Write(4, "subscription %s: no folder to save to", subscription.Id.c_str());
    return {};
  }
  const std::string folder = saveFolder + SafePathComponent(subscription.Name);
  std::error_code ec;
  // A failure to create the folder is left in ec and not checked; the path is returned either way.
  std::filesystem::create_directories(folder, ec);
  return folder + "/" + SafePathComponent(definition.fileName) + ".pt";
}

void DownTaskManager::ScanSubscriptions(const std::string& user) {
  if (!m_userSettings.current().bAutoDownOrder) return;
  const _baseparam_tag base = m_session.downSvcParam();
  for (const auto& subscription : FetchSubscriptions(base)) {
    // Settings are read again for each subscription, so turning automatic download off stops the
    // scan before the next one.
    const LoginInfo settings = m_userSettings.current();
    if (!settings.bAutoDownOrder || exitRequested()) return;
    const std::vector<_public_msg_tag> messages = FetchNewMessages(base, subscription);
    if (messages.empty()) continue;
    // Fetched once and shared by all of this subscription's messages; without it none of them
    // becomes a task.
    const auto definition = FetchDefinition(base, subscription);
    if (!definition) continue;
    for (const auto& message : messages) {
      if (exitRequested()) return;
      auto task = MakeSubscriptionTask(subscription, message, *definition, settings.iDefContent);
      task->strDesFullPath = SubscriptionDatabasePath(user, settings, subscription, *definition);
      if (task->strDesFullPath.empty()) continue;
      // A task that cannot be saved is dropped; its message stays unread, so the next scan offers it again.
      if (!m_databases.SaveTaskInfo(task->Snapshot())) continue;
      m_taskList.add(task);
      DebugOutput("创建任务: " + task->strId);
      // Reported and marked read only after the task is saved and listed, so a failed save leaves
      // the message to be offered again.
      ReportTopicStatus(*task, 0, task->iSumPat);
      m_reporter.ReportMessageRead(message.Id);
      m_events.setWake();
    }
  }
}

}  // namespace kelda

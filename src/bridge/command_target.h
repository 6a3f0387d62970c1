#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/script_value.h"
#include "storage/login_info.h"

namespace kelda {

// A transfer's outcome: the page hears of it only when `code` is 0.
struct TransferAnswer {
  int code = -1;
  std::string body;
  std::string errorText;
  // The HTTP status of a refused request, 0 when no answer came; the page tells a refused token by it.
  long httpStatus = 0;
};

// The common answer pair: a result text (usually JSON) and an error text that is empty on success.
struct TextAnswer {
  std::string text;
  std::string errorText;
};

// A success flag with a text.
struct FlagAnswer {
  bool ok = false;
  std::string text;
};

// An extension-app download that the store accepted: the new app's id and the text the worker gets.
struct ExAppDownload {
  int32_t id = 0;
  std::string text;
};

// The work behind each forwarded command. The dispatcher reads the page's values and builds the answers; the
// application object does the work over the account, engine and data services. Every operation runs on the
// command thread except ExportTaskData and DownloadExApp, which run on worker threads of their own, several
// at a time. No operation throws; failures come back in the answers.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;

  virtual TransferAnswer Posts(const std::string& url, const std::string& body) = 0;
  virtual TransferAnswer Post(const std::string& url, const std::string& body) = 0;
  virtual TransferAnswer Gets(const std::string& url) = 0;
  virtual TransferAnswer Get(const std::string& url) = 0;
  // The result JSON and the error text of the step that failed.
  virtual TextAnswer Login(const std::string& user, const std::string& password, bool autoLogin,
                           bool rememberPassword) = 0;
  // The quota counters and maxima as JSON text.
  virtual std::string GetRealTimeDownCnt() = 0;
  // Shows the main window with the show command; nothing where there is no window.
  virtual void ShowWindow(int32_t showCommand) = 0;
  virtual FlagAnswer NewDownTask(const std::string& param) = 0;
  virtual FlagAnswer NewSubDownOnTaskNums(const std::string& param) = 0;
  virtual TextAnswer BrowseTaskPatent(const std::string& param) = 0;
  // The control's error text goes nowhere, so it is not returned.
  virtual void CtrlDownTask(const std::string& param, int32_t controlCommand, int32_t deleteData) = 0;
  virtual TextAnswer GetDownTask(const std::string& param) = 0;
  virtual TextAnswer GetTaskDownloaded(const std::string& param) = 0;
  // The documents of a task without data; per content type.
  virtual TextAnswer GetTaskMissing(const std::string& param) = 0;
  // What deleting the task (or all tasks) with its data would remove, and what it keeps for other tasks.
  virtual TextAnswer GetDeletePlan(const std::string& param) = 0;
  // Renews the session after the service refused `rejectedToken`, as the engine does: the new credentials
  // as JSON {"token","openID"}, or the empty text with the reason.
  virtual TextAnswer RenewToken(const std::string& rejectedToken) = 0;
  // The counts of a task's overview: {"id", "downid", "top"} in, the overview JSON out (status -1 on
  // failure).
  virtual TextAnswer GetTaskOverview(const std::string& param) = 0;
  // Worker thread.
  virtual FlagAnswer ExportTaskData(const std::string& id, const std::string& downId, int32_t contentType,
                                    int32_t columns, const std::string& destination) = 0;
  // True when the transfer's result code is 0, with the transport's description of the result.
  virtual FlagAnswer UploadFile(const std::string& url, const std::string& path) = 0;
  // Makes `record` the signed-in user's settings record and saves it as the last signed-in user.
  virtual void SaveLoginUserInfo(const LoginInfo& record) = 0;
  virtual TextAnswer GetExAppSize(const std::string& param) = 0;
  virtual TextAnswer GetExAppDownloaded(const std::string& param) = 0;
  // Adds the app the parameter describes to the store; nothing when it cannot, and then no worker starts.
  virtual std::optional<ExAppDownload> ResolveExAppDownload(const std::string& param) = 0;
  // Worker thread. Nothing when the program is stopping, so that nothing answers.
  virtual std::optional<TextAnswer> DownloadExApp(const ExAppDownload& app) = 0;
  virtual void UninstallExApp(int32_t id) = 0;
  virtual void ResetUserCfg(const std::string& param) = 0;
  // Lets the main window follow the mouse as when its caption is dragged; nothing where there is no window.
  virtual void Move() = 0;
};

// Takes the answers of the forwarded commands back to the page that made the calls. Called from the command
// thread and from worker threads, possibly at the same time; answers go out in the order of the calls.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void SendAnswer(const std::string& name, const ValueList& values) = 0;
};

}  // namespace kelda

/*
 * Turns each forwarded page command into a call on the target and an answer to the sink. Dispatch
 * looks the name up in a fixed table and runs the matching member, which checks the value count,
 * reads the values by index and wraps the target's result as a transfer, text or flag answer under
 * the command's own name. Exports and extension-app downloads run on worker threads kept in a list
 * under m_mutex. Each worker marks itself done and signals m_workerDone, and finished workers are
 * joined on the next start, on a wait or in the destructor.
 */
#include "bridge/command_dispatcher.h"

#include <cstdlib>
#include <limits>

#include "account/user_settings.h"
#include "platform/debug_output.h"

namespace kelda {

namespace {

constexpr const char* kParamSizeError = "param size error.";

// The page's "…id=12" parameter: the text after the first "id=", read as a decimal integer with the
// leading-digits rule; nothing when there is no "id=" or nothing follows it.
std::optional<int32_t> ExAppIdOf(const std::string& param) {
  // For "type=2&id=12&x" the search stops at "id=", the rest is "12&x" and strtoll reads 12; a
  // rest with no leading digits, such as "id=abc", reads as 0.
  std::size_t at = param.find("id=");
  if (at == std::string::npos || at + 3 == param.size()) return std::nullopt;
  const std::string rest = param.substr(at + 3);
  long long id = std::strtoll(rest.c_str(), nullptr, 10);
  // A value outside the int32 range yields 0 rather than nothing, so UninstallExApp is still
  // called, with id 0.
  if (id > std::numeric_limits<int32_t>::max() || id < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(id);
}

}  // namespace

std::string TextValueAt(const ValueList& values, std::size_t index) {
  return index < values.size() ? values[index].text() : std::string();
}

int32_t IntegerValueAt(const ValueList& values, std::size_t index) {
  return index < values.size() ? values[index].integer() : 0;
}

bool BooleanValueAt(const ValueList& values, std::size_t index) {
  return index < values.size() && values[index].boolean();
}

// Compared in this order; the first name that matches runs.
const CommandDispatcher::Entry CommandDispatcher::kCommands[] = {
    {"posts", &CommandDispatcher::Posts},
    {"post", &CommandDispatcher::Post},
    {"gets", &CommandDispatcher::Gets},
    {"get", &CommandDispatcher::Get},
    {"login", &CommandDispatcher::Login},
    {"getRealTimeDownCnt", &CommandDispatcher::GetRealTimeDownCnt},
    {"showWindow", &CommandDispatcher::ShowWindow},
    {"newDownTask", &CommandDispatcher::NewDownTask},
    {"newSubDownOnTaskNums", &CommandDispatcher::NewSubDownOnTaskNums},
    {"browseTaskPatent", &CommandDispatcher::BrowseTaskPatent},
    {"ctrlDownTask", &CommandDispatcher::CtrlDownTask},
    {"getDownTask", &CommandDispatcher::GetDownTask},
    {"getTaskDownloaded", &CommandDispatcher::GetTaskDownloaded},
    {"getTaskMissing", &CommandDispatcher::GetTaskMissing},
    {"getDeletePlan", &CommandDispatcher::GetDeletePlan},
    {"renewToken", &CommandDispatcher::RenewToken},
    {"getTaskOverview", &CommandDispatcher::GetTaskOverview},
    {"exportTaskData", &CommandDispatcher::ExportTaskData},
    {"uploadFile", &CommandDispatcher::UploadFile},
    {"downloadFile", &CommandDispatcher::DownloadFile},
    {"saveLoginUserInfo", &CommandDispatcher::SaveLoginUserInfo},
    {"getExAppSize", &CommandDispatcher::GetExAppSize},
    {"getExAppDownloaded", &CommandDispatcher::GetExAppDownloaded},
    {"downloadExApp", &CommandDispatcher::DownloadExApp},
    {"uninstallExApp", &CommandDispatcher::UninstallExApp},
    {"resetUserCfg", &CommandDispatcher::ResetUserCfg},
    {"move", &CommandDispatcher::Move},
};

CommandDispatcher::CommandDispatcher(CommandTarget& target, AnswerSink& answers)
    : m_target(target), m_answers(answers) {}

CommandDispatcher::~CommandDispatcher() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(m_mutex);
    // The list is taken under the lock and joined outside it: each worker locks m_mutex to mark
    // itself done, so joining while holding the lock could wait forever.
    workers.swap(m_workers);
  }
  for (Worker& worker : workers) worker.thread.join();
}

void CommandDispatcher::Dispatch(const std::string& name, const ValueList& values) {
  for (const Entry& entry : kCommands) {
    if (name == entry.name) {
      (this->*entry.command)(values);
      return;
    }
  }
}

std::list<CommandDispatcher::Worker> CommandDispatcher::TakeFinishedWorkers() {
  std::list<Worker> finished;
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    auto next = std::next(it);
    // The next iterator is saved first because splice moves this node into `finished`. The
    // iterators the workers hold stay valid, and only done workers, which no longer touch their
    // entry, are moved.
    if (it->done) finished.splice(finished.end(), m_workers, it);
    it = next;
  }
  return finished;
}

bool CommandDispatcher::WaitForWorkers(std::chrono::milliseconds deadline) {
  std::list<Worker> finished;
  bool allDone = false;
  {
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns the predicate's last result, so a time-out with any worker
    // still running gives false; the workers that did finish are collected either way.
    allDone = m_workerDone.wait_for(lock, deadline, [this] {
      for (const Worker& worker : m_workers)
        if (!worker.done) return false;
      return true;
    });
    finished = TakeFinishedWorkers();
  }
  // Joined after the lock is released; a finished worker has only its notify left to run.
  for (Worker& worker : finished) worker.thread.join();
  return allDone;
}

void CommandDispatcher::StartWorker(std::function<void()> work) {
  std::list<Worker> finished;
  {
    std::lock_guard lock(m_mutex);
    // Finished workers are joined here, so that a long session does not collect them.
    finished = TakeFinishedWorkers();
    // std::list keeps the new element's iterator valid while other workers are added and removed,
    // which the thread relies on when it writes `done`.
    auto worker = m_workers.emplace(m_workers.end());
    // The new thread marks itself done under the lock held here, so it cannot touch its entry before the
    // entry holds the thread.
    worker->thread = std::thread([this, worker, work = std::move(work)] {
      // A std::exception from the work is logged and swallowed, so the thread still marks itself
      // done and the exception does not leave the thread.
      try {
        work();
      } catch (const std::exception& e) {
        DebugOutput(std::string("command worker failed: ") + e.what());
      }
      {
        std::lock_guard done(m_mutex);
        worker->done = true;
      }
      m_workerDone.notify_all();
    });
  }
  // Joined outside the lock for the same reason as in the destructor.
  for (Worker& done : finished) done.thread.join();
}

void CommandDispatcher::AnswerTransfer(const char* name, const TransferAnswer& answer) {
  if (answer.code == 0) {
    // Success sends two values, body and error text; for example, code 0 with body "{}" sends
    // {"{}", errorText}.
    m_answers.SendAnswer(name, {ScriptValue::Text(answer.body), ScriptValue::Text(answer.errorText)});
    return;
  }
  // A failed request answers too, with no body, the reason naming the host and the HTTP status of a refusal,
  // so that the page can say what happened instead of waiting for its time-out.
  m_answers.SendAnswer(name, {ScriptValue::Text(std::string()), ScriptValue::Text(answer.errorText),
                              ScriptValue::Integer(static_cast<int32_t>(answer.httpStatus))});
}

void CommandDispatcher::AnswerText(const char* name, const TextAnswer& answer) {
  m_answers.SendAnswer(name, {ScriptValue::Text(answer.text), ScriptValue::Text(answer.errorText)});
}

void CommandDispatcher::AnswerFlag(const char* name, const FlagAnswer& answer) {
  m_answers.SendAnswer(name, {ScriptValue::Boolean(answer.ok), ScriptValue::Text(answer.text)});
}

void CommandDispatcher::Posts(const ValueList& values) {
  // A wrong value count for any of the four transfers sends no answer, so the page's callback is
  // not called.
  if (values.size() != 2) return;
  AnswerTransfer("posts", m_target.Posts(TextValueAt(values, 0), TextValueAt(values, 1)));
}

void CommandDispatcher::Post(const ValueList& values) {
  if (values.size() != 2) return;
  AnswerTransfer("post", m_target.Post(TextValueAt(values, 0), TextValueAt(values, 1)));
}

void CommandDispatcher::Gets(const ValueList& values) {
  if (values.size() != 1) return;
  AnswerTransfer("gets", m_target.Gets(TextValueAt(values, 0)));
}

void CommandDispatcher::Get(const ValueList& values) {
  if (values.size() != 1) return;
  AnswerTransfer("get", m_target.Get(TextValueAt(values, 0)));
}

void CommandDispatcher::Login(const ValueList& values) {
  // No count check: missing values read as empty texts and false flags, so a call with only a user
  // name reaches the target with an empty password.
  AnswerText("login", m_target.Login(TextValueAt(values, 0), TextValueAt(values, 1),
                                     BooleanValueAt(values, 2), BooleanValueAt(values, 3)));
}

void CommandDispatcher::GetRealTimeDownCnt(const ValueList&) {
  // The values are ignored, and the error text is always empty.
  m_answers.SendAnswer("getRealTimeDownCnt",
                       {ScriptValue::Text(m_target.GetRealTimeDownCnt()), ScriptValue::Text("")});
}

void CommandDispatcher::ShowWindow(const ValueList& values) {
  if (values.size() != 1) return;
  // No answer is sent.
  m_target.ShowWindow(IntegerValueAt(values, 0));
}

void CommandDispatcher::NewDownTask(const ValueList& values) {
  if (values.size() != 1) {
    // Unlike the transfers, a wrong count here answers false with the size error, so the page
    // still hears back.
    AnswerFlag("newDownTask", {false, kParamSizeError});
    return;
  }
  AnswerFlag("newDownTask", m_target.NewDownTask(TextValueAt(values, 0)));
}

void CommandDispatcher::NewSubDownOnTaskNums(const ValueList& values) {
  if (values.size() != 1) {
    AnswerFlag("newSubDownOnTaskNums", {false, kParamSizeError});
    return;
  }
  AnswerFlag("newSubDownOnTaskNums", m_target.NewSubDownOnTaskNums(TextValueAt(values, 0)));
}

void CommandDispatcher::BrowseTaskPatent(const ValueList& values) {
  if (values.size() != 1) {
    AnswerText("browseTaskPatent", {"", kParamSizeError});
    return;
  }
  AnswerText("browseTaskPatent", m_target.BrowseTaskPatent(TextValueAt(values, 0)));
}

void CommandDispatcher::CtrlDownTask(const ValueList& values) {
  // No count check and no answer: missing values read as the empty text and 0.
  m_target.CtrlDownTask(TextValueAt(values, 0), IntegerValueAt(values, 1), IntegerValueAt(values, 2));
}

void CommandDispatcher::GetDownTask(const ValueList& values) {
  if (values.size() != 1) return;
  AnswerText("getDownTask", m_target.GetDownTask(TextValueAt(values, 0)));
}

void CommandDispatcher::GetTaskDownloaded(const ValueList& values) {
  AnswerText("getTaskDownloaded", m_target.GetTaskDownloaded(TextValueAt(values, 0)));
}

void CommandDispatcher::GetTaskMissing(const ValueList& values) {
  AnswerText("getTaskMissing", m_target.GetTaskMissing(TextValueAt(values, 0)));
}

void CommandDispatcher::RenewToken(const ValueList& values) {
  AnswerText("renewToken", m_target.RenewToken(TextValueAt(values, 0)));
}

void CommandDispatcher::GetDeletePlan(const ValueList& values) {
  AnswerText("getDeletePlan", m_target.GetDeletePlan(TextValueAt(values, 0)));
}

void CommandDispatcher::GetTaskOverview(const ValueList& values) {
  AnswerText("getTaskOverview", m_target.GetTaskOverview(TextValueAt(values, 0)));
}

void CommandDispatcher::ExportTaskData(const ValueList& values) {
  // The values are copied into the closure on the command thread, because `values` is only valid
  // during Dispatch; the target call and the answer then run on the worker.
  StartWorker([this, id = TextValueAt(values, 0), downId = TextValueAt(values, 1),
               contentType = IntegerValueAt(values, 2), columns = IntegerValueAt(values, 3),
               destination = TextValueAt(values, 4)] {
    AnswerFlag("exportTaskData", m_target.ExportTaskData(id, downId, contentType, columns, destination));
  });
}

void CommandDispatcher::UploadFile(const ValueList& values) {
  // A wrong count sends no answer.
  if (values.size() != 2) return;
  AnswerFlag("uploadFile", m_target.UploadFile(TextValueAt(values, 0), TextValueAt(values, 1)));
}

void CommandDispatcher::DownloadFile(const ValueList&) {}

void CommandDispatcher::SaveLoginUserInfo(const ValueList& values) {
  // A record that fails to parse, or that carries no user name, is dropped without an answer.
  auto page = LoginInfoFromJson(TextValueAt(values, 0));
  if (!page || !page->hasUserName) return;
  m_target.SaveLoginUserInfo(page->record);
}

void CommandDispatcher::GetExAppSize(const ValueList& values) {
  AnswerText("getExAppSize", m_target.GetExAppSize(TextValueAt(values, 0)));
}

void CommandDispatcher::GetExAppDownloaded(const ValueList& values) {
  AnswerText("getExAppDownloaded", m_target.GetExAppDownloaded(TextValueAt(values, 0)));
}

void CommandDispatcher::DownloadExApp(const ValueList& values) {
  // Resolving runs on the command thread, so store changes happen in command order; only the
  // download goes to a worker, and nothing starts when resolving gives nothing.
  std::optional<ExAppDownload> app = m_target.ResolveExAppDownload(TextValueAt(values, 0));
  if (!app) return;
  StartWorker([this, app = std::move(*app)] {
    std::optional<TextAnswer> answer = m_target.DownloadExApp(app);
    // An empty answer, given while the program stops, sends nothing.
    if (answer) AnswerText("downloadExApp", *answer);
  });
}

void CommandDispatcher::UninstallExApp(const ValueList& values) {
  // UninstallExApp runs only when the parameter holds "id=" followed by some text; nothing is
  // answered.
  std::optional<int32_t> id = ExAppIdOf(TextValueAt(values, 0));
  if (id) m_target.UninstallExApp(*id);
}

void CommandDispatcher::ResetUserCfg(const ValueList& values) {
  m_target.ResetUserCfg(TextValueAt(values, 0));
}

void CommandDispatcher::Move(const ValueList&) {
  m_target.Move();
}

}  // namespace kelda

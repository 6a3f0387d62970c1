#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/command_target.h"
#include "bridge/script_value.h"

namespace kelda {

// Runs the commands the page forwards: finds the name in the command table, reads the values the command
// needs, calls the target and sends the answers the command gives. Dispatch runs on the command thread, one
// command at a time; the export and extension-app downloads run on worker threads the dispatcher starts and
// owns, so that none outlives the target or the sink it uses.
class CommandDispatcher {
 public:
  CommandDispatcher(CommandTarget& target, AnswerSink& answers);
  // Waits for the workers still running.
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Names that are not in the table do nothing.
  void Dispatch(const std::string& name, const ValueList& values);

  // Waits at most `deadline` for the running workers; true when none is left.
  bool WaitForWorkers(std::chrono::milliseconds deadline);

 private:
  using Command = void (CommandDispatcher::*)(const ValueList&);
  struct Entry {
    const char* name;
    Command command;
  };
  static const Entry kCommands[];

  void Posts(const ValueList& values);
  void Post(const ValueList& values);
  void Gets(const ValueList& values);
  void Get(const ValueList& values);
  void Login(const ValueList& values);
  void GetRealTimeDownCnt(const ValueList& values);
  void ShowWindow(const ValueList& values);
  void NewDownTask(const ValueList& values);
  void NewSubDownOnTaskNums(const ValueList& values);
  void BrowseTaskPatent(const ValueList& values);
  void CtrlDownTask(const ValueList& values);
  void GetDownTask(const ValueList& values);
  void GetTaskDownloaded(const ValueList& values);
  void GetTaskMissing(const ValueList& values);
  void GetDeletePlan(const ValueList& values);
  void RenewToken(const ValueList& values);
  void GetTaskOverview(const ValueList& values);
  void ExportTaskData(const ValueList& values);
  void UploadFile(const ValueList& values);
  void DownloadFile(const ValueList& values);
  void SaveLoginUserInfo(const ValueList& values);
  void GetExAppSize(const ValueList& values);
  void GetExAppDownloaded(const ValueList& values);
  void DownloadExApp(const ValueList& values);
  void UninstallExApp(const ValueList& values);
  void ResetUserCfg(const ValueList& values);
  void Move(const ValueList& values);

  void AnswerTransfer(const char* name, const TransferAnswer& answer);
  void AnswerText(const char* name, const TextAnswer& answer);
  void AnswerFlag(const char* name, const FlagAnswer& answer);
  void StartWorker(std::function<void()> work);

  CommandTarget& m_target;
  AnswerSink& m_answers;

  struct Worker {
    std::thread thread;
    bool done = false;
  };
  // Called with m_mutex held; the finished workers still have to be joined.
  std::list<Worker> TakeFinishedWorkers();

  std::mutex m_mutex;
  std::condition_variable m_workerDone;
  std::list<Worker> m_workers;
};

// Value `index` of a forwarded call read as the command needs it; a missing value or one of another type
// reads as the empty text, 0 or false.
std::string TextValueAt(const ValueList& values, std::size_t index);
int32_t IntegerValueAt(const ValueList& values, std::size_t index);
bool BooleanValueAt(const ValueList& values, std::size_t index);

}  // namespace kelda

#include <Poco/JSON/Object.h>
#include <Poco/StringTokenizer.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/new_task_checks.h"
#include "engine/task_manager.h"
#include "engine/task_params.h"
#include "shell/json_text.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;

// The distinct numbers of a number list in their first order; commas, blanks and line breaks separate them.
std::vector<std::string> DistinctNumbers(const std::string& list) {
  Poco::StringTokenizer tokens(list, ", \t\r\n",
                               Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
  std::vector<std::string> numbers;
  std::set<std::string> seen;
  for (const auto& token : tokens) {
    if (seen.insert(token).second) numbers.push_back(token);
  }
  return numbers;
}

std::vector<std::string> CommaSeparated(const std::string& list) {
  Poco::StringTokenizer tokens(list, ",",
                               Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
  return {tokens.begin(), tokens.end()};
}

// Checks a numeric byteCheck member: it must fit 32 bits (a larger one would be read as 0) and not be
// negative (that would set every done bit). Other members are not integers and are ignored as such. False,
// with the reason, for a number that fails.
bool ContentBitsOf(const Object& param, std::string& errorText) {
  if (!param.has("byteCheck")) return true;
  const Var member = param.get("byteCheck");
  if (member.isEmpty() || member.isBoolean() || !member.isInteger()) return true;
  const auto value = JsonMemberInt(param, "byteCheck");
  if (!value || *value < 0) {
    errorText = "byteCheck is invalid: " + param.get("byteCheck").toString();
    return false;
  }
  return true;
}

// The task a newDownTask parameter describes, waiting; nothing, with the reason, when it cannot run.
std::shared_ptr<TaskInfoNew> TaskOfParam(const Object& param, std::string& errorText) {
  if (auto fault = NewTaskParamFault(param)) {
    errorText = std::move(*fault);
    return nullptr;
  }
  auto task = std::make_shared<TaskInfoNew>();
  const std::pair<const char*, std::string*> texts[] = {{"id", &task->strId},
                                                        {"downid", &task->strDownID},
                                                        {"topicid", &task->strTopicID},
                                                        {"srchExpr", &task->strSrchExpr},
                                                        {"downUrl", &task->strDownUrl},
                                                        {"dbs", &task->strDbs},
                                                        {"prsValue", &task->strPrsValue},
                                                        {"fileDes", &task->strFileDes},
                                                        {"desFullPath", &task->strDesFullPath},
                                                        {"beginTime", &task->strBeginTime},
                                                        {"endTime", &task->strEndTime}};
  for (const auto& [name, field] : texts) {
    if (auto value = JsonMemberText(param, name)) *field = std::move(*value);
  }
  if (auto value = JsonMemberText(param, "downOKTime")) task->strDownOKTime.set(std::move(*value));
  if (auto value = JsonMemberInt(param, "downType")) task->iDownType = *value;
  if (auto value = JsonMemberInt(param, "subscribe")) task->iOrderStatus = *value;
  if (auto value = JsonMemberInt(param, "sumPat")) task->iSumPat = *value;
  if (auto value = JsonMemberInt(param, "byteCheck")) task->iByteCheck = *value;
  if (auto value = JsonMemberNumber(param, "dblTotal")) task->rDlTotal = *value;
  if (auto value = JsonMemberNumber(param, "dblHave")) task->rDlHave = *value;
  task->iDownStatus = kTaskWaiting;
  task->iSubByteCheck = 0;
  task->strDesFullPath = NormalTaskPath(task->strDesFullPath, errorText).value_or("");
  return task;
}

bool IsNumberListKind(int kind) {
  return kind == kKindPublicationNumbers || kind == kKindApplicationNumbers;
}

}  // namespace

int DownTaskManager::StoreNumberList(const TaskInfoNew& task, const std::string& numberList,
                                     std::string& errorText) {
  const std::vector<std::string> numbers = DistinctNumbers(numberList);
  std::vector<StoredNumber> rows(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (task.iDownType == kKindPublicationNumbers)
      rows[i].publication_number = numbers[i];
    else
      rows[i].application_number = numbers[i];
  }
  // SQLite opens an empty path as a temporary database, where the numbers would silently vanish.
  if (task.strDesFullPath.empty()) {
    errorText = "desFullPath is empty";
    return -1;
  }
  CppSQLite3DB db(m_databaseKey);
  if (!OpenTopicDB(task.strDesFullPath, db, m_reporter)) {
    errorText = "OpenTopicDB failed:" + task.strDesFullPath;
    return -1;
  }
  if (m_taskDb.PatPubAppNumToDB(db, rows, task.strDownID, errorText) != 0) return -1;
  if (!m_taskDb.InsertDownIDDes(db, task.strDownID, task.iByteCheck, static_cast<int>(rows.size()))) {
    errorText = "InsertDownIDDes failed";
    return -1;
  }
  BumpChangeStamp(db);  // after the writes: a summary counted meanwhile is not taken for them
  return static_cast<int>(rows.size());
}

bool DownTaskManager::newDownTask(const std::string& strParam, std::string& errorText) {
  const Object::Ptr param = ParseJsonObject(strParam, &errorText);
  if (!param) return false;
  auto task = TaskOfParam(*param, errorText);
  if (!task) return false;
  // The list and the stored rows are keyed by both ids: a second task under them would replace the first
  // one's row and leave its database behind.
  if (auto existing = m_taskList.find(task->strId, task->strDownID);
      existing && existing->iDownStatus != kTaskDeleted) {
    errorText = "task id exists: " + task->strId + "/" + task->strDownID;
    return false;
  }

  // A number-list task finds its documents in its database, so the numbers go there before the task exists.
  const auto numberList = JsonMemberText(*param, "numberList");
  if (numberList && IsNumberListKind(task->iDownType)) {
    const int stored = StoreNumberList(*task, *numberList, errorText);
    if (stored < 0) return false;
    if (!JsonMemberInt(*param, "sumPat")) task->iSumPat = stored;
  }

  task->mapContentCount.update([&task](ContentCountMap& counts) {
    for (const auto& type : kContentTypes) {
      if (task->iByteCheck & type.bit) counts[type.key] = {0, task->iSumPat};
    }
  });
  m_taskList.add(task);
  const bool saved = m_databases.SaveTaskInfo(task->Snapshot());
  // Saved or not, the task is in the list and will run; it need not wait for the monitor's next look.
  m_events.setWake();
  if (!saved) {
    errorText = "SaveTaskInfo failed";
    return false;
  }
  errorText.clear();
  return true;
}

bool DownTaskManager::newSubDownOnTaskNums(const std::string& strParam, std::string& errorText) {
  std::string parseError;
  const Object::Ptr param = ParseJsonObject(strParam, &parseError);
  if (!param) {
    errorText = "ParseSubDownParam err.";
    return false;
  }
  const std::string id = JsonMemberText(*param, "id").value_or("");
  const std::string downid = JsonMemberText(*param, "downid").value_or("");
  if (!ContentBitsOf(*param, errorText)) return false;
  // A re-download asks for content; done bits in it would mark work done that was never done.
  const int byteCheck = JsonMemberInt(*param, "byteCheck").value_or(0) & kContentBits;
  const std::vector<std::string> numbers = CommaSeparated(JsonMemberText(*param, "numberList").value_or(""));
  const bool withNumbers = !numbers.empty();

  const int newValue = withNumbers ? m_taskList.orSubByteCheck(id, downid, byteCheck)
                                   : m_taskList.orByteCheck(id, downid, byteCheck);
  if (auto task = m_taskList.find(id, downid)) {
    const int sumPat = task->iSumPat;
    const int added = static_cast<int>(numbers.size());
    task->mapContentCount.update([&](ContentCountMap& counts) {
      for (const auto& type : kContentTypes) {
        if (!(byteCheck & type.bit)) continue;
        if (withNumbers)
          counts[type.key].iSel += added;
        else
          counts[type.key] = {0, sumPat};
      }
    });
  }

  if (!m_databases.UpdateDBTaskInfoOneCol(withNumbers ? "iSubByteCheck" : "iByteCheck", newValue, id, downid,
                                          errorText))
    return false;

  if (withNumbers) {
    const std::string path = m_taskList.getOneTaskDestPath(id, downid);
    if (path.empty()) {
      errorText = "getOneTaskDestPath failed.";
      return false;
    }
    CppSQLite3DB db(m_databaseKey);
    if (!OpenTopicDB(path, db, m_reporter)) {
      errorText = "OpenTopicDB failed:" + path;
      return false;
    }
    for (const auto& type : kContentTypes) {
      if ((byteCheck & type.bit) &&
          !m_taskDb.UpdatePidsDBStatusOnNums(db, downid, numbers, type.bit, errorText))
        return false;
    }
    BumpChangeStamp(db);  // after the writes: a summary counted meanwhile is not taken for them
  }

  m_taskList.setStatus(id, downid, kTaskWaiting);
  m_events.setWake();
  errorText.clear();
  return true;
}

void DownTaskManager::DeleteTask(TaskInfoNew& task, int delData) {
  task.iDownStatus = kTaskDeleted;
  std::string err;
  m_databases.DeleteTaskInfo(task.strId, task.strDownID, err);
  if (delData) RemoveTaskData(task);
}

bool DownTaskManager::OpenTaskDatabase(const TaskInfoNew& task, CppSQLite3DB& db) {
  std::error_code ec;
  if (task.strDesFullPath.empty() || !std::filesystem::is_regular_file(task.strDesFullPath, ec)) return false;
  try {
    db.open(task.strDesFullPath);
  } catch (const CppSQLite3Exception&) {
    return false;
  }
  return true;
}

int DownTaskManager::FinishedContentOnDisk(const TaskInfoNew& task) {
  CppSQLite3DB db(m_databaseKey);
  if (!OpenTaskDatabase(task, db)) return 0;
  return m_taskDb.FinishedContentBits(db, task.strDownID, task.iByteCheck & kContentBits);
}

std::optional<std::map<int, int>> DownTaskManager::NotAvailableCounts(const std::string& id,
                                                                      const std::string& downid,
                                                                      int content) {
  const auto task = m_taskList.find(id, downid);
  CppSQLite3DB db(m_databaseKey);
  if (!task || !OpenTaskDatabase(*task, db)) return std::nullopt;
  std::map<int, int> counts;
  for (const auto& type : kContentTypes) {
    if (!(content & type.bit)) continue;
    const int count = m_taskDb.CountNotAvailableRows(db, task->strDownID, type.bit);
    if (count < 0) return std::nullopt;
    counts[type.bit] = count;
  }
  return counts;
}

void DownTaskManager::DeleteUnfinishedTask(TaskInfoNew& task, int delData) {
  if (task.iDownType == kKindPackage) {
    DeleteTask(task, delData);
    return;
  }
  if (!IsUnfinished(task.iDownStatus)) return;
  // What is finished is read from the task's rows, so the outcome is the same whether or not the program was
  // restarted since the content was fetched.
  const int byteCheck = task.iByteCheck | FinishedContentOnDisk(task);
  const int doneBits = byteCheck & DoneBit(kContentBits);
  const int finishedContent = byteCheck & (doneBits >> 16);
  if (finishedContent == 0) {
    DeleteTask(task, delData);
    return;
  }
  // What is complete stays as a completed task; only the status is stored.
  task.iByteCheck = finishedContent | doneBits;
  task.iDownStatus = kTaskCompleted;
  std::string err;
  m_databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskCompleted, task.strId, task.strDownID, err);
}

void DownTaskManager::ctrlDownTask(const std::string& strParam, int nControlCmd, int delData) {
  const TaskKeyParam key = ParseTaskKeyParam(strParam);
  if (key.form != TaskKeyParam::Form::kAll && key.form != TaskKeyParam::Form::kOne) return;
  const bool all = key.form == TaskKeyParam::Form::kAll;

  switch (static_cast<TaskCommand>(nControlCmd)) {
    case TaskCommand::kStart:
      if (all) {
        m_taskList.replaceStatus(kTaskPaused, kTaskWaiting);
        m_taskList.replaceStatus(kTaskRetryWaiting, kTaskWaiting);
        // Starting a damaged task replaces its file; that is asked for one task at a time.
        for (const auto& task : m_taskList.all()) {
          int waiting = kTaskWaiting;
          if (task->iDbState == TaskDbState::kDamaged)
            task->iDownStatus.compare_exchange_strong(waiting, kTaskPaused);
        }
      } else if (auto task = m_taskList.find(key.id, key.downid); task && CheckTaskDatabase(*task)) {
        RedownloadDamaged(*task);
      } else {
        m_taskList.setStatus(key.id, key.downid, kTaskWaiting);
      }
      m_events.setWake();
      break;
    case TaskCommand::kPause:
      if (all) {
        m_taskList.replaceStatus(kTaskRunning, kTaskPaused);
        m_taskList.replaceStatus(kTaskWaiting, kTaskPaused);
        m_taskList.replaceStatus(kTaskRetryWaiting, kTaskPaused);
      } else {
        m_taskList.setStatus(key.id, key.downid, kTaskPaused);
      }
      break;
    case TaskCommand::kDeleteUnfinished:
      if (all) {
        for (const auto& task : m_taskList.all()) DeleteUnfinishedTask(*task, delData);
      } else if (auto task = m_taskList.find(key.id, key.downid)) {
        DeleteUnfinishedTask(*task, delData);
      }
      break;
    case TaskCommand::kDeleteCompleted:
      if (all) break;
      if (auto task = m_taskList.find(key.id, key.downid); task && task->iDownStatus == kTaskCompleted)
        DeleteTask(*task, delData);
      break;
    case TaskCommand::kMoveToFront:
      // One task at a time: "all" first is no order at all.
      if (!all && m_taskList.moveToFront(key.id, key.downid)) m_events.setWake();
      break;
    default:
      break;
  }
}

}  // namespace kelda

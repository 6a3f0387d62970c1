#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/StringTokenizer.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "engine/task_manager.h"
#include "engine/task_params.h"
#include "shell/json_text.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;

// The object of a parameter text; nothing, with the parser's message, when the text is no JSON object.
Object::Ptr ParseObject(const std::string& text, std::string& errorText) {
  try {
    Poco::JSON::Parser parser;
    Var parsed = parser.parse(text);
    if (parsed.type() != typeid(Object::Ptr)) {
      errorText = "JSON Exception: not an object";
      return nullptr;
    }
    return parsed.extract<Object::Ptr>();
  } catch (const Poco::Exception& e) {
    errorText = e.displayText();
  } catch (const std::exception& e) {
    errorText = e.what();
  }
  return nullptr;
}

std::optional<std::string> TextMember(const Object& object, const std::string& name) {
  return JsonMemberText(object, name);
}

// A member holding a JSON integer that fits 32 bits. Booleans, texts and fractions do not count.
std::optional<int> IntMember(const Object& object, const std::string& name) {
  if (!object.has(name)) return std::nullopt;
  const Var value = object.get(name);
  if (value.isEmpty() || value.isBoolean() || !value.isInteger()) return std::nullopt;
  try {
    if (value.isSigned()) {
      const auto number = value.convert<Poco::Int64>();
      if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return std::nullopt;
      return static_cast<int>(number);
    }
    const auto number = value.convert<Poco::UInt64>();
    if (number > static_cast<Poco::UInt64>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int>(number);
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

std::optional<double> NumberMember(const Object& object, const std::string& name) {
  if (!object.has(name)) return std::nullopt;
  const Var value = object.get(name);
  if (value.isEmpty() || value.isBoolean() || !value.isNumeric()) return std::nullopt;
  try {
    return value.convert<double>();
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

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

}  // namespace

bool DownTaskManager::newDownTask(const std::string& strParam, std::string& errorText) {
  const Object::Ptr param = ParseObject(strParam, errorText);
  if (!param) return false;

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
    if (auto value = TextMember(*param, name)) *field = std::move(*value);
  }
  if (auto value = TextMember(*param, "downOKTime")) task->strDownOKTime.set(std::move(*value));
  if (auto value = IntMember(*param, "downType")) task->iDownType = *value;
  if (auto value = IntMember(*param, "subscribe")) task->iOrderStatus = *value;
  if (auto value = IntMember(*param, "sumPat")) task->iSumPat = *value;
  if (auto value = IntMember(*param, "byteCheck")) task->iByteCheck = *value;
  if (auto value = NumberMember(*param, "dblTotal")) task->rDlTotal = *value;
  if (auto value = NumberMember(*param, "dblHave")) task->rDlHave = *value;
  task->iDownStatus = kTaskWaiting;
  task->iSubByteCheck = 0;

  // A number-list task finds its documents in its database, so the numbers go there before the task exists.
  const auto numberList = TextMember(*param, "numberList");
  if (numberList &&
      (task->iDownType == kKindPublicationNumbers || task->iDownType == kKindApplicationNumbers)) {
    const std::vector<std::string> numbers = DistinctNumbers(*numberList);
    std::vector<StoredNumber> rows(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (task->iDownType == kKindPublicationNumbers)
        rows[i].publication_number = numbers[i];
      else
        rows[i].application_number = numbers[i];
    }
    // SQLite opens an empty path as a temporary database, where the numbers would silently vanish.
    if (task->strDesFullPath.empty()) {
      errorText = "desFullPath is empty";
      return false;
    }
    CppSQLite3DB db(m_databaseKey);
    if (!OpenTopicDB(task->strDesFullPath, db, m_reporter)) {
      errorText = "OpenTopicDB failed:" + task->strDesFullPath;
      return false;
    }
    if (m_taskDb.PatPubAppNumToDB(db, rows, task->strDownID, errorText) != 0) return false;
    if (!m_taskDb.InsertDownIDDes(db, task->strDownID, task->iByteCheck, static_cast<int>(rows.size()))) {
      errorText = "InsertDownIDDes failed";
      return false;
    }
    if (!IntMember(*param, "sumPat")) task->iSumPat = static_cast<int>(rows.size());
  }

  task->mapContentCount.update([&task](ContentCountMap& counts) {
    for (const auto& type : kContentTypes) {
      if (task->iByteCheck & type.bit) counts[type.key] = {0, task->iSumPat};
    }
  });
  m_taskList.add(task);
  if (!m_databases.SaveTaskInfo(task->Snapshot())) {
    errorText = "SaveTaskInfo failed";
    return false;
  }
  errorText.clear();
  return true;
}

bool DownTaskManager::newSubDownOnTaskNums(const std::string& strParam, std::string& errorText) {
  std::string parseError;
  const Object::Ptr param = ParseObject(strParam, parseError);
  if (!param) {
    errorText = "ParseSubDownParam err.";
    return false;
  }
  const std::string id = TextMember(*param, "id").value_or("");
  const std::string downid = TextMember(*param, "downid").value_or("");
  const int byteCheck = IntMember(*param, "byteCheck").value_or(0);
  const std::vector<std::string> numbers = CommaSeparated(TextMember(*param, "numberList").value_or(""));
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
  if (delData)
    m_taskDb.DeleteTaskData(task.iDownType, task.strDownID, task.iByteCheck | task.iSubByteCheck,
                            task.strDesFullPath, err);
}

void DownTaskManager::DeleteUnfinishedTask(TaskInfoNew& task, int delData) {
  if (task.iDownType == kKindPackage) {
    DeleteTask(task, delData);
    return;
  }
  if (!IsUnfinished(task.iDownStatus)) return;
  const int byteCheck = task.iByteCheck;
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

  switch (nControlCmd) {
    case 1:
      if (all)
        m_taskList.replaceStatus(kTaskPaused, kTaskWaiting);
      else
        m_taskList.setStatus(key.id, key.downid, kTaskWaiting);
      m_events.setWake();
      break;
    case 2:
      if (all) {
        m_taskList.replaceStatus(kTaskRunning, kTaskPaused);
        m_taskList.replaceStatus(kTaskWaiting, kTaskPaused);
      } else {
        m_taskList.setStatus(key.id, key.downid, kTaskPaused);
      }
      break;
    case 3:
      if (all) {
        for (const auto& task : m_taskList.all()) DeleteUnfinishedTask(*task, delData);
      } else if (auto task = m_taskList.find(key.id, key.downid)) {
        DeleteUnfinishedTask(*task, delData);
      }
      break;
    case 4:
      if (all) break;
      if (auto task = m_taskList.find(key.id, key.downid); task && task->iDownStatus == kTaskCompleted)
        DeleteTask(*task, delData);
      break;
    default:
      break;
  }
}

}  // namespace kelda

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "engine/task_manager.h"
#include "engine/task_params.h"
#include "platform/time_text.h"
#include "shell/json_text.h"

namespace kelda {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// The page's view of a task. The search expression is never handed back to the page.
Object::Ptr TaskObject(const TaskInfoNew& task) {
  Object::Ptr object = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
  object->set("id", task.strId);
  object->set("downid", task.strDownID);
  object->set("topicid", task.strTopicID);
  object->set("srchExpr", std::string());
  object->set("downStatus", task.iDownStatus.load());
  object->set("downType", task.iDownType);
  object->set("subscribe", task.iOrderStatus);
  object->set("downUrl", task.strDownUrl);
  object->set("dbs", task.strDbs);
  object->set("prsValue", task.strPrsValue);
  object->set("fileDes", task.strFileDes);
  object->set("desFullPath", task.strDesFullPath);
  object->set("downOKTime", task.strDownOKTime.get());
  object->set("beginTime", task.strBeginTime);
  object->set("endTime", task.strEndTime);
  object->set("sumPat", task.iSumPat.load());
  object->set("byteCheck", task.iByteCheck.load());
  object->set("dblTotal", task.rDlTotal.load());
  object->set("dblHave", task.dblHave());
  // Only when it is so, so that the rows of every sound task keep their keys.
  if (task.iDbState == TaskDbState::kDamaged) object->set("damaged", true);
  // Usage reports the service has not accepted yet; the manager keeps sending them.
  if (const int waiting = task.iReportsWaiting; waiting > 0) object->set("reportsWaiting", waiting);
  // When a task waiting after an outage is tried next, local time.
  if (task.iDownStatus == kTaskRetryWaiting) {
    const int64_t due = task.iRetryAtMs;
    object->set("retryAt", NowText(TimePoint(std::chrono::milliseconds(due))));
  }
  return object;
}

// The default formatting of an output stream: plain digits for integers, six significant digits for doubles.
template <typename Number>
std::string StreamText(Number value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Object::Ptr DetailObject(const std::string& typeName, const std::string& sumOk, const std::string& sumSel) {
  Object::Ptr detail = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
  detail->set("typeName", typeName);
  detail->set("sumOK", sumOk);
  detail->set("sumSel", sumSel);
  return detail;
}

// Progress people can read: the share of the work done — documents weighted by what each type costs, or bytes
// for a package — the speed over the last half minute, the time run and the time left at that speed. The
// counts are sampled here, on every reading, against the engine's clock.
Object::Ptr ProgressObject(TaskInfoNew& task, const ContentCountMap& counts,
                           ProgressMeter::Clock::time_point now) {
  Object::Ptr progress = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
  const bool package = task.iDownType == kKindPackage;
  const bool completed = task.iDownStatus == kTaskCompleted;
  double ratio = 0;
  double remaining = -1;
  if (package) {
    const double total = task.rDlTotal.load() * 1024.0;
    const double have = task.dblHave() * 1024.0;
    task.meter.note(now, 0, 0, have);
    const auto reading = task.meter.read(now);
    if (total > 0) ratio = have / total;
    if (reading.bytesPerSecond > 0 && total > have) remaining = (total - have) / reading.bytesPerSecond;
    progress->set("basis", "bytes");
    progress->set("ratio", completed ? 1.0 : std::clamp(ratio, 0.0, 1.0));
    progress->set("bytesPerSecond", std::round(reading.bytesPerSecond));
    progress->set("elapsedSeconds", std::round(reading.elapsedSeconds));
    progress->set("remainingSeconds", std::round(remaining));
    return progress;
  }
  const auto work = WorkOf(counts);
  task.meter.note(now, work.documents, work.done);
  const auto reading = task.meter.read(now);
  if (work.total > 0) ratio = work.done / work.total;
  // The steps to come are timed at the pace of the present one, scaled by what their documents cost.
  if (reading.workPerSecond > 0 && work.total > work.done)
    remaining = (work.total - work.done) / reading.workPerSecond;
  progress->set("basis", "work");
  progress->set("ratio", completed ? 1.0 : std::clamp(ratio, 0.0, 1.0));
  progress->set("docsPerMinute", std::round(reading.docsPerMinute * 10) / 10);
  progress->set("bytesPerSecond", std::round(reading.bytesPerSecond));
  progress->set("elapsedSeconds", std::round(reading.elapsedSeconds));
  progress->set("remainingSeconds", std::round(remaining));
  Object::Ptr weights = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
  for (const auto& [key, count] : counts) weights->set(key, WorkWeight(key));
  progress->set("weights", weights);
  return progress;
}

}  // namespace

std::string DownTaskManager::getDownTask(const std::string& strParam, std::string& errorText) const {
  const auto window = ParseTaskWindowParam(strParam, errorText);
  if (!window) return {};
  errorText.clear();

  auto tasks = m_taskList.all();
  std::reverse(tasks.begin(), tasks.end());  // last-added first
  std::vector<std::shared_ptr<TaskInfoNew>> returned;
  std::size_t total = 0;
  if (window->getType == 2) {
    std::vector<std::pair<std::string, std::shared_ptr<TaskInfoNew>>> completed;
    for (const auto& task : tasks) {
      if (task->iDownStatus == kTaskCompleted) completed.emplace_back(task->strDownOKTime.get(), task);
    }
    std::stable_sort(completed.begin(), completed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (window->from <= 0 && 0 < window->to) {
      for (auto& entry : completed) returned.push_back(std::move(entry.second));
    }
    total = returned.size();
  } else {
    std::size_t position = 0;
    for (const auto& task : tasks) {
      if (window->getType == 1 && !IsUnfinished(task->iDownStatus)) continue;
      if (position >= static_cast<std::size_t>(window->from) &&
          position < static_cast<std::size_t>(window->to))
        returned.push_back(task);
      ++position;
    }
    total = position;
  }

  Object reply(Poco::JSON_PRESERVE_KEY_ORDER);
  reply.set("total", static_cast<Poco::UInt64>(total));
  reply.set("from", window->from);
  reply.set("to", window->to);
  Array::Ptr results = new Array;
  for (const auto& task : returned) {
    CheckTaskDatabase(*task);
    results->add(TaskObject(*task));
  }
  reply.set("results", results);
  return JsonString(reply);
}

std::string DownTaskManager::getTaskDownloaded(const std::string& strParam, std::string& message) const {
  const TaskKeyParam key = ParseTaskKeyParam(strParam);
  switch (key.form) {
    case TaskKeyParam::Form::kAll:
    case TaskKeyParam::Form::kMissingMarker:
      message = "strParam is invalid, please check.";
      return {};
    case TaskKeyParam::Form::kEmptyPart:
      message = "err, strParam is empty";
      return {};
    case TaskKeyParam::Form::kOne:
      break;
  }
  const auto task = m_taskList.find(key.id, key.downid);
  if (!task) {
    message.clear();
    return {};
  }
  CheckTaskDatabase(*task);
  message = task->strMsg.get();
  // A task no run or report pass has looked at yet: its queue is counted once, here.
  if (task->iReportsWaiting < 0 && task->iDownType != kKindPackage && task->iDownStatus != kTaskRunning &&
      task->iDbState != TaskDbState::kDamaged) {
    std::error_code ec;
    CppSQLite3DB db(m_databaseKey);
    if (std::filesystem::is_regular_file(task->strDesFullPath, ec)) {
      try {
        db.open(task->strDesFullPath);
        // Kept only while nothing else has counted: a report pass that started meanwhile may already have
        // taken reports out for sending, which this count would miss.
        int unknown = -1;
        if (const int waiting = m_taskDb.CountQueuedReports(db, task->strDownID); waiting >= 0)
          task->iReportsWaiting.compare_exchange_strong(unknown, waiting);
      } catch (const CppSQLite3Exception&) {
      }
    }
  }

  Object reply(Poco::JSON_PRESERVE_KEY_ORDER);
  reply.set("total", StreamText(std::ceil(task->rDlTotal.load())));
  reply.set("id", task->strId);
  reply.set("downid", task->strDownID);
  Array::Ptr detail = new Array;
  ContentCountMap counts;
  if (task->iDownType == kKindPackage) {
    double have = std::ceil(task->dblHave());
    if (task->iDownStatus == kTaskCompleted) {
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(task->strDesFullPath, ec);
      have = ec ? 0.0 : std::ceil(static_cast<double>(bytes) * 0.0009765625);
    }
    detail->add(DetailObject("weekzip", StreamText(have), StreamText(std::ceil(task->rDlTotal.load()))));
  } else {
    // Beside the finished and selected counts, the documents without data: those of the finished that the
    // service does not have (sumNA), and those given up on after the retries (sumFail, not finished: the
    // next run tries them again); in the same string form.
    counts = task->mapContentCount.get();
    for (const auto& [typeName, count] : counts) {
      auto item = DetailObject(typeName, StreamText(count.iOk), StreamText(count.iSel));
      item->set("sumNA", StreamText(count.iNA));
      item->set("sumFail", StreamText(count.iFail));
      detail->add(item);
    }
  }
  reply.set("detail", detail);
  if (const int waiting = task->iReportsWaiting; waiting > 0) reply.set("reportsWaiting", waiting);
  reply.set("progress", ProgressObject(*task, counts, ProgressMeter::Clock::now()));
  if (!task->strSrchExpr.empty()) reply.set("expression", task->strSrchExpr);
  return JsonString(reply);
}

std::string DownTaskManager::getTaskMissing(const std::string& strParam, std::string& errorText) {
  constexpr int kDefaultLimit = 1000;
  constexpr int kMaxLimit = 100000;
  const auto param = ParseJsonObject(strParam, &errorText);
  if (!param) return {};
  const auto id = JsonMemberText(*param, "id");
  const auto downid = JsonMemberText(*param, "downid");
  if (!id || !downid || id->empty() || downid->empty()) {
    errorText = "id and downid are required";
    return {};
  }
  int limit = kDefaultLimit;
  if (param->has("limit")) {
    const auto given = JsonMemberInt(*param, "limit");
    if (!given || *given < 1 || *given > kMaxLimit) {
      errorText = "limit must be a whole number from 1 to " + std::to_string(kMaxLimit);
      return {};
    }
    limit = *given;
  }
  const auto task = m_taskList.find(*id, *downid);
  if (!task) {
    errorText = "no task " + *id;
    return {};
  }
  CppSQLite3DB db(m_databaseKey);
  if (task->iDownType == kKindPackage || !OpenTaskDatabase(*task, db)) {
    errorText = task->iDownType == kKindPackage ? "a package task has no documents"
                                                : "cannot open the task database " + task->strDesFullPath;
    return {};
  }
  Array::Ptr types = new Array;
  for (const auto& type : kContentTypes) {
    if (((task->iByteCheck | task->iSubByteCheck) & type.bit) == 0) continue;
    const auto tally = m_taskDb.TallyContent(db, task->strDownID, type.bit);
    const auto documents = m_taskDb.ListMissingDocuments(db, task->strDownID, type.bit, limit);
    if (!tally || !documents) {
      errorText = "cannot read the task database " + task->strDesFullPath;
      return {};
    }
    Object::Ptr item = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    item->set("typeName", type.key);
    item->set("notAvailable", tally->notAvailable);
    item->set("failed", tally->failed);
    Array::Ptr list = new Array;
    for (const auto& document : *documents) {
      Object::Ptr entry = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
      entry->set("pubNumber", document.publicationNumber);
      entry->set("appNumber", document.applicationNumber);
      entry->set("reason", document.failed ? "failed" : "notAvailable");
      list->add(entry);
    }
    item->set("documents", list);
    types->add(item);
  }
  Object reply(Poco::JSON_PRESERVE_KEY_ORDER);
  reply.set("id", task->strId);
  reply.set("downid", task->strDownID);
  reply.set("types", types);
  errorText.clear();
  return JsonString(reply);
}

}  // namespace kelda

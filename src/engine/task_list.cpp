#include "engine/task_list.h"

#include "platform/debug_output.h"

namespace kelda {

void TaskList::add(TaskPtr task) {
  if (!task) return;
  std::lock_guard lock(m_mutex);
  m_index[{task->strId, task->strDownID}] = task;
  m_tasks.push_back(std::move(task));
}

void TaskList::clear() {
  std::lock_guard lock(m_mutex);
  m_front.clear();
  m_tasks.clear();
  m_index.clear();
}

TaskList::TaskPtr TaskList::takeNextWaiting(RunnableKinds kinds,
                                            const std::function<bool(const TaskInfoNew&)>& busy) {
  std::lock_guard lock(m_mutex);
  const auto take = [&](const TaskPtr& task) {
    const bool package = task->iDownType == kKindPackage;
    const bool canRun = kinds == RunnableKinds::kAll || (package && kinds == RunnableKinds::kPackages) ||
                        (!package && kinds == RunnableKinds::kOthers);
    // A damaged task would run on a database made anew and end "completed" with nothing.
    if (!canRun || task->iDbState == TaskDbState::kDamaged) return false;
    if (task->iDownStatus != kTaskWaiting || (busy && busy(*task))) return false;
    int expected = kTaskWaiting;
    // A pause landing between a plain read and write would be lost; the exchange keeps it.
    if (!task->iDownStatus.compare_exchange_strong(expected, kTaskRunning)) return false;
    // The report drain has the task's database: it is offered again once the drain has let go. (The drain
    // sets its flag before it looks at the status, this looks at the flag after setting the status: one of
    // the two always sees the other.)
    if (task->bReportsDraining.load()) {
      int running = kTaskRunning;
      task->iDownStatus.compare_exchange_strong(running, kTaskWaiting);
      return false;
    }
    return true;
  };
  for (auto it = m_front.begin(); it != m_front.end(); ++it) {
    if (!take(*it)) continue;
    TaskPtr task = *it;
    m_front.erase(it);
    return task;
  }
  for (const auto& task : m_tasks) {
    if (!take(task)) continue;
    DebugOutput("--------------------pTaskInfo = it->get();");
    return task;
  }
  return nullptr;
}

bool TaskList::moveToFront(const std::string& id, const std::string& downid) {
  std::lock_guard lock(m_mutex);
  auto task = findLocked(id, downid);
  // One waiting to be tried again after an outage goes first once its pause is over.
  const int status = task ? task->iDownStatus.load() : 0;
  if (status != kTaskWaiting && status != kTaskRetryWaiting) return false;
  std::erase(m_front, task);
  m_front.insert(m_front.begin(), std::move(task));
  return true;
}

TaskList::TaskPtr TaskList::at(std::size_t index) const {
  std::lock_guard lock(m_mutex);
  return index < m_tasks.size() ? m_tasks[index] : nullptr;
}

std::size_t TaskList::count() const {
  std::lock_guard lock(m_mutex);
  return m_tasks.size();
}

std::vector<TaskList::TaskPtr> TaskList::all() const {
  std::lock_guard lock(m_mutex);
  return m_tasks;
}

TaskList::TaskPtr TaskList::findLocked(const std::string& id, const std::string& downid) const {
  auto it = m_index.find({id, downid});
  return it == m_index.end() ? nullptr : it->second;
}

TaskList::TaskPtr TaskList::find(const std::string& id, const std::string& downid) const {
  std::lock_guard lock(m_mutex);
  return findLocked(id, downid);
}

std::string TaskList::getOneTaskDestPath(const std::string& id, const std::string& downid) const {
  std::lock_guard lock(m_mutex);
  auto task = findLocked(id, downid);
  return task ? task->strDesFullPath : std::string();
}

int TaskList::orByteCheck(const std::string& id, const std::string& downid, int bits) {
  std::lock_guard lock(m_mutex);
  auto task = findLocked(id, downid);
  return task ? (task->iByteCheck.fetch_or(bits) | bits) : 0;
}

int TaskList::orSubByteCheck(const std::string& id, const std::string& downid, int bits) {
  std::lock_guard lock(m_mutex);
  auto task = findLocked(id, downid);
  return task ? (task->iSubByteCheck.fetch_or(bits) | bits) : 0;
}

void TaskList::setStatus(const std::string& id, const std::string& downid, int status) {
  std::lock_guard lock(m_mutex);
  if (auto task = findLocked(id, downid)) task->iDownStatus = status;
}

void TaskList::replaceStatus(int from, int to) {
  std::lock_guard lock(m_mutex);
  for (const auto& [key, task] : m_index) {
    int expected = from;
    task->iDownStatus.compare_exchange_strong(expected, to);
  }
}

}  // namespace kelda

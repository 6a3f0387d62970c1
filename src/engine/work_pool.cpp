/*
 * Runs submitted jobs on at most `width` threads, which are started only when queued jobs
 * outnumber idle threads. One mutex and one condition variable guard the queue, the running and
 * idle counts, the closing flag and the first escaped exception. `submit` blocks at the width
 * limit and `wait` blocks until the queue is drained. The destructor lets the threads finish what
 * is queued before joining them.
 */
#include "engine/work_pool.h"

#include <algorithm>
#include <utility>

namespace kelda {

// The width is held to 1..16, so 0 or a negative width runs jobs inline and a width of 40 gives 16
// threads.
WorkPool::WorkPool(int width) : m_width(std::clamp(width, 1, 16)) {}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  for (auto& thread : m_threads) thread.join();
}

void WorkPool::submit(std::function<void()> job) {
  if (m_width == 1) {
    run(job);
    return;
  }
  std::unique_lock lock(m_mutex);
  // With width 4 and four jobs queued or running, a fifth submit waits here until a job ends.
  m_changed.wait(lock, [&] { return static_cast<int>(m_jobs.size()) + m_running < m_width; });
  m_jobs.push_back(std::move(job));
  // Threads are started as the work asks for them; a batch of one document never starts four.
  if (static_cast<int>(m_jobs.size()) > m_idle && static_cast<int>(m_threads.size()) < m_width)
    m_threads.emplace_back([this] { work(); });
  lock.unlock();
  m_changed.notify_all();
}

void WorkPool::wait() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_jobs.empty() && m_running == 0; });
  // The exception is cleared as it is rethrown, so a later wait does not throw it a second time.
  if (auto escaped = std::exchange(m_escaped, nullptr)) std::rethrow_exception(escaped);
}

void WorkPool::run(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    std::lock_guard lock(m_mutex);
    if (!m_escaped) m_escaped = std::current_exception();
  }
}

void WorkPool::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    ++m_idle;
    m_changed.wait(lock, [&] { return m_closing || !m_jobs.empty(); });
    --m_idle;
    // Closing ends a thread only once the queue is empty; jobs still queued are run first.
    if (m_jobs.empty()) return;
    auto job = std::move(m_jobs.front());
    m_jobs.pop_front();
    ++m_running;
    lock.unlock();
    run(job);
    lock.lock();
    --m_running;
    m_changed.notify_all();
  }
}

}  // namespace kelda

#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelda {

// A small set of threads for the requests and transfers of one run: at most `width` jobs run at once, and
// `submit` waits while that many are already waiting or running, so a caller never queues more than it can
// see through. Width 1 runs every job on the caller's thread, as if there were no pool.
// Threads: `submit` and `wait` are called from the run's thread only; jobs run on the pool's threads. What
// escapes a job ends that job only; `wait` throws the first such exception once every job has ended, so a
// failure reaches the run as it would without the pool, never as a job that quietly did nothing.
class WorkPool {
 public:
  explicit WorkPool(int width);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void submit(std::function<void()> job);
  // Returns once every submitted job has ended; then throws what escaped the first job that threw, if any.
  void wait();
  int width() const { return m_width; }

 private:
  void work();
  void run(const std::function<void()>& job);

  const int m_width;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;
  int m_running = 0;
  // Threads waiting for a job.
  int m_idle = 0;
  bool m_closing = false;
  std::exception_ptr m_escaped;
  std::vector<std::thread> m_threads;
};

}  // namespace kelda

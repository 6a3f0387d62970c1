/*
 * Moves SIGINT and SIGTERM from asynchronous delivery to a dedicated thread that takes them with
 * sigwait, which works only because the constructor blocks both first. The destructor stops that
 * thread by raising m_ending and then sending it SIGTERM.
 */
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace kelda {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher() {
  const sigset_t set = StopSet();
  // The mask is per thread; threads made before this call still receive the signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatcher::~StopSignalWatcher() {
  if (!m_thread.joinable()) return;
  m_ending = true;
  // Wakes the waiting thread, which sees m_ending and leaves without calling the handler.
  pthread_kill(m_thread.native_handle(), SIGTERM);
  m_thread.join();
}

void StopSignalWatcher::Start(std::function<void(int)> onSignal) {
  m_onSignal = std::move(onSignal);
  m_thread = std::thread([this] {
    const sigset_t set = StopSet();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (m_ending) return;
      m_onSignal(signal);
    }
  });
}

}  // namespace kelda

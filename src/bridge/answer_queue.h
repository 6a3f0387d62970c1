#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/command_target.h"

namespace kelda {

// Keeps every answer the dispatcher sends, from whatever thread sends it, until a caller takes it: for a
// front end that waits for each command's answer in turn (kelda-cli) and for tests driving the dispatcher.
class AnswerQueue final : public AnswerSink {
 public:
  void SendAnswer(const std::string& name, const ValueList& values) override {
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(name, values);
    m_changed.notify_all();
  }

  // The values of the oldest answer named `name` not yet taken; nothing when none comes in time.
  std::optional<ValueList> take(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    std::optional<ValueList> found;
    m_changed.wait_for(lock, timeout, [&] {
      for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
        if (it->first != name) continue;
        found = std::move(it->second);
        m_answers.erase(it);
        return true;
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<std::string, ValueList>> m_answers;
};

}  // namespace kelda

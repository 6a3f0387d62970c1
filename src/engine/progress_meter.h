#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace kelda {

// How a task advances: documents per minute and bytes per second over the last 30 seconds, the time it has
// run, and what is left of its work, from the engine's own counts and clock. The executor's thread marks the
// runs and adds the bytes of the files it receives; the command thread samples the counts whenever it reads
// them and asks for a reading. Every member takes the meter's own lock, and none calls out while holding it.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The span the rates are taken over.
  static constexpr std::chrono::seconds kWindow{30};

  struct Reading {
    double docsPerMinute = 0;   // 0 while unknown (under two seconds of samples) or stalled
    double bytesPerSecond = 0;  // of the files received
    double workPerSecond = 0;   // weighted documents (WorkWeight) per second
    double elapsedSeconds = 0;  // the runs of this program, the present one included
  };

  void runStarted(Clock::time_point now);
  void runEnded(Clock::time_point now);
  void addBytes(std::uint64_t bytes);
  // Records the task's state at `now`: documents finished over every type, the same weighted, and bytes of
  // files received (the meter's own count when the caller has none of its own: pass -1).
  void note(Clock::time_point now, double documents, double work, double bytes = -1);
  Reading read(Clock::time_point now) const;

 private:
  struct Sample {
    Clock::time_point at;
    double documents = 0;
    double work = 0;
    double bytes = 0;
  };

  mutable std::mutex m_mutex;
  std::deque<Sample> m_samples;
  std::uint64_t m_bytes = 0;
  Clock::duration m_elapsed{};
  bool m_running = false;
  Clock::time_point m_runStart{};
};

// What one finished document of a type costs, relative to a bibliographic record: records, legal status,
// citations and families come 50 to a request; a PDF is a file transfer of its own; XML full texts come in
// batches but carry their drawings.
int WorkWeight(const std::string& typeKey);

}  // namespace kelda

#include "engine/progress_meter.h"

#include <algorithm>

#include "engine/task_info.h"

namespace kelda {

namespace {

// Samples closer together than this replace the newest one, so that a page polling fast keeps the queue
// short.
constexpr std::chrono::milliseconds kSampleSpacing{500};
// A rate over less time than this is noise.
constexpr std::chrono::seconds kShortestSpan{2};

double Seconds(ProgressMeter::Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int WorkWeight(const std::string& typeKey) {
  if (typeKey == "pdf") return 10;
  if (typeKey == "xml") return 4;
  return 1;
}

WorkTotals WorkOf(const ContentCountMap& counts) {
  WorkTotals totals;
  for (const auto& [key, count] : counts) {
    const double weight = WorkWeight(key);
    const int selected = std::max(count.iSel, 0);
    const int finished = std::clamp(count.iOk, 0, selected);
    totals.documents += finished;
    totals.done += weight * finished;
    totals.total += weight * selected;
  }
  return totals;
}

void ProgressMeter::runStarted(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_running) return;
  m_running = true;
  m_runStart = now;
  // Counts read back from the rows at the start of a run may jump; a rate across runs would count the pause.
  m_samples.clear();
}

void ProgressMeter::runEnded(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (!m_running) return;
  m_running = false;
  m_elapsed += now - m_runStart;
  m_samples.clear();
}

void ProgressMeter::addBytes(std::uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  m_bytes += bytes;
}

void ProgressMeter::note(Clock::time_point now, double documents, double work, double bytes) {
  std::lock_guard lock(m_mutex);
  if (!m_running) return;
  const Sample sample{now, documents, work, bytes < 0 ? static_cast<double>(m_bytes) : bytes};
  if (!m_samples.empty() && now < m_samples.back().at)
    return;  // the clock is steady; a late caller lost a race
  if (m_samples.size() >= 2 && now - m_samples[m_samples.size() - 2].at < kSampleSpacing)
    m_samples.back() = sample;
  else
    m_samples.push_back(sample);
  // One sample older than the window stays as the baseline of a full window.
  while (m_samples.size() > 2 && now - m_samples[1].at >= kWindow) m_samples.pop_front();
}

ProgressMeter::Reading ProgressMeter::read(Clock::time_point now) const {
  std::lock_guard lock(m_mutex);
  Reading reading;
  reading.elapsedSeconds = Seconds(m_elapsed + (m_running ? now - m_runStart : Clock::duration{}));
  if (!m_running || m_samples.size() < 2) return reading;
  // From the newest sample at least a window old (or the oldest there is) to the newest; time since the
  // newest sample counts too, so a task that stalled slows down to nothing instead of keeping its last speed.
  const Sample& last = m_samples.back();
  const Sample* base = &m_samples.front();
  for (const auto& sample : m_samples) {
    if (now - sample.at < kWindow) break;
    base = &sample;
  }
  const auto span = std::max(now, last.at) - base->at;
  if (span < kShortestSpan) return reading;
  const double seconds = Seconds(span);
  reading.docsPerMinute = std::max(0.0, last.documents - base->documents) * 60.0 / seconds;
  reading.workPerSecond = std::max(0.0, last.work - base->work) / seconds;
  reading.bytesPerSecond = std::max(0.0, last.bytes - base->bytes) / seconds;
  return reading;
}

}  // namespace kelda

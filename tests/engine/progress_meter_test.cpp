#include "engine/progress_meter.h"

#include <gtest/gtest.h>

#include "engine/task_info.h"

namespace kelda {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

TEST(ProgressMeter, RatesOverTheLastHalfMinuteAndTheTimeRun) {
  ProgressMeter meter;
  const Clock::time_point t0{};
  // Samples before a run are not part of any rate.
  meter.note(t0, 100, 100);
  meter.runStarted(t0);
  // One document a second for a minute, then 300 more in the last 30 s: the rate is the recent one.
  for (int s = 0; s <= 60; ++s) meter.note(t0 + std::chrono::seconds(s), s, 10.0 * s);
  for (int s = 61; s <= 90; ++s)
    meter.note(t0 + std::chrono::seconds(s), 60 + 10.0 * (s - 60), 600 + 100.0 * (s - 60));
  auto reading = meter.read(t0 + 90s);
  EXPECT_NEAR(reading.docsPerMinute, 600, 1);
  EXPECT_NEAR(reading.workPerSecond, 100, 0.1);
  EXPECT_NEAR(reading.elapsedSeconds, 90, 1e-9);

  // Stalled: nothing more arrives while the counts are read, and the speed falls to nothing.
  for (int s = 91; s <= 125; ++s) meter.note(t0 + std::chrono::seconds(s), 360, 3600);
  EXPECT_EQ(meter.read(t0 + 125s).docsPerMinute, 0);

  // A pause stops the clock of the run; the next run starts its rates afresh and adds to the time run.
  meter.runEnded(t0 + 125s);
  EXPECT_EQ(meter.read(t0 + 500s).docsPerMinute, 0);
  EXPECT_NEAR(meter.read(t0 + 500s).elapsedSeconds, 125, 1e-9);
  meter.runStarted(t0 + 500s);
  meter.note(t0 + 500s, 0, 0);
  meter.note(t0 + 501s, 50, 50);
  EXPECT_EQ(meter.read(t0 + 501s).docsPerMinute, 0) << "one second is too short for a rate";
  meter.note(t0 + 504s, 52, 52);
  EXPECT_NEAR(meter.read(t0 + 504s).docsPerMinute, 52 * 15, 1e-6);
  EXPECT_NEAR(meter.read(t0 + 504s).elapsedSeconds, 129, 1e-9);
}

TEST(ProgressMeter, BytesOfReceivedFilesAndManySamplesInALittleTime) {
  ProgressMeter meter;
  const Clock::time_point t0{};
  meter.runStarted(t0);
  // A page polling every 10 ms for 20 s does not grow the meter without bound, and the rate stays right.
  for (int ms = 0; ms <= 20000; ms += 10) {
    if (ms % 1000 == 0) meter.addBytes(4096);
    meter.note(t0 + std::chrono::milliseconds(ms), ms / 1000.0, ms / 1000.0);
  }
  const auto reading = meter.read(t0 + 20s);
  EXPECT_NEAR(reading.bytesPerSecond, 4096, 1);
  EXPECT_NEAR(reading.docsPerMinute, 60, 0.5);
  // A caller that lost a race with the clock does not move the rates backwards.
  meter.note(t0 + 19s, 0, 0);
  EXPECT_NEAR(meter.read(t0 + 20s).docsPerMinute, 60, 0.5);
}

TEST(ProgressMeter, WorkIsWeightedByWhatEachTypeCosts) {
  // Every record but 8 of 300 PDFs: half of the documents, a small share of the work.
  const ContentCountMap counts{{"abs", {300, 300, 0, 0}}, {"pdf", {8, 300, 0, 0}}};
  const auto work = WorkOf(counts);
  EXPECT_EQ(work.documents, 308);
  EXPECT_EQ(work.done, 300 + 80);
  EXPECT_EQ(work.total, 300 + 3000);
  // Counts past what was selected, or below zero, are held to it.
  const auto odd = WorkOf({{"xml", {12, 10, 0, 0}}, {"cit", {-3, 5, 0, 0}}});
  EXPECT_EQ(odd.done, 40);
  EXPECT_EQ(odd.total, 45);
  EXPECT_GT(WorkWeight("pdf"), WorkWeight("xml"));
  EXPECT_GT(WorkWeight("xml"), WorkWeight("abs"));
}

}  // namespace
}  // namespace kelda

// Throughput of the task database operations against a plain prepared-insert loop on the same SQLCipher
// connection: storing a number list, and the engine's batch cycle (read 50 pending documents, store their
// records, commit) at the start and at the end of the list. Each rate is printed with its ratio to the raw
// loop.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/error_report.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"
#include "storage/task_db_operations.h"

namespace kelda {
namespace {

const std::string kKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";
constexpr int kBatch = 50;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelda-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<StoredNumber> numberList(int count) {
  std::vector<StoredNumber> list;
  list.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto n = std::to_string(i);
    list.push_back(
        {"pid" + n, "sys" + n, "CN2020" + n, "CN1" + n + "A", "2020-01-02", "2021-03-04", "FMZL", 10});
  }
  return list;
}

// The engine's cycle for the bibliographic step, one transaction per batch of pending documents, for at most
// `documents` documents. Returns how many were stored.
int runBatchCycle(TaskDbOperations& ops, CppSQLite3DB& db, const std::string& downId, int documents) {
  int done = 0;
  std::vector<NumberRecord> batch;
  BibliographicRecord record;
  record.title = "A benchmark title";
  record.ipc = {"A01B1/00", "A01B3/00"};
  record.applicant = {"Applicant One", "Applicant Two"};
  record.abs = std::string(400, 'a');
  for (int round = 0; round < documents / kBatch; ++round) {
    batch.clear();
    if (!ops.GetPubNumFromDownID(db, batch, kBatch, downId, "bok_abs"))
      throw std::runtime_error("batch read failed");
    if (batch.empty()) break;
    db.runUpdate("BEGIN TRANSACTION;");
    for (const auto& number : batch) {
      record.pid = number.pid;
      record.publication_number = number.publication_number;
      if (!ops.UpdateOneAbsToDB(db, record, downId, number.pid)) throw std::runtime_error("store failed");
      ++done;
    }
    db.runUpdate("COMMIT TRANSACTION;");
  }
  return done;
}

// Brings the list to the state near the end of a run: at most `left` documents still pending.
void markAllButLast(CppSQLite3DB& db, const std::string& downId, int count, int left) {
  auto threshold = db.prepare("select pid from down_task where down_id = ? order by pid limit 1 offset ?");
  threshold.bindText(1, downId);
  threshold.bindInt(2, count - left);
  const auto pid = threshold.runQuery().textAt(0);
  auto mark = db.prepare("update down_task set bok_abs = 1 where down_id = ? and pid < ?");
  mark.bindText(1, downId);
  mark.bindText(2, pid);
  mark.runUpdate();
}

// The same inserts as PatPubAppNumToDB, straight on the library.
void rawInsertLoop(CppSQLite3DB& db, const std::vector<StoredNumber>& numbers, const std::string& downId) {
  sqlite3_stmt* stmt = nullptr;
  db.runUpdate("BEGIN TRANSACTION;");
  if (sqlite3_prepare_v2(
          db.handle(),
          "insert into down_task(down_id, pid, sysid, application_number, publication_number, appDate, "
          "pubDate, bok_abs, bok_tiff, bok_xml, bok_prs, bok_pdf, bok_transfer, bok_exploit, "
          "bok_preserve, bok_fee, bok_cit, bok_fam, bok_other, sum_pages, dbName) "
          "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error("prepare failed");
  for (const auto& number : numbers) {
    sqlite3_bind_text(stmt, 1, downId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, number.pid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, number.sysid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, number.application_number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, number.publication_number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, number.appDate.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 7, number.pubDate.c_str(), -1, SQLITE_TRANSIENT);
    for (int index = 8; index <= 19; ++index) sqlite3_bind_int(stmt, index, 0);
    sqlite3_bind_int(stmt, 20, number.sum_pages);
    sqlite3_bind_text(stmt, 21, number.dbName.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      sqlite3_finalize(stmt);
      throw std::runtime_error("raw insert failed");
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  db.runUpdate("COMMIT TRANSACTION;");
}

// Arguments: numbers stored, documents cycled from the start of the list, documents cycled at its end. The
// batch read walks past the documents already fetched, so the cycle is measured at both ends of a run.
void BM_TaskDbThroughput(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int atStart = static_cast<int>(state.range(1));
  const int atEnd = static_cast<int>(state.range(2));
  const auto numbers = numberList(count);
  double storeRate = 0, startRate = 0, endRate = 0, rawRate = 0;
  for (auto _ : state) {
    TempFolder folder;
    NullErrorReporter reporter;
    TaskDbOperations ops(reporter, {}, kKey);
    CppSQLite3DB db(kKey);
    if (!OpenTopicDB((folder.path() / "bench.pt").string(), db, reporter))
      throw std::runtime_error("open failed");

    auto start = Clock::now();
    std::string error;
    if (ops.PatPubAppNumToDB(db, numbers, "bench", error) != 0) throw std::runtime_error(error);
    storeRate = count / secondsSince(start);

    start = Clock::now();
    startRate = runBatchCycle(ops, db, "bench", atStart) / secondsSince(start);

    markAllButLast(db, "bench", count, atEnd);
    const int pending = ops.CountPendingRows(db, "bench", "bok_abs");
    start = Clock::now();
    const int done = runBatchCycle(ops, db, "bench", pending + kBatch);
    endRate = done / secondsSince(start);
    if (done != pending) throw std::runtime_error("the cycle did not finish the list");

    // Into the same table under another download id, after the cycles so that they see only their own rows.
    start = Clock::now();
    rawInsertLoop(db, numbers, "raw");
    rawRate = count / secondsSince(start);
  }
  state.counters["store_per_s"] = storeRate;
  state.counters["cycle_start_per_s"] = startRate;
  state.counters["cycle_end_per_s"] = endRate;
  state.counters["raw_insert_per_s"] = rawRate;
  state.counters["store_vs_raw"] = storeRate / rawRate;
  state.counters["cycle_start_vs_raw"] = startRate / rawRate;
  state.counters["cycle_end_vs_raw"] = endRate / rawRate;
  std::printf(
      "%d numbers: raw prepared insert %.0f/s; store %.0f/s (%.3f of raw); batch cycle over the first %d "
      "%.0f/s "
      "(%.4f of raw), over the last %d %.0f/s (%.4f of raw)\n",
      count, rawRate, storeRate, storeRate / rawRate, atStart, startRate, startRate / rawRate, atEnd, endRate,
      endRate / rawRate);
}

BENCHMARK(BM_TaskDbThroughput)->Args({300000, 10000, 1000})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kelda

BENCHMARK_MAIN();

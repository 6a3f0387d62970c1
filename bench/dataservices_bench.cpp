// Browse and export over a 300 000-document task database, each beside Debian's sqlcipher shell running the
// same statement on the same file. The shell opens the database for each statement (key derivation included);
// export does too, browse keeps its connection between pages as the program does. Numbers and ratios come
// from one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataservices/browse_columns.h"
#include "dataservices/browse_query.h"
#include "dataservices/export_columns.h"
#include "dataservices/task_export.h"
#include "dataservices/task_summary.h"
#include "platform/time_text.h"
#include "shell/error_report.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"
#include "storage/task_db_operations.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kDocuments = 300000;
constexpr int kPageSize = 20;
const std::string kKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";
const std::string kDownId = "D1";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr const char* kWords[] = {"一种", "装置", "方法", "系统",   "数据", "处理", "电池", "材料",
                                  "控制", "通信", "结构", "组合物", "制备", "检测", "模块", "设备"};

// Chinese text of about `characters` characters, different per document.
std::string chineseText(std::mt19937& random, int characters) {
  std::string text;
  for (int i = 0; i < characters / 2; ++i) text += kWords[random() % std::size(kWords)];
  return text;
}

BibliographicRecord documentRecord(int n, std::mt19937& random) {
  char number[32];
  std::snprintf(number, sizeof number, "CN%09d", n);
  BibliographicRecord r;
  r.pid = "PID" + std::to_string(n);
  r.application_number = std::string(number) + ".X";
  r.publication_number = std::string(number) + "A";
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", 1985 + static_cast<int>(random() % 40),
                1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
  r.application_date = date;
  r.publication_date = date;
  r.title = chineseText(random, 16);
  static constexpr const char* kClasses[] = {"H01M10/052", "G06F17/30", "H04L29/06", "A61K31/00",
                                             "C08L23/06",  "B60L11/18", "H01L21/02", "G01N33/48"};
  r.mainIpc = kClasses[random() % std::size(kClasses)];
  r.ipc = {r.mainIpc, "H01M4/13"};
  r.applicant = {chineseText(random, 8) + "有限公司"};
  r.inventor = {chineseText(random, 3), chineseText(random, 3)};
  r.agency = chineseText(random, 6) + "事务所";
  r.agent = {chineseText(random, 3)};
  r.addrProvince = "广东";
  r.addrCity = "深圳";
  r.address = chineseText(random, 12);
  r.patType = std::to_string(1 + random() % 3);
  r.abs = chineseText(random, 60);
  r.lprs = "授权";
  static constexpr const char* kDatabases[] = {"FMZL", "SYXX", "FMSQ", "WGZL"};
  r.dbName = kDatabases[random() % std::size(kDatabases)];
  r.gazettePath = "2020/01";
  r.gazettePage = std::to_string(random() % 1000);
  r.statusCode = "10";
  r.familyNo = {"US1234567A"};
  r.citePubNo = {"CN1A", "CN2B"};
  return r;
}

// Fills the task database through the storage operations, as the download engine would.
void buildTaskDatabase(const std::string& path) {
  NullErrorReporter reporter;
  TaskDbOperations ops(reporter, {}, kKey);
  CppSQLite3DB db(kKey);
  if (!OpenTopicDB(path, db, reporter)) throw std::runtime_error("OpenTopicDB failed");
  std::mt19937 random(42);
  std::vector<BibliographicRecord> records;
  std::vector<StoredNumber> numbers;
  for (int n = 0; n < kDocuments; ++n) {
    records.push_back(documentRecord(n, random));
    const auto& r = records.back();
    numbers.push_back({r.pid, "sys", r.application_number, r.publication_number, r.application_date,
                       r.publication_date, r.dbName, 10});
  }
  std::string error;
  if (ops.PatPubAppNumToDB(db, numbers, kDownId, error) != 0) throw std::runtime_error(error);
  db.runUpdate("BEGIN TRANSACTION;");
  for (const auto& r : records) {
    if (!ops.UpdateOneAbsToDB(db, r, kDownId, r.pid)) throw std::runtime_error("UpdateOneAbsToDB failed");
  }
  db.runUpdate("COMMIT TRANSACTION;");
  // As the engine does when a download has stored its records.
  CreateBrowseIndexes(db);
}

test::ProcessResult runShell(const std::string& dbPath, const std::string& script) {
  auto result = test::runProcess({KELDA_SQLCIPHER_SHELL, dbPath}, "PRAGMA key = '" + kKey + "';\n" + script);
  if (result.exitCode != 0 || !result.err.empty()) throw std::runtime_error("sqlcipher: " + result.err);
  return result;
}

// One page in the default order (the page sends none) or in a column's order, of every document or of those
// whose title contains a word.
struct BrowseCase {
  int page;
  std::string order;          // as the page sends it
  std::string clause;         // the ordering the statement gets
  std::string titleContains;  // empty: no condition
  std::string filterColumn = "title";
};

// The page asked three times through one browser, which keeps its connection between pages as the program
// does: the first time (for the first case also the database's opening with its key derivation), the same
// page again, and the page after it. The shell opens the database for its one statement each time.
void BrowsePageBesideShell(benchmark::State& state, const TaskPatentBrowser& browser,
                           const std::string& dbPath, const BrowseCase& c) {
  auto paramOf = [&](int page) {
    const int from = (page - 1) * kPageSize;
    const std::string exp = c.titleContains.empty() ? "[]"
                                                    : R"([{"col":")" + c.filterColumn + R"(","value":")" +
                                                          c.titleContains + R"("}])";
    return R"({"id":"T1","downid":"D1","exp":)" + exp + R"(,"displayCols":"","order":")" + c.order +
           R"(","from":)" + std::to_string(from) + R"(,"to":)" + std::to_string(from + kPageSize) + "}";
  };
  const int from = (c.page - 1) * kPageSize;
  // The statement the browse runs, with its bound values written in.
  std::string select;
  for (std::size_t field = 0; field < kBrowseFieldCount; ++field)
    select += (field ? "," : "") + SelectItem(field);
  auto statement = [&](const std::string& join, const std::string& condition) {
    return "select " + select + " from patent as p " + join + " down_task as d" +
           " where d.down_id = 'D1' and d.pid = p.pid" + condition + " order by " + c.clause + " limit " +
           std::to_string(kPageSize) + " offset " + std::to_string(from) + ";\n";
  };
  std::string pattern = "'%";
  for (const auto& token : SplitTokens(c.titleContains, ", \t")) pattern += token + "%";
  pattern += "'";
  const std::string column(FindBrowseColumn(c.filterColumn)->column);
  const std::string sql =
      statement("cross join", c.titleContains.empty() ? ""
                                                      : " and +p.rowid in (select rowid from patent where " +
                                                            column + " like " + pattern + ")");
  // The same page as a plain join with the condition on the joined row, as one would first write it.
  const std::string plainSql = statement(",", " and p." + column + " like " + pattern);
  auto timedBrowse = [&](int page) {
    const auto start = Clock::now();
    const auto answer = browser.BrowseTaskPatent(paramOf(page));
    const double seconds = secondsSince(start);
    if (!answer.ok) throw std::runtime_error("browse failed: " + answer.message);
    return seconds;
  };
  double firstSeconds = 0, againSeconds = 0, nextSeconds = 0, shellSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    firstSeconds = timedBrowse(c.page);
    againSeconds = timedBrowse(c.page);
    nextSeconds = timedBrowse(c.page + 1);

    const auto start = Clock::now();
    const auto shell = runShell(dbPath, ".mode list\n" + sql);
    shellSeconds = secondsSince(start);
    benchmark::DoNotOptimize(shell.out);
    if (!c.titleContains.empty()) {
      const auto plainStart = Clock::now();
      const auto plain = runShell(dbPath, ".mode list\n" + plainSql);
      plainSeconds = secondsSince(plainStart);
      if (plain.out != shell.out) throw std::runtime_error("the plain join answers another page");
    }
  }
  state.counters["own_first_s"] = firstSeconds;
  state.counters["own_again_s"] = againSeconds;
  state.counters["own_next_s"] = nextSeconds;
  state.counters["sqlcipher_s"] = shellSeconds;
  state.counters["own_vs_sqlcipher"] = shellSeconds / firstSeconds;
  std::printf(
      "browse page %d of %d documents, order \"%s\"%s: own %.3f s first, %.3f s again, %.3f s page %d next; "
      "sqlcipher shell %.3f s, ratio (shell / own first) %.3f\n",
      c.page, kDocuments, c.order.c_str(),
      c.titleContains.empty() ? "" : (", " + c.filterColumn + " contains " + c.titleContains).c_str(),
      firstSeconds, againSeconds, nextSeconds, c.page + 1, shellSeconds, shellSeconds / firstSeconds);
  if (!c.titleContains.empty()) {
    state.counters["sqlcipher_plain_join_s"] = plainSeconds;
    std::printf(
        "  the same page as a plain join in the sqlcipher shell: %.3f s, ratio (plain / own first) %.3f\n",
        plainSeconds, plainSeconds / firstSeconds);
  }
}

// The overview's counts through the browser's kept connection, first and again, beside the sqlcipher shell
// running the year count alone.
void OverviewBesideShell(benchmark::State& state, const TaskPatentBrowser& browser,
                         const std::string& dbPath) {
  double firstSeconds = 0, againSeconds = 0, shellSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto answer = browser.GetTaskOverview(R"({"id":"T1","downid":"D1","top":20})");
    firstSeconds = secondsSince(start);
    if (!answer.ok) throw std::runtime_error("overview failed: " + answer.message);
    start = Clock::now();
    answer = browser.GetTaskOverview(R"({"id":"T1","downid":"D1","top":20})");
    againSeconds = secondsSince(start);
    start = Clock::now();
    runShell(dbPath,
             "select substr(pubDate,1,4), count(*) from down_task where down_id = 'D1' group by 1;\n"
             "select applicant, count(*) from patent where pid in (select pid from down_task where down_id = "
             "'D1') group by applicant;\n");
    shellSeconds = secondsSince(start);
  }
  state.counters["own_first_s"] = firstSeconds;
  state.counters["own_again_s"] = againSeconds;
  state.counters["sqlcipher_s"] = shellSeconds;
  std::printf(
      "overview of %d documents (8 groups): own %.3f s first, %.3f s again; sqlcipher shell, years and "
      "applicants only, %.3f s\n",
      kDocuments, firstSeconds, againSeconds, shellSeconds);
}

void ExportCsvBesideShell(benchmark::State& state, const std::string& dbPath, const fs::path& folder) {
  fs::create_directories(folder / "own");
  TaskDataExporter exporter([&](const std::string&, const std::string&) { return dbPath; },
                            {kKey, "http://127.0.0.1/gongbao/", folder.string()}, {});
  const std::string sql = "select " + std::string(kExportSelectList) +
                          " from down_task a, patent b where a.pid = b.pid and a.down_id = 'D1';\n";
  double ownSeconds = 0, shellSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string error;
    // Every column of the bibliographic CSV.
    if (!exporter.ExportTaskData("T1", kDownId, 1, -1, (folder / "own").string(), error))
      throw std::runtime_error("export failed: " + error);
    ownSeconds = secondsSince(start);

    start = Clock::now();
    runShell(dbPath, ".mode csv\n.output " + (folder / "shell.csv").string() + "\n" + sql);
    shellSeconds = secondsSince(start);
  }
  std::uintmax_t ownBytes = 0;
  for (const auto& entry : fs::directory_iterator(folder / "own")) ownBytes += entry.file_size();
  state.counters["own_s"] = ownSeconds;
  state.counters["sqlcipher_s"] = shellSeconds;
  state.counters["own_vs_sqlcipher"] = shellSeconds / ownSeconds;
  std::printf(
      "CSV export of %d documents: own %.3f s (%.0f MB, GBK), sqlcipher shell %.3f s (%.0f MB, UTF-8), ratio "
      "(shell / own) %.3f\n",
      kDocuments, ownSeconds, static_cast<double>(ownBytes) / 1e6, shellSeconds,
      static_cast<double>(fs::file_size(folder / "shell.csv")) / 1e6, shellSeconds / ownSeconds);
}

}  // namespace
}  // namespace kelda

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelda::test::Sandbox sandbox;
  // KELDA_BENCH_TASK_DB names a task database to keep between runs: built there when missing, used as it is
  // otherwise, so that repeated runs spare the two minutes of filling.
  const char* keep = std::getenv("KELDA_BENCH_TASK_DB");
  const std::string dbPath = keep && *keep ? std::string(keep) : sandbox.path("task/task.pt").string();
  if (!std::filesystem::exists(dbPath)) {
    std::filesystem::create_directories(std::filesystem::path(dbPath).parent_path());
    const auto start = kelda::Clock::now();
    kelda::buildTaskDatabase(dbPath);
    std::printf("built a task database of %d documents in %.1f s (%.0f MB)\n", kelda::kDocuments,
                kelda::secondsSince(start), static_cast<double>(std::filesystem::file_size(dbPath)) / 1e6);
  }
  {
    // As the program's index upkeep does once a task has completed (a database kept from an earlier run
    // gets what is new): the indexes, then the summaries, which make the first overview and a first far page
    // as quick as later ones.
    kelda::CppSQLite3DB db(kelda::kKey);
    db.open(dbPath);
    kelda::CreateChangeStamp(db);
    kelda::CreateBrowseIndexes(db);
    const auto start = kelda::Clock::now();
    if (!kelda::StoreTaskSummaries(db)) throw std::runtime_error("the summaries were not stored");
    std::printf("summaries of %d documents made in the background in %.3f s\n", kelda::kDocuments,
                kelda::secondsSince(start));
  }
  const kelda::BrowseCase browseCases[] = {
      {1, "", "p.publication_date desc, p.pid desc", ""},
      {1000, "", "p.publication_date desc, p.pid desc", ""},
      {1, "title asc", "p.title asc, p.pid asc", ""},
      {1000, "title asc", "p.title asc, p.pid asc", ""},
      {1000, "appDate desc", "p.application_date desc, p.pid desc", ""},
      // The last page, which the page's last-page button opens.
      {kelda::kDocuments / kelda::kPageSize, "", "p.publication_date desc, p.pid desc", ""},
      {kelda::kDocuments / kelda::kPageSize, "title asc", "p.title asc, p.pid asc", ""},
      {1, "", "p.publication_date desc, p.pid desc", "电池"},
      {1000, "", "p.publication_date desc, p.pid desc", "电池"},
      // Rarer words, other columns, several tokens.
      {1, "", "p.publication_date desc, p.pid desc", "电池材料检测"},
      {1, "", "p.publication_date desc, p.pid desc", "数据 模块", "abs"},
      {1, "", "p.publication_date desc, p.pid desc", "通信组合物", "applicantName"},
      {1, "", "p.publication_date desc, p.pid desc", "CN0001234", "pubNumber"},
      // Far pages in the other orders of the page.
      {1000, "pubNumber asc", "p.publication_number asc, p.pid asc", ""},
      {1000, "appNumber desc", "p.application_number desc, p.pid desc", ""},
      {1000, "applicantName asc", "p.applicant asc, p.pid asc", ""},
      {1000, "dbName asc", "p.dbName asc, p.pid asc", ""},
      {1000, "mainIpc asc", "p.mainIpc asc, p.pid asc", ""},
      {1000, "ipc asc", "p.ipc asc, p.pid asc", ""},
      {1000, "inventroName desc", "p.inventor desc, p.pid desc", ""},
      {1000, "agencyName asc", "p.agency asc, p.pid asc", ""},
      {1000, "agentName asc", "p.agent asc, p.pid asc", ""},
      {1000, "patType desc", "p.patType desc, p.pid desc", ""},
      {1000, "lprs asc", "p.lprs asc, p.pid asc", ""},
      {1000, "pages asc", "p.pages asc, p.pid asc", ""},
      {1000, "address asc", "p.address asc, p.pid asc", ""},
      {1000, "abs desc", "substr(p.abs,1,32) desc, p.pid desc", ""},
  };
  const kelda::TaskPatentBrowser browser([&](const std::string&, const std::string&) { return dbPath; },
                                         kelda::kKey);
  for (const auto& c : browseCases) {
    benchmark::RegisterBenchmark(
        ("BrowsePage" + std::to_string(c.page) + "BesideSqlcipher/" +
         (c.order.empty() ? std::string("default") : c.order) +
         (c.titleContains.empty() ? "" : "/filtered/" + c.filterColumn + "/" + c.titleContains))
            .c_str(),
        [&browser, &dbPath, c](benchmark::State& state) {
          kelda::BrowsePageBesideShell(state, browser, dbPath, c);
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(
      "OverviewBesideSqlcipher",
      [&](benchmark::State& state) { kelda::OverviewBesideShell(state, browser, dbPath); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "ExportCsvBesideSqlcipher",
      [&](benchmark::State& state) { kelda::ExportCsvBesideShell(state, dbPath, sandbox.path("export")); })
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

/*
 * Gives executor tests one signed-in client of a sample service (ExecutorWorld), built with zero
 * pauses between attempts, plus helpers that read a task's encrypted database and files back for
 * comparison. The world wires its task database, status reporter and engine context into a topic
 * executor and a package executor, and signs in last. A test makes a task, runs it, then calls
 * ExpectTaskMatchesService, which asks the service about every stored document in batches and
 * checks rows, files, reports and counters against it. The search observer fills a mutex-guarded
 * list that tests read through searches().
 */
#include "executor_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "storage/task_database.h"

namespace kelda::test {

namespace {

// A parse failure records a test failure with the parser's messages but still returns root, so
// callers go on reading members of whatever was parsed.
Json::Value ParseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
  return root;
}

}  // namespace

namespace {
// The two arrays are parallel: index i pairs a content bit with its counter name, and the checks
// below also use i as an offset from kCntOnBIB into the local quotas, so their order matters.
const char* const kCounterOfBit[] = {"CntOnBIB", "CntOnPDF", "CntOnXML", "CntOnPRS", "CntOnCIT", "CntOnFAM"};
const int kBits[] = {kContentAbs, kContentPdf, kContentXml, kContentPrs, kContentCit, kContentFam};

// Separators go only between items: {"A","B"} gives "A;B", and an empty list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ";") + item;
  return text;
}

}  // namespace

// Built on getline, so "" gives no parts, "a,,b" gives three with an empty middle one, and a
// trailing separator adds no empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Looks the bit up in kBits and returns the counter at the same index; a bit not listed gives an
// empty string.
std::string CounterOfContent(int bit) {
  for (size_t i = 0; i < std::size(kBits); ++i)
    if (kBits[i] == bit) return kCounterOfBit[i];
  return {};
}

int StatusOf(const DocumentRow& row, int bit) {
  switch (bit) {
    case kContentAbs:
      return row.abs;
    case kContentPdf:
      return row.pdf;
    case kContentXml:
      return row.xml;
    case kContentPrs:
      return row.prs;
    case kContentCit:
      return row.cit;
    default:
      // Any bit not matched above, kContentFam included, reads the family status.
      return row.fam;
  }
}

// What the service holds for the given documents, by publication number.
static std::map<std::string, _patallinfo_tag> ServiceRecords(ExecutorWorld& world,
                                                             const std::vector<std::string>& numbers) {
  std::map<std::string, _patallinfo_tag> out;
  // Asks in chunks of at most 1000 numbers: 2500 numbers make requests of 1000, 1000 and 500.
  for (size_t first = 0; first < numbers.size(); first += 1000) {
    _patinfobypubs_tag request;
    request.pubNumbers.assign(numbers.begin() + first,
                              numbers.begin() + std::min(numbers.size(), first + 1000));
    request.displayCols = "Basic,Legal,CitePubNo,Family,ClaimsPath,InstrPath,InstrTif";
    request.base = world.session.openApiParam();
    std::vector<_patallinfo_tag> infos;
    std::string err;
    // A failed request records a failure and leaves its numbers out of the map, which the
    // ASSERT_NE below then reports per document.
    EXPECT_EQ(world.openApi.Pub_GetPatInfoByPubNumbers(request, infos, err), 0) << err;
    for (auto& info : infos) out[info.pubNumber] = std::move(info);
  }
  return out;
}

// Checks every stored document of a finished task against the service, and the reports against the rows.
void ExpectTaskMatchesService(ExecutorWorld& world, const TaskInfoNew& task, size_t documents,
                              const std::map<std::string, int>* countsBefore) {
  const auto rows = ReadRows(task.strDesFullPath, world.settings.databaseKey);
  ASSERT_EQ(rows.size(), documents);
  std::vector<std::string> numbers;
  for (const auto& [pid, row] : rows) numbers.push_back(row.publicationNumber);
  const auto records = ServiceRecords(world, numbers);
  const std::string folder = world.root + "tasks/" + task.strId + "/";
  std::map<std::string, std::string> patents;
  // ReadTable ends every field with \x1f, so the first field is the pid and the expected line
  // below also ends with \x1f.
  for (const auto& line : ReadTable(task.strDesFullPath, world.settings.databaseKey,
                                    "select pid, title, abs, citePubNo, familyNo from patent"))
    patents[Split(line, '\x1f')[0]] = line;
  // Counts legal-status rows per pid, to compare with the length of the service's legal list.
  std::map<std::string, int> legalRows;
  for (const auto& line :
       ReadTable(task.strDesFullPath, world.settings.databaseKey, "select pid from patent_prs"))
    ++legalRows[Split(line, '\x1f')[0]];

  for (const auto& [pid, row] : rows) {
    SCOPED_TRACE(row.publicationNumber);
    auto found = records.find(row.publicationNumber);
    ASSERT_NE(found, records.end());
    const _patallinfo_tag& info = found->second;
    EXPECT_EQ(info.pid, pid);
    const auto selected = [&](int bit) { return (task.iByteCheck & bit) != 0; };
    if (selected(kContentAbs)) {
      EXPECT_EQ(row.abs, 1);
      // Citations and family appear in the patent row only when their own status is 1; otherwise
      // their fields are empty.
      EXPECT_EQ(patents[pid], pid + "\x1f" + info.title + "\x1f" + info.abs + "\x1f" +
                                  (row.cit == 1 ? Joined(info.citationList) : "") + "\x1f" +
                                  (row.fam == 1 ? Joined(info.family) : "") + "\x1f");
    }
    if (selected(kContentCit)) {
      // Status 1 means stored, 3 means the service had nothing of that kind for the document.
      EXPECT_EQ(row.cit, info.citationList.empty() ? 3 : 1);
    }
    if (selected(kContentFam)) {
      EXPECT_EQ(row.fam, info.family.empty() ? 3 : 1);
    }
    if (selected(kContentPrs)) {
      EXPECT_EQ(row.prs, info.legalList.empty() ? 3 : 1);
      EXPECT_EQ(legalRows[pid], static_cast<int>(info.legalList.size()));
    }
    // XML is expected only for one of the three database names and when at least one text path
    // exists; otherwise the status must be 3.
    const bool hasText = !info.claimsPath.empty() || !info.instrPath.empty() || !info.instrTif.empty();
    const bool packable = info.dbName == "FMZL" || info.dbName == "SYXX" || info.dbName == "FMSQ";
    if (selected(kContentXml)) {
      EXPECT_EQ(row.xml, hasText && packable ? 1 : 3);
    }
    // Checked whenever a row says its XML is stored, whether or not XML was selected this run.
    if (row.xml == 1) {
      EXPECT_EQ(row.xmlPath, "XML/" + info.dbName + "/" + info.appNumber + "/" + info.pubNumber + ".XML");
      const std::string xml = readFile(folder + row.xmlPath);
      EXPECT_EQ(xml.find("file=\"D"), std::string::npos) << "an image left pointing at a local file";
      if (info.instrPath.find("</description>") != std::string::npos &&
          info.claimsPath.find("</application-body>") != std::string::npos) {
        EXPECT_NE(xml.find("</description>\n"), std::string::npos) << "description not packed";
      }
    }
    if (selected(kContentPdf)) {
      EXPECT_TRUE(row.pdf == 1 || row.pdf == 3) << row.pdf;
      // A PDF the service does not have names no file, so nothing offers to open or copy it.
      EXPECT_EQ(row.pdfPath, row.pdf == 1
                                 ? "PDF/" + info.dbName + "/" + info.appNumber + "/" + info.pubNumber + ".PDF"
                                 : "");
    }
    // A stored PDF must be whole, opening with %PDF and containing %%EOF; a row that is not done
    // but names a path must have no file there.
    if (row.pdf == 1) {
      const std::string pdf = readFile(folder + row.pdfPath);
      EXPECT_TRUE(pdf.starts_with("%PDF") && pdf.find("%%EOF") != std::string::npos) << "partial PDF";
    } else if (!row.pdfPath.empty()) {
      EXPECT_FALSE(std::filesystem::exists(folder + row.pdfPath));
    }
  }
  // No transfer may be left behind as a ".part" file anywhere in the task folder.
  for (const auto& [path, content] : ReadFiles(folder)) EXPECT_FALSE(path.ends_with(".part")) << path;

  // Without the counters from before the run, only the data checks apply.
  if (!countsBefore) return;
  // The reports carry what was requested and what was stored; the counters grew by exactly the stored counts.
  std::map<int, int> delivered;
  // Each report's counts must equal the lengths of its lists, and every stored number must be one
  // it asked for; stored totals are summed per content bit.
  for (const auto& report : world.reports("sendpubnolist")) {
    const auto requested = Split(report["strQueryPubNums"].asString(), ',');
    const auto stored = Split(report["strSuccNumbers"].asString(), ',');
    EXPECT_EQ(report["iQueryPubNums"].asInt(), static_cast<int>(requested.size()));
    EXPECT_EQ(report["iSuccNumbers"].asInt(), static_cast<int>(stored.size()));
    const std::set<std::string> asked(requested.begin(), requested.end());
    for (const auto& number : stored) EXPECT_TRUE(asked.count(number)) << number;
    delivered[report["iContentCheck"].asInt()] += report["iSuccNumbers"].asInt();
  }
  const auto countsAfter = world.serviceCounts();
  // For each selected content type, the reported total, the service counter's growth and the count
  // of rows at status 1 must agree, and the local quota slot must equal the service's counter.
  for (int i = 0; i < 6; ++i) {
    if ((task.iByteCheck & kBits[i]) == 0) continue;
    int done = 0;
    for (const auto& [pid, row] : rows) done += StatusOf(row, kBits[i]) == 1 ? 1 : 0;
    EXPECT_EQ(delivered[kBits[i]], done) << kCounterOfBit[i];
    EXPECT_EQ(countsAfter.at(kCounterOfBit[i]) - countsBefore->at(kCounterOfBit[i]), done)
        << kCounterOfBit[i];
    EXPECT_EQ(world.quotas.value(kCntOnBIB + i), countsAfter.at(kCounterOfBit[i])) << kCounterOfBit[i];
  }
}

// Members are built in declaration order, so taskDb and statusReporter exist before the context
// that refers to them, and the executors are built after it.
ExecutorWorld::ExecutorWorld(const std::string& rootFolder, const std::string& url, const Settings& base)
    : TestClient(rootFolder, SettingsForService(url, base)),
      serviceUrl(url),
      taskDb(reporter, {}, settings.databaseKey),
      statusReporter(downloadService, session, quotas, reporter),
      context{openApi,
              transport,
              session,
              quotas,
              databases,
              taskDb,
              reporter,
              statusReporter,
              settings.databaseKey,
              settings.imageServerUrl,
              {},
              {},
              RetryPauses{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                          std::chrono::milliseconds(0), 5},
              {},
              settings.transfers,
              {},
              kDiskReserve,
              {}},
      topicExecutor(context),
      zipExecutor(context),
      root(rootFolder) {
  // Appends under the mutex so searches() and clearSearches() can run while an executor calls
  // this.
  context.searchObserver = [this](const std::string& expression, int, int) {
    std::lock_guard lock(m_searchMutex);
    m_searches.push_back(expression);
  };
  // Signing in comes last, once every member the context refers to is built.
  SignInToService();
}

// The task database lives at <root>/tasks/<id>/<id>.pt and the download id is the task id plus
// "-down"; both the record and the built task are set to running.
std::shared_ptr<TaskInfoNew> ExecutorWorld::makeTask(int kind, const std::string& id,
                                                     const std::string& expression, int sumPat,
                                                     int content) const {
  DownTaskRecord row;
  row.strId = id;
  row.strDownID = id + "-down";
  row.iDownType = kind;
  row.strSrchExpr = expression;
  row.strDbs = "FMZL,SYXX,FMSQ,WGZL,TWZL,OTHER";
  row.strDesFullPath = root + "tasks/" + id + "/" + id + ".pt";
  row.iSumPat = sumPat;
  row.iByteCheck = content;
  row.iDownStatus = kTaskRunning;
  auto task = std::make_shared<TaskInfoNew>(row);
  task->iDownStatus = kTaskRunning;
  return task;
}

void ExecutorWorld::run(const std::shared_ptr<TaskInfoNew>& task) {
  // Forced to running first, so a task left paused or completed by an earlier run or command can
  // be run again.
  task->iDownStatus = kTaskRunning;
  if (task->iDownType == 2) {
    zipExecutor.Execute(task);
  } else {
    topicExecutor.Execute(task);
  }
}

Json::Value ExecutorWorld::sampleLog() {
  std::string body;
  std::string err;
  // A failed request records a failure, and the empty body is still parsed.
  EXPECT_EQ(transport.Pub_Get(serviceUrl + "_sample/log", body, err), 0) << err;

  return ParseJson(body);
}

void ExecutorWorld::resetLog() {
  std::string body;
  std::string err;
  EXPECT_EQ(transport.Pub_Post(serviceUrl + "_sample/reset", "", body, err), 0) << err;
}

void ExecutorWorld::setFaults(const std::string& json) {
  std::string body;
  std::string err;
  EXPECT_EQ(transport.Pub_Post(serviceUrl + "_sample/faults", json, body, err), 0) << err;
  EXPECT_FALSE(ParseJson(body).isMember("error")) << body;
}

// Sums the counts of every path starting with the prefix: {"/a/x":3, "/a/y":2, "/b":1} under "/a"
// gives 5.
int ExecutorWorld::requestsUnder(const std::string& prefix) {
  std::string body;
  std::string err;
  EXPECT_EQ(transport.Pub_Get(serviceUrl + "_sample/stats", body, err), 0) << err;
  const Json::Value requests = ParseJson(body)["requests"];
  int count = 0;
  for (const auto& path : requests.getMemberNames())
    if (path.starts_with(prefix)) count += requests[path].asInt();
  return count;
}

std::map<std::string, int> ExecutorWorld::serviceCounts() {
  std::vector<_downkey_tag> counts;
  std::string err;
  EXPECT_EQ(downloadService.Pub_GetUserDownCount(session.downSvcParam(), counts, err), 0) << err;
  std::map<std::string, int> out;
  // Values go through atoi, so a non-numeric value becomes 0; a repeated key keeps its last value.
  for (const auto& count : counts) out[count.Key] = std::atoi(count.Value.c_str());
  return out;
}

std::vector<Json::Value> ExecutorWorld::reports(const std::string& name) {
  std::vector<Json::Value> out;
  const Json::Value log = sampleLog();
  for (const auto& request : log["requests"]) {
    // Keeps only the decoded part of requests with the given name, in log order.
    if (request["name"].asString() == name) out.push_back(request["decoded"]);
  }
  return out;
}

std::map<std::string, DocumentRow> ReadRows(const std::string& databasePath, const std::string& key) {
  // Stored paths under the database's folder become relative: with the database at
  // /s/tasks/t/t.pt, /s/tasks/t/PDF/a.PDF becomes PDF/a.PDF; other paths stay as they are.
  const std::string folder = std::filesystem::path(databasePath).parent_path().string() + "/";
  const auto relative = [&](std::string path) {
    if (path.starts_with(folder)) path.erase(0, folder.size());
    return path;
  };
  std::map<std::string, DocumentRow> rows;
  CppSQLite3DB db(key);
  db.open(databasePath);
  for (auto q = db.runQuery("select pid, publication_number, application_number, dbName, bok_abs, bok_pdf, "
                            "bok_xml, bok_prs, bok_cit, bok_fam, pdf_path, xml_path from down_task");
       !q.atEnd(); q.next()) {
    DocumentRow row{q.textAt(0),
                    q.textAt(1),
                    q.textAt(2),
                    q.textAt(3),
                    q.intAt(4),
                    q.intAt(5),
                    q.intAt(6),
                    q.intAt(7),
                    q.intAt(8),
                    q.intAt(9),
                    relative(q.textAt(10)),
                    relative(q.textAt(11))};
    // A second row with the same pid is reported and not kept, so the first one stays in the map.
    EXPECT_TRUE(rows.emplace(row.pid, row).second) << "document stored twice: " << row.pid;
  }
  return rows;
}

std::vector<std::string> ReadTable(const std::string& databasePath, const std::string& key,
                                   const std::string& sql) {
  std::vector<std::string> lines;
  CppSQLite3DB db(key);
  db.open(databasePath);
  for (auto q = db.runQuery(sql); !q.atEnd(); q.next()) {
    std::string line;
    // Every field, the last included, is followed by \x1f: fields "1" and "x" give "1\x1fx\x1f".
    for (int i = 0; i < q.numFields(); ++i) line += q.textAt(i) + "\x1f";
    lines.push_back(line);
  }
  return lines;
}

std::map<std::string, std::string> ReadFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return files;
  // A running task renames and removes its side files while the folder is read: an entry that is gone by
  // the time it is looked at is skipped, and paths are made relative without asking the file system again.
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  // An error from moving to the next entry ends the walk and returns what was read so far.
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || ec) {
      ec.clear();
      continue;
    }
    // Keys are paths relative to the given folder, such as "FMZL/123/456.PDF" under a PDF folder.
    files[it->path().lexically_relative(folder).string()] = readFile(it->path());
  }
  return files;
}

}  // namespace kelda::test

/*
 * Tests the task data exporter end to end against a real task database that the fixture fills.
 * Each test stores records, runs ExportTaskData or RunExportWorker into a sandbox folder, and
 * checks the files written there. The exporter is given four things: the task list's database
 * paths; the data key, a gazette base address and the program folder holding dtd and xsl files; a
 * stop callback; and a clock. The clock fixes the timestamp in the CSV names, so biblioCsv and
 * legalCsv can predict them. CSVs are read back through a separate Python process, so their GBK
 * encoding and quoting are checked by a parser independent of the exporter.
 */
#include "dataservices/task_export.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/time_text.h"
#include "service/endpoint_peer.h"
#include "service/open_api.h"
#include "task_data_fixture.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Reads a CSV file the way a spreadsheet user's tools would: GBK decoded by Python's codecs, records split by
// its csv module (strict quoting), handed back as JSON.
constexpr const char* kReadCsv = R"(
import csv, io, json, sys
text = open(sys.argv[1], 'rb').read().decode('gbk')
print(json.dumps(list(csv.reader(io.StringIO(text, newline=''), strict=True))))
)";

// Runs the script with the configured Python and parses its JSON output into rows of strings. A
// nonzero exit records a failure together with stderr and yields no rows, so a later size
// assertion or at() fails instead of parsing empty output.
Rows ReadCsv(const fs::path& path) {
  const auto run = test::runProcess({KELDA_PYTHON3, "-c", kReadCsv, path.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Rows rows;
  if (run.exitCode != 0) return rows;
  Poco::JSON::Parser parser;
  // The script prints one JSON array per CSV record, and csv.reader yields only strings, so every
  // element can be read with getElement<std::string>.
  const auto array = parser.parse(run.out).extract<Poco::JSON::Array::Ptr>();
  for (std::size_t i = 0; i < array->size(); ++i) {
    const auto record = array->getArray(i);
    auto& row = rows.emplace_back();
    for (std::size_t j = 0; j < record->size(); ++j) row.push_back(record->getElement<std::string>(j));
  }
  return rows;
}

// The bibliographic CSV's headings with the column each is read from, in the file's order.
const std::vector<std::pair<std::string, std::string>> kHeadings = {
    {"申请号", "application_number"},
    {"公开（公告）号", "publication_number"},
    {"申请日", "application_date"},
    {"公开（公告）日", "publication_date"},
    {"名称", "title"},
    {"主分类号", "mainIpc"},
    {"分类号", "ipc"},
    {"申请（专利权）人", "applicant"},
    {"发明（设计）人", "inventor"},
    {"优先权", "priority"},
    {"专利代理机构", "agency"},
    {"代理人", "agent"},
    {"省", "addrProvince"},
    {"市", "addrCity"},
    {"区", "addrCounty"},
    {"地址", "address"},
    {"专利类型", "patType"},
    {"国际申请", "iapp"},
    {"国际公布", "ipub"},
    {"进入国家日期", "den"},
    {"摘要", "abs"},
    {"最新法律状态", "lprs"},
    {"摘要附图存储路径", "draws"},
    {"发布路径", "tifDistributePath"},
    {"页数", "pages"},
    {"国省代码", "proCode"},
    {"申请国代码", "appCoun"},
    {"公报发布路径", ""},  // built from the gazette columns; empty for the fixture's unknown patent types
    {"公报所在页", "gazettePage"},
    {"公报翻页信息", "gazetteCount"},
    {"专利权状态", "statusCode"},
    {"同族专利", "familyNo"},
    {"引证专利", "citePubNo"},
};

// Default for m_gazetteBase. It ends in a slash, so the expected addresses below just append the
// gazette path, a slash and the six-digit page.
const std::string kGazetteBase = "http://gazette.example/gongbao/";

// Adds an output folder and a program folder holding two dtd files, one of them in a subfolder,
// and an xsl file. Full-text exports are expected to copy these under XML/, and the subfolder
// checks that the copy is recursive.
class ExportTest : public test::TaskDataTest {
 protected:
  void SetUp() override {
    TaskDataTest::SetUp();
    fs::create_directories(dest());
    fs::create_directories(m_sandbox.path("program/dtd/sub"));
    fs::create_directories(m_sandbox.path("program/xsl"));
    test::writeFile(m_sandbox.path("program/dtd/a.dtd"), "dtd a");
    test::writeFile(m_sandbox.path("program/dtd/sub/b.dtd"), "dtd b");
    test::writeFile(m_sandbox.path("program/xsl/c.xsl"), "xsl c");
  }

  fs::path dest() const { return m_sandbox.path("out"); }
  // Both CSV names carry NowCompactText of the injected clock. m_now is fixed when the fixture is
  // built, so every run in a test writes, and overwrites, the same predictable files.
  fs::path biblioCsv() const { return dest() / ("著录项_" + NowCompactText(m_now) + ".csv"); }
  fs::path legalCsv() const { return dest() / ("法律状态_" + NowCompactText(m_now) + ".csv"); }

  TaskDataExporter exporter() {
    // The stop callback counts its calls in m_rowsAllowed and answers true once m_stopAfter calls
    // have passed. With m_stopAfter at -1 it never stops. Example: with m_stopAfter = 2 the
    // post-increment compares 0, 1 and then 2 against 2, giving false, false, true.
    return TaskDataExporter(
        TaskDbPathsIn(m_tasks), {test::kDataDbKey, m_gazetteBase, m_sandbox.path("program")},
        [this] { return m_stopAfter >= 0 && m_rowsAllowed++ >= m_stopAfter; }, [this] { return m_now; });
  }

  // Always exports task T1. It clears m_error first so the message comes only from this run, and
  // it uses the output folder when no destination is given.
  bool run(const std::string& downid, int cntType, int expCol, const std::string& desPath = {}) {
    m_error.clear();
    return exporter().ExportTaskData("T1", downid, cntType, expCol,
                                     desPath.empty() ? dest().string() : desPath, m_error);
  }

  // The data records of the bibliographic CSV keyed by application number.
  std::map<std::string, std::vector<std::string>> recordsByNumber(const Rows& rows) {
    // Skips row 0, the heading. A later row with the same first field replaces an earlier one, so
    // this suits only exports that list each number once.
    std::map<std::string, std::vector<std::string>> records;
    for (std::size_t i = 1; i < rows.size(); ++i) records[rows[i].at(0)] = rows[i];
    return records;
  }

  std::string m_gazetteBase = kGazetteBase;
  TimePoint m_now = std::chrono::system_clock::now();
  // -1 turns stopping off; see exporter().
  int m_stopAfter = -1;
  int m_rowsAllowed = 0;
  std::string m_error;
};

// Exports two records with expCol 0x3. The heading must be the GBK bytes of the two quoted
// headings ending in CRLF. Heading plus two records give exactly three CR and three LF, so no bare
// LF appears. Only content bit 1 is requested, so no legal-status CSV may appear.
TEST_F(ExportTest, TwoColumnCsvIsQuotedGbkWithCrLf) {
  storeRange("D1", 0, 2);
  ASSERT_TRUE(run("D1", 1, 0x3)) << m_error;
  const auto bytes = test::readFile(biblioCsv());
  EXPECT_EQ(bytes.substr(0, bytes.find("\r\n") + 2), Utf8ToGbk("\"申请号\",\"公开（公告）号\"\r\n"));
  EXPECT_NE(bytes.find("\"application_number-001\",\"publication_number-001\"\r\n"), std::string::npos);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 3);
  EXPECT_FALSE(fs::exists(legalCsv()));
}

TEST_F(ExportTest, SelectedColumnsComeInTableOrderWithTheirValues) {
  storeRange("D1", 0, 1);
  std::vector<std::string> group;
  // Indexes into kHeadings of the headings that the 0x80000000 bit selects, in table order.
  for (int index : {9, 12, 13, 14, 15, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28, 29})
    group.push_back(kHeadings[index].first);
  std::vector<std::string> all;
  for (const auto& [heading, column] : kHeadings) all.push_back(heading);
  // The output keeps kHeadings order whatever the order of the bits. For example, 0x4000|0x20|0x1
  // yields 申请号, 摘要, 最新法律状态, which are indexes 0, 20 and 21. 0xFFFFFFFF yields every heading.
  const struct {
    uint32_t expCol;
    std::vector<std::string> headings;
  } cases[] = {
      {0x3, {"申请号", "公开（公告）号"}},
      {0x4000 | 0x20 | 0x1, {"申请号", "摘要", "最新法律状态"}},
      {0x400 | 0x800, {"专利代理机构", "代理人"}},
      {0x8000 | 0x10000, {"同族专利", "引证专利"}},
      {0x80000000u, group},
      {0xFFFFFFFFu, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expCol);
    // Every case overwrites the same CSV because m_now is fixed, so each read sees only this run's
    // output.
    ASSERT_TRUE(run("D1", 1, static_cast<int>(c.expCol))) << m_error;
    const auto rows = ReadCsv(biblioCsv());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], c.headings);
    ASSERT_EQ(rows[1].size(), c.headings.size());
    for (std::size_t i = 0; i < c.headings.size(); ++i) {
      // Looks up each heading's source column. The gazette heading has no column and must export
      // empty, because RecordOf's patType is not a known type.
      const auto& column = std::find_if(kHeadings.begin(), kHeadings.end(), [&](const auto& h) {
                             return h.first == c.headings[i];
                           })->second;
      EXPECT_EQ(rows[1][i], column.empty() ? "" : test::ValueOf(column, 0)) << c.headings[i];
    }
  }
}

// Each case gives one record its patType, statusCode and gazettePage. Known codes come out as
// names, while unknown ones (7 and 99) pass through unchanged with an empty gazette address. The
// address pads the page to six digits, an empty page becomes 000000, and only type 3 gets .jpg.
TEST_F(ExportTest, TypesAndStatusesAreNamedAndGazetteAddressesBuilt) {
  const struct {
    std::string patType;
    std::string statusCode;
    std::string gazettePage;
    std::string type;
    std::string status;
    std::string gazette;
  } cases[] = {
      {"1", "10", "12", "发明专利", "有效", kGazetteBase + "gp/000012.tif"},
      {"2", "20", "3", "实用新型专利", "失效", kGazetteBase + "gp/000003.tif"},
      {"3", "22", "7", "外观设计专利", "在审超期", kGazetteBase + "gp/000007.jpg"},
      {"8", "30", "123456", "PCT发明专利", "在审", kGazetteBase + "gp/123456.tif"},
      {"9", "21", "", "PCT实用新型专利", "专利权届满", kGazetteBase + "gp/000000.tif"},
      {"7", "99", "5", "7", "99", ""},
  };
  std::vector<BibliographicRecord> records;
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
    auto r = test::RecordOf(n);
    r.patType = cases[n].patType;
    r.statusCode = cases[n].statusCode;
    r.gazettePath = "gp";
    r.gazettePage = cases[n].gazettePage;
    // A title with a full-width comma, embedded quotes and a newline must survive CSV quoting and
    // come back unchanged under strict parsing.
    r.title = "名称，带\"引号\"\n与换行";
    records.push_back(r);
  }
  store("D1", records);
  ASSERT_TRUE(run("D1", 1, static_cast<int>(0x1 | 0x10 | 0x1000 | 0x2000 | 0x80000000u))) << m_error;
  const auto rows = ReadCsv(biblioCsv());
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  const auto& heading = rows[0];
  // Column index of a heading in the exported heading row. A missing heading gives heading.size(),
  // and record.at() then throws.
  auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(heading.begin(), heading.end(), name) - heading.begin());
  };
  auto records_ = recordsByNumber(rows);
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
    SCOPED_TRACE(cases[n].patType);
    const auto& record = records_.at(test::ValueOf("application_number", n));
    EXPECT_EQ(record.at(at("专利类型")), cases[n].type);
    EXPECT_EQ(record.at(at("专利权状态")), cases[n].status);
    EXPECT_EQ(record.at(at("公报发布路径")), cases[n].gazette);
    EXPECT_EQ(record.at(at("名称")), "名称，带\"引号\"\n与换行");
  }
}

// The gazette column of records as the service delivers them names page images the gazette image server
// really has: base (ending "/") + gazettePath + "/" + the page as six digits + ".jpg" for designs, ".tif" for
// the other kinds.
TEST_F(ExportTest, GazetteAddressesOfServiceRecordsDownloadAPageImage) {
  // Signs in to a service peer and fetches up to 60 sample records with the basic columns, to get
  // real patType, gazettePath and gazettePage values.
  test::EndpointPeer peer;
  ASSERT_TRUE(peer.SignIn());
  OpenApi api(peer.transport, peer.settings);
  _exprpatinfo_tag search;
  search.exp = "sample=60";
  search.to = 60;
  search.displayCols = "Basic";
  search.base = peer.OpenApiBase();
  _patsinfo_tag found;
  std::string err;
  ASSERT_EQ(api.Pub_DownPatsAbsInfo(search, found, err), 0) << err;
  // One document of each image kind.
  std::vector<BibliographicRecord> records;
  // design true takes the first type-3 record and false the first record of any other type, so
  // both image kinds are exercised.
  for (const bool design : {true, false}) {
    const auto hit = std::find_if(found.records.begin(), found.records.end(),
                                  [&](const _patabsinfo_tag& r) { return (r.patType == "3") == design; });
    ASSERT_NE(hit, found.records.end());
    auto record = test::RecordOf(static_cast<int>(records.size()));
    record.patType = hit->patType;
    record.gazettePath = hit->gazettePath;
    record.gazettePage = hit->gazettePage;
    records.push_back(record);
  }
  store("D1", records);

  // Points the exporter at the peer's gazette route so the built addresses can actually be
  // fetched.
  m_gazetteBase = peer.svc.baseUrl() + "gongbao/";
  ASSERT_TRUE(run("D1", 1, static_cast<int>(0x1 | 0x80000000u))) << m_error;
  const auto rows = ReadCsv(biblioCsv());
  const auto column = static_cast<std::size_t>(
      std::find(rows.at(0).begin(), rows.at(0).end(), "公报发布路径") - rows.at(0).begin());
  auto byNumber = recordsByNumber(rows);
  for (std::size_t n = 0; n < records.size(); ++n) {
    const auto& record = records[n];
    SCOPED_TRACE(record.patType);
    const auto url = byNumber.at(record.application_number).at(column);
    char page[16];
    std::snprintf(page, sizeof page, "%06d", std::stoi(record.gazettePage));
    EXPECT_EQ(url,
              m_gazetteBase + record.gazettePath + "/" + page + (record.patType == "3" ? ".jpg" : ".tif"));
    // Apart from the scheme's "//", no doubled slash may appear, so joining base, path and page
    // must not add an extra separator.
    EXPECT_EQ(url.find("//", url.find("://") + 3), std::string::npos) << url;

    std::string image;
    ASSERT_EQ(peer.transport.Pub_Get(url, image, err), 0) << url << ": " << err;
    // Compares the downloaded bytes with the file signature expected for the extension, showing
    // that the server returned an image of that kind.
    const std::string magic = record.patType == "3" ? std::string("\xFF\xD8\xFF") : std::string("II*\0", 4);
    EXPECT_EQ(image.substr(0, magic.size()), magic) << url;
  }
}

// Content 8 alone writes only the legal-status CSV. Document 0's three events are joined into one
// field as "date -- code -- text;" separated by LF, and document 1 gets an empty field. The file
// contains no CR at all, unlike the bibliographic CSV.
TEST_F(ExportTest, LegalStatusCsvListsEventsInOneFieldWithLf) {
  storeRange("D1", 0, 2);
  const auto app = test::ValueOf("application_number", 0);
  addEvents(test::ValueOf("pid", 0), {{"e1", app, "授权", "C1", "2020-01-01", app},
                                      {"e2", app, "转让", "C2", "2021-02-02", app},
                                      {"e3", app, "终止", "C3", "2022-03-03", app}});
  ASSERT_TRUE(run("D1", 8, 0)) << m_error;
  EXPECT_FALSE(fs::exists(biblioCsv()));
  const auto rows = ReadCsv(legalCsv());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"申请号", "法律状态信息"}));
  auto records = recordsByNumber(rows);
  EXPECT_EQ(records.at(app)[1],
            "2020-01-01 -- C1 -- 授权;\n2021-02-02 -- C2 -- 转让;\n2022-03-03 -- C3 -- 终止;");
  EXPECT_EQ(records.at(test::ValueOf("application_number", 1))[1], "");
  EXPECT_EQ(test::readFile(legalCsv()).find('\r'), std::string::npos);
}

// Content 2|4 exports full texts for four documents, three of which get paths. PDF is 1 exported
// and 2 missing: b.pdf has no PDF folder in its path and missing.pdf is absent. XML is 1 exported
// and 1 missing (gone.xml). Empty paths are not counted as missing. Copies keep the path below the
// PDF or XML folder, and the program's dtd and xsl trees go under XML/.
TEST_F(ExportTest, FullTextsAreCopiedUnderTheirPdfAndXmlFolders) {
  storeRange("D1", 0, 4);
  const auto task = m_sandbox.path("task");
  fs::create_directories(task / "PDF/2020");
  fs::create_directories(task / "XML/x");
  fs::create_directories(task / "files");
  test::writeFile(task / "PDF/2020/a.pdf", "pdf a");
  test::writeFile(task / "files/b.pdf", "pdf b");
  test::writeFile(task / "XML/x/a.xml", "xml a");
  setPaths("D1", "pid-000", (task / "XML/x/a.xml").string(), (task / "PDF/2020/a.pdf").string());
  // No PDF folder in the path, and an XML file gone from disk: neither is copied.
  setPaths("D1", "pid-001", (task / "XML/x/gone.xml").string(), (task / "files/b.pdf").string());
  setPaths("D1", "pid-002", "", (task / "PDF/missing.pdf").string());  // missing file: not copied
  ASSERT_TRUE(run("D1", 2 | 4, 0)) << m_error;
  EXPECT_EQ(m_error, "PDF 导出 1 个，缺少 2 个；XML 导出 1 个，缺少 1 个");
  EXPECT_EQ(test::readFile(dest() / "PDF/2020/a.pdf"), "pdf a");
  EXPECT_EQ(test::readFile(dest() / "XML/x/a.xml"), "xml a");
  EXPECT_FALSE(fs::exists(dest() / "files"));
  EXPECT_FALSE(fs::exists(dest() / "PDF/missing.pdf"));
  EXPECT_EQ(test::readFile(dest() / "XML/dtd/a.dtd"), "dtd a");
  EXPECT_EQ(test::readFile(dest() / "XML/dtd/sub/b.dtd"), "dtd b");
  EXPECT_EQ(test::readFile(dest() / "XML/xsl/c.xsl"), "xsl c");
  EXPECT_FALSE(fs::exists(biblioCsv()));
}

TEST_F(ExportTest, AFolderThatCannotBeMadeIsReportedAndTheExportGoesOn) {
  storeRange("D1", 0, 2);
  const auto task = m_sandbox.path("task");
  fs::create_directories(task / "PDF/2020");
  fs::create_directories(task / "XML");
  test::writeFile(task / "PDF/2020/a.pdf", "pdf a");
  test::writeFile(task / "XML/b.xml", "xml b");
  setPaths("D1", "pid-000", "", (task / "PDF/2020/a.pdf").string());
  setPaths("D1", "pid-001", (task / "XML/b.xml").string(), "");
  // A plain file named PDF blocks creating out/PDF/2020/. The PDF copy then fails and names that
  // folder in the message, while the XML export still completes and the run returns true.
  test::writeFile(dest() / "PDF", "a file where the folder should go");
  ASSERT_TRUE(run("D1", 2 | 4, 0));
  EXPECT_EQ(m_error, "PDF 导出 0 个，缺少 1 个（创建导出路径失败:" + (dest() / "PDF/2020/").string() + "）");
  EXPECT_EQ(test::readFile(dest() / "XML/b.xml"), "xml b");
}

// Over every download the bibliographic CSV lists each document once, while the legal-status CSV keeps one
// record per row of the number list, a document listed by two downloads twice.
TEST_F(ExportTest, EveryDownloadListsEachDocumentOnceAndEveryNumberRow) {
  // Documents 0–2 go under D1 and 1–3 under D2, all in the one task database.
  storeRange("D1", 0, 3);
  storeRange("D2", 1, 3);  // documents 1 and 2 are in both downloads
  // T1 now knows D2 as a second download of the same database, so "ALL" covers both downloads.
  addTask("T1", "D2");
  const auto app1 = test::ValueOf("application_number", 1);
  addEvents(test::ValueOf("pid", 1), {{"e1", app1, "x", "C", "2020", ""}});
  // "ALL", "all" and an empty id each mean every download. The bibliographic CSV lists documents
  // 0–3 once each. The legal-status CSV has one row per number row: D1's three rows, then D2's
  // three. D2 alone gives only its own rows.
  const struct {
    std::string downid;
    std::vector<int> documents;
    std::vector<int> numberRows;
  } cases[] = {{"ALL", {0, 1, 2, 3}, {0, 1, 2, 1, 2, 3}},
               {"all", {0, 1, 2, 3}, {0, 1, 2, 1, 2, 3}},
               {"", {0, 1, 2, 3}, {0, 1, 2, 1, 2, 3}},
               {"D2", {1, 2, 3}, {1, 2, 3}}};
  auto numbersOf = [](const std::vector<int>& docs) {
    std::vector<std::string> numbers;
    for (int n : docs) numbers.push_back(test::ValueOf("application_number", n));
    return numbers;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.downid);
    ASSERT_TRUE(run(c.downid, 1 | 8, 0x1)) << m_error;
    auto biblio = ReadCsv(biblioCsv());
    ASSERT_FALSE(biblio.empty());
    std::vector<std::string> documents;
    for (std::size_t i = 1; i < biblio.size(); ++i) documents.push_back(biblio[i][0]);
    // Sorted because bibliographic order across downloads is not under test here; the legal rows
    // below are compared unsorted.
    std::sort(documents.begin(), documents.end());
    EXPECT_EQ(documents, numbersOf(c.documents));

    auto legal = ReadCsv(legalCsv());
    ASSERT_FALSE(legal.empty());
    std::vector<std::string> rows;
    for (std::size_t i = 1; i < legal.size(); ++i) {
      rows.push_back(legal[i][0]);
      // Only document 1 has an event, and that field repeats on both of its rows.
      EXPECT_EQ(legal[i][1], legal[i][0] == app1 ? "2020 -- C -- x;" : "") << legal[i][0];
    }
    EXPECT_EQ(rows, numbersOf(c.numberRows));
  }
}

// The legal-status CSV follows the number list as it was stored, whatever statuses the documents reached.
TEST_F(ExportTest, LegalStatusRecordsFollowTheStoredNumberList) {
  // Stored in a scrambled order, so an export that sorted by number would fail.
  const std::vector<int> listed = {7, 2, 9, 0, 5, 3, 8, 1, 6, 4};
  std::vector<BibliographicRecord> records;
  for (int n : listed) records.push_back(test::RecordOf(n));
  store("D1", records);
  // Statuses that do not follow the list, as a run leaves them behind.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Sets the five status columns of each row directly to (i + column) % 4; for example, the
    // first listed row gets 1, 2, 3, 0, 1. Then no ordering by status reproduces the list.
    // runUpdate returning 1 shows the pid matched exactly one row.
    auto update = m_db.prepare(
        "update down_task set bok_xml = ?, bok_prs = ?, bok_pdf = ?, bok_cit = ?, bok_fam = ? where pid = ?");
    for (int column = 1; column <= 5; ++column) update.bindInt(column, static_cast<int>((i + column) % 4));
    update.bindText(6, test::ValueOf("pid", listed[i]));
    ASSERT_EQ(update.runUpdate(), 1);
  }
  std::vector<std::string> stored;
  for (int n : listed) stored.push_back(test::ValueOf("application_number", n));
  // The single download and "ALL" must both give the stored order.
  for (const std::string downid : {"D1", "ALL"}) {
    SCOPED_TRACE(downid);
    ASSERT_TRUE(run(downid, 8, 0)) << m_error;
    const auto rows = ReadCsv(legalCsv());
    std::vector<std::string> numbers;
    for (std::size_t i = 1; i < rows.size(); ++i) numbers.push_back(rows[i].at(0));
    EXPECT_EQ(numbers, stored);
  }
}

TEST_F(ExportTest, TrailingSeparatorsOnTheDestinationAreIgnored) {
  storeRange("D1", 0, 1);
  // A trailing slash, a doubled slash, a slash plus spaces, or a backslash must each still resolve
  // to the output folder. The CSV is removed first so the check sees only this run's file.
  for (const auto& suffix : {"/", "//", "/  ", "\\"}) {
    SCOPED_TRACE(suffix);
    fs::remove(biblioCsv());
    ASSERT_TRUE(run("D1", 1, 0x1, dest().string() + suffix)) << m_error;
    EXPECT_EQ(ReadCsv(biblioCsv()).size(), 2u);
  }
}

// Each failure must return false with a message saying what was missing. m_error is set to
// "untouched" first, so each check proves the message was rewritten.
TEST_F(ExportTest, FailuresSayWhatWasMissing) {
  storeRange("D1", 0, 1);
  addTask("T1", "D7");  // a download with no documents in the same database
  // T2's database file does not exist; the export must report it and must not create it.
  addTask("T2", "D1", m_sandbox.path("gone/task.pt").string());
  auto exportOf = [this](const std::string& id, const std::string& downid, const std::string& desPath) {
    m_error = "untouched";
    return exporter().ExportTaskData(id, downid, 1, 0x1, desPath, m_error);
  };
  const auto missing = m_sandbox.path("nowhere").string();
  // The trailing slash is dropped from the path the message names.
  EXPECT_FALSE(exportOf("T1", "D1", missing + "/"));
  EXPECT_EQ(m_error, "Path not exist: " + missing);
  EXPECT_FALSE(exportOf("T2", "D1", dest().string()));
  EXPECT_EQ(m_error,
            "task T2: 任务数据库损坏或缺失：" + m_sandbox.path("gone/task.pt").string() + " (no such file)");
  EXPECT_FALSE(fs::exists(m_sandbox.path("gone/task.pt"))) << "the export made no database";
  EXPECT_FALSE(exportOf("T1", "D7", dest().string()));
  EXPECT_EQ(m_error, "patents is 0");
  fs::create_directories(biblioCsv());  // the CSV's name is taken by a folder
  EXPECT_FALSE(exportOf("T1", "D1", dest().string()));
  EXPECT_EQ(m_error, "csv_write.error");
  fs::remove(biblioCsv());
  // A task nobody knows, or content outside the four outputs, would answer success having written nothing.
  EXPECT_FALSE(exportOf("T9", "D1", dest().string()));
  EXPECT_EQ(m_error, "task not found: T9/D1");
  // 0 and 16 lie outside the four bits, -1 and INT32_MIN set high bits, and 0x11 mixes a valid bit
  // with an invalid one. Each is rejected and its value echoed in the message.
  for (const int content : {0, 16, -1, INT32_MIN, 0x11}) {
    SCOPED_TRACE(content);
    m_error = "untouched";
    EXPECT_FALSE(exporter().ExportTaskData("T1", "D1", content, 0x1, dest().string(), m_error));
    EXPECT_EQ(m_error,
              "cntType is invalid: " + std::to_string(content) + " (an integer of the bits 1, 2, 4 and 8)");
  }
  // No failing call may leave any file in the output folder.
  EXPECT_TRUE(fs::is_empty(dest()));
}

// A task database emptied, overwritten or cut short: the export names the task and the file.
TEST_F(ExportTest, AnUnreadableTaskDatabaseIsNamedWithItsTask) {
  // An empty file and 4096 bytes of 'Z' are both unreadable as a database. The message must start
  // with the task and the path; the reason that follows is checked only through the prefix.
  const std::string path = m_sandbox.path("spoiled.pt").string();
  addTask("T3", "D1", path);
  for (const std::string& content : {std::string(), std::string(4096, 'Z')}) {
    test::writeFile(path, content);
    m_error = "untouched";
    EXPECT_FALSE(exporter().ExportTaskData("T3", "D1", 1, 0x1, dest().string(), m_error));
    EXPECT_EQ(m_error.rfind("task T3: 任务数据库损坏或缺失：" + path + " (", 0), 0u) << m_error;
  }
  EXPECT_TRUE(fs::is_empty(dest()));
}

// The stop callback answers false twice and then true, so two records are written before the loop
// ends, and the run still reports success.
TEST_F(ExportTest, StopSignalEndsTheFilesWhereTheLoopsStopped) {
  storeRange("D1", 0, 5);
  m_stopAfter = 2;
  ASSERT_TRUE(run("D1", 1, 0x1)) << m_error;
  EXPECT_EQ(ReadCsv(biblioCsv()).size(), 3u);  // heading and two records
}

// RunExportWorker answers success with empty text, and on failure gives the same message that
// ExportTaskData gives for a missing destination.
TEST_F(ExportTest, WorkerAnswersTheFlagAndTheText) {
  storeRange("D1", 0, 1);
  auto answer = RunExportWorker(exporter(), "T1", "D1", 1, 0x1, dest().string());
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "");
  answer = RunExportWorker(exporter(), "T1", "D1", 1, 0x1, m_sandbox.path("nowhere").string());
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.text, "Path not exist: " + m_sandbox.path("nowhere").string());
}

}  // namespace
}  // namespace kelda

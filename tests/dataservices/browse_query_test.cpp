/*
 * Runs TaskPatentBrowser::BrowseTaskPatent against a fixture task database where download D1 holds
 * documents 0 to 24 with paths, and download D2 holds 100 to 102. Each test writes a JSON
 * parameter with downid, exp conditions, displayCols, order, from and to, then calls browse.
 * browse checks the ok flag and parses the answer through ReadResult. Rows are then compared with
 * the pids that test::ValueOf gives for document numbers. The tests cover column filling, token
 * matching, ordering and paging, refusals and their messages, and task lookup. The last test
 * checks that page text in any member leaves table and row counts unchanged.
 */
#include "dataservices/browse_query.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dataservices/browse_columns.h"
#include "task_data_fixture.h"

namespace kelda {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// A browse result as the page reads it.
struct Result {
  // 0 when the statement ran and -1 when it was refused, as the failure and hostile-text tests
  // expect.
  int status = 0;
  std::string message;
  int total = 0;
  int from = 0;
  int to = 0;
  std::vector<std::string> keys;  // the members of the result, in order
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::vector<std::string>> rowKeys;  // the keys of each row, in order
};

// The ParseHandler is built with true so that objects keep their member order, which getNames then
// reports. Every member is read unconditionally, so any answer, failing ones included, must carry
// status, message, total, from, to and results for a test to read it.
Result ReadResult(const std::string& json) {
  Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
  const auto object = parser.parse(json).extract<Object::Ptr>();
  Result result;
  object->getNames(result.keys);
  result.status = object->getValue<int>("status");
  result.message = object->getValue<std::string>("message");
  result.total = object->getValue<int>("total");
  result.from = object->getValue<int>("from");
  result.to = object->getValue<int>("to");
  const auto rows = object->getArray("results");
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto row = rows->getObject(i);
    // The map below sorts its keys, so each row's keys are also kept here in the order the answer
    // gave them.
    auto& keys = result.rowKeys.emplace_back();
    row->getNames(keys);
    auto& values = result.rows.emplace_back();
    // Every row value is read as a string, so the tests compare text only, and an unfilled column
    // must come back as "".
    for (const auto& key : keys) values[key] = row->getValue<std::string>(key);
  }
  return result;
}

// The value document n holds under a result key, as the fixture stores it.
std::string Expected(const std::string& key, int n) {
  // The field lookup is dereferenced without a check, so key must be one of kBrowseFields' keys.
  // The relevance column is expected empty whatever document n holds.
  const auto field = FindBrowseField(key);
  const std::string column(kBrowseFields[*field].column);
  return column == "relevance" ? "" : test::ValueOf(column, n);
}

class BrowseTest : public test::TaskDataTest {
 protected:
  // D1 gets documents 0 to 24 and D2 gets 100 to 102. Only D1's documents get xml and pdf paths,
  // so only they can match a path condition.
  void SetUp() override {
    TaskDataTest::SetUp();
    storeRange("D1", 0, 25);
    storeRange("D2", 100, 3);
    for (int n = 0; n < 25; ++n)
      setPaths("D1", test::ValueOf("pid", n), test::ValueOf("xml_path", n), test::ValueOf("pdf_path", n));
  }

  // Every download id finds this task database, so that the statement itself is what a hostile id meets.
  TaskPatentBrowser browser() const {
    // The lambda ignores both the task id and the download id it is given.
    return TaskPatentBrowser([this](const std::string&, const std::string&) { return dbPath(); },
                             test::kDataDbKey);
  }

  // expectRan is checked against ok, and the message inside the JSON must equal the answer's own
  // message, so both places report the same outcome.
  Result browse(const std::string& param, bool expectRan = true) {
    const auto answer = browser().BrowseTaskPatent(param);
    EXPECT_EQ(answer.ok, expectRan) << answer.message;
    auto result = ReadResult(answer.json);
    EXPECT_EQ(result.message, answer.message);
    return result;
  }

  // The JSON is built by concatenation, so displayCols must hold no quote or backslash. extra goes
  // in just before the closing brace and must begin with a comma.
  static std::string param(const std::string& displayCols, const std::string& extra = "") {
    return R"({"id":"T1","downid":"D1","exp":[],"displayCols":")" + displayCols +
           R"(","order":"appNumber asc","from":0,"to":5)" + extra + "}";
  }
};

// Only title is asked for, yet every row still carries every key of kBrowseFields in table order.
// The answer's members come in a fixed order.
TEST_F(BrowseTest, ResultHasItsMembersAndEveryRowAllKeysInOrder) {
  const auto result = browse(param("title"));
  EXPECT_EQ(result.keys, (std::vector<std::string>{"status", "message", "total", "from", "to", "results"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.message, "");
  std::vector<std::string> allKeys;
  for (const auto& field : kBrowseFields) allKeys.emplace_back(field.key);
  ASSERT_EQ(result.rows.size(), 5u);
  for (const auto& keys : result.rowKeys) EXPECT_EQ(keys, allKeys);
}

TEST_F(BrowseTest, RequestedColumnsAreTheOnlyOnesFilled) {
  std::set<std::string> all;
  for (const auto& field : kBrowseFields) all.emplace(field.key);
  const struct {
    std::string displayCols;
    std::set<std::string> filled;
  } cases[] = {
      // The pid is selected to lead the list but handed back only when asked for.
      {"title,appNumber", {"title", "appNumber"}},
      {"pid,title", {"pid", "title"}},
      {" applicantName , xml_path ", {"applicantName", "xml_path"}},
      {"applicant,p.inventor", {"applicantName", "inventroName"}},  // database names work too
      {"", all},
      {"*", all},
      {" , * ,", all},
  };
  // The order is appNumber asc from 0 in D1, so row r is document r. For example, row 3's title
  // must equal Expected("title", 3) when title is asked for, and "" when it is not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.displayCols);
    const auto result = browse(param(c.displayCols));
    ASSERT_EQ(result.total, 5);
    for (int row = 0; row < 5; ++row) {
      for (const auto& [key, value] : result.rows[row]) {
        // A key that was not asked for is present with an empty value, not left out.
        EXPECT_EQ(value, c.filled.count(key) ? Expected(key, row) : "") << key;
      }
    }
  }
}

// Tokens are split on commas, spaces and tabs. For example, "cant,\t01" becomes cant and then 01,
// which applicant-001 and applicant-010 to 019 contain in that order. "003 applicant" matches
// nothing because the order is reversed.
TEST_F(BrowseTest, ConditionValueTokensMatchInOrderAnywhere) {
  // applicant-003 and so on; tokens must appear in this order, each anywhere.
  const struct {
    std::string col;
    std::string value;
    std::vector<std::string> pids;
  } cases[] = {
      {"applicantName", "applicant 003", {"pid-003"}},
      {"applicantName",
       "cant,\\t01",
       {"pid-001", "pid-010", "pid-011", "pid-012", "pid-013", "pid-014", "pid-015", "pid-016", "pid-017",
        "pid-018", "pid-019"}},
      {"applicantName", "003 applicant", {}},
      {"applicant", "-024", {"pid-024"}},
      {"title", "title-02", {"pid-020", "pid-021", "pid-022", "pid-023", "pid-024"}},
      // Without tokens the value is compared as it is.
      {"title", "", {}},
      // Both tables have these columns; a condition means the document's own.
      {"pid", "pid-007", {"pid-007"}},
      {"dbName", "dbName-008", {"pid-008"}},
      {"pdf_path", "path-009", {"pid-009"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.col + " " + c.value);
    // The stray 7 and "x" entries in exp do not cause a refusal, and the expected pids show they
    // add no condition.
    const auto result =
        browse(R"({"id":"T1","downid":"D1","exp":[{"col":")" + c.col + R"(","value":")" + c.value +
               R"("}, 7, "x"],"displayCols":"pid","order":"pid","from":0,"to":100})");
    std::vector<std::string> pids;
    for (const auto& row : result.rows) pids.push_back(row.at("pid"));
    EXPECT_EQ(pids, c.pids);
  }
}

// Conditions on either table together, with an order and a page: only the download's documents that meet
// every condition, in order, from and to where the page asks. Each pattern also matches documents of the
// other download ("title-102", "abs-101"), which must stay out.
TEST_F(BrowseTest, ConditionsCombineWithOrderAndPageWithinTheDownload) {
  const struct {
    std::string exp;
    std::string order;
    int from;
    int to;
    std::vector<int> docs;
  } cases[] = {
      {R"([{"col":"title","value":"title 2"}])", "", 0, 10, {24, 23, 22, 21, 20, 12, 2}},
      {R"([{"col":"title","value":"title 2"}])", "", 2, 5, {22, 21, 20}},
      {R"([{"col":"title","value":"title 2"},{"col":"pdf_path","value":"path-02"}])",
       "title desc",
       1,
       3,
       {23, 22}},
      {R"([{"col":"title","value":"title 2"},{"col":"applicantName","value":"1"}])", "", 0, 10, {21, 12}},
      {R"([{"col":"abs","value":"abs 1"}])", "appNumber", 0, 4, {1, 10, 11, 12}},
      {R"([{"col":"abs","value":"abs 1"}])", "pubDate desc", 4, 8, {16, 15, 14, 13}},
  };
  // No id member is sent, and an empty order means newest publication first. "title 2" finds
  // documents 24, 23, 22, 21, 20, 12 and 2. from 2 to 5 then takes positions 2, 3 and 4, giving
  // 22, 21 and 20, so to is an exclusive end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp + " " + c.order + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
    const auto result =
        browse(R"({"downid":"D1","exp":)" + c.exp + R"(,"displayCols":"pid","order":")" + c.order +
               R"(","from":)" + std::to_string(c.from) + R"(,"to":)" + std::to_string(c.to) + "}");
    std::vector<std::string> expected, pids;
    for (int n : c.docs) expected.push_back(test::ValueOf("pid", n));
    for (const auto& row : result.rows) pids.push_back(row.at("pid"));
    EXPECT_EQ(pids, expected);
  }
}

// total is the size of the page returned, not the number of matches. For example, 20 to 30 on 25
// documents gives 5. from and to are echoed as sent, even when the page is empty.
TEST_F(BrowseTest, PagesFollowFromAndToAndTotalCountsTheRowsReturned) {
  const struct {
    std::string order;
    int from;
    int to;
    std::vector<int> docs;
  } cases[] = {
      {"appNumber", 20, 30, {20, 21, 22, 23, 24}},
      {"appNumber asc", 0, 3, {0, 1, 2}},
      {"appNumber DESC", 0, 3, {24, 23, 22}},
      {"dbName desc, pubNumber", 3, 5, {21, 20}},
      {"", 0, 2, {24, 23}},  // newest publication first
      {"pubDate", 10, 10, {}},
      {"pubDate", 10, 5, {}},  // a page that ends before it starts is empty, not the whole list
      {"pubDate", 30, 40, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
    const auto result =
        browse(R"({"id":"T1","downid":"D1","exp":[],"displayCols":"pid","order":")" + c.order +
               R"(","from":)" + std::to_string(c.from) + R"(,"to":)" + std::to_string(c.to) + "}");
    EXPECT_EQ(result.total, static_cast<int>(c.docs.size()));
    EXPECT_EQ(result.from, c.from);
    EXPECT_EQ(result.to, c.to);
    std::vector<std::string> expected, pids;
    for (int n : c.docs) expected.push_back(test::ValueOf("pid", n));
    for (const auto& row : result.rows) pids.push_back(row.at("pid"));
    EXPECT_EQ(pids, expected);
  }
  // Without bounds the page is the whole download.
  const auto whole = browse(R"({"downid":"D1","exp":[],"displayCols":"pid"})");
  // With neither bound, from is reported as 0 and to as the download's count.
  EXPECT_EQ(whole.total, 25);
  EXPECT_EQ(whole.from, 0);
  EXPECT_EQ(whole.to, 25);
}

// Documents whose sort keys are all equal still page as one list: every document once, none repeated, in
// the order of their pids, whichever way the keys go.
TEST_F(BrowseTest, PagesOfEqualKeysNeitherRepeatNorSkip) {
  // Eleven documents, 200 to 210, share the same date and dbName, and have titles that differ only
  // in case. Ties must be broken by pid in the direction of the order, so descending orders give
  // falling pids.
  std::vector<BibliographicRecord> records;
  for (int n = 200; n < 211; ++n) {
    auto record = test::RecordOf(n);
    record.publication_date = "2020-01-01";
    record.dbName = "FMZL";
    record.title = n % 2 ? "Same Title" : "same title";
    // Abstracts are compared by their first 32 characters; these differ only after them, falling as the
    // pids rise.
    record.abs = std::string(32 * 3, '\0');
    // Each 专 takes three bytes in UTF-8, so the 96 placeholder bytes become 32 characters. The
    // suffix 999 - n falls as n rises, yet "abs" expects rising pids, which shows only the prefix
    // is compared.
    for (int c = 0; c < 32; ++c) record.abs.replace(c * 3, 3, "专");
    record.abs += std::to_string(999 - n);
    records.push_back(record);
  }
  store("D3", records);
  const struct {
    std::string order;
    bool descending;
  } cases[] = {{"", true},     {"dbName", false}, {"dbName desc", true}, {"title collate nocase asc", false},
               {"abs", false}, {"abs desc", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    std::vector<std::string> pids;
    // Four pages of three cover the eleven documents, and the last page, 9 to 12, returns only
    // two.
    for (int from = 0; from < 12; from += 3) {
      const auto page =
          browse(R"({"id":"T1","downid":"D3","exp":[],"displayCols":"pid","order":")" + c.order +
                 R"(","from":)" + std::to_string(from) + R"(,"to":)" + std::to_string(from + 3) + "}");
      for (const auto& row : page.rows) pids.push_back(row.at("pid"));
    }
    std::vector<std::string> expected;
    for (int n = 200; n < 211; ++n) expected.push_back(test::ValueOf("pid", n));
    if (c.descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
  }
}

// Pages filter and sort by the download table's own columns, name columns with their table, and sort titles
// without regard to case.
TEST_F(BrowseTest, DownloadColumnsQualifiedNamesAndCaseFreeOrdersAreAccepted) {
  // Documents 2 and 5 get bok_pdf 3, and document 7's title is upper-cased. Under binary order,
  // TITLE-007 comes first for "title". Under nocase it stays between 6 and 8, and descending from
  // 16 to 19 of 25 gives 8, 7, 6.
  m_db.runUpdate("update down_task set bok_pdf = 3 where pid in ('pid-002', 'pid-005')");
  m_db.runUpdate("update patent set title = 'TITLE-007' where pid = 'pid-007'");
  const struct {
    std::string exp;
    std::string displayCols;
    std::string order;
    int from;
    int to;
    std::vector<int> docs;
  } cases[] = {
      {R"([{"col":"bok_pdf","value":"3"}])", "pid", "pid", 0, 100, {2, 5}},
      {R"([{"col":"d.bok_pdf","value":"3"}])", "d.pid,bok_pdf", "d.pid desc", 0, 100, {5, 2}},
      {R"([{"col":"d.down_id","value":"D1"},{"col":"p.title","value":"title-01"}])",
       "p.pid",
       "p.pid",
       0,
       3,
       {10, 11, 12}},
      {"[]", "pid,d.bok_xml", "d.bok_pdf desc, p.pid", 0, 3, {2, 5, 0}},
      // Upper case sorts before lower case unless the order says otherwise.
      {"[]", "pid", "title", 0, 1, {7}},
      {"[]", "pid", "title COLLATE NOCASE", 6, 9, {6, 7, 8}},
      {"[]", "pid", "p.title collate nocase desc, pid asc", 16, 19, {8, 7, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp + " | " + c.displayCols + " | " + c.order);
    const auto result =
        browse(R"({"downid":"D1","exp":)" + c.exp + R"(,"displayCols":")" + c.displayCols + R"(","order":")" +
               c.order + R"(","from":)" + std::to_string(c.from) + R"(,"to":)" + std::to_string(c.to) + "}");
    EXPECT_EQ(result.status, 0) << result.message;
    std::vector<std::string> expected, pids;
    for (int n : c.docs) expected.push_back(test::ValueOf("pid", n));
    for (const auto& row : result.rows) pids.push_back(row.at("pid"));
    EXPECT_EQ(pids, expected);
  }
}

TEST_F(BrowseTest, OnlyTheRowsOfTheDownloadAreRead) {
  const auto result =
      browse(R"({"downid":"D2","exp":[],"displayCols":"pid","order":"pid","from":0,"to":100})");
  ASSERT_EQ(result.total, 3);
  EXPECT_EQ(result.rows[0].at("pid"), "pid-100");
  EXPECT_EQ(result.rows[2].at("pid"), "pid-102");
}

// Every refusal reports total 0. exp is required and must be an array, and from must be a number.
// A condition without col is reported with an empty name. A table prefix must name a table that
// has the column, so d.title and p.bok_pdf are refused.
TEST_F(BrowseTest, FailuresAnswerStatusMinusOneWithTheirMessage) {
  const struct {
    std::string param;
    std::string message;
  } cases[] = {
      {"not json", "parse param err."},
      {"[1,2]", "parse param err."},
      {R"({"downid":"D1"})", "parse param err."},
      {R"({"downid":"D1","exp":{"col":"title"}})", "parse param err."},
      {R"({"downid":"D1","exp":[],"from":"first"})", "parse param err."},
      {R"({"downid":"D1","exp":[{"col":"nosuch","value":"a"}]})", "unknown column in exp: nosuch"},
      {R"({"downid":"D1","exp":[{"value":"a"}]})", "unknown column in exp: "},
      {R"({"downid":"D1","exp":[],"displayCols":"title,nosuch"})", "unknown column in displayCols: nosuch"},
      {R"({"downid":"D1","exp":[],"order":"title sideways"})", "invalid order: title sideways"},
      {R"({"downid":"D1","exp":[],"order":"title,,pid"})", "invalid order: title,,pid"},
      {R"({"downid":"D1","exp":[],"order":"title collate binary"})", "invalid order: title collate binary"},
      {R"({"downid":"D1","exp":[],"order":"title desc collate nocase"})",
       "invalid order: title desc collate nocase"},
      {R"({"downid":"D1","exp":[],"order":"x.title"})", "invalid order: x.title"},
      {R"x({"downid":"D1","exp":[],"order":"lower(title)"})x", "invalid order: lower(title)"},
      {R"({"downid":"D1","exp":[{"col":"d.title","value":"a"}]})", "unknown column in exp: d.title"},
      {R"({"downid":"D1","exp":[],"displayCols":"p.bok_pdf"})", "unknown column in displayCols: p.bok_pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    const auto result = browse(c.param, false);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.total, 0);
  }
}

// A lookup that finds no path fails before any database is opened. The message is fixed, and the
// JSON still carries status -1.
TEST_F(BrowseTest, UnknownTaskAndUnreadableDatabaseFail) {
  TaskPatentBrowser unknown([](const std::string&, const std::string&) { return std::nullopt; },
                            test::kDataDbKey);
  auto answer = unknown.BrowseTaskPatent(param("title"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.message, "ExecSelect,getOneTaskDestPath failed.");
  EXPECT_EQ(ReadResult(answer.json).status, -1);

  // With the wrong key, the failure message comes from SQLite's own "not a database" error, and
  // the answer still reads as a result with total 0.
  TaskPatentBrowser wrongKey([this](const std::string&, const std::string&) { return dbPath(); },
                             "wrong key");
  answer = wrongKey.BrowseTaskPatent(param("title"));
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.message.find("not a database"), std::string::npos) << answer.message;
  EXPECT_EQ(ReadResult(answer.json).total, 0);
}

TEST_F(BrowseTest, TheTaskListFindsTheDatabase) {
  // The lookup needs the task and the download to both exist. An empty downid or "All" still
  // resolves to T1's database.
  const auto lookup = TaskDbPathsIn(m_tasks);
  EXPECT_EQ(lookup("T1", "D1"), dbPath());
  EXPECT_EQ(lookup("T1", "D9"), std::nullopt);
  EXPECT_EQ(lookup("T9", "D1"), std::nullopt);
  // Every download of a task database is reached through any task of it.
  EXPECT_EQ(lookup("T1", ""), dbPath());
  EXPECT_EQ(lookup("T1", "All"), dbPath());

  // Only id, downid and exp are given, and all 25 documents come back, so displayCols, order, from
  // and to can be left out.
  const auto result = ReadResult(TaskPatentBrowser(lookup, test::kDataDbKey)
                                     .BrowseTaskPatent(R"({"id":"T1","downid":"D1","exp":[]})")
                                     .json);
  EXPECT_EQ(result.total, 25);
}

// Page text in every place it can go, none of which may change what is read or written.
TEST_F(BrowseTest, HostileTextNeitherWidensTheReadNorWrites) {
  // Counts are taken first, so the end of the test can show nothing was created, deleted or
  // rewritten.
  const auto tablesBefore = scalar("select count(*) from sqlite_master");
  const auto patentsBefore = scalar("select count(*) from patent");
  const auto numbersBefore = scalar("select count(*) from down_task");
  const struct {
    std::string downid;
    std::string col;
    std::string value;
    std::string displayCols;
    std::string order;
    // downid and value reach the statement only as values, so they run and match nothing. col,
    // displayCols and order are checked against known names and syntax, so they are refused.
    int status;  // 0: ran and found nothing; -1: refused
  } cases[] = {
      {"D1' or '1'='1", "title", "t", "pid", "pid", 0},
      {"D1'; delete from down_task; --", "title", "t", "pid", "pid", 0},
      {"D1' union select * from patent --", "title", "t", "pid", "pid", 0},
      {"D1", "title", "' or '1'='1", "pid", "pid", 0},
      {"D1", "title", "%' ; drop table patent; --", "pid", "pid", 0},
      {"D1", "title", "x' union select pid from patent where '1'='1", "pid", "pid", 0},
      {"D1", "title or 1=1", "t", "pid", "pid", -1},
      {"D1", "title; drop table patent", "t", "pid", "pid", -1},
      {"D1", "1) or (1=1", "t", "pid", "pid", -1},
      {"D1", "title", "t", "pid,(select group_concat(prs_id) from patent_prs)", "pid", -1},
      {"D1", "title", "t", "pid from patent; delete from patent; --", "pid", -1},
      {"D1", "title", "t", "title union select * from patent", "pid", -1},
      {"D1", "title", "t", "pid", "pid; delete from patent", -1},
      {"D1", "title", "t", "pid", "pid -- ", -1},
      {"D1", "title", "t", "pid", "pid limit 1000 --", -1},
      {"D1", "title", "t", "pid", "(select 1)", -1},
      {"D1", "title", "t", "pid", "pid desc union select 1", -1},
      {"D1", "title", "t", "pid", "pid asc, 1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.downid + " | " + c.col + " | " + c.value + " | " + c.displayCols + " | " + c.order);
    // Building the parameter with Poco escapes the quotes in the hostile text, which the
    // string-joining helpers above would not. Key order is kept so the stringified text keeps this
    // member order.
    Object param(Poco::JSON_PRESERVE_KEY_ORDER);
    param.set("downid", c.downid);
    Array::Ptr exp = new Array;
    Object::Ptr condition = new Object;
    condition->set("col", c.col);
    condition->set("value", c.value);
    exp->add(condition);
    param.set("exp", exp);
    param.set("displayCols", c.displayCols);
    param.set("order", c.order);
    param.set("from", 0);
    param.set("to", 1000);
    std::ostringstream text;
    param.stringify(text);
    const auto result = browse(text.str(), c.status == 0);
    EXPECT_EQ(result.status, c.status) << result.message;
    EXPECT_EQ(result.total, 0);
  }
  EXPECT_EQ(scalar("select count(*) from sqlite_master"), tablesBefore);
  EXPECT_EQ(scalar("select count(*) from patent"), patentsBefore);
  EXPECT_EQ(scalar("select count(*) from down_task"), numbersBefore);
  // D1 still has all 25 of its rows.
  EXPECT_EQ(scalar("select count(*) from down_task where down_id = 'D1'"), 25);
}

}  // namespace
}  // namespace kelda

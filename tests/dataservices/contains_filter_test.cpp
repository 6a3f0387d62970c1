// Contains-filters answered from the column texts in memory give exactly the rows SQLite's LIKE gives, on
// texts chosen to trip a hand-made matcher, and stay in step while the engine writes.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "dataservices/browse_columns.h"
#include "dataservices/browse_query.h"
#include "dataservices/contains_index.h"
#include "task_data_fixture.h"

namespace kelda {
namespace {

using Poco::JSON::Object;

// Texts with what a matcher of its own gets wrong: multi-byte characters and full-width forms, LIKE's own
// wildcards and quotes in the stored text, Latin letters in both cases beside letters LIKE does not fold.
const char* const kTitles[] = {
    "一种锂离子电池及其制备方法",
    "电池装置",
    "装置电池",
    "ＡＢＣ全角字母",
    "abc half width",
    "ABC Upper",
    "Battery Pack",
    "BATTERY",
    "Émile école",
    "émile",
    "100% 纯度",
    "100％ 全角百分号",
    "a_c underscore",
    "abc",
    "O'Brien 's",
    "say \"hi\"",
    "",
    "电",
    "池电",
    "H01M10/052",
    "h01m10/0525;H01M4/13",
};

// The pattern the browse makes of a filter value: each token between wildcards, or the value as it is.
std::string PatternOf(const std::string& value) {
  const auto tokens = SplitTokens(value, ", \t");
  if (tokens.empty()) return value;
  std::string pattern = "%";
  for (const auto& token : tokens) pattern += token + "%";
  return pattern;
}

class ContainsFilterTest : public test::TaskDataTest {
 protected:
  void SetUp() override {
    TaskDataTest::SetUp();
    std::vector<BibliographicRecord> records;
    for (int n = 0; n < static_cast<int>(std::size(kTitles)); ++n) {
      auto r = test::RecordOf(n);
      r.title = kTitles[n];
      // The same texts in other columns, in another order, so that a filter on one column cannot pass for
      // another's.
      r.applicant = {kTitles[(n + 3) % std::size(kTitles)]};
      r.inventor = {kTitles[(n + 5) % std::size(kTitles)], "Li Ming"};
      r.ipc = {kTitles[(n + 7) % std::size(kTitles)]};
      r.abs = std::string(kTitles[(n + 11) % std::size(kTitles)]) + " 摘要";
      records.push_back(r);
    }
    store("D1", records);
    // A document of another download, matching almost every filter, and a citation-only row without a title.
    auto other = test::RecordOf(500);
    other.title = "电池 abc % _ ' Battery ＡＢＣ";
    store("D2", {other});
    m_db.runUpdate("insert into down_task(down_id, pid) values ('D1', 'pid-orphan')");
    m_db.runUpdate("insert into patent(pid, citePubNo) values ('pid-orphan', 'CN1A;citePubNo-x')");
  }

  TaskPatentBrowser browser() const {
    return TaskPatentBrowser([this](const std::string&, const std::string&) { return dbPath(); },
                             test::kDataDbKey);
  }

  static std::string Param(const std::vector<std::pair<std::string, std::string>>& filters,
                           const std::string& order = "pid", int from = 0, int to = 100000) {
    Poco::JSON::Array::Ptr exp = new Poco::JSON::Array;
    for (const auto& [col, value] : filters) {
      Object::Ptr condition = new Object;
      condition->set("col", col);
      condition->set("value", value);
      exp->add(condition);
    }
    Object param;
    param.set("id", "T1");
    param.set("downid", "D1");
    param.set("exp", exp);
    param.set("displayCols", "pid");
    param.set("order", order);
    param.set("from", from);
    param.set("to", to);
    std::ostringstream out;
    param.stringify(out);
    return out.str();
  }

  static std::vector<std::string> Pids(const BrowseAnswer& answer) {
    EXPECT_TRUE(answer.ok) << answer.message;
    Poco::JSON::Parser parser;
    const auto rows = parser.parse(answer.json).extract<Object::Ptr>()->getArray("results");
    std::vector<std::string> pids;
    for (std::size_t i = 0; i < rows->size(); ++i)
      pids.push_back(rows->getObject(i)->getValue<std::string>("pid"));
    return pids;
  }

  // The same filters as one plain statement with LIKE, as the database itself answers them.
  std::vector<std::string> LikePids(const std::vector<std::pair<std::string, std::string>>& filters) {
    std::string sql = "select p.pid from patent p join down_task d on d.pid = p.pid where d.down_id = 'D1'";
    for (const auto& [col, value] : filters)
      sql += " and p." + std::string(FindBrowseColumn(col)->column) + " like ?";
    sql += " order by p.pid";
    auto statement = m_db.prepare(sql);
    int index = 1;
    for (const auto& [col, value] : filters) statement.bindText(index++, PatternOf(value));
    std::vector<std::string> pids;
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) pids.push_back(query.textAt(0));
    return pids;
  }
};

TEST_F(ContainsFilterTest, AnswersExactlyWhatLikeAnswers) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"title", "电池"}},
      {{"title", "电 池"}},  // two tokens: 电 and then 池, anywhere after
      {{"title", "池电"}},
      {{"title", "ＡＢＣ"}},
      {{"title", "abc"}},  // half-width only, in any case
      {{"title", "ABC"}},
      {{"title", "battery"}},
      {{"title", "é"}},  // LIKE folds Latin letters of ASCII only
      {{"title", "É"}},
      {{"title", "%"}},  // LIKE's wildcards in a value stay wildcards, as in the statement they replace
      {{"title", "_"}},
      {{"title", "a_c"}},
      {{"title", "100%"}},
      {{"title", "％"}},
      {{"title", "'"}},
      {{"title", "O'Brien"}},
      {{"title", "\""}},
      {{"title", "\"hi\""}},
      {{"title", " "}},  // no token: compared as it is
      {{"title", ""}},
      {{"title", "nothing like this"}},
      {{"applicantName", "电池"}},
      {{"inventroName", "li ming"}},
      {{"ipc", "h01m10"}},
      {{"mainIpc", "mainipc-00"}},
      {{"abs", "摘要"}},
      {{"abs", "battery 摘要"}},
      {{"pubNumber", "number-01"}},
      {{"appNumber", "_number-00"}},
      {{"citePubNo", "cite"}},  // served by LIKE itself
      {{"title", "电池"}, {"applicantName", "a"}},
      {{"title", "a"}, {"abs", "c"}, {"inventroName", "ming"}},
      {{"title", std::string("a\0zzz", 5)}},  // LIKE reads the pattern up to the NUL
  };
  const auto pages = browser();
  for (const auto& filters : cases) {
    std::string trace;
    for (const auto& [col, value] : filters) trace += col + "=" + value + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(Pids(pages.BrowseTaskPatent(Param(filters))), LikePids(filters));
  }
}

// Pages of a filtered set in several orders, the same rows as the plain statement sorted and cut alike.
TEST_F(ContainsFilterTest, FilteredPagesFollowTheOrder) {
  const auto pages = browser();
  const std::vector<std::pair<std::string, std::string>> filter = {{"title", "a"}};
  const auto all = LikePids(filter);
  ASSERT_GT(all.size(), 4u);
  for (const auto* order : {"pid", "pid desc"}) {
    SCOPED_TRACE(order);
    auto expected = all;
    if (std::string(order) == "pid desc") std::reverse(expected.begin(), expected.end());
    std::vector<std::string> paged;
    for (int from = 0; from < static_cast<int>(all.size()); from += 3) {
      const auto page = Pids(pages.BrowseTaskPatent(Param(filter, order, from, from + 3)));
      paged.insert(paged.end(), page.begin(), page.end());
    }
    EXPECT_EQ(paged, expected);
  }
}

// Documents stored after the first filter show up in the next, and a record stored again with another text
// is found by its new text only, also when it was the last row written and gets its rowid back.
TEST_F(ContainsFilterTest, KeptInStepWithTheEngineWriting) {
  const auto pages = browser();
  const std::vector<std::pair<std::string, std::string>> filter = {{"title", "电池"}};
  const auto before = Pids(pages.BrowseTaskPatent(Param(filter)));
  EXPECT_EQ(before, LikePids(filter));

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // New documents, as a running task stores them batch by batch.
    std::vector<BibliographicRecord> records;
    for (int n = 0; n < 5; ++n) {
      auto r = test::RecordOf(1000 + round * 10 + n);
      r.title = n % 2 ? "新电池" + std::to_string(n) : "无关";
      records.push_back(r);
    }
    store("D1", records);
    EXPECT_EQ(Pids(pages.BrowseTaskPatent(Param(filter))), LikePids(filter));

    // The last document written, and one written earlier, stored again with their titles swapped round.
    auto last = records.back();
    last.title = round % 2 ? "无关" : "又一个电池";
    ASSERT_TRUE(m_ops.UpdateOneAbsToDB(m_db, last, "D1", last.pid));
    auto first = test::RecordOf(1);
    first.title = round % 2 ? "电池装置" : "装置";
    ASSERT_TRUE(m_ops.UpdateOneAbsToDB(m_db, first, "D1", first.pid));
    EXPECT_EQ(Pids(pages.BrowseTaskPatent(Param(filter))), LikePids(filter));

    // A text changed in place rather than stored again.
    m_db.runUpdate(std::string("update patent set title = '") + (round % 2 ? "池" : "就地电池") +
                   "' where pid = 'pid-005'");
    EXPECT_EQ(Pids(pages.BrowseTaskPatent(Param(filter))), LikePids(filter));
  }
}

// More matches than fit a list in the statement: tested along the page's order instead, same rows.
TEST_F(ContainsFilterTest, ManyMatchesAnswerTheSame) {
  std::vector<StoredNumber> numbers;
  for (int n = 2000; n < 4600; ++n)
    numbers.push_back({test::ValueOf("pid", n), "sys", "A", "P", "", "", "", 1});
  std::string error;
  ASSERT_EQ(m_ops.PatPubAppNumToDB(m_db, numbers, "D1", error), 0) << error;
  // The records in one transaction, as the engine stores a batch: a commit for each would take minutes.
  m_db.runUpdate("begin;");
  for (int n = 2000; n < 4600; ++n)
    ASSERT_TRUE(m_ops.UpdateOneAbsToDB(m_db, test::RecordOf(n), "D1", test::ValueOf("pid", n)));
  m_db.runUpdate("commit;");
  const auto pages = browser();
  for (const auto& filters : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"title", "title-"}}, {{"title", "title-2"}}, {{"title", "title"}, {"abs", "abs-3"}}}) {
    const auto expected = LikePids(filters);
    SCOPED_TRACE(filters.front().second + " " + std::to_string(expected.size()));
    EXPECT_EQ(Pids(pages.BrowseTaskPatent(Param(filters))), expected);
    // A far page alone, in the other direction.
    const auto page = Pids(pages.BrowseTaskPatent(Param(filters, "pid desc", 1500, 1510)));
    std::vector<std::string> tail(expected.rbegin(), expected.rend());
    tail = tail.size() > 1500
               ? std::vector<std::string>(tail.begin() + 1500,
                                          tail.begin() + std::min<std::size_t>(1510, tail.size()))
               : std::vector<std::string>{};
    EXPECT_EQ(page, tail);
  }
}

TEST(FoldedLikePattern, LowersLatinLettersOnlyAndEndsAtNul) {
  EXPECT_EQ(FoldedLikePattern("AbC%Ｄé_É"), "abc%Ｄé_É");
  EXPECT_EQ(FoldedLikePattern(std::string("ab\0CD", 5)), "ab");
}

}  // namespace
}  // namespace kelda

#include "dataservices/browse_query.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/String.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include "dataservices/browse_columns.h"
#include "dataservices/contains_index.h"
#include "dataservices/task_lookup.h"
#include "dataservices/task_overview.h"
#include "dataservices/task_summary.h"
#include "shell/json_text.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
using Record = std::array<std::string, kBrowseFieldCount>;
namespace fs = std::filesystem;

// Codes that say the file is not a task database under this key (garbage, cut short, emptied), not that a
// statement went wrong on a sound one: the columns named come from fixed tables.
bool UnreadableDatabase(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR;
}

constexpr std::size_t kNotRead = std::numeric_limits<std::size_t>::max();

struct Condition {
  BrowseColumn column;
  std::string pattern;
};

// One select-list item and the result field its value goes to, or kNotRead.
struct SelectColumn {
  std::string item;
  std::size_t field;
};

// The request once every name in it has been found in the column table.
struct BrowseRequest {
  std::string id;
  std::string downid;
  std::vector<Condition> conditions;
  std::vector<SelectColumn> columns;
  std::vector<OrderTerm> order;
  int64_t from = 0;
  std::optional<int64_t> to;
};

struct BrowseFailure {
  std::string message;
};

std::string TextOf(const Poco::Dynamic::Var& value) {
  return JsonText(value).value_or("");
}

// Contains-conditions: "ab cd" must match texts holding ab and then cd, so each token gets a wildcard on both
// sides. A value without tokens stays as it is.
std::string LikePattern(const std::string& value) {
  const auto tokens = SplitTokens(value, ", \t");
  if (tokens.empty()) return value;
  std::string pattern = "%";
  for (const auto& token : tokens) pattern += token + "%";
  return pattern;
}

bool IsPid(const BrowseColumn& column) {
  return column.table == 'p' && column.field == 0;
}

// Rows whose keys are equal would come in whatever order the plan happens to give, so consecutive pages could
// repeat some and skip others; the pid settles ties, in the direction of the last key so that one index
// serves the whole order.
void AddTieBreaker(std::vector<OrderTerm>& order) {
  if (std::any_of(order.begin(), order.end(), [](const OrderTerm& term) { return IsPid(term.column); }))
    return;
  order.push_back({*FindBrowseColumn("p.pid"), false, order.back().descending});
}

// Reads and checks the page's parameters. Texts that are not valid JSON of the expected shape fail as a parse
// error; names that the column table does not know fail with a message saying which.
std::variant<BrowseRequest, BrowseFailure> ReadRequest(const std::string& strParam, int64_t& from,
                                                       std::optional<int64_t>& to) {
  const BrowseFailure parseError{"parse param err."};
  BrowseRequest request;
  Object::Ptr param;
  Array::Ptr exp;
  std::string displayCols;
  std::string order;
  try {
    Poco::JSON::Parser parser;
    const auto root = parser.parse(strParam);
    if (root.type() != typeid(Object::Ptr)) return parseError;
    param = root.extract<Object::Ptr>();
    if (!param->isArray("exp")) return parseError;
    exp = param->getArray("exp");
    request.id = TextOf(param->get("id"));
    request.downid = TextOf(param->get("downid"));
    displayCols = TextOf(param->get("displayCols"));
    order = TextOf(param->get("order"));
    if (const auto value = param->get("from"); !value.isEmpty()) from = value.convert<Poco::Int64>();
    if (const auto value = param->get("to"); !value.isEmpty()) to = value.convert<Poco::Int64>();
  } catch (const Poco::Exception&) {
    return parseError;
  } catch (const std::exception&) {
    return parseError;
  }
  request.from = from;
  request.to = to;

  for (std::size_t index = 0; index < exp->size(); ++index) {
    if (!exp->isObject(index)) continue;
    const auto element = exp->getObject(index);
    const auto col = element->get("col");
    const auto column = col.isString() ? FindBrowseColumn(col.extract<std::string>()) : std::nullopt;
    if (!column) return BrowseFailure{"unknown column in exp: " + TextOf(col)};
    request.conditions.push_back({*column, LikePattern(TextOf(element->get("value")))});
  }

  const auto tokens = SplitTokens(displayCols, ",*");
  if (tokens.empty()) {
    for (std::size_t field = 0; field < kBrowseFieldCount; ++field)
      request.columns.push_back({SelectItem(field), field});
  } else {
    std::vector<SelectColumn> asked;
    for (const auto& token : tokens) {
      const auto column = FindBrowseColumn(token);
      if (!column) return BrowseFailure{"unknown column in displayCols: " + token};
      // A column of the download table that is no result field is selected but has no key to be read into.
      asked.push_back({column->SelectItem(), column->field.value_or(kNotRead)});
    }
    // The pid leads every list the page asks for, but it is handed back only when the page asked for it.
    const bool askedPid =
        std::any_of(asked.begin(), asked.end(), [](const SelectColumn& column) { return column.field == 0; });
    if (!askedPid) request.columns.push_back({SelectItem(0), kNotRead});
    request.columns.insert(request.columns.end(), asked.begin(), asked.end());
  }

  if (Poco::trim(order).empty()) {
    request.order = {{*FindBrowseColumn("p.publication_date"), false, true}};
  } else if (auto terms = ParseOrdering(order)) {
    request.order = std::move(*terms);
  } else {
    return BrowseFailure{"invalid order: " + order};
  }
  AddTieBreaker(request.order);
  return request;
}

// Where the pages of one query over one state of the database started, so that a later page of the same query
// seeks past the rows before it instead of counting them off with OFFSET again. A mark at position P holds
// the sort key of the row at P - 1; the rows after that key, in the query's order, are exactly the rows from
// P on. That holds when the key orders rows strictly, which the document's pid, compared as it is stored,
// ensures between rows of different documents; marks are set only there. Kept with the connection, dropped
// when the query differs or another connection changed the database.
struct PageMarks {
  static constexpr std::size_t kMost = 64;

  std::string query;
  int64_t dataVersion = 0;
  std::map<int64_t, std::vector<CppSQLite3Value>> marks;

  void Set(int64_t position, std::vector<CppSQLite3Value> key, int64_t near) {
    marks.insert_or_assign(position, std::move(key));
    while (marks.size() > kMost) {
      // The mark farthest from the page read now goes first.
      auto first = marks.begin();
      auto last = std::prev(marks.end());
      marks.erase(near - first->first > last->first - near ? first : last);
    }
  }
};

// What a browse keeps with its connection: where the last query's pages started, the column texts that
// answer contains-filters, and the patents the current filters let through.
struct BrowseMemo : BrowseConnections::Memo {
  bool indexesChecked = false;
  PageMarks marks;
  ContainsIndex contains;
  // The last overview answered and what it counted: the download, the cut and the database's version.
  std::string overviewKey;
  TaskOverview overview;
  std::vector<bool> matched;  // by rowid, for kelda_matched()
};

// A query without conditions in a column's order starts with the marks its summary keeps (where pages
// start every few thousand rows), so that a first visit of a far page walks from the nearest one.
// `total` is the summary's row count of the query, which a query with conditions has not.
void SeedMarks(CppSQLite3DB& db, const BrowseRequest& request, std::optional<int64_t> total, PageMarks& marks,
               int64_t near) {
  const auto& order = request.order;
  if (!total || order.size() != 2 || order[0].nocase || order[0].column.table != 'p' ||
      !IsPid(order[1].column) || order[1].nocase || order[0].descending != order[1].descending ||
      order[0].Value() != order[0].column.Qualified())
    return;
  auto anchors = SummaryAnchors(db, request.downid, order[0].column.column);
  if (!anchors) return;
  for (auto& anchor : *anchors) {
    // A mark holds the key of the row before its position; going down, the row at rising position p is at
    // total - 1 - p.
    const int64_t position = order[0].descending ? *total - anchor.position : anchor.position + 1;
    std::vector<CppSQLite3Value> key;
    key.push_back(std::move(anchor.value));
    key.push_back(std::move(anchor.pid));
    marks.Set(position, std::move(key), near);
  }
}

BrowseMemo& MemoOf(BrowseConnections::Lease& lease) {
  auto* memo = dynamic_cast<BrowseMemo*>(lease.memo().get());
  if (!memo) {
    auto fresh = std::make_unique<BrowseMemo>();
    memo = fresh.get();
    lease.memo() = std::move(fresh);
  }
  return *memo;
}

// Asks once per connection for the browse indexes and the summaries the database lacks.
void CheckIndexes(BrowseConnections::Lease& lease, const std::string& path, const std::string& downId,
                  const std::function<void(const std::string&)>& request) {
  BrowseMemo& memo = MemoOf(lease);
  if (memo.indexesChecked || !request) return;
  memo.indexesChecked = true;
  CppSQLite3DB& db = lease.db();
  if (!MissingBrowseIndexes(db).empty() || !SummariesCurrent(db, downId)) request(path);
}

// A condition answered from the column texts in memory rather than by LIKE in the statement.
bool FromMemory(const Condition& condition) {
  return condition.column.table == 'p' && ContainsIndex::IndexedColumn(condition.column.column);
}

// Matches up to this many are written into the statement as a list of rowids, so that SQLite reads just
// those patents and sorts them; more are tested one by one along the page's order, where they are dense
// enough that the walk soon finds a page of them.
constexpr std::size_t kListedMatchesMost = 2000;

void MatchedFunction(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* matched = static_cast<const std::vector<bool>*>(sqlite3_user_data(context));
  const sqlite3_int64 rowid = sqlite3_value_int64(values[0]);
  sqlite3_result_int(context,
                     rowid >= 0 && static_cast<std::size_t>(rowid) < matched->size() && (*matched)[rowid]);
}

// The statement's condition for the patents that pass every filter served from memory; empty when there is
// no such filter.
std::string MatchCondition(CppSQLite3DB& db, BrowseMemo& memo, const std::vector<Condition>& conditions,
                           int64_t dataVersion) {
  std::optional<std::vector<int64_t>> passing;
  for (const auto& condition : conditions) {
    if (!FromMemory(condition)) continue;
    auto matches = memo.contains.Match(db, condition.column.column, condition.pattern, dataVersion);
    if (passing) {
      std::vector<int64_t> both;
      std::set_intersection(passing->begin(), passing->end(), matches.begin(), matches.end(),
                            std::back_inserter(both));
      matches = std::move(both);
    }
    passing = std::move(matches);
  }
  if (!passing) return "";
  if (passing->empty()) return " and 0";
  if (passing->size() <= kListedMatchesMost) {
    // Rowids the index found, not text of the page.
    std::string list;
    for (const int64_t rowid : *passing) list += (list.empty() ? "" : ",") + std::to_string(rowid);
    return " and p.rowid in (" + list + ")";
  }
  memo.matched.assign(static_cast<std::size_t>(passing->back()) + 1, false);
  for (const int64_t rowid : *passing) memo.matched[static_cast<std::size_t>(rowid)] = true;
  const int rc =
      sqlite3_create_function_v2(db.handle(), "kelda_matched", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 &memo.matched, MatchedFunction, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db.handle()));
  return " and kelda_matched(p.rowid)";
}

// A page's statement and the values it binds after the download id and the condition patterns.
struct PageStatement {
  std::string sql;
  std::vector<const sqlite3_value*> seekValues;
};

// The rows strictly after `key` in the order of `terms`, in SQLite's own ordering: NULL before every value,
// each term compared under its collation.
std::string SeekCondition(const std::vector<OrderTerm>& terms, const std::vector<CppSQLite3Value>& key,
                          std::vector<const sqlite3_value*>& values) {
  std::string condition;
  // A range on the leading term lets the planner start the walk at the key; it is exact only where NULLs,
  // which sort first, come before the key anyway.
  if (!terms.front().descending && sqlite3_value_type(key.front().get()) != SQLITE_NULL) {
    condition += " and " + terms.front().Expression() + " >= ?";
    values.push_back(key.front().get());
  }
  std::string alternatives;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const bool keyIsNull = sqlite3_value_type(key[i].get()) == SQLITE_NULL;
    const auto e = terms[i].Expression();
    std::string after;
    if (!terms[i].descending) {
      after = keyIsNull ? e + " is not null" : e + " > ?";
    } else if (!keyIsNull) {
      after = "(" + e + " < ? or " + e + " is null)";
    } else {
      continue;  // nothing sorts after NULL going down
    }
    std::string alternative = "(";
    for (std::size_t j = 0; j < i; ++j) {
      alternative += terms[j].Expression() + " is ? and ";
      values.push_back(key[j].get());
    }
    alternative += after + ")";
    if (!keyIsNull) values.push_back(key[i].get());
    alternatives += (alternatives.empty() ? "" : " or ") + alternative;
  }
  condition += alternatives.empty() ? " and 0" : " and (" + alternatives + ")";
  return condition;
}

PageStatement Statement(const BrowseRequest& request, const std::vector<OrderTerm>& keyTerms,
                        const std::vector<CppSQLite3Value>* seekKey, const std::string& matchCondition) {
  PageStatement page;
  std::string& sql = page.sql;
  sql = "select ";
  for (std::size_t index = 0; index < request.columns.size(); ++index) {
    if (index > 0) sql += ",";
    sql += request.columns[index].item;
  }
  // The sort key follows the page's own columns, read only to mark where pages start.
  for (const auto& term : keyTerms) sql += "," + term.Value();
  // The patents are walked first: in an order that a patent index serves, the page then reads its own rows
  // (and the index entries before them) instead of joining and sorting the whole task. A condition on the
  // download table leaves the choice to the planner, which would scan either way.
  const bool downloadCondition =
      std::any_of(request.conditions.begin(), request.conditions.end(),
                  [](const Condition& condition) { return condition.column.table == 'd'; });
  sql +=
      downloadCondition ? " from patent as p, down_task as d" : " from patent as p cross join down_task as d";
  sql += " where d.down_id = ? and d.pid = p.pid";
  sql += matchCondition;
  for (const auto& condition : request.conditions) {
    if (FromMemory(condition)) continue;
    if (condition.column.table == 'p') {
      // A contains-condition must look at every patent. It looks at the column alone: the matching patents
      // are collected once, from the column's index where it has one (a small part of the table's bytes), and
      // the walk in page order only tests each patent's row number against them, reading no row it does not
      // return. The "+" keeps the planner from walking the matches instead, which would read and sort every
      // matching row.
      sql += " and +p.rowid in (select rowid from patent where " + std::string(condition.column.column) +
             " like ?)";
    } else {
      sql += " and " + condition.column.Qualified() + " like ?";
    }
  }
  if (seekKey) sql += SeekCondition(keyTerms, *seekKey, page.seekValues);
  sql += " order by ";
  for (std::size_t index = 0; index < request.order.size(); ++index)
    sql += (index > 0 ? ", " : "") + request.order[index].Clause();
  sql += " limit ? offset ?";
  return page;
}

// The query a page runs apart from where it starts and how many rows it reads.
std::string QueryIdentity(const BrowseRequest& request) {
  std::string identity = Statement(request, {}, nullptr, "").sql;
  identity += '\x1f' + request.downid;
  for (const auto& condition : request.conditions) identity += '\x1f' + condition.pattern;
  return identity;
}

bool SameValue(const sqlite3_value* a, const sqlite3_value* b) {
  const int type = sqlite3_value_type(const_cast<sqlite3_value*>(a));
  if (type != sqlite3_value_type(const_cast<sqlite3_value*>(b))) return false;
  auto* x = const_cast<sqlite3_value*>(a);
  auto* y = const_cast<sqlite3_value*>(b);
  switch (type) {
    case SQLITE_NULL:
      return true;
    case SQLITE_INTEGER:
      return sqlite3_value_int64(x) == sqlite3_value_int64(y);
    case SQLITE_FLOAT:
      return sqlite3_value_double(x) == sqlite3_value_double(y);
    case SQLITE_TEXT: {
      const auto* tx = sqlite3_value_text(x);
      const auto* ty = sqlite3_value_text(y);
      const int n = sqlite3_value_bytes(x);
      return n == sqlite3_value_bytes(y) && std::equal(tx, tx + n, ty);
    }
    default: {
      const auto* bx = static_cast<const unsigned char*>(sqlite3_value_blob(x));
      const auto* by = static_cast<const unsigned char*>(sqlite3_value_blob(y));
      const int n = sqlite3_value_bytes(x);
      return n == sqlite3_value_bytes(y) && (n == 0 || std::equal(bx, bx + n, by));
    }
  }
}

// Appends rows [from, end) of the `total` rows of a query without conditions, read in the reversed order.
void ReadFromTheEnd(CppSQLite3DB& db, const BrowseRequest& request, int64_t from, int64_t end, int64_t total,
                    std::vector<Record>& rows) {
  BrowseRequest reversed = request;
  for (auto& term : reversed.order) term.descending = !term.descending;
  auto statement = db.prepare(Statement(reversed, {}, nullptr, "").sql);
  statement.bindText(1, request.downid);
  statement.bindInt64(2, end - from);
  statement.bindInt64(3, total - end);
  const auto first = rows.size();
  for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
    Record& record = rows.emplace_back();
    for (std::size_t column = 0; column < request.columns.size(); ++column) {
      const std::size_t field = request.columns[column].field;
      if (field != kNotRead) record[field] = query.textAt(static_cast<int>(column));
    }
  }
  statement.finish();
  std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
}

// Runs the page's query and appends the rows it returns; rows read before a failure stay. The page is read in
// one read transaction with the check that the database is as it was when the marks were set.
void ReadRows(BrowseConnections::Lease& lease, const BrowseRequest& request, std::vector<Record>& rows) {
  CppSQLite3DB& db = lease.db();
  const auto& terms = request.order;
  // The pid, compared as stored, is what tells two documents' keys apart; an order without it gets no marks.
  const auto pidTerm = std::find_if(terms.begin(), terms.end(),
                                    [](const OrderTerm& term) { return IsPid(term.column) && !term.nocase; });
  // Nor does an order by a part of a column (the abstract's beginning): SQLite reads such a value for a seek
  // condition from the row, not from the index, so seeking would read every row before the page.
  const bool marked =
      pidTerm != terms.end() && std::all_of(terms.begin(), terms.end(), [](const OrderTerm& term) {
        return term.Value() == term.column.Qualified();
      });
  const std::size_t pidIndex = static_cast<std::size_t>(pidTerm - terms.begin());

  db.runUpdate("begin;");
  BrowseMemo* memo = &MemoOf(lease);
  const int64_t version = db.runScalar("pragma data_version;");
  // How many rows a query without conditions has, when a summary of this state says so.
  std::optional<int64_t> total;
  if (request.conditions.empty()) total = SummaryRows(db, request.downid);
  PageMarks* marks = nullptr;
  if (marked) {
    const auto query = QueryIdentity(request);
    marks = &memo->marks;
    if (marks->query != query || marks->dataVersion != version) {
      *marks = PageMarks{};
      marks->query = query;
      marks->dataVersion = version;
      SeedMarks(db, request, total, *marks, request.from);
    }
  }
  const auto matchCondition = MatchCondition(db, *memo, request.conditions, version);

  const int64_t from = std::max<int64_t>(0, request.from);
  // A page that ends before it starts is empty; SQLite would read a negative limit as no limit at all.
  int64_t limit = request.to ? std::max<int64_t>(0, *request.to - request.from) : -1;
  int64_t offset = from;
  const std::vector<CppSQLite3Value>* seekKey = nullptr;
  int64_t firstPosition = from;
  if (marked) {
    if (auto mark = marks->marks.upper_bound(from); mark != marks->marks.begin()) {
      --mark;
      seekKey = &mark->second;
      offset = from - mark->first;
    }
    // The row before the page, read along with it, marks where the page starts.
    if (offset > 0) {
      --offset;
      --firstPosition;
      if (limit >= 0) ++limit;
    }
  }

  // A page nearer the end than where the walk would start is read from the end: in the reversed order
  // (strict, as the pid ends it) the rows before the end are the first ones, and the index walks there as
  // quickly. That needs the number of rows, which a summary of the current state gives.
  if (total) {
    const int64_t end = request.to ? std::min(*request.to, *total) : *total;
    if (end <= from || *total - end < offset) {
      if (end > from) ReadFromTheEnd(db, request, from, end, *total, rows);
      db.runUpdate("commit;");
      return;
    }
  }

  const auto page = Statement(request, marked ? terms : std::vector<OrderTerm>{}, seekKey, matchCondition);
  auto statement = db.prepare(page.sql);
  int parameter = 1;
  statement.bindText(parameter++, request.downid);
  for (const auto& condition : request.conditions) {
    if (!FromMemory(condition)) statement.bindText(parameter++, condition.pattern);
  }
  for (const auto* value : page.seekValues) statement.bindValue(parameter++, value);
  statement.bindInt64(parameter++, limit);
  statement.bindInt64(parameter++, offset);

  const int keyColumn = static_cast<int>(request.columns.size());
  std::vector<CppSQLite3Value> previousKey;
  std::optional<std::pair<int64_t, std::vector<CppSQLite3Value>>> firstMark, lastMark;
  int64_t position = firstPosition;
  for (auto query = statement.runQuery(); !query.atEnd(); query.next(), ++position) {
    if (marked) {
      std::vector<CppSQLite3Value> key;
      for (std::size_t term = 0; term < terms.size(); ++term)
        key.push_back(query.valueAt(keyColumn + static_cast<int>(term)));
      if (!previousKey.empty() && !SameValue(previousKey[pidIndex].get(), key[pidIndex].get())) {
        auto& mark = firstMark ? lastMark : firstMark;
        mark.emplace(position, std::move(previousKey));
      }
      previousKey = std::move(key);
      if (position < from) continue;  // the row before the page
    }
    Record& record = rows.emplace_back();
    for (std::size_t column = 0; column < request.columns.size(); ++column) {
      const std::size_t field = request.columns[column].field;
      if (field != kNotRead) record[field] = query.textAt(static_cast<int>(column));
    }
  }
  statement.finish();
  db.runUpdate("commit;");
  if (firstMark) marks->Set(firstMark->first, std::move(firstMark->second), from);
  if (lastMark) marks->Set(lastMark->first, std::move(lastMark->second), from);
}

std::string ResultJson(const std::vector<Record>& rows, const std::string& message, int64_t from,
                       std::optional<int64_t> to) {
  Array::Ptr results = new Array;
  for (const auto& record : rows) {
    Object::Ptr row = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (std::size_t field = 0; field < kBrowseFieldCount; ++field)
      row->set(std::string(kBrowseFields[field].key), record[field]);
    results->add(row);
  }
  Object result(Poco::JSON_PRESERVE_KEY_ORDER);
  result.set("status", message.empty() ? 0 : -1);
  result.set("message", message);
  result.set("total", static_cast<Poco::Int64>(rows.size()));
  result.set("from", static_cast<Poco::Int64>(from));
  result.set("to", static_cast<Poco::Int64>(to ? *to : from + static_cast<int64_t>(rows.size())));
  result.set("results", results);
  std::ostringstream out;
  result.stringify(out, 0);
  return out.str();
}

}  // namespace

TaskPatentBrowser::TaskPatentBrowser(TaskDbPathLookup lookup, std::string databaseKey,
                                     BrowseConnections::Limits limits)
    : m_lookup(std::move(lookup)),
      m_databaseKey(std::move(databaseKey)),
      m_connections(std::make_unique<BrowseConnections>(limits)) {}

TaskPatentBrowser::~TaskPatentBrowser() = default;

void TaskPatentBrowser::SetIndexRequest(std::function<void(const std::string& path)> request) {
  m_indexRequest = std::move(request);
}

void TaskPatentBrowser::CloseConnections() {
  m_connections->CloseAll();
}

std::size_t TaskPatentBrowser::keptConnections() const {
  return m_connections->kept();
}

BrowseAnswer TaskPatentBrowser::BrowseTaskPatent(const std::string& strParam) const {
  BrowseAnswer answer;
  int64_t from = 0;
  std::optional<int64_t> to;
  std::vector<Record> rows;
  auto request = ReadRequest(strParam, from, to);
  if (auto* failure = std::get_if<BrowseFailure>(&request)) {
    answer.message = failure->message;
  } else {
    const auto& browse = std::get<BrowseRequest>(request);
    const auto path = m_lookup ? m_lookup(browse.id, browse.downid) : std::nullopt;
    if (!path || path->empty()) {
      answer.message = "ExecSelect,getOneTaskDestPath failed.";
    } else if (std::error_code ec; !fs::is_regular_file(*path, ec)) {
      // Opening would make an empty database in its place, and the task would look as if it had nothing.
      answer.message = "task " + browse.id + ": " + DamagedTaskDbText(*path);
    } else {
      try {
        auto lease = m_connections->Acquire(*path, m_databaseKey);
        try {
          CheckIndexes(lease, *path, browse.downid, m_indexRequest);
          ReadRows(lease, browse, rows);
        } catch (const CppSQLite3Exception&) {
          lease.discard();
          throw;
        }
        answer.ok = true;
      } catch (const CppSQLite3Exception& e) {
        answer.message =
            UnreadableDatabase(e.code())
                ? "task " + browse.id + ": " + DamagedTaskDbText(*path) + " (" + e.message() + ")"
                : e.message();
      }
    }
  }
  try {
    answer.json = ResultJson(rows, answer.message, from, to);
  } catch (const Poco::Exception& e) {
    answer.ok = false;
    answer.message = e.displayText();
    answer.json = ResultJson({}, answer.message, from, to);
  }
  return answer;
}

BrowseAnswer TaskPatentBrowser::GetTaskOverview(const std::string& strParam) const {
  BrowseAnswer answer;
  std::string id, downid;
  int top = 20;
  TaskOverview overview;
  try {
    Poco::JSON::Parser parser;
    const auto root = parser.parse(strParam);
    if (root.type() != typeid(Object::Ptr)) throw Poco::DataException("not an object");
    const auto param = root.extract<Object::Ptr>();
    id = TextOf(param->get("id"));
    downid = TextOf(param->get("downid"));
    if (const auto value = param->get("top"); !value.isEmpty()) top = value.convert<int>();
  } catch (const std::exception&) {
    answer.message = "parse param err.";
  }
  if (answer.message.empty()) {
    const auto path = m_lookup ? m_lookup(id, downid) : std::nullopt;
    if (!path || path->empty()) {
      answer.message = "ExecSelect,getOneTaskDestPath failed.";
    } else if (std::error_code ec; !fs::is_regular_file(*path, ec)) {
      answer.message = "task " + id + ": " + DamagedTaskDbText(*path);
    } else {
      try {
        auto lease = m_connections->Acquire(*path, m_databaseKey);
        try {
          CheckIndexes(lease, *path, downid, m_indexRequest);
          // One read transaction, so that the groups count the same state of a task that is downloading.
          CppSQLite3DB& db = lease.db();
          db.runUpdate("begin;");
          BrowseMemo* memo = &MemoOf(lease);
          // A finished task's counts do not change: opening the tab again answers from the last count.
          const std::string key = downid + '\x1f' + std::to_string(top) + '\x1f' +
                                  std::to_string(db.runScalar("pragma data_version;"));
          if (memo->overviewKey != key) {
            memo->overviewKey.clear();
            // Counted once in the background when the task completed, while nothing has changed since.
            auto stored = top == kSummaryOverviewTop ? SummaryOverview(db, downid) : std::nullopt;
            memo->overview = stored
                                 ? std::move(*stored)
                                 : CountTaskOverview(db, downid, IsEveryDownload(downid), std::max(0, top));
            memo->overviewKey = key;
          }
          overview = memo->overview;
          db.runUpdate("commit;");
        } catch (const CppSQLite3Exception&) {
          lease.discard();
          throw;
        }
        answer.ok = true;
      } catch (const CppSQLite3Exception& e) {
        overview = {};
        answer.message = UnreadableDatabase(e.code())
                             ? "task " + id + ": " + DamagedTaskDbText(*path) + " (" + e.message() + ")"
                             : e.message();
      }
    }
  }
  answer.json = OverviewJson(overview, answer.message, id, downid);
  return answer;
}

}  // namespace kelda

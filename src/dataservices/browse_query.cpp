#include "dataservices/browse_query.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/String.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include "dataservices/browse_columns.h"
#include "shell/json_text.h"
#include "storage/cpp_sqlite3.h"

namespace kelda {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
using Record = std::array<std::string, kBrowseFieldCount>;

constexpr std::size_t kNotRead = std::numeric_limits<std::size_t>::max();
constexpr const char* kDefaultOrder = "p.publication_date desc";

struct Condition {
  std::string column;  // qualified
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
  std::string order;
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

// Rows whose keys are equal would come in whatever order the plan happens to give, so consecutive pages could
// repeat some and skip others; the pid settles ties, in the direction of the last key so that one index
// serves the whole order.
std::string TieBreaker(const std::string& order) {
  if (order == "p.pid" || order.starts_with("p.pid ") || order.find(", p.pid") != std::string::npos)
    return "";
  return order.ends_with(" desc") ? ", p.pid desc" : ", p.pid asc";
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
    request.conditions.push_back({column->Qualified(), LikePattern(TextOf(element->get("value")))});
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
    request.order = kDefaultOrder;
  } else if (auto clause = OrderingClause(order)) {
    request.order = std::move(*clause);
  } else {
    return BrowseFailure{"invalid order: " + order};
  }
  request.order += TieBreaker(request.order);
  return request;
}

std::string Statement(const BrowseRequest& request) {
  std::string sql = "select ";
  for (std::size_t index = 0; index < request.columns.size(); ++index) {
    if (index > 0) sql += ",";
    sql += request.columns[index].item;
  }
  // Without conditions the patents are walked first: in an order that a patent index serves, the page then
  // reads its own rows (and the index entries before them) instead of joining and sorting the whole task.
  // Conditions leave the choice to the planner, which would scan either way.
  sql += request.conditions.empty() ? " from patent as p cross join down_task as d"
                                    : " from patent as p, down_task as d";
  sql += " where d.down_id = ? and d.pid = p.pid";
  for (const auto& condition : request.conditions) sql += " and " + condition.column + " like ?";
  sql += " order by " + request.order + " limit ? offset ?";
  return sql;
}

// Runs the query and appends the rows it returns; rows read before a failure stay.
void ReadRows(CppSQLite3DB& db, const BrowseRequest& request, std::vector<Record>& rows) {
  auto statement = db.prepare(Statement(request));
  int parameter = 1;
  statement.bindText(parameter++, request.downid);
  for (const auto& condition : request.conditions) statement.bindText(parameter++, condition.pattern);
  // A page that ends before it starts is empty; SQLite would read a negative limit as no limit at all.
  const int64_t limit = request.to ? std::max<int64_t>(0, *request.to - request.from) : -1;
  statement.bindInt64(parameter++, limit);
  statement.bindInt64(parameter++, std::max<int64_t>(0, request.from));
  for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
    Record& record = rows.emplace_back();
    for (std::size_t column = 0; column < request.columns.size(); ++column) {
      const std::size_t field = request.columns[column].field;
      if (field != kNotRead) record[field] = query.textAt(static_cast<int>(column));
    }
  }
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

void TaskPatentBrowser::CloseConnections() {
  m_connections->CloseAll();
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
    } else {
      try {
        auto lease = m_connections->Acquire(*path, m_databaseKey);
        try {
          ReadRows(lease.db(), browse, rows);
        } catch (const CppSQLite3Exception&) {
          lease.discard();
          throw;
        }
        answer.ok = true;
      } catch (const CppSQLite3Exception& e) {
        answer.message = e.message();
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

}  // namespace kelda

/*
 * Resolves the names a browse page sends against the fixed column tables and turns a page's
 * ordering text into terms that render SQL. FindBrowseColumn tries a table-qualified name first,
 * then a result key, then a patent column, then a down_task column. ParseOrdering cuts the text at
 * commas, then at blanks and tabs, and passes each piece's first word to FindBrowseColumn.
 */
#include "dataservices/browse_columns.h"

#include <Poco/String.h>

#include <array>

#include "storage/task_database.h"

namespace kelda {

// Looping while start <= size also reads the piece after the last separator. For example, "a,,b "
// split at "," gives "a", "" and "b ", which become {"a","b"}. Empty text gives no tokens.
std::vector<std::string> SplitTokens(std::string_view text, std::string_view separators) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    std::string token = Poco::trim(std::string(text.substr(start, end - start)));
    if (!token.empty()) tokens.push_back(std::move(token));
    start = end + 1;
  }
  return tokens;
}

namespace {

template <std::size_t N>
std::optional<std::string_view> FindColumn(const std::array<std::string_view, N>& columns,
                                           std::string_view name) {
  for (const auto column : columns) {
    // Returns the table's own view rather than `name`, so the BrowseColumn does not point into the
    // caller's text.
    if (column == name) return column;
  }
  return std::nullopt;
}

// A linear search over the result fields; nothing for a column that no field reads.
std::optional<std::size_t> FieldOf(char table, std::string_view column) {
  for (std::size_t field = 0; field < kBrowseFields.size(); ++field) {
    if (kBrowseFields[field].table == table && kBrowseFields[field].column == column) return field;
  }
  return std::nullopt;
}

std::optional<BrowseColumn> ColumnOf(char table, std::string_view name) {
  const auto column =
      table == 'p' ? FindColumn(kPatentColumnNames, name) : FindColumn(kDownTaskColumnNames, name);
  if (!column) return std::nullopt;
  // The join makes the download's pid the document's, so it fills the same field.
  const auto field = table == 'd' && *column == "pid" ? FieldOf('p', *column) : FieldOf(table, *column);
  return BrowseColumn{table, *column, field};
}

bool IsKeyword(const std::string& word, const char* keyword) {
  return Poco::icompare(word, keyword) == 0;
}

}  // namespace

std::string BrowseColumn::Qualified() const {
  return std::string(1, table) + "." + std::string(column);
}

std::string BrowseColumn::SelectItem() const {
  return Qualified() + " as " + std::string(column);
}

std::optional<BrowseColumn> FindBrowseColumn(std::string_view name) {
  // More than two characters are needed, so "p." alone falls through and is refused.
  if (name.size() > 2 && name[1] == '.') {
    if (name[0] != 'p' && name[0] != 'd') return std::nullopt;
    return ColumnOf(name[0], name.substr(2));
  }
  // Result keys come before bare columns, so "applicantName" is resolved here and "applicant" by
  // ColumnOf below.
  for (std::size_t field = 0; field < kBrowseFields.size(); ++field) {
    const auto& entry = kBrowseFields[field];
    if (entry.key == name) return BrowseColumn{entry.table, entry.column, field};
  }
  if (auto column = ColumnOf('p', name)) return column;
  return ColumnOf('d', name);
}

std::optional<std::size_t> FindBrowseField(std::string_view name) {
  const auto column = FindBrowseColumn(name);
  return column ? column->field : std::nullopt;
}

std::string SelectItem(std::size_t field) {
  const auto& entry = kBrowseFields[field];
  return BrowseColumn{entry.table, entry.column, field}.SelectItem();
}

std::string OrderTerm::Value() const {
  // As the abstracts' index has it (task_database.cpp), so that the planner walks that index.
  if (column.table == 'p' && column.column == "abs")
    return "substr(p.abs,1," + std::to_string(kAbstractSortPrefix) + ")";
  return column.Qualified();
}

std::string OrderTerm::Expression() const {
  return nocase ? Value() + " collate nocase" : Value();
}

std::string OrderTerm::Clause() const {
  return Expression() + (descending ? " desc" : " asc");
}

// For example, "title collate nocase desc, pid" gives title (nocase, descending) and then pid
// (ascending). An empty text gives nothing.
std::optional<std::vector<OrderTerm>> ParseOrdering(std::string_view order) {
  // Empty pieces between commas are refused rather than dropped: "a,,b" is not a list a page means to send.
  std::vector<OrderTerm> terms;
  std::size_t start = 0;
  while (start <= order.size()) {
    std::size_t end = order.find(',', start);
    if (end == std::string_view::npos) end = order.size();
    const auto words = SplitTokens(order.substr(start, end - start), " \t");
    // A piece with no words is refused, as is an empty text.
    if (words.empty()) return std::nullopt;
    const auto column = FindBrowseColumn(words[0]);
    if (!column) return std::nullopt;
    OrderTerm term{*column};
    std::size_t next = 1;
    if (next < words.size() && IsKeyword(words[next], "collate")) {
      if (next + 1 >= words.size() || !IsKeyword(words[next + 1], "nocase")) return std::nullopt;
      term.nocase = true;
      next += 2;
    }
    if (next < words.size()) {
      if (IsKeyword(words[next], "desc")) {
        term.descending = true;
      } else if (!IsKeyword(words[next], "asc")) {
        return std::nullopt;
      }
      ++next;
    }
    // Any leftover word, such as a second "desc", refuses the whole ordering.
    if (next != words.size()) return std::nullopt;
    terms.push_back(std::move(term));
    // After the last piece, end equals the size, so start passes it and the loop stops. A trailing
    // comma leaves an empty final piece, which is refused.
    start = end + 1;
  }
  return terms;
}

}  // namespace kelda

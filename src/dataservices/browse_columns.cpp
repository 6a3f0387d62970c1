#include "dataservices/browse_columns.h"

#include <Poco/String.h>

namespace kelda {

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

std::optional<std::size_t> FindBrowseField(std::string_view name) {
  std::string_view column = name;
  char table = 0;
  if (name.size() > 2 && name[1] == '.') {
    table = name[0];
    column = name.substr(2);
  }
  for (std::size_t field = 0; field < kBrowseFields.size(); ++field) {
    const auto& entry = kBrowseFields[field];
    if (table == 0 && entry.key == name) return field;
    if ((table == 0 || table == entry.table) && entry.column == column) return field;
  }
  return std::nullopt;
}

std::string QualifiedColumn(std::size_t field) {
  const auto& entry = kBrowseFields[field];
  return std::string(1, entry.table) + "." + std::string(entry.column);
}

std::string SelectItem(std::size_t field) {
  return QualifiedColumn(field) + " as " + std::string(kBrowseFields[field].column);
}

std::optional<std::string> OrderingClause(std::string_view order) {
  // Empty pieces between commas are refused rather than dropped: "a,,b" is not a list a page means to send.
  std::string clause;
  std::size_t start = 0;
  while (start <= order.size()) {
    std::size_t end = order.find(',', start);
    if (end == std::string_view::npos) end = order.size();
    const auto words = SplitTokens(order.substr(start, end - start), " \t");
    if (words.empty() || words.size() > 2) return std::nullopt;
    const auto field = FindBrowseField(words[0]);
    if (!field) return std::nullopt;
    if (!clause.empty()) clause += ", ";
    clause += QualifiedColumn(*field);
    if (words.size() == 2) {
      if (Poco::icompare(words[1], "asc") == 0) {
        clause += " asc";
      } else if (Poco::icompare(words[1], "desc") == 0) {
        clause += " desc";
      } else {
        return std::nullopt;
      }
    }
    start = end + 1;
  }
  return clause;
}

}  // namespace kelda

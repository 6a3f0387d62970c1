/*
 * Turns stored patent-type and rights-status codes into their fixed UTF-8 names, builds gazette
 * image addresses, and quotes CSV fields. Name lookups scan small code tables, and the address
 * builder uses the type lookup to reject unknown types.
 */
#include "dataservices/export_columns.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kelda {

namespace {

using NameTable = std::array<std::pair<std::string_view, std::string_view>, 5>;

constexpr NameTable kPatentTypes = {{{"1", "发明专利"},
                                     {"2", "实用新型专利"},
                                     {"3", "外观设计专利"},
                                     {"8", "PCT发明专利"},
                                     {"9", "PCT实用新型专利"}}};

constexpr NameTable kRightsStatuses = {
    {{"10", "有效"}, {"20", "失效"}, {"30", "在审"}, {"21", "专利权届满"}, {"22", "在审超期"}}};

// Linear search of the pairs; nullopt when no code equals the value, so callers write the stored
// value instead.
std::optional<std::string_view> NameIn(const NameTable& table, std::string_view value) {
  for (const auto& [code, name] : table) {
    if (code == value) return name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> PatentTypeName(std::string_view patType) {
  return NameIn(kPatentTypes, patType);
}

std::optional<std::string_view> RightsStatusName(std::string_view statusCode) {
  return NameIn(kRightsStatuses, statusCode);
}

std::string GazetteImageUrl(const std::string& serverBase, const std::string& gazettePath,
                            const std::string& gazettePage, const std::string& patType) {
  if (!PatentTypeName(patType)) return {};
  char page[32];
  // A page of "12" gives "000012.tif", or "000012.jpg" for type "3"; text with no leading digits
  // parses as 0, giving "000000".
  std::snprintf(page, sizeof page, patType == "3" ? "%06d.jpg" : "%06d.tif",
                static_cast<int>(std::strtol(gazettePage.c_str(), nullptr, 10)));
  return serverBase + gazettePath + "/" + page;
}

std::string CsvField(std::string_view value) {
  std::string field;
  field.reserve(value.size() + 2);
  field += '"';
  for (char c : value) {
    // Each quote is written twice, so a"b becomes "a""b".
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

}  // namespace kelda

#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelda {

// One field of a browse result record: the key the page knows it by, the database column behind it and the
// table that column lives in ('p' patent, 'd' down_task).
struct BrowseField {
  std::string_view key;
  std::string_view column;
  char table;
};

constexpr std::size_t kBrowseFieldCount = 42;

// The result record, in the order of its keys. The same table maps the page's keys in conditions, the
// requested columns and the ordering, so no text of the page reaches a statement: a name either finds a field
// here or is refused.
inline constexpr std::array<BrowseField, kBrowseFieldCount> kBrowseFields = {{
    {"pid", "pid", 'p'},
    {"appNumber", "application_number", 'p'},
    {"pubNumber", "publication_number", 'p'},
    {"appDate", "application_date", 'p'},
    {"pubDate", "publication_date", 'p'},
    {"title", "title", 'p'},
    {"mainIpc", "mainIpc", 'p'},
    {"ipc", "ipc", 'p'},
    {"applicantName", "applicant", 'p'},
    {"inventroName", "inventor", 'p'},
    {"priority", "priority", 'p'},
    {"agencyName", "agency", 'p'},
    {"agentName", "agent", 'p'},
    {"addrProvince", "addrProvince", 'p'},
    {"addrCity", "addrCity", 'p'},
    {"addrCounty", "addrCounty", 'p'},
    {"address", "address", 'p'},
    {"patType", "patType", 'p'},
    {"iapp", "iapp", 'p'},
    {"ipub", "ipub", 'p'},
    {"den", "den", 'p'},
    {"abs", "abs", 'p'},
    {"lprs", "lprs", 'p'},
    {"draws", "draws", 'p'},
    {"dbName", "dbName", 'p'},
    {"tifDistributePath", "tifDistributePath", 'p'},
    {"pages", "pages", 'p'},
    {"relevance", "relevance", 'p'},
    {"proCode", "proCode", 'p'},
    {"appCoun", "appCoun", 'p'},
    {"gazettePath", "gazettePath", 'p'},
    {"gazettePage", "gazettePage", 'p'},
    {"gazetteCount", "gazetteCount", 'p'},
    {"statusCode", "statusCode", 'p'},
    {"appResource", "appResource", 'p'},
    {"categoryType", "categoryType", 'p'},
    {"eupMainIpc", "eupMainIpc", 'p'},
    {"eupIpc", "eupIpc", 'p'},
    {"familyNo", "familyNo", 'p'},
    {"citePubNo", "citePubNo", 'p'},
    {"xml_path", "xml_path", 'd'},
    {"pdf_path", "pdf_path", 'd'},
}};

// Splits at any of `separators`, trimming blanks and tabs from each piece and dropping empty pieces.
std::vector<std::string> SplitTokens(std::string_view text, std::string_view separators);

// A column of the two tables a browse statement joins, as a page may name it.
struct BrowseColumn {
  char table;  // 'p' patent, 'd' down_task
  std::string_view column;
  std::optional<std::size_t> field;  // the result field it fills, when it is one
  std::string Qualified() const;     // "p.applicant"
  std::string SelectItem() const;    // "p.applicant as applicant"
};

// The column a name stands for: a result key ("applicantName"), a column of either table ("applicant",
// "bok_pdf"), or a column qualified with its table ("p.applicant", "d.pid"). A bare name that both tables
// have is the patent's. Nothing for any other text; names compare exactly, so no text of the page but a known
// column reaches a statement.
std::optional<BrowseColumn> FindBrowseColumn(std::string_view name);

// The field a name stands for, when the column it names is one of the result record's.
std::optional<std::size_t> FindBrowseField(std::string_view name);

// The select-list item of a field, named after its column ("p.applicant as applicant").
std::string SelectItem(std::size_t field);

// One term of a page's ordering: a column, compared with or without case, rising or falling.
struct OrderTerm {
  BrowseColumn column;
  bool nocase = false;
  bool descending = false;
  // What rows are compared by: the column, or for the abstract its first kAbstractSortPrefix characters.
  std::string Value() const;       // "p.title"
  std::string Expression() const;  // "p.title collate nocase"
  std::string Clause() const;      // "p.title collate nocase desc"
};

// Reads an ordering text of the page: one or more column names separated by commas, each optionally followed
// by "collate nocase" and then by "asc" or "desc" (keywords in any case). Nothing when any part is not of
// that form.
std::optional<std::vector<OrderTerm>> ParseOrdering(std::string_view order);

}  // namespace kelda

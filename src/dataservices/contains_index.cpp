#include "dataservices/contains_index.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "storage/task_database.h"

namespace kelda {

namespace {

constexpr std::size_t kNoEntry = std::numeric_limits<std::size_t>::max();
// More changes in place than this and the column is read again whole.
constexpr std::size_t kChangesReadOneByOne = 2000;

bool HasChangeLog(CppSQLite3DB& db) {
  auto statement = db.prepare("select count(*) from sqlite_master where type = 'table' and name = ?");
  statement.bindText(1, kTextChangeTable);
  auto query = statement.runQuery();
  return !query.atEnd() && query.intAt(0) > 0;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The longest run of the pattern without a wildcard: every matching text holds it, so a search for it finds
// the only texts worth comparing in full.
std::string_view LongestLiteral(std::string_view pattern) {
  std::string_view best;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= pattern.size(); ++i) {
    if (i == pattern.size() || pattern[i] == '%' || pattern[i] == '_') {
      if (i - start > best.size()) best = pattern.substr(start, i - start);
      start = i + 1;
    }
  }
  return best;
}

// The runs between the wildcards of a pattern made only of "%" wildcards with one at each end ("%ab%cd%"),
// which a text matches exactly when each run follows the one before it; nothing for any other pattern, which
// then goes to SQLite's own comparison.
std::optional<std::vector<std::string_view>> OrderedRuns(std::string_view pattern) {
  if (pattern.size() < 2 || pattern.front() != '%' || pattern.back() != '%' ||
      pattern.find('_') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> runs;
  std::size_t start = 1;
  while (start < pattern.size()) {
    const auto end = pattern.find('%', start);
    if (end > start) runs.push_back(pattern.substr(start, end - start));
    start = end + 1;
  }
  return runs;
}

// Whether the runs occur in `text` one after another; the leftmost place of each leaves the most room for
// the rest, so this is LIKE's answer for such a pattern.
bool RunsInOrder(const std::vector<std::string_view>& runs, const char* text) {
  std::string_view rest(text);
  for (const auto run : runs) {
    const auto at = rest.find(run);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + run.size());
  }
  return true;
}

}  // namespace

std::string FoldedLikePattern(std::string_view pattern) {
  std::string folded(pattern.substr(0, pattern.find('\0')));
  std::transform(folded.begin(), folded.end(), folded.begin(), LowerAscii);
  return folded;
}

bool ContainsIndex::IndexedColumn(std::string_view column) {
  return column != "citePubNo" && column != "familyNo";
}

std::size_t ContainsIndex::heldBytes() const {
  std::size_t bytes = 0;
  for (const auto& [name, column] : m_columns)
    bytes += column.texts.size() + column.starts.size() * sizeof(std::size_t) +
             column.rowids.size() * sizeof(int64_t);
  return bytes;
}

void ContainsIndex::Append(Column& texts, int64_t rowid, const char* text) {
  texts.rowids.push_back(rowid);
  texts.starts.push_back(texts.texts.size());
  for (const char* c = text; *c; ++c) texts.texts.push_back(LowerAscii(*c));
  texts.texts.push_back('\0');
}

void ContainsIndex::ReadAgain(CppSQLite3DB& db, std::string_view column, Column& texts,
                              const std::vector<int64_t>& rowids) {
  const std::unordered_set<int64_t> changed(rowids.begin(), rowids.end());
  for (auto& rowid : texts.rowids) {
    if (changed.contains(rowid)) rowid = -1;
  }
  auto statement = db.prepare("select " + std::string(column) + " from patent where rowid = ?");
  for (const int64_t rowid : changed) {
    statement.bindInt64(1, rowid);
    auto query = statement.runQuery();
    if (!query.atEnd() && !query.columnIsNull(0)) {
      Append(texts, rowid, query.textAt(0).c_str());
      if (rowid == texts.maxRowid) texts.maxEntry = texts.rowids.size() - 1;
    } else if (rowid == texts.maxRowid) {
      texts.maxEntry = kNoEntry;
    }
    query.finish();
    statement.reset();
  }
}

void ContainsIndex::Refresh(CppSQLite3DB& db, std::string_view column, Column& texts, int64_t dataVersion) {
  if (texts.loaded && texts.version == dataVersion) return;
  const bool logged = HasChangeLog(db);
  std::vector<int64_t> changes;
  int64_t lastChange = texts.lastChange;
  if (logged) {
    auto statement = db.prepare(std::string("select id, changed from ") + kTextChangeTable + " where id > ?");
    statement.bindInt64(1, texts.loaded ? texts.lastChange : std::numeric_limits<int64_t>::max());
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      lastChange = std::max(lastChange, query.int64At(0));
      changes.push_back(query.int64At(1));
    }
    if (!texts.loaded) {
      // What was changed before the first read is in the texts read now.
      lastChange = 0;
      auto last = db.prepare(std::string("select ifnull(max(id), 0) from ") + kTextChangeTable);
      auto query = last.runQuery();
      if (!query.atEnd()) lastChange = query.int64At(0);
    }
  }
  if (changes.size() > kChangesReadOneByOne) {
    texts = Column{};
    changes.clear();
  }
  // The first read has no condition, so that SQLite may take the texts from the column's own index where it
  // has one, a small part of the table's pages.
  std::string sql = "select rowid, " + std::string(column) + " from patent";
  if (texts.loaded) sql += " where rowid >= ?";
  auto statement = db.prepare(sql);
  if (texts.loaded) statement.bindInt64(1, texts.maxRowid);
  bool maxReadAgain = false;
  for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
    const int64_t rowid = query.int64At(0);
    if (texts.loaded && rowid == texts.maxRowid && !maxReadAgain) {
      // The last row seen may have been replaced under the same rowid; its new text comes next.
      maxReadAgain = true;
      if (texts.maxEntry != kNoEntry) texts.rowids[texts.maxEntry] = -1;
      texts.maxEntry = kNoEntry;
    }
    const bool isNull = query.columnIsNull(1);
    // NULL is LIKE nothing; such a row has no entry.
    if (!isNull) Append(texts, rowid, query.textAt(1).c_str());
    if (rowid >= texts.maxRowid) {
      texts.maxRowid = rowid;
      texts.maxEntry = isNull ? kNoEntry : texts.rowids.size() - 1;
    }
  }
  if (!changes.empty()) ReadAgain(db, column, texts, changes);
  texts.loaded = true;
  texts.version = dataVersion;
  texts.lastChange = lastChange;
}

std::vector<int64_t> ContainsIndex::Match(CppSQLite3DB& db, std::string_view column,
                                          const std::string& pattern, int64_t dataVersion) {
  auto found = m_columns.find(column);
  if (found == m_columns.end()) found = m_columns.emplace(std::string(column), Column{}).first;
  Column& texts = found->second;
  Refresh(db, column, texts, dataVersion);

  const std::string folded = FoldedLikePattern(pattern);
  const std::string_view literal = LongestLiteral(folded);
  const char* base = texts.texts.data();
  const std::size_t size = texts.texts.size();
  std::vector<int64_t> matches;
  const auto runs = OrderedRuns(folded);
  // When the literal searched for is the first run, its leftmost place in a text is where the search found
  // it, and the runs are looked for from there.
  const bool literalFirst = runs && !runs->empty() && runs->front().data() == literal.data();
  auto test = [&](std::size_t entry, const char* from = nullptr) {
    if (texts.rowids[entry] < 0) return;
    const char* text = from && literalFirst ? from : base + texts.starts[entry];
    if (runs ? RunsInOrder(*runs, text) : sqlite3_strlike(folded.c_str(), text, 0) == 0)
      matches.push_back(texts.rowids[entry]);
  };
  if (literal.empty()) {
    for (std::size_t entry = 0; entry < texts.rowids.size(); ++entry) test(entry);
  } else {
    // Each text ends in a NUL, which no literal holds, so a hit lies inside one text.
    std::size_t position = 0;
    std::size_t entry = 0;
    while (position < size) {
      const void* hit = memmem(base + position, size - position, literal.data(), literal.size());
      if (!hit) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      // Hits come in text order, mostly in the next text or soon after it: a few steps forward, then a
      // binary search when the hit lies further on.
      std::size_t steps = 0;
      while (entry + 1 < texts.starts.size() && texts.starts[entry + 1] <= at && ++steps < 8) ++entry;
      if (entry + 1 < texts.starts.size() && texts.starts[entry + 1] <= at)
        entry = static_cast<std::size_t>(
            std::upper_bound(texts.starts.begin() + static_cast<std::ptrdiff_t>(entry), texts.starts.end(),
                             at) -
            texts.starts.begin() - 1);
      test(entry, base + at);
      position = entry + 1 < texts.starts.size() ? texts.starts[entry + 1] : size;
    }
  }
  // Texts are held in the order their rows were read, which is rising rowids but for texts read again.
  if (!std::is_sorted(matches.begin(), matches.end())) std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace kelda

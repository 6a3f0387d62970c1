#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cpp_sqlite3.h"

namespace kelda {

// Contains-filters over the patent columns of one task database, answered from the column's texts held in
// memory. Every filter the page sends is a LIKE pattern with a wildcard at both ends, which no B-tree index
// can serve; SQLite then reads and decrypts the column of every patent for every page. Debian's SQLCipher has
// no trigram tokenizer, and Chinese text has no word boundaries for FTS4's tokenizers to find, so a full-text
// table would need n-grams of our own: several times the size of the texts, kept up on every write of the
// engine. Scanning the texts themselves in memory is a few milliseconds for 300 000 titles and costs the
// engine nothing; the texts are read once, on the first filter over a column, and then only the patents
// stored since.
//
// A text matches exactly when SQLite's LIKE would match it, so a filter answers the same rows as the
// statement it replaces: the page's usual pattern ("%a%b%") is the runs a, b found one after another in the
// lowered text, which is what LIKE's ASCII-only case folding amounts to; any other pattern goes to
// sqlite3_strlike, SQLite's own LIKE.
//
// Rows are told by rowid. The engine writes patents with "replace", which gives the new row the next rowid,
// except that a replaced last row may get its old rowid back; so each refresh reads again from the highest
// rowid seen. Texts changed in place are logged by the task database's own trigger (CreateTextChangeLog) and
// read again; the citation and family lists, which the engine updates in place for every document, are not
// logged and stay with LIKE (IndexedColumn says no).
//
// Used by one browse at a time, on the connection it was built for (kept with that connection).
class ContainsIndex {
 public:
  // Whether a patent column is served from memory. The citation and family lists are written in place after
  // the record and stay with LIKE.
  static bool IndexedColumn(std::string_view column);

  // The rowids of the patents whose `column` is LIKE `pattern`, ascending. `column` must be a patent column
  // from the fixed browse table (it becomes statement text); `dataVersion` is the connection's
  // "pragma data_version", which tells when another connection has written since the last call. Reads the
  // database inside the caller's read transaction; throws CppSQLite3Exception.
  std::vector<int64_t> Match(CppSQLite3DB& db, std::string_view column, const std::string& pattern,
                             int64_t dataVersion);

  // Bytes of text held now, over all columns.
  std::size_t heldBytes() const;

 private:
  struct Column {
    std::vector<int64_t> rowids;      // -1 for an entry read again later
    std::vector<std::size_t> starts;  // of each text in `texts`, each text ending in a NUL
    std::string texts;                // lowered in ASCII
    int64_t maxRowid = -1;
    std::size_t maxEntry = 0;  // the entry of maxRowid
    int64_t version = -1;
    int64_t lastChange = 0;  // the last entry of the change log taken in
    bool loaded = false;
  };

  void Refresh(CppSQLite3DB& db, std::string_view column, Column& texts, int64_t dataVersion);
  void ReadAgain(CppSQLite3DB& db, std::string_view column, Column& texts,
                 const std::vector<int64_t>& rowids);
  void Append(Column& texts, int64_t rowid, const char* text);

  std::map<std::string, Column, std::less<>> m_columns;
};

// The pattern as LIKE compares it: cut at a NUL (SQLite reads patterns as C texts) and with Latin letters
// lowered, which LIKE does not tell apart.
std::string FoldedLikePattern(std::string_view pattern);

}  // namespace kelda

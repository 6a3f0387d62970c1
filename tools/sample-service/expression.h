#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corpus.h"

namespace sample {

// What a search expression selects: an index window, optionally a set of explicit documents (number lists),
// and the residue classes whose searchable attributes match. Counting never visits individual documents
// unless the expression names them.
struct Query {
  uint64_t lo = 0;
  uint64_t hi = 0;
  std::optional<std::vector<uint64_t>> explicitSet;  // sorted, unique
  std::vector<char> classMask;                       // kClassPeriod entries
};

// Parses the forms the client sends: terms joined with "and", parentheses, date bounds on
// " 公开（公告）日" (>=, >, <, <=, =; YYYYMMDD, a month above 12 carries into the next year), number lists
// " 公开（公告）号=('A','B')" and " 申请号=(...)", field terms 名称= (title words), 申请（专利权）人=
// (applicant), 分类号= (classification prefix), and sample=N (the first N documents).
bool parseExpression(const Corpus& corpus, const std::string& text, Query& query, std::string& error);

// Restricts the query to the databases named in `dbs` (separated by commas, semicolons or blanks). A list
// that names no database of the corpus leaves the query unrestricted.
void restrictDatabases(Query& query, const Corpus& corpus, const std::string& dbs);

class Search {
 public:
  Search(const Corpus& corpus, Query query);
  uint64_t total() const { return m_total; }
  // Indices of hits [from, to) in corpus order.
  std::vector<uint64_t> hits(uint64_t from, uint64_t to) const;
  std::map<std::string, uint64_t> sections() const;

 private:
  const Corpus& m_corpus;
  Query m_query;
  std::vector<uint64_t> m_offsets;  // matching offsets within one period starting at lo
  uint64_t m_total = 0;
};

}  // namespace sample

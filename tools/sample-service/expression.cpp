/*
 * Turns a search expression into a Query and counts or lists its hits without visiting documents
 * one by one. Parser reads the text by recursive descent (expr, term, atom, apply), and each field
 * term narrows one shared Query in place: the index window lo..hi, an explicit sorted index list,
 * or a per-residue-class mask. parseExpression resets the Query before parsing, restrictDatabases
 * can clear more classes afterwards, and Search then clamps the window and counts hits per class
 * by arithmetic. A document's class is its index modulo kClassPeriod, so one attribute check per
 * class stands for every document of that class.
 */
#include "expression.h"

#include <algorithm>
#include <set>

#include "text.h"

namespace sample {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Number of indices in [0, x) congruent to c modulo the class period.
uint64_t countBelow(uint64_t x, uint64_t c) {
  // Counts x, c, c+P, ... below x, where P is the period. With a period of 4, countBelow(10, 1) =
  // (10-1-1)/4+1 = 3 (indices 1, 5 and 9), and countBelow(1, 1) = 0.
  return x > c ? (x - c - 1) / kClassPeriod + 1 : 0;
}

// Holds references to the corpus, the text and the Query it writes into, and keeps only the first
// error message it records.
class Parser {
 public:
  Parser(const Corpus& corpus, const std::string& text, Query& query)
      : m_corpus(corpus), m_text(text), m_q(query) {}

  bool run(std::string& error) {
    // After a whole expression, only blanks may remain. The byte-position message is used when no
    // step recorded a message, which is the case when text is left over after a complete
    // expression.
    bool ok = expr() && (skipBlanks(), m_pos == m_text.size());
    if (ok) return true;
    error = m_error.empty() ? format("unexpected text at byte %zu", m_pos) : m_error;
    return false;
  }

 private:
  void skipBlanks() {
    while (m_pos < m_text.size() && isBlank(m_text[m_pos])) ++m_pos;
  }

  // Matches "and" in any letter case, and only when a blank, '(' or the end of the text follows,
  // so a field such as "andx=1" is not split. A failed match leaves m_pos past the blanks, which
  // atom tolerates because it trims the field.
  bool keywordAnd() {
    skipBlanks();
    if (m_pos + 3 > m_text.size()) return false;
    std::string word = m_text.substr(m_pos, 3);
    std::transform(word.begin(), word.end(), word.begin(), ::tolower);
    if (word != "and") return false;
    size_t after = m_pos + 3;
    if (after < m_text.size() && !isBlank(m_text[after]) && m_text[after] != '(') return false;
    m_pos = after;
    return true;
  }

  // The only connective is "and", and every term only narrows the shared Query, so the result is
  // the intersection of all terms whatever their order.
  bool expr() {
    if (!term()) return false;
    while (keywordAnd())
      if (!term()) return false;
    return true;
  }

  // Parentheses only group. With no other connective, they change no result; an unclosed group is
  // an error.
  bool term() {
    skipBlanks();
    if (m_pos < m_text.size() && m_text[m_pos] == '(') {
      ++m_pos;
      if (!expr()) return false;
      skipBlanks();
      if (m_pos >= m_text.size() || m_text[m_pos] != ')') return fail("missing )");
      ++m_pos;
      return true;
    }
    return atom();
  }

  // Keeps the first message, so an inner, more specific error survives the failures it causes
  // further out. It returns false so callers can return it directly.
  bool fail(const std::string& message) {
    if (m_error.empty()) m_error = message;
    return false;
  }

  // The field is the trimmed text up to the first '=', '<', '>' or parenthesis, so it may contain
  // inner blanks. "ipc = G06F" gives field "ipc", op "=" and value "G06F". '<' or '>' followed by
  // '=' becomes a two-character operator.
  bool atom() {
    size_t start = m_pos;
    while (m_pos < m_text.size() && m_text[m_pos] != '=' && m_text[m_pos] != '<' && m_text[m_pos] != '>' &&
           m_text[m_pos] != '(' && m_text[m_pos] != ')')
      ++m_pos;
    std::string field = trim(m_text.substr(start, m_pos - start));
    if (field.empty() || m_pos >= m_text.size() || m_text[m_pos] == '(' || m_text[m_pos] == ')')
      return fail("expected field=value at byte " + std::to_string(start));
    std::string op(1, m_text[m_pos++]);
    if (m_pos < m_text.size() && m_text[m_pos] == '=' && op != "=") op += m_text[m_pos++];
    skipBlanks();
    std::vector<std::string> values;
    if (m_pos < m_text.size() && m_text[m_pos] == '(') {
      // A value list runs to the first ')' after it. It is split on commas, and each item is
      // trimmed and unquoted; "('A', 'B')" yields A and B.
      size_t close = m_text.find(')', m_pos);
      if (close == std::string::npos) return fail("missing ) after " + field);
      for (auto& item : split(m_text.substr(m_pos + 1, close - m_pos - 1), ','))
        values.push_back(unquote(item));
      m_pos = close + 1;
    } else if (m_pos < m_text.size() && (m_text[m_pos] == '\'' || m_text[m_pos] == '"')) {
      size_t close = m_text.find(m_text[m_pos], m_pos + 1);
      if (close == std::string::npos) return fail("unterminated quote after " + field);
      values.push_back(m_text.substr(m_pos + 1, close - m_pos - 1));
      m_pos = close + 1;
    } else {
      // A bare value ends at a blank or ')', so the ')' closing a group is not swallowed.
      size_t begin = m_pos;
      while (m_pos < m_text.size() && !isBlank(m_text[m_pos]) && m_text[m_pos] != ')') ++m_pos;
      values.push_back(m_text.substr(begin, m_pos - begin));
    }
    return apply(field, op, values);
  }

  // Only a matching pair of outer quotes is removed; text with mismatched quotes is kept as is.
  static std::string unquote(const std::string& item) {
    std::string t = trim(item);
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
      return t.substr(1, t.size() - 2);
    return t;
  }

  // Intersects the current window with [lo, hi). This can leave lo above hi; Search clamps that to
  // an empty window.
  void narrow(uint64_t lo, uint64_t hi) {
    m_q.lo = std::max(m_q.lo, lo);
    m_q.hi = std::min(m_q.hi, hi);
  }

  // Dots and dashes are dropped, so YYYY-MM-DD, YYYY.MM.DD and YYYYMMDD all reduce to eight
  // digits. The only checks are that the month is at least 1 and the day is between 1 and 31.
  bool parseDay(const std::string& value, int64_t& day) {
    std::string digits;
    for (char c : value)
      if (c != '.' && c != '-') digits += c;
    if (digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string::npos)
      return fail("bad date " + value);
    int y = std::stoi(digits.substr(0, 4)), m = std::stoi(digits.substr(4, 2)),
        d = std::stoi(digits.substr(6, 2));
    if (m < 1 || d < 1 || d > 31) return fail("bad date " + value);
    day = daysFromCivil(y, m, d);
    return true;
  }

  bool apply(const std::string& field, const std::string& op, const std::vector<std::string>& values) {
    if (values.empty() || values.front().empty()) return fail("empty value for " + field);
    if (field == "sample") {
      if (op != "=" || values.size() != 1) return fail("sample takes =N");
      uint64_t n = 0;
      for (char c : values[0]) {
        if (c < '0' || c > '9') return fail("sample takes a number");
        // Each step caps n at the corpus size, so sample=N never asks for more documents than
        // exist; the window becomes [0, n).
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), m_corpus.size());
      }
      narrow(0, n);
      return true;
    }
    if (field == "公开（公告）日" || field == "公开日") {
      if (values.size() != 1) return fail("one date expected");
      int64_t day = 0;
      if (!parseDay(values[0], day)) return false;
      // The window arithmetic treats indices as ordered by day: [at, next) is the given day. With
      // at=100 and next=130, ">=" keeps [100, end), ">" keeps [130, end), "<" keeps [0, 100), "<="
      // keeps [0, 130), and any other operator, "=" included, keeps [100, 130).
      uint64_t at = m_corpus.firstIndexOnOrAfter(day), next = m_corpus.firstIndexOnOrAfter(day + 1);
      if (op == ">=")
        narrow(at, UINT64_MAX);
      else if (op == ">")
        narrow(next, UINT64_MAX);
      else if (op == "<")
        narrow(0, at);
      else if (op == "<=")
        narrow(0, next);
      else
        narrow(at, next);
      return true;
    }
    if (op != "=") return fail("operator " + op + " not supported for " + field);
    // Numbers that are not found are dropped without error, and the std::set keeps the list sorted
    // and unique as Query requires. A second number term intersects with the first, so two lists
    // with no number in common select nothing.
    if (field == "公开（公告）号" || field == "公开号" || field == "申请号") {
      bool byPub = field != "申请号";
      std::set<uint64_t> found;
      for (const auto& v : values) {
        auto index = byPub ? m_corpus.findByPubNumber(v) : m_corpus.findByAppNumber(v);
        if (index) found.insert(*index);
      }
      std::vector<uint64_t> list(found.begin(), found.end());
      if (m_q.explicitSet) {
        std::vector<uint64_t> both;
        std::set_intersection(m_q.explicitSet->begin(), m_q.explicitSet->end(), list.begin(), list.end(),
                              std::back_inserter(both));
        list = std::move(both);
      }
      m_q.explicitSet = std::move(list);
      return true;
    }
    // Evaluates the predicate once per residue class and clears the mask of each class that fails.
    // Nothing ever sets a class back to 1, so successive terms accumulate.
    auto matches = [&](auto&& predicate) {
      for (uint64_t c = 0; c < kClassPeriod; ++c)
        if (!predicate(m_corpus.classes()[c])) m_q.classMask[c] = 0;
      return true;
    };
    const std::string& v = values[0];
    if (field == "名称" || field == "title")
      return matches([&](const ClassInfo& info) { return info.title.find(v) != std::string::npos; });
    if (field == "申请（专利权）人" || field == "applicant")
      return matches([&](const ClassInfo& info) {
        for (const auto& a : info.applicants)
          if (a.find(v) != std::string::npos) return true;
        return false;
      });
    // Blanks are removed from both sides, and only the query is upper-cased. The stored code must
    // begin with the query: "g06f 17" becomes "G06F17", which matches a code "G06F 17/30"
    // compacted to "G06F17/30".
    if (field == "分类号" || field == "ipc") {
      std::string want;
      for (char c : v)
        if (!isBlank(c)) want += static_cast<char>(toupper(static_cast<unsigned char>(c)));
      return matches([&](const ClassInfo& info) {
        for (const auto& code : info.ipc) {
          std::string compact;
          for (char c : code)
            if (!isBlank(c)) compact += c;
          if (compact.rfind(want, 0) == 0) return true;
        }
        return false;
      });
    }
    // Reached only with op "=", because a different operator on an unknown field already failed
    // with the operator message above.
    return fail("unknown field " + field);
  }

  const Corpus& m_corpus;
  const std::string& m_text;
  Query& m_q;
  size_t m_pos = 0;
  std::string m_error;
};

}  // namespace

// The Query starts as the whole corpus: window [0, size), every class on, no explicit list. A
// blank text is rejected before parsing. On failure the Query may already be partly narrowed.
bool parseExpression(const Corpus& corpus, const std::string& text, Query& query, std::string& error) {
  query = Query{};
  query.hi = corpus.size();
  query.classMask.assign(kClassPeriod, 1);
  if (trim(text).empty()) {
    error = "empty expression";
    return false;
  }
  return Parser(corpus, text, query).run(error);
}

// Names are upper-cased and compared with kDatabases. Names that are not listed there are ignored,
// and every class whose dbName is not among the wanted names is cleared.
void restrictDatabases(Query& query, const Corpus& corpus, const std::string& dbs) {
  std::set<std::string> wanted;
  std::string name;
  auto flush = [&] {
    for (size_t k = 0; k < kDatabaseCount; ++k)
      if (name == kDatabases[k]) wanted.insert(name);
    name.clear();
  };
  for (char c : dbs) {
    if (c == ',' || c == ';' || isBlank(c))
      flush();
    else
      name += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  flush();
  if (wanted.empty()) return;
  for (uint64_t c = 0; c < kClassPeriod; ++c)
    if (!wanted.count(corpus.classes()[c].dbName)) query.classMask[c] = 0;
}

// Clamping hi up to lo makes an inverted window count as empty instead of underflowing. Example
// with period 4, lo=2, hi=11, and only classes 0 and 3 on: m_offsets becomes [1, 2] (indices 3 and
// 4), and m_total is 2 + 2 = 4 (indices 3, 4, 7 and 8).
Search::Search(const Corpus& corpus, Query query) : m_corpus(corpus), m_query(std::move(query)) {
  if (m_query.hi < m_query.lo) m_query.hi = m_query.lo;
  // With an explicit list, window and mask are applied to each listed index. The result stays
  // sorted, so hits can index it by rank.
  if (m_query.explicitSet) {
    std::vector<uint64_t> kept;
    for (uint64_t i : *m_query.explicitSet)
      if (i >= m_query.lo && i < m_query.hi && m_query.classMask[i % kClassPeriod]) kept.push_back(i);
    m_query.explicitSet = std::move(kept);
    m_total = m_query.explicitSet->size();
    return;
  }
  for (uint64_t k = 0; k < kClassPeriod; ++k)
    if (m_query.classMask[(m_query.lo + k) % kClassPeriod]) m_offsets.push_back(k);
  for (uint64_t c = 0; c < kClassPeriod; ++c)
    if (m_query.classMask[c]) m_total += countBelow(m_query.hi, c) - countBelow(m_query.lo, c);
}

// Capping to at m_total keeps every index inside the window. When no class is on, m_total is 0 and
// the loop never divides by an empty m_offsets. Continuing the example: rank 2 gives 2 + (2/2)*4 +
// m_offsets[0] = 7.
std::vector<uint64_t> Search::hits(uint64_t from, uint64_t to) const {
  std::vector<uint64_t> out;
  to = std::min(to, m_total);
  for (uint64_t k = from; k < to; ++k) {
    if (m_query.explicitSet) {
      out.push_back((*m_query.explicitSet)[k]);
    } else {
      uint64_t m = m_offsets.size();
      out.push_back(m_query.lo + (k / m) * kClassPeriod + m_offsets[k % m]);
    }
  }
  return out;
}

// Counts hits per database: explicit lists by looking up each index, and the other case by class
// arithmetic like the constructor.
std::map<std::string, uint64_t> Search::sections() const {
  std::map<std::string, uint64_t> counts;
  if (m_query.explicitSet) {
    for (uint64_t i : *m_query.explicitSet) ++counts[m_corpus.classOf(i).dbName];
  } else {
    for (uint64_t c = 0; c < kClassPeriod; ++c)
      if (m_query.classMask[c])
        counts[m_corpus.classes()[c].dbName] += countBelow(m_query.hi, c) - countBelow(m_query.lo, c);
  }
  // Drops databases with zero hits, so only databases that have results appear.
  for (auto it = counts.begin(); it != counts.end();) it = it->second ? std::next(it) : counts.erase(it);
  return counts;
}

}  // namespace sample

#include "service/answer_frame.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include "platform/text.h"
#include "service/http_client.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

// Poco's parser nests no deeper than this, as the reader before it did.
constexpr std::size_t kMaxAnswerNesting = 1000;

// The answer as a strict parser takes it, for what the service's answers have been allowed to carry: a byte
// order mark and comments are dropped, control characters inside texts escaped, bytes that are no UTF-8
// replaced by U+FFFD, and whatever follows the root value cut off.
std::string StrictAnswerText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // compare on a text shorter than three bytes just reports inequality, so short input starts at
  // 0.
  std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // depth counts brackets opened outside strings. The scan stops right after the bracket that
  // brings it back to zero, which drops what follows the root; a scalar root never raises depth,
  // so the whole text is copied.
  int depth = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '"') {
      out += text[i++];
      while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\\') {
          // The escape is the parser's to judge; only its character is kept with it.
          out.append(text, i, 2);
          // append stops at the end of text, so a backslash as the last byte is copied alone and i
          // passes size, which ends both loops.
          i += 2;
        } else if (b == '"') {
          out += text[i++];
          break;
        } else if (b < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", b);
          out += escape;
          ++i;
        } else if (b < 0x80) {
          out += text[i++];
        } else if (const std::size_t length = Utf8SequenceLength(text, i); length > 0) {
          // A sequence Utf8SequenceLength accepts is copied whole. Otherwise only the byte at i is
          // replaced and the next byte is judged anew, so a cut-short sequence yields one U+FFFD
          // per byte.
          out.append(text, i, length);
          i += length;
        } else {
          out += "\xEF\xBF\xBD";
          ++i;
        }
      }
      // An unterminated string runs to the end of the text and is passed on unclosed for the
      // parser to judge.
      continue;
    }
    // Comments are recognised only outside strings, because the string branch above consumes any
    // // inside a text.
    if (c == '/' && next == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && next == '*') {
      const std::size_t close = text.find("*/", i + 2);
      // An unclosed block comment drops the rest of the text.
      i = close == std::string::npos ? text.size() : close + 2;
      continue;
    }
    // Characters are taken greedily from this set without checking number grammar, so a token such
    // as 1-2 is copied whole for the parser to judge.
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() && std::strchr("0123456789.eE+-", text[end]) != nullptr) ++end;
      const std::string number = text.substr(i, end - i);
      out += number;
      // An integer beyond 64 bits is no integer to Poco's parser, only to the reader before it, which
      // took it as a fraction.
      if (number.find_first_of(".eE") == std::string::npos && number.size() > 19) {
        // Equal-length digit strings compare lexically in the same order as their values. For
        // example, 99999999999999999999 (20 digits) sorts above the UInt64 maximum and is written
        // as 99999999999999999999.0. A 20-character negative number fits only up to
        // -9223372036854775808.
        const bool fits = number[0] == '-' ? number <= "-9223372036854775808" && number.size() == 20
                                           : number.size() == 20 && number <= "18446744073709551615";
        if (!fits) out += ".0";
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth <= 0) break;
  }
  return out;
}

}  // namespace

bool ParseAnswerObject(const std::string& text, JsonValue& root) {
  try {
    Poco::JSON::Parser parser;
    parser.setDepth(kMaxAnswerNesting);
    JsonValue parsed = parser.parse(StrictAnswerText(text));
    // A root holding a null Object pointer counts as no object.
    if (parsed.type() != typeid(Poco::JSON::Object::Ptr) || !parsed.extract<Poco::JSON::Object::Ptr>())
      return false;
    // root is assigned only on success, so a failed parse leaves the caller's value as it was.
    root = std::move(parsed);
    return true;
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  // Both Poco's parse errors and standard exceptions end here as false, which keeps the readers'
  // promise not to throw.
  return false;
}

std::string RepairJsonEscapes(const std::string& body) {
  std::string text = body;
  // Each match gains a second backslash: the two characters \n become \\n, which the parser reads
  // back as a backslash followed by n. ReplaceAll does not rescan inserted text, so each pass
  // doubles a match only once.
  for (const char* escape : {"\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u"})
    text = ReplaceAll(text, escape, std::string("\\") + escape);
  return text;
}

std::optional<int64_t> IntegerOf(const JsonValue& value) {
  // Booleans are rejected explicitly, so true never yields a number here.
  if (value.isEmpty() || value.isBoolean() || !value.isInteger()) return std::nullopt;
  try {
    if (value.isSigned()) return value.convert<Poco::Int64>();
    const auto number = value.convert<Poco::UInt64>();
    // An unsigned value such as 18446744073709551615 yields nothing rather than wrapping to a
    // negative number.
    if (number > static_cast<Poco::UInt64>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

namespace {

std::optional<int> IntOf(const JsonValue& value) {
  const auto number = IntegerOf(value);
  // A value outside int, such as 3000000000, yields nothing instead of being truncated.
  if (!number || *number < INT_MIN || *number > INT_MAX) return std::nullopt;
  return static_cast<int>(*number);
}

// A fraction as the service's peers have always seen it: 17 significant digits, and ".0" on a whole number.
std::string FractionText(double number) {
  // Non-finite values get texts a JSON reader accepts: NaN becomes null, and an infinity becomes a
  // number too large for a double. With 17 digits, 0.1 prints as 0.10000000000000001, and 3.0
  // prints as 3 and then becomes 3.0.
  if (std::isnan(number)) return "null";
  if (std::isinf(number)) return number < 0 ? "-1e+9999" : "1e+9999";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", number);
  std::string text = buffer;
  if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

JsonValue Member(const JsonValue& object, const char* key) {
  // extract on a value of another type throws, so the type is checked first; a null Object pointer
  // also reads as missing.
  if (object.type() != typeid(Poco::JSON::Object::Ptr)) return {};
  const auto& members = object.extract<Poco::JSON::Object::Ptr>();
  if (!members || !members->has(key)) return {};
  return members->get(key);
}

std::vector<JsonValue> Elements(const JsonValue& object, const char* key) {
  std::vector<JsonValue> elements;
  const JsonValue member = Member(object, key);
  if (member.type() != typeid(Poco::JSON::Array::Ptr)) return elements;
  const auto& array = member.extract<Poco::JSON::Array::Ptr>();
  if (!array) return elements;
  elements.reserve(array->size());
  // Elements are copied out as Vars; a nested object or array still shares its Ptr with the parsed
  // tree.
  for (std::size_t i = 0; i < array->size(); ++i) elements.push_back(array->get(static_cast<unsigned>(i)));
  return elements;
}

std::string TextOf(const JsonValue& value) {
  if (value.isEmpty()) return {};
  // A string comes back exactly as stored. Other scalars are spelled as in JSON (42, 1.5, true),
  // and a conversion that throws falls through to "".
  if (value.type() == typeid(std::string)) return value.extract<std::string>();
  try {
    if (value.isBoolean()) return value.convert<bool>() ? "true" : "false";
    if (value.isInteger()) return value.convert<std::string>();
    if (value.isNumeric()) return FractionText(value.convert<double>());
  } catch (const Poco::Exception&) {
  }
  return {};
}

std::string TextMember(const JsonValue& object, const char* key) {
  return TextOf(Member(object, key));
}

std::vector<std::string> TextListMember(const JsonValue& object, const char* key) {
  std::vector<std::string> list;
  for (const auto& item : Elements(object, key)) list.push_back(TextOf(item));
  return list;
}

int AtoiText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulation stops once the value passes INT_MAX + 1, so a long digit run cannot overflow long
  // long. For example, "-2147483649" stops at 2147483649 and, once negated, clamps to INT_MIN.
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int IntOrAtoi(const JsonValue& value) {
  // A string status such as " 12abc" reads as 12. An integer beyond int, such as 5000000000, is
  // clamped to INT_MAX through its digit text, and null, objects and arrays read as 0 because
  // their text is empty.
  if (const auto number = IntOf(value)) return *number;
  return AtoiText(TextOf(value));
}

int IntMember(const JsonValue& object, const char* key) {
  return IntOf(Member(object, key)).value_or(0);
}

void IntMemberIfInteger(const JsonValue& object, const char* key, int32_t& field) {
  // A missing, fractional, string or out-of-range member leaves field unchanged.
  if (const auto number = IntOf(Member(object, key))) field = *number;
}

uint32_t UIntMember(const JsonValue& object, const char* key) {
  const auto number = IntegerOf(Member(object, key));
  // A negative value or one above UINT32_MAX, such as -1 or 4294967296, gives 0.
  return number && *number >= 0 && *number <= UINT32_MAX ? static_cast<uint32_t>(*number) : 0;
}

int ReadAnswerFrame(const std::string& body, const char* statusKey, const char* messageKey, JsonValue& root,
                    std::string& err) {
  if (!ParseAnswerObject(body, root)) {
    err = OwnCodeText(kErrBadJson);
    return kErrBadJson;
  }
  const int status = IntOrAtoi(Member(root, statusKey));
  // err is written only for a non-zero status, so on success it keeps whatever the caller left in
  // it.
  if (status != 0) err = TextMember(root, messageKey);
  return status;
}

int ReadRepairedAnswerFrame(const std::string& body, const std::string& secret, JsonValue& root,
                            std::string& err) {
  // The repair runs only after the plain parse fails, and root is written only by the parse that
  // succeeds.
  if (!ParseAnswerObject(body, root) && !ParseAnswerObject(RepairJsonEscapes(body), root)) {
    std::printf("%s\n", HideSecret(body, secret).c_str());
    // Flushing makes the line appear at once even when standard output is buffered to a file or
    // pipe.
    std::fflush(stdout);
    err = OwnCodeText(kErrBadJson);
    return kErrBadJson;
  }
  const int status = IntOrAtoi(Member(root, "status"));
  if (status != 0) err = TextMember(root, "message");
  return status;
}

namespace {

// One code point of the UTF-8 text at `at`, read as the request writer always has: without checking the
// continuation bytes, U+FFFD for a sequence cut short, overlong or naming a surrogate. `at` moves to the
// sequence's last byte.
unsigned CodePointAt(const std::string& text, std::size_t& at) {
  constexpr unsigned kReplacement = 0xFFFD;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
  const unsigned lead = byte(at);
  // left counts the bytes from at to the end. When fewer remain than the lead byte announces, at
  // stays where it is and U+FFFD is returned, so the next byte is read on its own.
  const std::size_t left = text.size() - at;
  if (lead < 0x80) return lead;
  if (lead < 0xE0) {
    if (left < 2) return kReplacement;
    // For é, encoded as C3 A9: (0x03 << 6) | 0x29 = 0xE9.
    const unsigned point = ((lead & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    at += 1;
    return point < 0x80 ? kReplacement : point;
  }
  if (lead < 0xF0) {
    if (left < 3) return kReplacement;
    const unsigned point = ((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    at += 2;
    if (point >= 0xD800 && point <= 0xDFFF) return kReplacement;
    return point < 0x800 ? kReplacement : point;
  }
  if (lead < 0xF8) {
    if (left < 4) return kReplacement;
    const unsigned point = ((lead & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) |
                           ((byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
    at += 3;
    return point < 0x10000 ? kReplacement : point;
  }
  return kReplacement;
}

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  char escape[8];
  // Masking keeps the escape at exactly four hex digits.
  std::snprintf(escape, sizeof escape, "\\u%04x", unit & 0xFFFF);
  out += escape;
}

std::string QuotedAscii(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        unsigned point = CodePointAt(text, i);
        if (point >= 0x20 && point < 0x80) {
          out += static_cast<char>(point);
        } else if (point < 0x10000) {
          AppendUnicodeEscape(out, point);
        } else {
          point -= 0x10000;
          AppendUnicodeEscape(out, 0xD800 + ((point >> 10) & 0x3FF));
          AppendUnicodeEscape(out, 0xDC00 + (point & 0x3FF));
        }
      }
    }
  }
  return out + "\"";
}

// Writes the layout the download service has always been sent: objects one member a line, lists of scalars
// on one line when they fit within the margin, everything indented by three spaces a level.
class StyledWriter {
 public:
  // m_document only grows, which is why StyledJson builds a fresh writer for each value.
  std::string Write(const JsonValue& value) {
    WriteValue(value);
    m_document += '\n';
    return m_document;
  }

 private:
  static constexpr std::size_t kRightMargin = 74;
  static constexpr std::size_t kIndentSize = 3;

  static bool IsObject(const JsonValue& v) { return v.type() == typeid(Poco::JSON::Object::Ptr); }
  static bool IsArray(const JsonValue& v) { return v.type() == typeid(Poco::JSON::Array::Ptr); }
  static bool IsFilled(const JsonValue& v) {
    if (IsObject(v)) return v.extract<Poco::JSON::Object::Ptr>()->size() > 0;
    if (IsArray(v)) return v.extract<Poco::JSON::Array::Ptr>()->size() > 0;
    return false;
  }

  static std::string ScalarText(const JsonValue& value) {
    if (value.isEmpty()) return "null";
    if (value.type() == typeid(std::string)) return QuotedAscii(value.extract<std::string>());
    if (value.isBoolean()) return value.convert<bool>() ? "true" : "false";
    if (value.isInteger()) return value.convert<std::string>();
    if (value.isNumeric()) return FractionText(value.convert<double>());
    // Any other held type goes through Poco's string conversion and is written as a quoted string.
    return QuotedAscii(value.convert<std::string>());
  }

  // While an array's one-line width is being measured, texts go to m_childValues instead of the
  // document.
  void Push(const std::string& text) {
    if (m_collecting)
      m_childValues.push_back(text);
    else
      m_document += text;
  }

  void WriteIndent() {
    // A trailing space means " : " was just written, so the value stays on its name's line.
    // Otherwise a new line is started unless one already is, and the current indent follows.
    if (!m_document.empty()) {
      const char last = m_document.back();
      if (last == ' ') return;
      if (last != '\n') m_document += '\n';
    }
    m_document += m_indent;
  }

  void WriteWithIndent(const std::string& text) {
    WriteIndent();
    m_document += text;
  }

  void Indent() { m_indent.append(kIndentSize, ' '); }
  // Every Unindent pairs with an earlier Indent in the same call, so the size never drops below
  // zero.
  void Unindent() { m_indent.resize(m_indent.size() - kIndentSize); }

  void WriteValue(const JsonValue& value) {
    if (IsArray(value)) return WriteArray(*value.extract<Poco::JSON::Array::Ptr>());
    if (!IsObject(value)) return Push(ScalarText(value));
    const auto& object = *value.extract<Poco::JSON::Object::Ptr>();
    std::vector<std::string> names;
    object.getNames(names);
    if (names.empty()) return Push("{}");
    // Sorting fixes the member order, whatever order the object keeps them in.
    std::sort(names.begin(), names.end());
    WriteWithIndent("{");
    Indent();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // A name is written up to a NUL character, as it always was.
      WriteWithIndent(QuotedAscii(names[i].substr(0, names[i].find('\0'))));
      // The trailing space makes WriteIndent keep a nested opening bracket on the name's line.
      m_document += " : ";
      WriteValue(object.get(names[i]));
      if (i + 1 < names.size()) m_document += ',';
    }
    Unindent();
    WriteWithIndent("}");
  }

  // An array of 25 or more elements (25 × 3 = 75, at least 74), or one with any non-empty object
  // or array element, takes the block layout without rendering. Otherwise its elements are
  // rendered and measured: [1, 2, 3] gives 4 + 2 × 2 + 3 = 11, below 74, so it stays on one line.
  bool IsMultiLine(const Poco::JSON::Array& array) {
    const std::size_t size = array.size();
    bool multiLine = size * 3 >= kRightMargin;
    m_childValues.clear();
    for (std::size_t i = 0; i < size && !multiLine; ++i)
      multiLine = IsFilled(array.get(static_cast<unsigned>(i)));
    if (!multiLine) {
      m_childValues.reserve(size);
      // Only scalars and empty containers get here, and each ends in Push, so the document is
      // untouched while collecting.
      m_collecting = true;
      std::size_t lineLength = 4 + (size - 1) * 2;
      for (std::size_t i = 0; i < size; ++i) {
        WriteValue(array.get(static_cast<unsigned>(i)));
        lineLength += m_childValues[i].size();
      }
      m_collecting = false;
      multiLine = lineLength >= kRightMargin;
    }
    return multiLine;
  }

  void WriteArray(const Poco::JSON::Array& array) {
    const std::size_t size = array.size();
    if (size == 0) return Push("[]");
    if (!IsMultiLine(array)) {
      m_document += "[ ";
      for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) m_document += ", ";
        m_document += m_childValues[i];
      }
      m_document += " ]";
      return;
    }
    WriteWithIndent("[");
    Indent();
    // written is taken once before the loop because a nested array's IsMultiLine clears
    // m_childValues. It is empty only when the layout was decided without rendering; otherwise the
    // texts already rendered are reused.
    const bool written = !m_childValues.empty();
    for (std::size_t i = 0; i < size; ++i) {
      if (written) {
        WriteWithIndent(m_childValues[i]);
      } else {
        // The indent just written ends in a space, so a nested object's or array's opening bracket
        // stays on this line.
        WriteIndent();
        WriteValue(array.get(static_cast<unsigned>(i)));
      }
      if (i + 1 < size) m_document += ',';
    }
    Unindent();
    WriteWithIndent("]");
  }

  std::string m_document;
  std::string m_indent;
  std::vector<std::string> m_childValues;
  bool m_collecting = false;
};

}  // namespace

std::string StyledJson(const JsonValue& value) {
  return StyledWriter().Write(value);
}

std::string JoinUrl(const std::string& base, const std::string& path) {
  // base "api" with path "x" gives "api/x", as does "api/"; an empty base gives "/x".
  if (!base.empty() && base.back() == '/') return base + path;
  return base + "/" + path;
}

std::string HideSecret(const std::string& text, const std::string& secret) {
  std::string out = text;
  if (!secret.empty()) {
    // The plain secret is replaced first and then its percent-encoded form, so both spellings are
    // hidden.
    out = ReplaceAll(out, secret, "[hidden]");
    out = ReplaceAll(out, UrlEncode(secret), "[hidden]");
  }
  return RedactUrlQueries(out);
}

}  // namespace kelda

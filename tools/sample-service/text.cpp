/*
 * Provides small helpers shared by the service: seeded hashing, percent-decoding and checks of the
 * client's encoding, string trimming, splitting and formatting, form parsing that keeps raw
 * values, compact JSON reading and writing, and conversion between calendar dates and day counts.
 * Form::parse keeps each value exactly as it arrived; value() decodes it only when asked. The date
 * functions are exact inverses, so dates can travel as day numbers.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace sample {

// The three inputs get different offsets and multipliers, so swapping them changes the result. The
// xor-shift and multiply rounds then spread every input bit over the whole word.
uint64_t mix(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
               (c + 0x165667B19E3779F9ull) * 0xD6E8FEB86659FD93ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// Uses an FNV-1a style byte loop with the seed folded into the start value, then passes the result
// through mix so that neighbouring seeds such as s and s+1 give unrelated hashes.
uint64_t hashText(std::string_view text, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (unsigned char ch : text) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return mix(h);
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '%' is decoded only when two hex digits of either case follow. Otherwise it is copied as is,
// so "%4" at the end or "%zz" survives literally. Paths pass plusIsBlank = false so a '+' in a
// file name stays a '+'.
std::string percentDecode(std::string_view raw, bool plusIsBlank) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Accepts "%2F" but rejects "%2f" and any space or other punctuation. Empty input counts as
// encoded.
bool isClientEncoded(std::string_view raw) {
  auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.')
      continue;
    if (c == '%' && i + 2 < raw.size() && upperHex(raw[i + 1]) && upperHex(raw[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Only space, tab, CR and LF are stripped; other whitespace stays.
std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
    --e;
  return std::string(text.substr(b, e - b));
}

// Always returns at least one part: "" gives one empty string, and "a,,b" gives "a", "", "b".
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    parts.emplace_back(
        text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// vsnprintf returns the full length it needed. A result of 1024 or more is formatted again into a
// string of n+1 bytes, with a fresh va_start, and then cut back to n to drop the terminator. An
// encoding error gives an empty string.
std::string format(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string big(n + 1, '\0');
  va_start(args, fmt);
  vsnprintf(big.data(), big.size(), fmt, args);
  va_end(args);
  big.resize(n);
  return big;
}

// Empty pieces such as those from "&&" or a trailing "&" are skipped. A field without '=' is kept
// with an empty raw value, so has() still finds it. With duplicate names, has, raw and value all
// see the first one.
Form Form::parse(std::string_view raw) {
  Form form;
  form.m_leadingAmpersand = !raw.empty() && raw.front() == '&';
  for (const auto& part : split(raw, '&')) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    Field field;
    field.name = percentDecode(part.substr(0, eq), true);
    field.raw = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    form.m_fields.push_back(std::move(field));
  }
  return form;
}

bool Form::has(const std::string& name) const {
  for (const auto& f : m_fields)
    if (f.name == name) return true;
  return false;
}

std::string Form::raw(const std::string& name) const {
  for (const auto& f : m_fields)
    if (f.name == name) return f.raw;
  return {};
}

std::string Form::value(const std::string& name) const {
  return percentDecode(raw(name), true);
}

std::string writeJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// failIfExtra makes text after the first JSON value a failure; the parser's error text is
// discarded.
bool readJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  std::string errors;
  std::istringstream in(text);
  return Json::parseFromStream(builder, in, &out, &errors);
}

// Counts years from March, so a leap day falls at the end of the counted year; an era is 400 years
// of 146097 days. Worked example for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4*146097 + 135080 - 719468 + 0 = 0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y += (m - 1) / 12;
  m = (m - 1) % 12 + 1;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (d - 1);
}

// The inverse of daysFromCivil: it shifts day 0 to a March-based count, divides rounding down for
// negatives, finds the month index from March (mp) and adds a year back for January and February.
// For z = 0 it gives 1970-01-01.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Uses the local time zone, so near midnight this can differ from the UTC date.
int64_t todayDays() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace sample

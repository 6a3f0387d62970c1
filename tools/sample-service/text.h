#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sample {

// Stable mixing of the seed and a few integers; the whole corpus is derived from it, so the same seed always
// yields the same documents.
uint64_t mix(uint64_t a, uint64_t b = 0, uint64_t c = 0);
uint64_t hashText(std::string_view text, uint64_t seed = 0);

std::string percentDecode(std::string_view raw, bool plusIsBlank);

// True when `raw` is what the client's UrlEncode can produce: ASCII letters, digits, "/", "." and "%XX"
// escapes with upper-case hexadecimal digits. Anything else means the client skipped the encoding.
bool isClientEncoded(std::string_view raw);

std::string trim(std::string_view text);
std::vector<std::string> split(std::string_view text, char sep);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// An application/x-www-form-urlencoded body or query string, keeping each value as it arrived, because
// several checks look at the encoding the client chose.
class Form {
 public:
  static Form parse(std::string_view raw);

  bool has(const std::string& name) const;
  std::string value(const std::string& name) const;  // decoded; empty when absent
  std::string raw(const std::string& name) const;
  bool startsWithAmpersand() const { return m_leadingAmpersand; }

 private:
  struct Field {
    std::string name;
    std::string raw;
  };
  std::vector<Field> m_fields;
  bool m_leadingAmpersand = false;
};

std::string writeJson(const Json::Value& value);
bool readJson(const std::string& text, Json::Value& out);

// Days since 1970-01-01 and back (proleptic Gregorian calendar). A month above 12 carries into the next year.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d);
void civilFromDays(int64_t days, int& y, int& m, int& d);
int64_t todayDays();  // the local date

}  // namespace sample

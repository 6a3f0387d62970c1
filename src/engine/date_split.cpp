/*
 * Splits a search expression with more hits than kMaxHitsPerExpression into parts over
 * publication-date ranges, halving ranges until each one's count, asked of the caller's counter,
 * fits. Dates are eight-digit YYYYMMDD texts, ranges include their lower bound and exclude their
 * upper one, and only ranges that were not split become parts.
 */
#include "engine/date_split.h"

#include <cstdio>
#include <cstdlib>

namespace kelda {

namespace {

int Digits(const std::string& date, size_t offset, size_t length) {
  // A date too short for the field gives 0, as does a field atoi cannot read.
  if (date.size() < offset + length) return 0;
  return std::atoi(date.substr(offset, length).c_str());
}

std::string DateText(int year, int month) {
  char text[32];
  // Day digits of the bounds are never used: every midpoint is the first of a month.
  std::snprintf(text, sizeof text, "%04d%02d01", year, month);
  return text;
}

struct DateRange {
  std::string from;
  std::string to;
  int count = 0;
  bool split = false;
};

}  // namespace

std::string SplitMidpoint(const std::string& from, const std::string& to) {
  const int yearFrom = Digits(from, 0, 4);
  const int yearTo = Digits(to, 0, 4);
  const int year = (yearFrom + yearTo) / 2;
  // Across years the middle year is taken: 20000101 to 20240101 gives 20120101.
  if (year != yearFrom) return DateText(year, 1);
  // Within one year, 20230301 to 20231101 gives months (3+11)/2 = 7 and 20230701; for 20231101 to
  // 20240301, (11+3+12)/2 = 13 becomes 20240101.
  const int months = (Digits(from, 4, 2) + Digits(to, 4, 2) + 12 * (yearTo - yearFrom)) / 2;
  // Bounds in consecutive years can put the middle month past December.
  return DateText(yearFrom + (months - 1) / 12, (months - 1) % 12 + 1);
}

std::string DateRangeExpression(const std::string& expression, const std::string& from,
                                const std::string& to) {
  // The exclusive upper bound keeps adjacent parts from counting the same documents twice.
  return "(" + expression + ") and (" + " 公开（公告）日>=" + from + " and " + " 公开（公告）日<" + to + ")";
}

std::optional<std::vector<ExpressionPart>> SplitByPublicationDate(const std::string& expression, int total,
                                                                  const std::string& today,
                                                                  const RangeCounter& count) {
  if (total <= kMaxHitsPerExpression) return std::vector<ExpressionPart>{{expression, total}};
  std::vector<DateRange> ranges{{kSplitStartDate, today, total, false}};
  // Indexed rather than range-based because push_back inside the loop can reallocate; new halves
  // are examined in turn.
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].count <= kMaxHitsPerExpression) continue;
    const std::string from = ranges[i].from;
    const std::string to = ranges[i].to;
    const std::string middle = SplitMidpoint(from, to);
    // Eight-digit dates compare as texts. A midpoint on or outside a bound would hand the same range back
    // forever; such a range is kept whole and paged as it is.
    if (middle <= from || middle >= to) continue;
    ranges[i].split = true;
    for (const auto& [lower, upper] : {std::pair{from, middle}, std::pair{middle, to}}) {
      // A missing counter or a failed count abandons the whole split.
      const auto hits = count ? count(DateRangeExpression(expression, lower, upper)) : std::nullopt;
      if (!hits) return std::nullopt;
      // Halves with no hits are dropped, so they yield no part.
      if (*hits > 0) ranges.push_back({lower, upper, *hits, false});
    }
  }
  std::vector<ExpressionPart> parts;
  for (const auto& range : ranges) {
    if (!range.split) parts.push_back({DateRangeExpression(expression, range.from, range.to), range.count});
  }
  return parts;
}

}  // namespace kelda

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelda {

// The most documents one search expression is paged through; larger hit lists are split by publication date.
constexpr int kMaxHitsPerExpression = 300000;
// Where a split starts: the earliest publication date the service holds.
inline constexpr const char* kSplitStartDate = "19850101";

// One expression of a split hit list with its number of hits.
struct ExpressionPart {
  std::string expression;
  int count = 0;
  friend bool operator==(const ExpressionPart&, const ExpressionPart&) = default;
};

// The midpoint of the date range [from, to) (eight-digit dates): the middle year's first day, or within one
// year the middle month's first day. A middle month beyond December is carried into the following year, so
// the result is always a real date.
std::string SplitMidpoint(const std::string& from, const std::string& to);

// E restricted to publication dates in [from, to).
std::string DateRangeExpression(const std::string& expression, const std::string& from,
                                const std::string& to);

// Counts the hits of one expression; nothing when counting failed.
using RangeCounter = std::function<std::optional<int>(const std::string& expression)>;

// Splits expression E with `total` hits into parts of at most kMaxHitsPerExpression hits, halving date ranges
// from kSplitStartDate to `today`. A range that cannot be halved any more (its midpoint does not lie strictly
// inside it) is taken as one part whatever its count, so the split always ends. Nothing when a range could
// not be counted: dropping it would leave its documents out of a list that then looks complete.
std::optional<std::vector<ExpressionPart>> SplitByPublicationDate(const std::string& expression, int total,
                                                                  const std::string& today,
                                                                  const RangeCounter& count);

}  // namespace kelda

#include "engine/date_split.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

namespace kelda {
namespace {

TEST(DateSplitTest, MidpointOfRanges) {
  struct Case {
    const char* from;
    const char* to;
    const char* middle;
  };
  const Case cases[] = {
      {"20140101", "20150101", "20140701"},
      {"19850101", "20240612", "20040101"},
      {"20240101", "20240612", "20240301"},
      // Bounds in consecutive years: the middle month 13 is January of the next year.
      {"20240901", "20250612", "20250101"},
      {"20241101", "20251201", "20250501"},
  };
  for (const auto& [from, to, middle] : cases)
    EXPECT_EQ(SplitMidpoint(from, to), middle) << from << "-" << to;
}

// Counts hits of a corpus whose documents are spread evenly over the days of a year range, as the date
// wrapper asks for them; remembers what it was asked.
struct FakeCounter {
  std::map<std::string, int> hits;  // expression -> count
  std::vector<std::string> asked;
  // An expression that cannot be counted.
  std::string failing;
  std::optional<int> operator()(const std::string& expression) {
    asked.push_back(expression);
    if (expression == failing) return std::nullopt;
    auto found = hits.find(expression);
    return found == hits.end() ? 0 : found->second;
  }
};

TEST(DateSplitTest, AtMostTheLimitIsOnePartWithoutCounting) {
  FakeCounter counter;
  const auto parts = SplitByPublicationDate("sample=299999", 299999, "20260101", std::ref(counter));
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0], (ExpressionPart{"sample=299999", 299999}));
  EXPECT_TRUE(counter.asked.empty());
}

TEST(DateSplitTest, AboveTheLimitHalvesFromTheFirstDateToToday) {
  const std::string e = "sample=300001";
  FakeCounter counter;
  counter.hits[DateRangeExpression(e, "19850101", "20050101")] = 300001;
  counter.hits[DateRangeExpression(e, "19850101", "19950101")] = 200000;
  counter.hits[DateRangeExpression(e, "19950101", "20050101")] = 100001;
  const auto parts = SplitByPublicationDate(e, 300001, "20260101", std::ref(counter));
  ASSERT_FALSE(counter.asked.empty());
  EXPECT_EQ(counter.asked[0], DateRangeExpression(e, "19850101", "20050101"));
  EXPECT_EQ(counter.asked[1], DateRangeExpression(e, "20050101", "20260101"));
  const std::vector<ExpressionPart> expected = {{DateRangeExpression(e, "19850101", "19950101"), 200000},
                                                {DateRangeExpression(e, "19950101", "20050101"), 100001}};
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, expected);
  EXPECT_EQ(DateRangeExpression(e, "19850101", "19950101"),
            "(sample=300001) and ( 公开（公告）日>=19850101 and  公开（公告）日<19950101)");
}

TEST(DateSplitTest, ARangeThatCannotBeHalvedIsTakenWhole) {
  // Every hit on one day: halving ends at a one-month range whose midpoint is its own lower bound.
  const std::string e = "x";
  FakeCounter counter;
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"20240101", "20240301"}, {"20240101", "20240201"}}) {
    counter.hits[DateRangeExpression(e, from, to)] = 400000;
  }
  // The walk from the start date to 20240301 halves by years and then by months, always keeping the lower
  // half; give every lower half the whole count.
  for (std::string from = "19850101", to = "20240301"; to > from;) {
    const std::string middle = SplitMidpoint(from, to);
    if (middle <= from || middle >= to) break;
    if (middle <= "20240101") {
      counter.hits[DateRangeExpression(e, middle, to)] = 400000;
      from = middle;
    } else {
      counter.hits[DateRangeExpression(e, from, middle)] = 400000;
      to = middle;
    }
  }
  const auto parts = SplitByPublicationDate(e, 400000, "20240301", std::ref(counter));
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].count, 400000);
  EXPECT_LT(counter.asked.size(), 100u);
}

// A range whose count failed would otherwise be dropped with all its documents, and the shorter list taken
// as the whole task.
TEST(DateSplitTest, ARangeThatCannotBeCountedFailsTheSplit) {
  const std::string e = "sample=300001";
  for (const auto& [from, to] : {std::pair{"19850101", "20050101"}, std::pair{"19950101", "20050101"}}) {
    SCOPED_TRACE(std::string(from) + "-" + to);
    FakeCounter counter;
    counter.hits[DateRangeExpression(e, "19850101", "20050101")] = 300001;
    counter.hits[DateRangeExpression(e, "19850101", "19950101")] = 200000;
    counter.hits[DateRangeExpression(e, "19950101", "20050101")] = 100001;
    counter.failing = DateRangeExpression(e, from, to);
    EXPECT_FALSE(SplitByPublicationDate(e, 300001, "20260101", std::ref(counter)));
  }
}

}  // namespace
}  // namespace kelda

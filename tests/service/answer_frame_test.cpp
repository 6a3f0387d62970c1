/*
 * Holds the answer-frame JSON helpers to jsoncpp's behaviour. StyledJson must write exactly what
 * jsoncpp's StyledWriter writes for the same text. ParseAnswerObject must take the lenient inputs
 * listed and refuse the rest. Each scalar member must read back as the text and numbers its row
 * gives. Every table row runs under SCOPED_TRACE, so a failure names its case.
 */
#include "service/answer_frame.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <string>

#include "support/test_json.h"

namespace kelda {
namespace {

// The layout jsoncpp's styled writer gives, which the download service has been reading all along.
std::string ReferenceStyled(const Json::Value& value) {
  // Every expected styled text comes from this writer, so any difference in indent, spacing or key
  // order fails the comparison.
  Json::StyledWriter writer;
  return writer.write(value);
}

// A parse failure is recorded with jsoncpp's error text, yet the value is still returned and
// compared, so the difference in output shows as well.
Json::Value ReferenceValue(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

TEST(StyledJsonTest, RequestsKeepTheLayoutTheDownloadServiceReads) {
  // One list with a row far longer than the other cases; the list built next holds twenty-five
  // numbers, 0 through 24, so long and numerous arrays are both compared.
  const std::string longList = "[" + std::string(12, '1') + ", \"" + std::string(50, 'x') + "\"]";
  std::string manyNumbers = "[0";
  for (int i = 1; i < 25; ++i) manyNumbers += ", " + std::to_string(i);
  manyNumbers += "]";
  // Rows cover the empty object, keys differing only by case, percent signs in texts, empty
  // containers, deep nesting, escapes, non-ASCII text, numbers at the 64-bit limits and a list at
  // the root.
  const char* const cases[] = {
      R"({})",
      R"({"strUserID":"u%2B1","iDownType":"3","iQueryPubNums":2,"iRetStat":-1,"zeta":0,"Alpha":1})",
      R"({"ids":[{"id":"a"},{"id":"b%20c"}],"userId":"u"})",
      R"({"list":[1,2,3],"empty":[],"none":{},"flag":true,"nothing":null})",
      R"({"nested":{"inner":{"deep":[1,[2,3],{"k":"v"}]}},"after":"x"})",
      R"({"texts":["quote \" backslash \\ slash / tab \t newline \n bell \u0007 del )"
      "\x7f\"]}",
      R"({"wide":"中文 é 😀","key 中":"v"})",
      R"({"fractions":[0.1,1.0,1e2,-2.5e-7,123456789.125],"big":18446744073709551615,"low":-9223372036854775808})",
      R"(["a list at the root", 1])",
  };
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  texts.push_back(R"({"long":)" + longList + "}");
  texts.push_back(R"({"many":)" + manyNumbers + "}");
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    Poco::Dynamic::Var value;
    ASSERT_NO_THROW(value = Poco::JSON::Parser().parse(text));
    EXPECT_EQ(StyledJson(value), ReferenceStyled(ReferenceValue(text)));
  }

  // A text that is no UTF-8 cannot come through a parser; it is written as the reference writes it.
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
  object->set("raw", std::string("a\xff\xe4\xb8 b\xf0\x9f\x98"));
  Json::Value reference(Json::objectValue);
  reference["raw"] = std::string("a\xff\xe4\xb8 b\xf0\x9f\x98");
  EXPECT_EQ(StyledJson(object), ReferenceStyled(reference));
}

TEST(ParseAnswerObjectTest, AnswersAreReadAsLenientlyAsEver) {
  struct Case {
    const char* name;
    std::string body;
    bool parses;
    std::string title;  // the member "t" when it parses
  };
  // Accepted: a leading byte order mark, raw tab and line break in a text, comments, trailing text
  // after the object, and a byte that is no UTF-8, which is replaced rather than refused. Refused:
  // an unfinished object, a root that is no object, empty input, an unknown escape and very deep
  // nesting.
  const Case cases[] = {
      {"plain", R"({"t":"a"})", true, "a"},
      {"byte order mark", "\xEF\xBB\xBF{\"t\":\"a\"}", true, "a"},
      {"tab and line break inside a text", "{\"t\":\"a\tb\nc\"}", true, "a\tb\nc"},
      {"comments", "{/* c */\"t\"://x\n\"a\"}", true, "a"},
      {"a comment sign inside a text", R"({"t":"http://h/*x*/"})", true, "http://h/*x*/"},
      {"trailing text after the object", R"({"t":"a"} trailing {)", true, "a"},
      {"escaped quote and backslash", R"({"t":"q\"}\\"})", true, "q\"}\\"},
      {"a byte that is no UTF-8",
       "{\"t\":\"a\xff"
       "b\"}",
       true,
       "a\xEF\xBF\xBD"
       "b"},
      {"cut short", R"({"t":"a")", false, ""},
      {"a list at the root", R"([{"t":"a"}])", false, ""},
      {"a text at the root", R"("t")", false, ""},
      {"empty", "", false, ""},
      {"a bad escape", R"({"t":"\x"})", false, ""},
      {"nested beyond any answer", std::string(1001, '[') + std::string(1001, ']'), false, ""},
      {"objects nested beyond any answer", "{\"t\":" + std::string(5000, '{'), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue root;
    // ASSERT stops the row on a mismatch, so TextMember never reads a root the parser did not
    // fill.
    ASSERT_EQ(ParseAnswerObject(c.body, root), c.parses);
    if (c.parses) {
      EXPECT_EQ(TextMember(root, "t"), c.title);
    }
  }
}

TEST(AnswerMembersTest, ScalarsReadInTheirJsonSpelling) {
  struct Case {
    const char* member;
    std::string text;
    int integer;  // IntMember
    int atoi;     // IntOrAtoi
    uint32_t unsignedValue;
  };
  // Columns: member JSON, TextMember, IntMember, IntOrAtoi, UIntMember. IntMember gives 0 unless
  // the member is an integer within int. IntOrAtoi reads the leading number of the text spelling,
  // clamped to int, so 1.1805916207174113e+21 gives 1 and -1e+20 gives -1. UIntMember gives 0 for
  // negatives and for 4294967296.
  const Case cases[] = {
      {R"("12")", "12", 0, 12, 0},
      {"12", "12", 12, 12, 12},
      {"-5", "-5", -5, -5, 0},
      {"0.1", "0.10000000000000001", 0, 0, 0},
      {"1.0", "1.0", 0, 1, 0},
      {"1e2", "100.0", 0, 100, 0},
      {"true", "true", 0, 0, 0},
      {"null", "", 0, 0, 0},
      {"[1]", "", 0, 0, 0},
      {R"({"a":1})", "", 0, 0, 0},
      {"2147483648", "2147483648", 0, 2147483647, 2147483648u},
      {"4294967296", "4294967296", 0, 2147483647, 0},
      {"18446744073709551615", "18446744073709551615", 0, 2147483647, 0},
      {"-9223372036854775808", "-9223372036854775808", 0, -2147483648, 0},
      {"1180591620717411303424", "1.1805916207174113e+21", 0, 1, 0},
      {"-99999999999999999999", "-1e+20", 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    JsonValue root;
    ASSERT_TRUE(ParseAnswerObject(std::string(R"({"m":)") + c.member + "}", root));
    EXPECT_EQ(TextMember(root, "m"), c.text);
    EXPECT_EQ(IntMember(root, "m"), c.integer);
    EXPECT_EQ(IntOrAtoi(Member(root, "m")), c.atoi);
    EXPECT_EQ(UIntMember(root, "m"), c.unsignedValue);
  }
  JsonValue root;
  ASSERT_TRUE(ParseAnswerObject(R"({"list":["a",1,true,null,{}],"text":"x"})", root));
  // Each element is spelled as TextMember would spell it, so null and an object become empty
  // texts.
  EXPECT_EQ(TextListMember(root, "list"), (std::vector<std::string>{"a", "1", "true", "", ""}));
  // A text read as a list or as an object gives empty results rather than failing, so chained
  // Member calls need no checks in between.
  EXPECT_TRUE(Elements(root, "text").empty());
  EXPECT_TRUE(Member(Member(root, "text"), "x").isEmpty());
}

}  // namespace
}  // namespace kelda

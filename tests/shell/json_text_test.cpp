/*
 * Tests the JSON helpers built on Poco: parsing text into an object or any value, narrowing arrays
 * to lists of objects, mapping an array member through a reader, writing compact text, and typed
 * member readers. The readers give an empty optional or false when a member is missing or has
 * another shape. The tables pin down which shapes each reader accepts.
 */
#include "shell/json_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelda {
namespace {

// One object holding a member of every shape the readers meet.
Poco::JSON::Object::Ptr Sample() {
  // One member per shape, including string forms of numbers and flags, so that a single table can
  // run every reader against every shape.
  return ParseJsonObject(R"({"text":"abc","digits":"42","lead":"17 KB","neg":-5,"int":7,"big":4294967296,)"
                         R"("frac":2.75,"yes":true,"no":false,"null":null,"obj":{"a":1},"list":[1],)"
                         R"("zero":"0","false":"false","empty":""})");
}

TEST(JsonText, ParsingTellsObjectsFromOtherTextsWithTheReason) {
  std::string errorText;
  EXPECT_TRUE(ParseJsonObject(R"({"a":1})", &errorText));
  EXPECT_FALSE(ParseJsonObject("[1,2]", &errorText));
  // Valid JSON that is not an object fails with this exact reason. For broken text only a nonempty
  // reason is required, and the reason pointer may be omitted.
  EXPECT_EQ(errorText, "JSON Exception: not an object");
  errorText.clear();
  EXPECT_FALSE(ParseJsonObject("{\"a\":", &errorText));
  EXPECT_FALSE(errorText.empty());
  EXPECT_FALSE(ParseJsonObject(""));
  // ParseJson accepts any JSON value, such as an array, and fails only on text that is not JSON.
  const auto list = ParseJson("[1,2]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->type(), typeid(Poco::JSON::Array::Ptr));
  EXPECT_FALSE(ParseJson("nope"));
}

TEST(JsonText, ObjectListsHoldObjectsOnly) {
  const auto object = ParseJsonObject(R"({"good":[{"a":1},{"a":2}],"empty":[],"mixed":[{"a":1},2],)"
                                      R"("withNull":[null],"notList":{"a":1}})");
  ASSERT_TRUE(object);
  const auto good = JsonObjects(object->getArray("good"));
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ(JsonMemberInt(*(*good)[1], "a"), 2);
  EXPECT_EQ(JsonObjects(object->getArray("empty"))->size(), 0u);
  // A non-object entry, a null, a member that is an object or a missing member each gives no list
  // rather than a partial one. An empty array, by contrast, gives an empty list.
  for (const char* key : {"mixed", "withNull", "notList", "absent"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(JsonObjects(object->getArray(key)));
  }
}

TEST(JsonText, ListsAreReadEntryByEntryOrNotAtAll) {
  const auto idOf = [](const Poco::JSON::Object& entry) { return JsonMemberInt(entry, "id").value_or(-1); };
  // An entry the reader finds nothing in still yields an entry (-1 from value_or). Success depends
  // on the shape of the list, not on what the reader returns.
  EXPECT_EQ(JsonListOf(R"({"rows":[{"id":3},{"x":1},{"id":5}]})", "rows", idOf),
            (std::vector<int>{3, -1, 5}));
  EXPECT_EQ(JsonListOf(R"({"rows":[]})", "rows", idOf), std::vector<int>{});
  // A non-object entry, a missing key, a top-level array or broken text makes the whole result
  // empty.
  for (const char* json : {R"({"rows":[{"id":3},"x"]})", R"({"other":[]})", R"([{"id":3}])", "{"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(JsonListOf(json, "rows", idOf));
  }
}

TEST(JsonText, StringKeepsMemberOrderAndIsCompact) {
  // Preserving key order keeps z before a, so the written text can be compared exactly.
  Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
  object.set("z", 1);
  object.set("a", "x y");
  Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
  list->add(true);
  object.set("m", list);
  EXPECT_EQ(JsonString(object), R"({"z":1,"a":"x y","m":[true]})");
  EXPECT_EQ(JsonString(*list), "[true]");
  // What is written reads back.
  const auto read = ParseJsonObject(JsonString(object));
  ASSERT_TRUE(read);
  EXPECT_EQ(JsonMemberText(*read, "a"), "x y");
  EXPECT_EQ(JsonString(*read->getArray("m")), "[true]");
}

TEST(JsonText, MemberReadersTakeOnlyTheirShapes) {
  const auto object = Sample();
  ASSERT_TRUE(object);
  using Int = std::optional<int>;
  using Whole = std::optional<int64_t>;
  using Text = std::optional<std::string>;
  struct Case {
    const char* key;
    Text text;
    Int strictInt;
    std::optional<double> number;
    Whole whole;
    Int count;
    bool flag;
  };
  // text renders numbers and booleans as text. strictInt takes only JSON integers that fit in an
  // int, and number takes only JSON numbers. whole reads the leading digits of a string (17 from
  // "17 KB"), truncates 2.75 to 2 and maps true to 1. count is whole limited to int. flag is true
  // only for values that are not zero, false, empty, null or a container.
  const Case cases[] = {
      {"text", "abc", {}, {}, {}, {}, true},
      {"digits", "42", {}, {}, 42, 42, true},
      {"lead", "17 KB", {}, {}, 17, 17, true},
      {"neg", "-5", -5, -5.0, -5, -5, true},
      {"int", "7", 7, 7.0, 7, 7, true},
      {"big", "4294967296", {}, 4294967296.0, 4294967296LL, {}, true},
      {"frac", "2.75", {}, 2.75, 2, 2, true},
      {"yes", "true", {}, {}, 1, 1, true},
      {"no", "false", {}, {}, 0, 0, false},
      {"null", {}, {}, {}, {}, {}, false},
      {"obj", {}, {}, {}, {}, {}, false},
      {"list", {}, {}, {}, {}, {}, false},
      {"zero", "0", {}, {}, 0, 0, false},
      {"false", "false", {}, {}, {}, {}, false},
      {"empty", "", {}, {}, {}, {}, false},
      {"absent", {}, {}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(JsonMemberText(*object, c.key), c.text);
    EXPECT_EQ(JsonMemberInt(*object, c.key), c.strictInt);
    EXPECT_EQ(JsonMemberNumber(*object, c.key), c.number);
    EXPECT_EQ(JsonMemberWholeNumber(*object, c.key), c.whole);
    EXPECT_EQ(JsonMemberCount(*object, c.key), c.count);
    EXPECT_EQ(JsonMemberFlag(*object, c.key), c.flag);
  }
}

TEST(JsonText, IntegersAtTheEdgesOfThirtyTwoBits) {
  const auto object = ParseJsonObject(R"({"max":2147483647,"over":2147483648,"min":-2147483648,)"
                                      R"("under":-2147483649,"textOver":"2147483648"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(JsonMemberInt(*object, "max"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(JsonMemberInt(*object, "min"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(JsonMemberInt(*object, "over"), std::nullopt);
  EXPECT_EQ(JsonMemberInt(*object, "under"), std::nullopt);
  EXPECT_EQ(JsonMemberCount(*object, "over"), std::nullopt);
  EXPECT_EQ(JsonMemberCount(*object, "textOver"), std::nullopt);
  // Text past the int range is still read as a 64-bit whole number. Only count and strictInt stop
  // at 32 bits, and both ends of the int32 range are read exactly.
  EXPECT_EQ(JsonMemberWholeNumber(*object, "textOver"), 2147483648LL);
}

}  // namespace
}  // namespace kelda

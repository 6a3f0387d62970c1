#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelda {

// Reading the JSON answers and writing the JSON requests of the three endpoint families. Every reader here
// accepts any JSON value without throwing: a member of the wrong kind reads as missing.

// A parsed JSON value: an object is held as Poco::JSON::Object::Ptr, an array as Poco::JSON::Array::Ptr.
using JsonValue = Poco::Dynamic::Var;

// True when `text` is JSON whose root is an object. A root of another kind is no answer of these families.
// The service has always been read leniently, and still is: a byte order mark, comments, control characters
// inside texts and anything after the root object are let pass, and a byte that is no UTF-8 reads as U+FFFD.
bool ParseAnswerObject(const std::string& text, JsonValue& root);

// The repair tried once on a record answer that did not parse: each backslash escape of "/", "b", "f", "n",
// "r", "t" and "u" gets its backslash doubled, so that a stray "\u" with no hex digits after it becomes
// ordinary text.
std::string RepairJsonEscapes(const std::string& body);

// The member `key` of an object, or an empty value for a missing member and for a value that is no object.
JsonValue Member(const JsonValue& object, const char* key);
// The elements of the array member `key`; none when it is missing or no array.
std::vector<JsonValue> Elements(const JsonValue& object, const char* key);

// Text of a scalar (numbers and booleans in their JSON spelling, a fraction with 17 significant digits);
// "" for null, arrays and objects.
std::string TextOf(const JsonValue& value);
std::string TextMember(const JsonValue& object, const char* key);
std::vector<std::string> TextListMember(const JsonValue& object, const char* key);

// A JSON integer that fits 64 bits signed; nothing for any other value, booleans and fractions included.
std::optional<int64_t> IntegerOf(const JsonValue& value);

// The C atoi rule: optional blanks and sign, then leading digits; 0 without digits. Saturates at the int
// range.
int AtoiText(const std::string& text);
// A JSON integer as it is; anything else through AtoiText of its text.
int IntOrAtoi(const JsonValue& value);
// A JSON integer in the int range, else 0.
int IntMember(const JsonValue& object, const char* key);
// Sets `field` only when the member is a JSON integer in the int range.
void IntMemberIfInteger(const JsonValue& object, const char* key, int32_t& field);
// A non-negative JSON integer in the 32-bit range, else 0.
uint32_t UIntMember(const JsonValue& object, const char* key);

// The answer frame the families share: a JSON object whose status member is a JSON integer, or else its text
// through AtoiText (a missing member reads as 0). Returns 0; or the status, with `err` = the message member;
// or 2567 with its text when the body is no JSON object. `root` holds the answer whenever it parsed.
int ReadAnswerFrame(const std::string& body, const char* statusKey, const char* messageKey, JsonValue& root,
                    std::string& err);
// The open API's frame for record answers: a body that does not parse is repaired and parsed once more. When
// that fails too, the body is printed to standard output with `secret` and URL queries taken out, and the
// result is 2567.
int ReadRepairedAnswerFrame(const std::string& body, const std::string& secret, JsonValue& root,
                            std::string& err);

// A value as the download service expects a request: members sorted by name, three-space indentation, a
// short list of scalars on one line, characters beyond ASCII as \u escapes, and a closing line break.
std::string StyledJson(const JsonValue& value);

// `base` followed by `path`, with exactly the one "/" that a base without a trailing slash lacks.
std::string JoinUrl(const std::string& base, const std::string& path);

// Takes `secret` (as it is and percent-encoded) and every URL query out of a text that is printed, logged or
// sent to the service.
std::string HideSecret(const std::string& text, const std::string& secret);

}  // namespace kelda

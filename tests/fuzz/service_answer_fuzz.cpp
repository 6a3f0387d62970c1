// Answers of the service families: the shared frame, the open API's repaired record frame, and the members
// the readers take from them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/answer_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  kelda::JsonValue root;
  std::string err;
  kelda::ReadAnswerFrame(body, "status", "message", root, err);
  for (const kelda::JsonValue& element : kelda::Elements(root, "results")) {
    kelda::TextMember(element, "pn");
    kelda::IntMember(element, "status");
    kelda::UIntMember(element, "count");
    kelda::TextListMember(element, "list");
  }
  kelda::TextOf(kelda::Member(root, "total"));
  kelda::IntOrAtoi(kelda::Member(root, "total"));
  kelda::AtoiText(body);
  kelda::RepairJsonEscapes(body);
  // The repaired frame prints what it cannot read; the fuzzer's own output is enough.
  kelda::JsonValue repaired;
  std::string repairErr;
  kelda::ReadRepairedAnswerFrame(body, "secret", repaired, repairErr);
  return 0;
}

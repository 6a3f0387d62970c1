// Sign-in JSON: the page's saved sign-in record (saveLoginUserInfo) and the sign-in answer's members.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/user_settings.h"
#include "service/answer_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto page = kelda::LoginInfoFromJson(text)) kelda::LoginInfoToJson(page->record);
  kelda::JsonValue root;
  std::string err;
  if (kelda::ReadAnswerFrame(text, "status", "message", root, err) == 0) {
    kelda::TextMember(root, "access_token");
    kelda::TextMember(root, "open_id");
    kelda::TextMember(root, "open_key");
  }
  return 0;
}

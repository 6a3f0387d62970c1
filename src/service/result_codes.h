#pragma once

#include <string>

namespace kelda {

// The client's own result codes. Only some have a producer in the service client; every one has a text.
enum OwnResultCode : int {
  kErrUserName = 2561,
  kErrPassword = 2562,
  kErrEmptyUrl = 2563,
  kErrNotSignedIn = 2564,
  kErrNoSavePath = 2565,
  kErrFileOpen = 2566,
  kErrBadJson = 2567,
  kErrTopicId = 2568,
  kErrParameter = 2569,
  kErrFileRange = 2570,
  kErrUnpack = 2571,
  kErrNoMemory = 2572,
  kErrOther = 2573,
};

// Status values of the open API that the engine treats specially.
constexpr int kStatusEmptySearch = 10;
constexpr int kStatusTokenExpired = 11421;

// The user text of a libcurl result code (1-88), "" for any other code.
std::string CurlErrorText(int code);
// The user text of one of the client's own codes (2561-2573), "" for any other code.
std::string OwnCodeText(int code);

}  // namespace kelda

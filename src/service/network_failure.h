#pragma once

#include <string>

namespace kelda {

// What a failed transfer told about itself, for the text people read: which host it tried and how far it got.
struct FailedTransfer {
  int code = 0;             // the libcurl result
  long httpStatus = 0;      // the status of the last answer, 0 when none came
  std::string host;         // "host:port" of the address tried (the proxy's when one was in the way)
  int osError = 0;          // errno of the failed connection, 0 when unknown
  bool connected = false;   // a connection was made before the failure
  long timeoutSeconds = 0;  // the limit that ran out, for a time-out
  // The time-out was the low-speed rule of a file transfer: fewer than `lowSpeedBytes` in `timeoutSeconds`.
  long lowSpeedBytes = 0;
  bool viaProxy = false;
};

// "127.0.0.1:41847" for "http://127.0.0.1:41847/path?x", the default port filled in; the URL itself when it
// cannot be read as one.
std::string HostPortOf(const std::string& url);

// One sentence that names the host and says what went wrong in plain words, for the page and the command
// line: "无法连接 127.0.0.1:41847：连接被拒绝", "127.0.0.1:7630 回答 HTTP 503：服务暂时不可用". libcurl's
// numbers stay out of it; they belong in the logs.
std::string NetworkFailureText(const FailedTransfer& failure);

// The same in English, for a command line whose locale is not Chinese.
std::string NetworkFailureTextEnglish(const FailedTransfer& failure);

}  // namespace kelda

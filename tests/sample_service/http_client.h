#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "support/sample_service.h"

namespace kelda::test {

// A plain libcurl client for talking to the sample service the way any peer would.
struct HttpResult {
  int curlCode = 0;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  Json::Value json() const;                    // null when the body is not JSON
};

HttpResult httpGet(const std::string& url, const std::vector<std::string>& headers = {});
// Over HTTPS with `caFile` as the only trust anchor.
HttpResult httpGetTrusting(const std::string& url, const std::string& caFile);
HttpResult httpPost(const std::string& url, const std::string& body,
                    const std::vector<std::string>& headers = {});

// The client's percent-encoding: everything but ASCII letters, digits, "/" and "." becomes %XX.
std::string urlEncode(const std::string& text);

inline constexpr const char* kClientId = "D83A0F6E25B71C94E0A6D3F8B12C7E40";
inline constexpr const char* kClientSecret = "7E2B90D4C1A85F36B0E94D27A3C61F58";

struct Session {
  std::string openId;
  std::string token;
};

// Signs in with the password grant; fails the current test when the service refuses.
Session signIn(const SampleService& service, const std::string& user = "demo",
               const std::string& password = "demo");

// POSTs an open-API operation ("download/dl1", ...) with the session and the extra form text (starting with
// "&").
Json::Value openApi(const SampleService& service, const std::string& operation, const Session& session,
                    const std::string& form);

// Sends one member of the "&text=" family with the client's frame: form POST, "charsets: utf-8", styled JSON.
Json::Value downloadService(const SampleService& service, const std::string& name, const Json::Value& text);

// The check number of the current local minute, by the formula the client and the service share.
std::string checkCodeNow();
std::vector<std::string> clientHeaders(const std::string& checkCode);

}  // namespace kelda::test

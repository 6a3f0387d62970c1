/*
 * Sends blocking HTTP requests through libcurl and shapes them the way the sample service's client
 * does. perform sets up one easy handle per call and streams the body into HttpResult::body
 * through appendBody and each header line into HttpResult::headers through collectHeader. It then
 * records the curl result code and the HTTP status. httpGet, httpGetTrusting and httpPost differ
 * only in the body pointer, header list and CA file they hand to perform. signIn, openApi and
 * downloadService build the service's form bodies on top of httpPost and read the answer through
 * HttpResult::json.
 */
#include "http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

namespace kelda::test {

namespace {

// Lets unique_ptr release the easy handle on every return path of perform.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Frees the whole header list, so owning its head pointer is enough.
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Write callback that appends each chunk to the std::string given as WRITEDATA; returning size *
// count tells libcurl every byte was taken, and any other value would abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Header callback, called once per header line including the status line and the blank terminator;
// lines without a colon are skipped. The name is lowercased so lookups such as "content-type"
// match any casing, and a repeated header overwrites the earlier value. For example "Content-Type:
// image/tiff\r\n" is stored as content-type → "image/tiff".
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Goes through unsigned char because tolower on a negative char value is undefined.
    for (auto& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

// A null body makes a GET; a non-null body makes a POST of exactly body->size() bytes.
HttpResult perform(const std::string& url, const std::string* body, const std::vector<std::string>& headers,
                   const std::string& caFile = {}) {
  HttpResult result;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<curl_slist, ListDeleter> list;
  // curl_slist_append returns the list head, so release-then-reset hands the growing list back to
  // the unique_ptr after each append.
  for (const auto& h : headers) list.reset(curl_slist_append(list.release(), h.c_str()));
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // NOSIGNAL keeps libcurl's timeout handling from using signals, which matters in a multithreaded
  // test process; the whole transfer is capped at 30 seconds.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &result.headers);
  // list is only installed when at least one header was given, and it stays alive until perform
  // returns, past curl_easy_perform.
  if (list) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
  // CAINFO replaces the default CA bundle, so only the given authority can verify the server.
  if (!caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
  if (body) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS; body is the caller's string and outlives
    // curl_easy_perform.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  // When no HTTP answer arrives (refused connection, failed handshake) curlCode is nonzero and
  // status reads 0.
  result.curlCode = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace

// Parse errors are discarded and yield a null Json::Value.
Json::Value HttpResult::json() const {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(body);
  if (!Json::parseFromStream(builder, in, &value, &errors)) return Json::Value();
  return value;
}

HttpResult httpGet(const std::string& url, const std::vector<std::string>& headers) {
  return perform(url, nullptr, headers);
}

HttpResult httpGetTrusting(const std::string& url, const std::string& caFile) {
  return perform(url, nullptr, {}, caFile);
}

HttpResult httpPost(const std::string& url, const std::string& body,
                    const std::vector<std::string>& headers) {
  return perform(url, &body, headers);
}

// Encodes byte by byte; the c < 0x80 test keeps locale-dependent isalnum from passing high bytes.
// Example: "a b/é" becomes "a%20b/%C3%A9"; the four-byte buffer holds '%', two hex digits and the
// terminator.
std::string urlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '/' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

// The form starts with "&" as the client's does; EXPECT rather than ASSERT lets the test go on,
// with an empty session if sign-in failed.
Session signIn(const SampleService& service, const std::string& user, const std::string& password) {
  std::string form = "&user_account=" + urlEncode(user) + "&user_password=" + urlEncode(password) +
                     "&client_id=" + kClientId + "&client_secret=" + kClientSecret + "&grant_type=password";
  Json::Value answer = httpPost(service.openApiUrl() + "oauth2/json/user/login", form).json();
  EXPECT_EQ(answer["status"].asInt(), 0) << answer;
  return Session{answer["open_id"].asString(), answer["access_token"].asString()};
}

Json::Value openApi(const SampleService& service, const std::string& operation, const Session& session,
                    const std::string& form) {
  // Operation URL: open-API base, fixed prefix, operation, then the client id as the last path
  // segment.
  std::string url = service.openApiUrl() + "quorv-api/rs/api/" + operation + "/" + kClientId;
  std::string body =
      "&openid=" + urlEncode(session.openId) + "&access_token=" + urlEncode(session.token) + form;
  return httpPost(url, body).json();
}

// The styled JSON is appended after "&text=" as is, followed by a newline.
Json::Value downloadService(const SampleService& service, const std::string& name, const Json::Value& text) {
  // Three-space indentation, one member per line, as the client's styled writer lays it out.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  return httpPost(service.downloadServiceUrl() + "/" + name,
                  "&text=" + Json::writeString(writer, text) + "\n",
                  {"Content-Type: application/x-www-form-urlencoded", "charsets: utf-8"})
      .json();
}

// Changes every local minute. Example with month number 3, day 5, hour 14, minute 7:
// ((3*31+5)*1440 + 14*60 + 7 + 3571) % 10000 = 145538 % 10000 = 5538, printed as "5538"; "%04ld"
// pads smaller values, e.g. 42 becomes "0042".
std::string checkCodeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  long check = (((t.tm_mon + 1) * 31L + t.tm_mday) * 1440L + t.tm_hour * 60L + t.tm_min + 3571L) % 10000;
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%04ld", check);
  return buffer;
}

// Header lines have no space after the colon and are passed to httpGet or httpPost as the extra
// header list.
std::vector<std::string> clientHeaders(const std::string& checkCode) {
  return {"Use-Contrl:QRKDIFACTIVEX", "Use-Agent:QRDOWN", "Check-Code:" + checkCode, "Connection:Keep-Alive",
          "Cache-Control:no-cache"};
}

}  // namespace kelda::test

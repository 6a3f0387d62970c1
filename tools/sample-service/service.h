#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/TCPServer.h>
#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "files.h"
#include "inspection.h"
#include "options.h"
#include "users.h"

namespace sample {

// The client credentials of the password grant, fixed on both sides.
inline constexpr const char* kClientId = "D83A0F6E25B71C94E0A6D3F8B12C7E40";
inline constexpr const char* kClientSecret = "7E2B90D4C1A85F36B0E94D27A3C61F58";

// Everything the service owns, made once in main and shared read-mostly by the server threads.
struct App {
  App(const Options& options, int64_t today);
  Options options;
  int64_t today;
  Corpus corpus;
  Users users;
  Files files;
  Inspection inspection;
  // Set by main before the server starts; its connection counts answer GET /_sample/stats.
  const Poco::Net::TCPServer* server = nullptr;
};

// One request, read whole before a handler sees it.
struct Exchange {
  const Poco::Net::HTTPServerRequest& request;
  std::string method;
  std::string path;   // decoded, repeated slashes collapsed, without the query
  std::string query;  // raw, without "?"
  std::string body;
  std::string baseUrl;  // "http://HOST:PORT/" (https with TLS) as the client addressed us
  std::string header(const std::string& name) const { return request.get(name, ""); }
};

struct Reply {
  int status = 200;
  std::string contentType = "application/json;charset=UTF-8";
  std::string body;
  bool json = true;
  // A file body: served with Content-Length, ETag and byte ranges, and subject to the file faults.
  bool file = false;
  std::string etag;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply jsonReply(const Json::Value& value);
Reply textReply(int status, const std::string& text);

Reply handleOpenApi(App& app, const Exchange& ex);  // open_api.cpp
Reply handleLogin(App& app, const Exchange& ex);    // open_api.cpp
Reply handleDownloadService(App& app, const Exchange& ex, const std::string& name);
Reply handleClientService(App& app, const Exchange& ex, const std::string& name);
// Refuses a request whose client headers are wrong; `required` also refuses their absence.
bool clientHeadersRefused(const Exchange& ex, bool required, Reply& refusal);

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit HandlerFactory(App& app) : m_app(app) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

 private:
  App& m_app;
};

}  // namespace sample

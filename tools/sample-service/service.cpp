/*
 * Turns each HTTP request into an Exchange, optionally waits to imitate a distant server, and then
 * chooses an answer: an inspection request, an injected failure, or the service's own routing,
 * whose JSON answer may then be deliberately broken. App holds all shared state; HandlerFactory
 * makes one Handler per request, and every Handler works on the same App. Answers flagged as files
 * go out through sendFileBody so the file faults apply to them. All other answers are written from
 * the Reply's status, content type, extra headers and body.
 */
#include "service.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <iterator>
#include <thread>

#include "check_code.h"
#include "text.h"

namespace sample {

// Members are built in their declaration order in App, and every generator gets the same seed and
// day. The same options therefore always give the same corpus, users and files.
App::App(const Options& o, int64_t todayDays)
    : options(o),
      today(todayDays),
      corpus(o.docs, o.seed, todayDays),
      users(o.seed, todayDays),
      files(o.seed, todayDays),
      inspection(o.faults) {}

// Keeps the Reply defaults: status 200, the JSON content type and json = true, so the
// JSON-breaking fault can apply to the answer.
Reply jsonReply(const Json::Value& value) {
  Reply r;
  r.body = writeJson(value);
  return r;
}

// json = false keeps plain-text answers, including 404s and injected failures, out of the
// JSON-breaking fault.
Reply textReply(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.json = false;
  r.contentType = "text/plain;charset=UTF-8";
  r.body = text + "\n";
  return r;
}

// Returns true and fills `refusal` with a 403 JSON answer when the headers fail. If none of the
// three headers is present, the request is refused only when `required` is set. If any one is
// present, all three are checked in order and only the first mismatch is reported. The Check-Code
// is judged against the current time. When the function returns false, `refusal` is left
// untouched.
bool clientHeadersRefused(const Exchange& ex, bool required, Reply& refusal) {
  const auto& req = ex.request;
  bool present = req.has("Use-Contrl") || req.has("Use-Agent") || req.has("Check-Code");
  std::string problem;
  if (!present) {
    if (required) problem = "缺少客户端请求头";
  } else if (req.get("Use-Contrl", "") != "QRKDIFACTIVEX") {
    problem = "Use-Contrl错误";
  } else if (req.get("Use-Agent", "") != "QRDOWN") {
    problem = "Use-Agent错误";
  } else if (!checkCodeAccepted(req.get("Check-Code", ""), std::time(nullptr))) {
    problem = "Check-Code错误";
  }
  if (problem.empty()) return false;
  Json::Value body;
  body["status"] = 11430;
  body["message"] = problem;
  refusal = jsonReply(body);
  refusal.status = 403;
  return true;
}

namespace {

// Every URL is built from ex.baseUrl plus "files/" and a stored path, so it points back at the
// host the client used and is served by the "/files/" branch of route.
Reply catalogue(App& app, const Exchange& ex) {
  Json::Value out;
  out["packages"] = Json::Value(Json::arrayValue);
  for (const auto& issue : app.files.issues()) {
    Json::Value i;
    i["issueId"] = issue.issueId;
    i["issueName"] = issue.issueName;
    for (const auto& zip : issue.zips) {
      Json::Value z;
      z["zipName"] = zip.zipName;
      z["zipId"] = zip.zipId;
      z["fileSize"] = static_cast<Json::Int64>(zip.size);
      z["url"] = ex.baseUrl + "files/" + zip.path;
      i["zips"].append(z);
    }
    out["packages"].append(i);
  }
  out["apps"] = Json::Value(Json::arrayValue);
  for (const auto& a : app.files.apps()) {
    Json::Value j;
    j["key"] = a.key;
    j["name"] = a.name;
    j["author"] = a.author;
    j["version"] = a.version;
    j["img_url"] = ex.baseUrl + "files/" + a.imgPath;
    j["file_size"] = static_cast<Json::Int64>(a.content.size());
    j["src_zip_url"] = ex.baseUrl + "files/" + a.path;
    out["apps"].append(j);
  }
  return jsonReply(out);
}

// Only these method and path pairs are known; anything else, including a known path with the wrong
// method, gets a 404.
Reply inspectionRequest(App& app, const Exchange& ex) {
  if (ex.path == "/_sample/log" && ex.method == "GET") return jsonReply(app.inspection.log());
  if (ex.path == "/_sample/reset" && ex.method == "POST") {
    app.inspection.reset();
    Json::Value ok;
    ok["ok"] = true;
    return jsonReply(ok);
  }
  if (ex.path == "/_sample/stats" && ex.method == "GET") {
    Json::Value stats;
    // App::server stays null until main sets it, so the counts read 0 before then.
    stats["connections"] = app.server ? app.server->totalConnections() : 0;
    stats["currentConnections"] = app.server ? app.server->currentConnections() : 0;
    stats["requests"] = app.inspection.pathCounts();
    return jsonReply(stats);
  }
  if (ex.path == "/_sample/faults" && ex.method == "GET") return jsonReply(app.inspection.faultsJson());
  if (ex.path == "/_sample/faults" && ex.method == "POST") {
    Json::Value changes;
    std::string error;
    // An unparsable body and a change rejected by setFaults both end in a 400 that carries the
    // error message.
    if (!readJson(ex.body, changes)) error = "the body is not JSON";
    if (error.empty() && app.inspection.setFaults(changes, error))
      return jsonReply(app.inspection.faultsJson());
    Json::Value bad;
    bad["error"] = error;
    Reply r = jsonReply(bad);
    r.status = 400;
    return r;
  }
  return textReply(404, "no such inspection request");
}

// Counts every routed path; inspection requests never reach this function. The order of the checks
// matters: "/files" and "/files/" must be matched before the "/files/" prefix.
Reply route(App& app, const Exchange& ex) {
  const std::string& p = ex.path;
  app.inspection.countPath(p);
  if (p == "/oauth2/json/user/login") return handleLogin(app, ex);
  if (p.rfind("/quorv-api/rs/api/", 0) == 0) return handleOpenApi(app, ex);
  const std::string beta = "/api-beta/";
  // Inside the beta prefix, a few names go to the client service; every other name goes to the
  // download service, which decides whether it is known.
  if (p.rfind(beta, 0) == 0) {
    std::string name = p.substr(beta.size());
    if (name == "user/config" || name == "packages-list" || name == "subject/list" ||
        name == "subject/search" || name.rfind("plugin/user-info/information/", 0) == 0)
      return handleClientService(app, ex, name);
    return handleDownloadService(app, ex, name);
  }
  if (p.rfind("/gongbao/", 0) == 0) {
    if (ex.method != "GET" && ex.method != "HEAD") return textReply(405, "GET or HEAD only");
    Reply r;
    r.json = false;
    r.file = true;
    // 9 is the length of "/gongbao/", so only the part after that prefix is looked up.
    if (!app.corpus.gazetteImage(p.substr(9), r.body, r.contentType)) return textReply(404, "no such page");
    r.etag = entityTag(r.body);
    return r;
  }
  if (p == "/files" || p == "/files/") return catalogue(app, ex);
  if (p.rfind("/files/", 0) == 0) {
    if (ex.method != "GET" && ex.method != "HEAD") return textReply(405, "GET or HEAD only");
    Reply refusal;
    if (clientHeadersRefused(ex, false, refusal)) return refusal;
    Reply r;
    r.json = false;
    r.file = true;
    r.contentType = p.size() > 4 && p.compare(p.size() - 4, 4, ".zip") == 0 ? "application/zip"
                                                                            : "application/octet-stream";
    // 7 is the length of "/files/".
    if (!app.files.lookup(p.substr(7), r.body, r.etag)) return textReply(404, "no such file");
    // With fileVersion = 1, each of the last 16 bytes has its lowest bit flipped, or every byte
    // does if the body has 16 bytes or fewer. Only the low byte of the version is used, so version
    // 256 leaves the bytes alone. The ETag still changes, because the version text is hashed with
    // the body.
    if (const int64_t version = app.inspection.faults().fileVersion; version > 0 && !r.body.empty()) {
      // Another version of the same file: the same length, other last bytes, another ETag.
      for (size_t i = r.body.size() > 16 ? r.body.size() - 16 : 0; i < r.body.size(); ++i)
        r.body[i] = static_cast<char>(r.body[i] ^ static_cast<char>(version));
      r.etag = entityTag(r.body + std::to_string(version));
    }
    return r;
  }
  if (p == "/") {
    Json::Value about;
    about["service"] = "kelda-sample-service";
    about["docs"] = static_cast<Json::UInt64>(app.corpus.size());
    about["openApi"] = ex.baseUrl;
    about["downloadService"] = ex.baseUrl + "api-beta";
    return jsonReply(about);
  }
  return textReply(404, "not found");
}

// A malformed JSON answer: the text stops short and ends in a stray character.
std::string breakJson(const std::string& body) {
  return body.substr(0, body.size() / 2) + "\\u00zz<";
}

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(App& app) : m_app(app) {}

  // The path is percent-decoded with '+' kept as '+'. The query stays raw, and the body is read
  // only for POST and PUT. The scheme of baseUrl depends only on whether a certificate is
  // configured.
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    std::string uri = request.getURI();
    auto q = uri.find('?');
    std::string path = percentDecode(uri.substr(0, q), false);
    std::string body;
    if (request.getMethod() == "POST" || request.getMethod() == "PUT")
      body.assign(std::istreambuf_iterator<char>(request.stream()), std::istreambuf_iterator<char>());
    std::string host = request.getHost();
    const bool tls = !m_app.options.tlsCert.empty();
    Exchange ex{request, request.getMethod(),
                path,    q == std::string::npos ? "" : uri.substr(q + 1),
                body,    (tls ? "https://" : "http://") + host + "/"};
    // The tests' own inspection requests are not part of the distant peer and answer at once.
    if (m_app.options.latencyMs > 0 && path.rfind("/_sample/", 0) != 0) {
      // Example with latencyMs = 50: the first request on a TLS connection waits 150 ms, the first
      // on plain HTTP waits 100 ms, and every later one waits 50 ms. Connections are told apart by
      // the client address text.
      int64_t roundTrips = 1;
      if (m_app.inspection.firstOnConnection(request.clientAddress().toString())) roundTrips += tls ? 2 : 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(m_app.options.latencyMs * roundTrips));
    }

    Reply reply;
    try {
      // A doubled "/" is not collapsed: a client that joins its base URL with an extra "/" must fail here
      // instead of passing unnoticed.
      if (path.find("//") != std::string::npos) {
        reply = textReply(404, "not found");
      } else if (path.rfind("/_sample/", 0) == 0) {
        reply = inspectionRequest(m_app, ex);
      } else if (m_app.inspection.requestFails(path + "?" + ex.query + "\n" + body)) {
        // Counted like an answered request, so that a test sees how often a client tried.
        m_app.inspection.countPath(path);
        // A copy of the faults is taken here, so the status and Retry-After come from one
        // consistent snapshot.
        const Faults faults = m_app.inspection.faults();
        reply = textReply(static_cast<int>(faults.failStatus), "injected failure");
        if (faults.retryAfter > 0)
          reply.headers.emplace_back("Retry-After", std::to_string(faults.retryAfter));
      } else {
        reply = route(m_app, ex);
        if (reply.json && reply.status == 200 &&
            m_app.inspection.jsonBreaks(path + "?" + ex.query + "\n" + body))
          reply.body = breakJson(reply.body);
      }
    } catch (const std::exception& e) {
      // Only exceptions thrown while choosing the answer are turned into a 500 here; anything
      // thrown while sending is not caught in this function.
      std::cerr << "kelda-sample-service: " << ex.method << " " << path << ": " << e.what() << std::endl;
      reply = textReply(500, "internal error");
    }

    // Only successful file answers use the file path; a failed file lookup has already become a
    // plain-text reply with file = false.
    if (reply.file && reply.status == 200) {
      sendFileBody(request, response, reply.body, reply.etag, reply.contentType, m_app.inspection.faults(),
                   m_app.inspection.bodyDrops());
      return;
    }
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    response.setContentType(reply.contentType);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    // Poco's sendBuffer sets Content-Length from the size and sends the header and body together.
    response.sendBuffer(reply.body.data(), reply.body.size());
  }

 private:
  App& m_app;
};

}  // namespace

// Poco's server owns and deletes each handler it gets; a new one is made per request, and all of
// them share the one App.
Poco::Net::HTTPRequestHandler* HandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
  return new Handler(m_app);
}

}  // namespace sample

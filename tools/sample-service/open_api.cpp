// The open data API: the password grant and the operations under quorv-api/rs/api/, each addressed with the
// client id as its last path segment and authorised by an open id and access token.
#include "open_api.h"

#include <set>

#include "expression.h"

namespace sample {

// Wraps an open-API refusal as a JSON body carrying the API's own status code and message. The
// HTTP status is whatever jsonReply gives, so callers that need an HTTP error, such as fullTextPdf
// and the download refusals, overwrite r.status afterwards.
Reply apiError(int status, const std::string& message) {
  Json::Value body;
  body["status"] = status;
  body["message"] = message;
  return jsonReply(body);
}

Json::Value textList(const std::vector<std::string>& items) {
  Json::Value list(Json::arrayValue);
  for (const auto& item : items) list.append(item);
  return list;
}

Json::Value sectionInfosJson(const std::map<std::string, uint64_t>& sections) {
  Json::Value list(Json::arrayValue);
  for (const auto& [name, count] : sections) {
    Json::Value s;
    s["sectionName"] = name;
    s["recordNum"] = static_cast<Json::UInt64>(count);
    list.append(s);
  }
  return list;
}

// A missing name and a present but malformed value get different codes. The whole text must be
// consumed: for "12x" stoll stops after two characters, so used is 2 against a size of 3 and the
// call fails. out may already hold 12 by then, so callers read it only on true. Overflow throws
// and lands in the catch.
bool intParameter(const Form& form, const std::string& name, int64_t& out, Reply& error) {
  if (!form.has(name)) {
    error = apiError(kMissingParameter, "缺少参数:" + name);
    return false;
  }
  std::string text = form.value(name);
  try {
    size_t used = 0;
    out = std::stoll(text, &used);
    if (used == text.size()) return true;
  } catch (...) {
  }
  error = apiError(kBadParameter, "参数错误:" + name);
  return false;
}

// Fills the descriptive fields shared by full search records and number lookups. Fields the corpus
// has no data for go out as empty strings, and counts such as pages go out as strings. appCoun is
// the first two characters of the publication number, or the whole number when it is shorter.
static void bibliographic(Json::Value& r, const Document& doc) {
  r["title"] = doc.title;
  r["mainIpc"] = doc.mainIpc;
  r["ipc"] = textList(doc.ipc);
  r["applicantName"] = textList(doc.applicants);
  r["priority"] = textList(doc.priority);
  r["inventroName"] = textList(doc.inventors);
  r["agencyName"] = doc.agencyName;
  r["agentName"] = textList(doc.agents);
  r["addrProvince"] = doc.addrProvince;
  r["addrCity"] = doc.addrCity;
  r["addrCounty"] = "";
  r["address"] = doc.address;
  r["patType"] = doc.patType;
  r["iapp"] = "";
  r["ipub"] = "";
  r["den"] = "";
  r["abs"] = doc.abstractText;
  r["lprs"] = doc.lprs;
  r["draws"] = "";
  r["tifDistributePath"] = "/tif/" + doc.dbName + "/" + doc.pid;
  r["pages"] = std::to_string(doc.pages);
  r["proCode"] = "";
  r["appCoun"] = doc.pubNumber.substr(0, 2);
  r["gazettePath"] = doc.gazettePath;
  r["gazettePage"] = std::to_string(doc.gazettePage);
  r["gazetteCount"] = "1";
  r["statusCode"] = doc.statusCode;
}

static void identity(Json::Value& r, const Document& doc) {
  r["pid"] = doc.pid;
  r["appNumber"] = doc.appNumber;
  r["pubNumber"] = doc.pubNumber;
  r["appDate"] = doc.appDate;
  r["pubDate"] = doc.pubDate;
  r["dbName"] = doc.dbName;
}

// One full record as search/sf1 and exp/ex4 return it, and the base that recordByPid extends:
// identity first, then sysid, the bibliographic fields, an empty relevance and the family number.
Json::Value searchRecordJson(const Document& doc) {
  Json::Value r;
  identity(r, doc);
  r["sysid"] = doc.sysid;
  bibliographic(r, doc);
  r["relevance"] = "";
  r["familyNo"] = doc.familyNo;
  return r;
}

static Json::Value legalJson(const Document& doc) {
  Json::Value list(Json::arrayValue);
  for (const auto& e : doc.legal) {
    Json::Value j;
    j["prsId"] = e.prsId;
    j["appId"] = e.appId;
    j["codeExpl"] = e.codeExpl;
    j["prsCode"] = e.prsCode;
    j["prsDate"] = e.prsDate;
    j["prsNumber"] = e.prsNumber;
    list.append(j);
  }
  return list;
}

// Each fee entry repeats the application number, taken from the document rather than from the fee
// itself.
static Json::Value feeJson(const Document& doc) {
  Json::Value list(Json::arrayValue);
  for (const auto& f : doc.fees) {
    Json::Value j;
    j["appNumber"] = doc.appNumber;
    j["fee"] = f.fee;
    j["feeType"] = f.feeType;
    j["receiptNo"] = f.receiptNo;
    j["payer"] = f.payer;
    j["payDate"] = f.payDate;
    list.append(j);
  }
  return list;
}

namespace {

// The outcome of runSearch. When ok is false only error is meaningful and search may be null; when
// true, search holds a query with at least one hit, and from and to hold the validated window.
struct Search1 {
  bool ok = false;
  Reply error;
  std::unique_ptr<Search> search;
  int64_t from = 0, to = 0;
};

// The shared part of the three search operations: expression, databases and the page window.
Search1 runSearch(App& app, const Form& form) {
  Search1 s;
  if (!intParameter(form, "from", s.from, s.error) || !intParameter(form, "to", s.to, s.error)) return s;
  if (s.from < 0 || s.to < s.from) {
    s.error = apiError(kBadParameter, "参数错误:from/to");
    return s;
  }
  // The window may span at most 3000 records: from 0 to 3000 passes, from 0 to 3001 is refused.
  // Window errors are found before the expression is parsed, so a bad window hides a bad
  // expression.
  if (s.to - s.from > 3000) {
    s.error = apiError(kBadParameter, "每次最多返回3000条");
    return s;
  }
  Query query;
  std::string problem;
  if (!parseExpression(app.corpus, form.value("exp"), query, problem)) {
    s.error = apiError(kBadExpression, "检索表达式错误:" + problem);
    return s;
  }
  // The dbs restriction is applied to the query before the Search is built, so total and sections
  // come from the narrowed query.
  restrictDatabases(query, app.corpus, form.value("dbs"));
  s.search = std::make_unique<Search>(app.corpus, std::move(query));
  // An empty result is a refusal with kNoHits, not an answer with an empty list.
  if (s.search->total() == 0) {
    s.error = apiError(kNoHits, "检索结果为空");
    return s;
  }
  s.ok = true;
  return s;
}

// An absent type passes unless the caller requires one; any value that is given must be cn or en.
bool badType(const std::string& type, bool required) {
  if (type.empty()) return required;
  return type != "cn" && type != "en";
}

Reply hitList(App& app, const Form& form) {
  int64_t flag = 0;
  Reply error;
  // flag must be present and parse as an integer, and it is checked before type and the search
  // parameters.
  if (!intParameter(form, "flag", flag, error)) return error;
  if (badType(form.raw("type"), false)) return apiError(kBadParameter, "参数错误:type");
  Search1 s = runSearch(app, form);
  if (!s.ok) return s.error;
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  // The window's end is clamped to the total, and the reported to is never below from: with 50
  // hits, from 40 and to 100, the loop covers hits 40 to 50 and the answer says to 50; with from
  // 60 the answer says to 60.
  uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(s.to), s.search->total());
  out["total"] = static_cast<Json::UInt64>(s.search->total());
  out["from"] = static_cast<Json::UInt64>(s.from);
  out["to"] = static_cast<Json::UInt64>(std::max<uint64_t>(to, static_cast<uint64_t>(s.from)));
  out["results"] = Json::Value(Json::arrayValue);
  // Each hit carries only identity, sysid and pages, with pages as a number rather than the string
  // used in full records.
  for (uint64_t i : s.search->hits(static_cast<uint64_t>(s.from), to)) {
    Document doc = app.corpus.document(i);
    Json::Value h;
    identity(h, doc);
    h["sysid"] = doc.sysid;
    h["pages"] = doc.pages;
    out["results"].append(h);
  }
  out["sectionInfos"] = sectionInfosJson(s.search->sections());
  return jsonReply(out);
}

// Serves search/sf1 (expression false) and exp/ex4 (expression true); the flag only makes type
// required. Unlike hitList, to is handed to hits without clamping.
Reply records(App& app, const Form& form, bool expression) {
  if (badType(form.raw("type"), expression)) return apiError(kBadParameter, "参数错误:type");
  Search1 s = runSearch(app, form);
  if (!s.ok) return s.error;
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["total"] = static_cast<Json::UInt64>(s.search->total());
  out["results"] = Json::Value(Json::arrayValue);
  for (uint64_t i : s.search->hits(static_cast<uint64_t>(s.from), static_cast<uint64_t>(s.to)))
    out["results"].append(searchRecordJson(app.corpus.document(i)));
  out["sectionInfos"] = sectionInfosJson(s.search->sections());
  return jsonReply(out);
}

// The column groups displayCols may name; any other name refuses the whole request.
const std::set<std::string> kColumnGroups = {"Basic",      "Legal",     "CitePubNo", "Family",
                                             "ClaimsPath", "InstrPath", "InstrTif"};

// Looks up at most 2000 comma-separated publication numbers, answering in input order. Numbers not
// in the corpus are skipped, and a document reached twice, by a repeated number or by another
// number that resolves to it, appears once because seen holds corpus indexes.
Reply recordsByNumbers(App& app, const Form& form) {
  std::set<std::string> groups;
  for (const auto& g : split(form.value("displayCols"), ',')) {
    std::string name = trim(g);
    if (!kColumnGroups.count(name)) return apiError(kBadParameter, "displayCols错误:" + name);
    groups.insert(name);
  }
  std::string numbers = form.value("pubNumber");
  if (trim(numbers).empty()) return apiError(kMissingParameter, "缺少参数:pubNumber");
  std::vector<std::string> list = split(numbers, ',');
  if (list.size() > 2000) return apiError(kBadParameter, "每次最多2000个公开号");

  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["results"] = Json::Value(Json::arrayValue);
  std::set<uint64_t> seen;
  bool anyLegal = false;
  for (const auto& number : list) {
    auto index = app.corpus.findByPubNumber(trim(number));
    if (!index || !seen.insert(*index).second) continue;
    Document doc = app.corpus.document(*index);
    Json::Value r;
    identity(r, doc);
    // Basic also brings the family and citation lists, so Family and CitePubNo change the answer
    // only when Basic is absent.
    if (groups.count("Basic")) {
      bibliographic(r, doc);
      for (const char* key : {"cl", "patentWords", "autoAbs", "censor", "refDoc", "initMainIpc", "initIpc",
                              "divideInitAppNo", "appResource", "categoryType", "eupMainIpc"})
        r[key] = "";
      r["issueDate"] = doc.pubDate;
      r["eupIpc"] = textList({});
    }
    if (groups.count("Basic") || groups.count("Family")) r["family"] = textList(doc.family);
    if (groups.count("Basic") || groups.count("CitePubNo")) r["citationList"] = textList(doc.citations);
    // The transfer, preservation and exploitation lists are always empty arrays; only legal events
    // and fees come from the document.
    if (groups.count("Legal")) {
      r["legalList"] = legalJson(doc);
      r["transferList"] = Json::Value(Json::arrayValue);
      r["preservationList"] = Json::Value(Json::arrayValue);
      r["exploitationList"] = Json::Value(Json::arrayValue);
      r["feeList"] = feeJson(doc);
      anyLegal = anyLegal || !doc.legal.empty();
    }
    if (groups.count("ClaimsPath")) r["claimsPath"] = app.corpus.claimsXml(doc);
    if (groups.count("InstrPath")) r["instrPath"] = app.corpus.descriptionXml(doc);
    if (groups.count("InstrTif")) r["instrTif"] = app.corpus.drawingsXml(doc);
    out["results"].append(r);
  }
  // Asking for Legal alone when none of the found documents has a legal event counts as no data,
  // as does finding no document at all. total is set after the loop, from the records kept.
  bool onlyLegal = groups.size() == 1 && groups.count("Legal");
  if (out["results"].empty() || (onlyLegal && !anyLegal)) return apiError(kNoHits, "无数据");
  out["total"] = out["results"].size();
  return jsonReply(out);
}

// A missing pid and a document without a PDF both become HTTP 404 with an API body. Success is a
// file reply whose entity tag is computed from the PDF bytes.
Reply fullTextPdf(App& app, const Form& form) {
  auto index = app.corpus.findByPid(form.value("pid"));
  if (!index) {
    Reply r = apiError(kNoSuchDocument, "pid不存在");
    r.status = 404;
    return r;
  }
  Document doc = app.corpus.document(*index);
  if (!doc.hasPdf) {
    Reply r = apiError(kNoFullText, "PDF全文不存在");
    r.status = 404;
    return r;
  }
  Reply r;
  r.json = false;
  r.file = true;
  r.contentType = "application/pdf";
  r.body = app.corpus.pdf(doc);
  r.etag = entityTag(r.body);
  return r;
}

enum class Method { Get, Post };

// One row of the operation table. encoded lists the parameters that must arrive in the client's
// encoded form; handleOpenApi checks them after openid and access_token.
struct Operation {
  const char* path;
  Method method;
  std::vector<const char*> encoded;  // parameters the client percent-encodes
  bool download;                     // refusals become HTTP errors, since the body would land in a file
};

// Built once on first use. handleOpenApi finds a row by its two path segments joined with a slash,
// such as search/sf1; fulltext/ft1 is the only download.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"download/dl1", Method::Post, {"exp", "order", "dbs", "option"}, false},
      {"search/sf1", Method::Post, {"displayCols", "exp", "order", "dbs", "option"}, false},
      {"exp/ex4", Method::Post, {"displayCols", "exp", "dbs"}, false},
      {"download/dl2", Method::Post, {"displayCols"}, false},
      {"fulltext/ft1", Method::Get, {}, true},
      {"search/sf2", Method::Get, {"pid"}, false},
      {"search/sf3", Method::Post, {"exp"}, false},
      {"search/sf4", Method::Get, {"appnumber"}, false},
      {"exp/ex1", Method::Post, {"key"}, false},
      {"exp/ex2", Method::Post, {}, false},
      {"exp/ex3", Method::Post, {}, false},
      {"ipc/if1", Method::Get, {}, false},
      {"ipc/if3", Method::Get, {"key"}, false},
      {"issue/is1", Method::Post, {}, false},
  };
  return table;
}

// Maps an operation name to its handler. It is reached only for names found in the table, so the
// final fallthrough serves issue/is1.
Reply dispatch(App& app, const Exchange& ex, const std::string& name, const Form& form) {
  if (name == "download/dl1") return hitList(app, form);
  if (name == "search/sf1") return records(app, form, false);
  if (name == "exp/ex4") return records(app, form, true);
  if (name == "download/dl2") return recordsByNumbers(app, form);
  if (name == "fulltext/ft1") return fullTextPdf(app, form);
  if (name == "search/sf2") return recordByPid(app, form);
  if (name == "search/sf3") return legalBySearch(app, form);
  if (name == "search/sf4") return legalByAppNumber(app, form);
  if (name == "exp/ex1") return topicsByKey(app, form);
  if (name == "exp/ex2") return topicsByRoot(app, form);
  if (name == "exp/ex3") return topicsByParent(app, form);
  if (name == "ipc/if1") return allClassifications(app, form);
  if (name == "ipc/if3") return classificationsByKey(app, form);
  return issues(app, ex, form);
}

// A substring test, so a Content-Type with a charset parameter still counts as a form.
bool isForm(const Exchange& ex) {
  return ex.header("Content-Type").find("application/x-www-form-urlencoded") != std::string::npos;
}

}  // namespace

// Checks run in a fixed order and the first failure answers: method, content type, presence of all
// five fields, encoding of account and password, client id and secret, grant type, then
// credentials. An unknown account and a wrong password get the same refusal.
Reply handleLogin(App& app, const Exchange& ex) {
  if (ex.method != "POST") return textReply(405, "POST only");
  if (!isForm(ex)) return apiError(kBadParameter, "Content-Type必须为application/x-www-form-urlencoded");
  Form form = Form::parse(ex.body);
  for (const char* name : {"user_account", "user_password", "client_id", "client_secret", "grant_type"})
    if (!form.has(name)) return apiError(kMissingParameter, std::string("缺少参数:") + name);
  for (const char* name : {"user_account", "user_password"})
    if (!isClientEncoded(form.raw(name))) return apiError(kNotEncoded, std::string("参数未编码:") + name);
  if (form.value("client_id") != kClientId || form.value("client_secret") != kClientSecret)
    return apiError(kBadClient, "client_id或client_secret错误");
  if (form.value("grant_type") != "password") return apiError(kBadGrant, "不支持的grant_type");
  auto user = app.users.byName(form.value("user_account"));
  if (!user || user->password != form.value("user_password"))
    return apiError(kBadCredentials, "用户名或密码错误");
  Json::Value out;
  out["status"] = 0;
  out["message"] = "success";
  // The sign-in is logged before the token is issued. expires_in is fixed at 7200; the life
  // actually enforced comes from the faults' tokenLife in handleOpenApi.
  app.inspection.logSignIn(user->name);
  out["access_token"] = app.users.issueToken(user->name);
  out["open_id"] = user->openId;
  out["open_key"] = user->openKey;
  out["token_type"] = "bearer";
  out["expires_in"] = 7200;
  return jsonReply(out);
}

// Expects ex.path to begin with the API prefix: "/quorv-api/rs/api/search/sf1/ID" splits into
// search, sf1 and ID, giving the name search/sf1 and the client id ID. Any other segment count is
// a 404.
Reply handleOpenApi(App& app, const Exchange& ex) {
  std::vector<std::string> parts = split(ex.path.substr(std::string("/quorv-api/rs/api/").size()), '/');
  if (parts.size() != 3) return textReply(404, "no such operation");
  std::string name = parts[0] + "/" + parts[1];
  const Operation* op = nullptr;
  for (const auto& candidate : operations())
    if (name == candidate.path) op = &candidate;
  if (!op) return textReply(404, "no such operation");
  bool post = op->method == Method::Post;
  // GET operations also accept HEAD; the refusal names the one method the operation wants.
  if (ex.method != (post ? "POST" : "GET") && !(!post && ex.method == "HEAD"))
    return textReply(405, post ? "POST only" : "GET only");

  // For the download operation a refusal also gets an HTTP error status, so the client does not
  // store the JSON body as the file; for other operations the apiError reply goes out unchanged.
  auto refuse = [&](Reply r, int httpStatus) {
    if (op->download) r.status = httpStatus;
    return r;
  };
  // The client header check applies only to the download operation and runs before the client id
  // is compared.
  if (op->download) {
    Reply refusal;
    if (clientHeadersRefused(ex, true, refusal)) return refusal;
  }
  // The client id is compared before the content type, so a wrong id wins over a non-form body.
  if (parts[2] != kClientId) return refuse(apiError(kBadClientId, "client_id错误"), 403);
  if (post && !isForm(ex))
    return apiError(kBadParameter, "Content-Type必须为application/x-www-form-urlencoded");
  // POST operations read parameters from the body, GET and HEAD operations from the query string.
  Form form = Form::parse(post ? ex.body : ex.query);
  for (const char* field : {"openid", "access_token"}) {
    if (form.value(field).empty())
      return refuse(apiError(kMissingParameter, std::string("缺少参数:") + field), 400);
    if (!isClientEncoded(form.raw(field)))
      return refuse(apiError(kNotEncoded, std::string("参数未编码:") + field), 400);
  }
  for (const char* field : op->encoded)
    if (!isClientEncoded(form.raw(field)))
      return refuse(apiError(kNotEncoded, std::string("参数未编码:") + field), 400);
  // The token life is read from the current faults on every request, so a test can change it while
  // the service runs. An unknown token gets the same answer as an expired one.
  switch (app.users.checkToken(form.value("openid"), form.value("access_token"), true,
                               app.inspection.faults().tokenLife)) {
    case TokenState::Valid:
      break;
    case TokenState::Unknown:
    case TokenState::Expired:
      return refuse(apiError(kTokenExpired, "access_token已过期"), 401);
    case TokenState::WrongUser:
      return refuse(apiError(kTokenOfOtherUser, "openid与access_token不匹配"), 401);
  }
  return dispatch(app, ex, name, form);
}

}  // namespace sample

// The download-management service's "&text=" family: one JSON object in the form field text, one JSON answer
// whose "Result" is the status. Every request is logged for the inspection page, refused ones included.
#include <set>

#include "expression.h"
#include "service.h"
#include "text.h"

namespace sample {

namespace {

// These are the values of the answer's "Result"; 0 means the request was served. The first failed
// check in validate picks the code, and handlers may set kInconsistent, kUnknownId or
// kQuotaExceeded themselves.
enum DownloadServiceResult {
  kMalformedRequest = 1100,
  kMissingMember = 1101,
  kWrongMemberType = 1102,
  kMemberNotEncoded = 1103,
  kUnknownUser = 1104,
  kInconsistent = 1105,
  kUnknownId = 1106,
  kQuotaExceeded = 1107,
};

// Sets how validate checks a member: Text must be a string that passes isClientEncoded, Raw may be
// any string, Number must be an integral JSON number and Array a JSON array.
enum class Kind { Text, Raw, Number, Array };

struct Member {
  const char* name;
  Kind kind;
};

// Per-request view handed to a handler. text is the request JSON as received, so string members
// keep their client encoding until value() decodes them.
struct Call {
  App& app;
  const Exchange& ex;
  const Json::Value& text;
  std::string user;  // the decoded user identifier, an open id
  std::string value(const char* name) const { return percentDecode(text[name].asString(), false); }
  int64_t number(const char* name) const { return text[name].asInt64(); }
};

using Handler = Json::Value (*)(Call&, int& result, std::string& error);

// One request kind. Every listed member must be present with its kind, and extra members are
// allowed. userMember names the member whose decoded value must be a known open id.
struct Definition {
  const char* path;
  std::vector<Member> members;
  const char* userMember;  // nullptr when the member carries no user
  Handler handler;
};

// For requests that only need acknowledging: returns an empty object, to which the caller adds
// "Result".
Json::Value accepted(Call&, int&, std::string&) {
  return Json::Value(Json::objectValue);
}

// iContentCheck must name exactly one content bit. A combination such as 3 yields nullptr, and the
// request is refused with kInconsistent.
const char* countKeyOfContent(int64_t bit) {
  switch (bit) {
    case 1:
      return "CntOnBIB";
    case 2:
      return "CntOnPDF";
    case 4:
      return "CntOnXML";
    case 8:
      return "CntOnPRS";
    case 16:
      return "CntOnCIT";
    case 32:
      return "CntOnFAM";
    default:
      return nullptr;
  }
}

// Counts the comma-separated items that are not blank, so "CN1,,CN2" counts 2.
size_t listSize(const std::string& joined) {
  size_t n = 0;
  for (const auto& item : split(joined, ','))
    if (!trim(item).empty()) ++n;
  return n;
}

// Both declared counts must equal their lists before anything is charged; a negative count, cast
// to size_t, never matches. The successful count, not the queried one, is added to the user's
// counter for the content kind.
Json::Value pubNoList(Call& c, int& result, std::string& error) {
  if (static_cast<size_t>(c.number("iQueryPubNums")) != listSize(c.value("strQueryPubNums")) ||
      static_cast<size_t>(c.number("iSuccNumbers")) != listSize(c.value("strSuccNumbers"))) {
    result = kInconsistent;
    error = "号码数量与号码列表不一致";
    return {};
  }
  const char* key = countKeyOfContent(c.number("iContentCheck"));
  if (!key) {
    result = kInconsistent;
    error = "iContentCheck错误";
    return {};
  }
  // When the quota is refused the handler still returns an object, but the non-zero result makes
  // the caller replace it with the error answer.
  if (!c.app.users.addCount(c.user, key, c.number("iSuccNumbers"), error)) result = kQuotaExceeded;
  return Json::Value(Json::objectValue);
}

Json::Value weekUpdate(Call& c, int& result, std::string& error) {
  // Status 1 charges one zip file before the counter is read, so RecordCount already includes this
  // request.
  if (c.number("status") == 1 && !c.app.users.addCount(c.user, "CntOnZipFile", 1, error)) {
    result = kQuotaExceeded;
    return {};
  }
  Json::Value out;
  // byOpenId is not null here, because validate already refused unknown users.
  out["RecordCount"] = static_cast<Json::Int64>(c.app.users.byOpenId(c.user)->counts["CntOnZipFile"]);
  return out;
}

// Returns the number of documents the expression matches in the given databases. An expression
// that does not parse counts 0 instead of failing the request.
uint64_t countOf(App& app, const std::string& expr, const std::string& dbs) {
  Query query;
  std::string problem;
  if (!parseExpression(app.corpus, expr, query, problem)) return 0;
  restrictDatabases(query, app.corpus, dbs);
  return Search(app.corpus, std::move(query)).total();
}

// Pages through the subscriptions of the wanted pubType (0 means all) over positions [begin, end)
// of that filtered list, with a negative begin treated as 0. Total is the filtered count: five
// matches with begin 0 and end 2 give two entries and Total 5.
Json::Value pubSync(Call& c, int&, std::string&) {
  const auto& subs = c.app.users.subscriptions();
  int64_t begin = std::max<int64_t>(0, c.number("begin")), end = c.number("end"), type = c.number("pubType");
  Json::Value out;
  out["PubInfo"] = Json::Value(Json::arrayValue);
  int64_t k = 0;
  for (const auto& s : subs) {
    if (type != 0 && s.pubType != type) continue;
    if (k >= begin && k < end) {
      Json::Value p;
      int notDone = 0;
      // Messages this user has not marked with status 1 count as not done.
      for (const auto& m : s.messages) notDone += c.app.users.messageStatus(c.user, m.id) != 1;
      p["MsgCount"] = static_cast<int>(s.messages.size());
      p["MsgNDCount"] = notDone;
      p["Id"] = s.id;
      p["Status"] = 1;
      p["PubType"] = s.pubType;
      p["Name"] = s.name;
      // BTime comes from the last message and ETime from the first, which assumes every
      // subscription has at least one message.
      p["BTime"] = s.messages.back().beginTime;
      p["ETime"] = s.messages.front().endTime;
      p["Range"] = s.dbs;
      p["PrsInfo"] = s.prsInfo;
      out["PubInfo"].append(p);
    }
    ++k;
  }
  out["Total"] = static_cast<Json::UInt64>(k);
  return out;
}

Json::Value pubMessages(Call& c, int& result, std::string& error) {
  const Subscription* s = c.app.users.subscription(c.value("id"));
  if (!s) {
    result = kUnknownId;
    error = "订阅不存在";
    return {};
  }
  Json::Value out;
  out["MsgInfo"] = Json::Value(Json::arrayValue);
  for (const auto& m : s->messages) {
    // Only messages not yet set to status 1 for this user are listed.
    if (c.app.users.messageStatus(c.user, m.id) == 1) continue;
    Json::Value j;
    j["Id"] = m.id;
    j["Status"] = 0;
    j["PubType"] = s->pubType;
    j["Name"] = s->name;
    j["BTime"] = m.beginTime;
    j["ETime"] = m.endTime;
    j["Range"] = m.range;
    // The subscription expression and the message range are each put in parentheses before the
    // join with and, so an or inside either one stays on its own side.
    j["KdCount"] =
        static_cast<Json::UInt64>(countOf(c.app, "(" + s->expr + ") and (" + m.range + ")", s->dbs));
    j["VerParams"] = "";
    j["DataType"] = 1;
    out["MsgInfo"].append(j);
  }
  return out;
}

// Leaves result and error set when the id is unknown. Callers then return an empty value, which
// handleDownloadService replaces with the error answer.
const Subscription* subscriptionOf(Call& c, const char* member, int& result, std::string& error) {
  const Subscription* s = c.app.users.subscription(c.value(member));
  if (!s) {
    result = kUnknownId;
    error = "记录不存在";
  }
  return s;
}

Json::Value theme(Call& c, int& result, std::string& error) {
  const Subscription* s = subscriptionOf(c, "topicRecdId", result, error);
  if (!s) return {};
  Json::Value out;
  out["Name"] = s->name;
  out["DDate"] = c.app.users.currentDate();
  out["DataRange"] = s->dbs;
  out["DateRange"] = "";
  out["Expr"] = s->expr;
  out["TopicId"] = s->id;
  out["PrsStatus"] = s->prsInfo;
  return out;
}

Json::Value expression(Call& c, int& result, std::string& error) {
  const Subscription* s = subscriptionOf(c, "exprId", result, error);
  if (!s) return {};
  Json::Value out;
  out["RecordCount"] = static_cast<Json::Int64>(countOf(c.app, s->expr, s->dbs));
  out["Expr"] = s->expr;
  out["Name"] = s->name;
  out["Range"] = s->dbs;
  out["FTime"] = c.app.users.currentDate() + " 00:00:00";
  out["PStatus"] = 1;
  out["DStatus"] = 0;
  out["ExprNumber"] = s->id;
  out["PrsStatus"] = s->prsInfo;
  return out;
}

// Reports every name in kCountNames for this user, then the number of all subscriptions under
// "CntOnSubscription". Values are sent as strings.
Json::Value downCount(Call& c, int&, std::string&) {
  auto user = c.app.users.byOpenId(c.user);
  Json::Value out;
  out["RecordCount"] = Json::Value(Json::arrayValue);
  for (const char* key : kCountNames) {
    Json::Value item;
    item["Key"] = key;
    item["Value"] = std::to_string(user->counts[key]);
    out["RecordCount"].append(item);
  }
  Json::Value subs;
  subs["Key"] = "CntOnSubscription";
  subs["Value"] = std::to_string(c.app.users.subscriptions().size());
  out["RecordCount"].append(subs);
  return out;
}

// Text members are decoded; type, level and code are copied as the JSON numbers that validate
// required.
Json::Value errorLog(Call& c, int&, std::string&) {
  Json::Value entry;
  entry["userId"] = c.value("userId");
  entry["userName"] = c.value("userName");
  entry["msg"] = c.value("msg");
  entry["mark"] = c.value("mark");
  entry["type"] = c.text["type"];
  entry["level"] = c.text["level"];
  entry["code"] = c.text["code"];
  c.app.inspection.logErrorReport(entry);
  return Json::Value(Json::objectValue);
}

Json::Value messageStatus(Call& c, int&, std::string&) {
  // A negative dStatus leaves the stored status as it was.
  if (c.number("dStatus") >= 0)
    c.app.users.setMessageStatus(c.user, c.value("msgId"), static_cast<int>(c.number("dStatus")));
  return Json::Value(Json::objectValue);
}

// Serves both loginsys and getconfig, listing the user's maxima with each value as a string.
Json::Value userConfigs(Call& c, int&, std::string&) {
  auto user = c.app.users.byOpenId(c.user);
  Json::Value out;
  out["Configs"] = Json::Value(Json::arrayValue);
  for (const auto& [name, value] : user->maxima) {
    Json::Value item;
    item["ItemName"] = name;
    item["Value"] = std::to_string(value);
    out["Configs"].append(item);
  }
  return out;
}

Json::Value zipCounts(Call& c, int&, std::string&) {
  Json::Value out;
  out["Zipinfo"] = Json::Value(Json::arrayValue);
  // Gives one entry per input item, in order. An item that is not an object still yields an entry,
  // with an empty Id.
  for (const auto& item : c.text["ids"]) {
    Json::Value z;
    z["Id"] = item.isObject() ? percentDecode(item["id"].asString(), false) : "";
    z["DCount"] = 0;
    out["Zipinfo"].append(z);
  }
  return out;
}

Json::Value downStatuses(Call& c, int&, std::string&) {
  Json::Value out;
  out["DownStatus"] = Json::Value(Json::arrayValue);
  for (const auto& item : c.text["ids"]) {
    Json::Value z;
    z["Id"] = item.isObject() ? percentDecode(item["id"].asString(), false) : "";
    z["Status"] = 0;
    z["LastTime"] = "";
    out["DownStatus"].append(z);
  }
  return out;
}

Json::Value status(Call&, int&, std::string&) {
  Json::Value out;
  out["DStatus"] = 0;
  out["PStatus"] = 1;
  return out;
}

Json::Value topicRecords(Call& c, int&, std::string&) {
  Json::Value out;
  out["TopicRecds"] = Json::Value(Json::arrayValue);
  for (const auto& s : c.app.users.subscriptions()) {
    if (s.id != c.value("topicId")) continue;
    Json::Value r;
    r["TopicRecdId"] = s.id;
    r["Name"] = s.name;
    r["Expr"] = s.expr;
    r["DDate"] = c.app.users.currentDate();
    r["DateRange"] = "";
    r["DataRange"] = s.dbs;
    out["TopicRecds"].append(r);
  }
  return out;
}

// One handler serves three paths, told apart by the request path: getonemessage gets an empty
// message object, getpubmessages an empty list, and any other path (msgsync) a zero total with an
// empty list.
Json::Value emptyMessages(Call& c, int&, std::string&) {
  Json::Value out;
  std::string path = c.ex.path;
  if (path.find("getonemessage") != std::string::npos) {
    out["MsgInfo"]["MsgId"] = "";
    out["MsgInfo"]["MsgTitle"] = "";
    out["MsgInfo"]["MsgUrl"] = "";
    out["MsgInfo"]["SrcPubId"] = "";
    out["MsgInfo"]["MType"] = 0;
  } else if (path.find("getpubmessages") != std::string::npos) {
    out["Msgs"] = Json::Value(Json::arrayValue);
  } else {
    out["Total"] = 0;
    out["MessagesInfo"] = Json::Value(Json::arrayValue);
  }
  return out;
}

Json::Value savedExpression(Call& c, int&, std::string&) {
  Json::Value out;
  // Without an id, one is derived from the expression text as "E" plus its hash modulo 1000000, so
  // the same expression always gets the same id.
  out["Id"] = c.value("id").empty()
                  ? format("E%llu", static_cast<unsigned long long>(hashText(c.value("expr")) % 1000000))
                  : c.value("id");
  out["ExprNumber"] = out["Id"];
  return out;
}

// Lists every subscription with its current match count, so Total equals the length of ExprInfo.
Json::Value savedExpressions(Call& c, int&, std::string&) {
  Json::Value out;
  out["Total"] = static_cast<Json::UInt64>(c.app.users.subscriptions().size());
  out["ExprInfo"] = Json::Value(Json::arrayValue);
  for (const auto& s : c.app.users.subscriptions()) {
    Json::Value e;
    e["Id"] = s.id;
    e["RecordCount"] = static_cast<Json::Int64>(countOf(c.app, s.expr, s.dbs));
    e["Expr"] = s.expr;
    e["Name"] = s.name;
    e["Range"] = s.dbs;
    e["FTime"] = c.app.users.currentDate() + " 00:00:00";
    e["PStatus"] = 1;
    e["DStatus"] = 0;
    e["ExprNumber"] = s.id;
    e["PrsStatus"] = s.prsInfo;
    out["ExprInfo"].append(e);
  }
  return out;
}

Json::Value expressionsByNumber(Call& c, int&, std::string&) {
  Json::Value out;
  out["Exprs"] = Json::Value(Json::arrayValue);
  // Unknown numbers and items that are not objects are skipped, so the answer may hold fewer
  // entries than the request.
  for (const auto& item : c.text["exprNumbers"]) {
    const Subscription* s =
        item.isObject() ? c.app.users.subscription(percentDecode(item["exprNumber"].asString(), false))
                        : nullptr;
    if (!s) continue;
    Json::Value e;
    e["ExprNumber"] = s->id;
    e["Expr"] = s->expr;
    out["Exprs"].append(e);
  }
  return out;
}

// Echoes the client's version back, with an empty ZipUrl and MD5.
Json::Value version(Call& c, int&, std::string&) {
  Json::Value out;
  out["Ver"] = c.value("ver");
  out["ZipUrl"] = "";
  out["MD5"] = "";
  return out;
}

// Returns a fixed score and download count for any topic; two paths share it.
Json::Value topicScore(Call& c, int&, std::string&) {
  Json::Value out;
  out["DownCount"] = 0;
  out["Score"] = "5";
  out["TopicId"] = c.value("topicId");
  out["DoTime"] = c.app.users.currentDate();
  return out;
}

// One-letter aliases keep the table below compact.
constexpr Kind T = Kind::Text, R = Kind::Raw, N = Kind::Number, A = Kind::Array;

const std::vector<Definition>& definitions() {
  // Built once, on first use. handleDownloadService matches the request name against path, and
  // several paths may share one handler.
  static const std::vector<Definition> table = {
      {"sendpubnolist",
       {{"strUserID", T},
        {"iDownType", T},
        {"strTaskID", T},
        {"strDownID", T},
        {"strTimeStamp", T},
        {"strQueryPubNums", T},
        {"strSuccNumbers", T},
        {"iQueryPubNums", N},
        {"iContentCheck", N},
        {"iSuccNumbers", N},
        {"iRetStat", N}},
       "strUserID",
       pubNoList},
      {"sendexprandtopicstatus",
       {{"strUserID", T},
        {"iDownType", N},
        {"strTaskID", T},
        {"strDownID", T},
        {"strTimeStamp", T},
        {"topicId", T},
        {"iActionMark", N},
        {"iContentCheck", N},
        {"iHitNum", N},
        {"iAutoCreate", N}},
       "strUserID",
       accepted},
      {"weekupdatedowninfo",
       {{"userId", T}, {"id", T}, {"name", T}, {"dtime", T}, {"status", N}},
       "userId",
       weekUpdate},
      {"pubsync", {{"userId", T}, {"begin", N}, {"end", N}, {"pubType", N}}, "userId", pubSync},
      {"getpubmsg", {{"userId", T}, {"id", T}, {"status", N}, {"pubType", N}}, "userId", pubMessages},
      {"gettheme", {{"userId", T}, {"topicRecdId", T}}, "userId", theme},
      {"getexpr", {{"userId", T}, {"exprId", T}}, "userId", expression},
      {"getuserdowncount", {{"userId", T}}, "userId", downCount},
      {"senderrorlog",
       {{"userId", T}, {"userName", T}, {"msg", T}, {"mark", T}, {"type", N}, {"level", N}, {"code", N}},
       "userId",
       errorLog},
      {"updatemessagestatus",
       {{"userId", T}, {"msgId", T}, {"dStatus", N}, {"rStatus", N}},
       "userId",
       messageStatus},
      {"loginsys", {{"userId", T}, {"clientId", T}, {"name", T}, {"macAddr", T}}, "userId", userConfigs},
      {"zipdowncount", {{"userId", T}, {"ids", A}}, "userId", zipCounts},
      {"getstatus", {{"userId", T}, {"id", T}, {"type", N}}, "userId", status},
      {"sendtopicexpr",
       {{"userId", T},
        {"id", T},
        {"name", T},
        {"dataRange", T},
        {"expr", T},
        {"topicId", T},
        {"prsStatus", T}},
       "userId",
       accepted},
      {"gettopicpublicinfo", {{"userId", T}, {"topicId", T}}, "userId", topicRecords},
      {"getdownstatus", {{"userId", T}, {"ids", A}}, "userId", downStatuses},
      {"public",
       {{"userId", T},
        {"id", T},
        {"name", T},
        {"range", T},
        {"bTime", T},
        {"eTime", T},
        {"prsInfo", T},
        {"status", N},
        {"pubType", N}},
       "userId",
       accepted},
      {"msgstatus", {{"userId", T}, {"msgId", R}, {"status", N}}, "userId", accepted},
      {"getonemessage", {{"userId", T}, {"msgType", N}}, "userId", emptyMessages},
      {"getpubmessages", {{"userId", T}, {"msgType", N}}, "userId", emptyMessages},
      {"msgsync", {{"userId", T}, {"begin", N}, {"end", N}, {"type", N}}, "userId", emptyMessages},
      {"expr",
       {{"userId", T},
        {"option", N},
        {"id", T},
        {"recordCount", N},
        {"expr", T},
        {"name", T},
        {"range", T},
        {"fTime", T},
        {"prsStatus", T}},
       "userId",
       savedExpression},
      {"syncexpr", {{"userId", T}, {"begin", N}, {"offset", N}}, "userId", savedExpressions},
      {"moudlereq", {{"ver", T}, {"name", T}}, nullptr, version},
      {"moudlerep", {{"userId", T}, {"result", T}, {"zipUrl", T}}, "userId", accepted},
      {"feedback",
       {{"userId", T}, {"feedBack", R}, {"eMail", R}, {"name", R}, {"tel", R}, {"feedBackType", N}},
       "userId",
       accepted},
      {"setconfig", {{"userId", T}, {"configs", A}}, "userId", accepted},
      {"getconfig", {{"userId", R}, {"configs", A}}, "userId", userConfigs},
      {"getexprsbynumber", {{"userId", T}, {"exprNumbers", A}}, "userId", expressionsByNumber},
      {"sendtopiccomment", {{"userId", T}, {"topicId", T}, {"comment", R}}, "userId", accepted},
      {"gettopicscoreanddowncount", {{"userId", T}, {"topicId", T}}, "userId", topicScore},
      {"sendtopicscore", {{"userId", T}, {"topicId", T}, {"score", T}, {"doTime", T}}, "userId", accepted},
      {"gettopicscore", {{"userId", T}, {"topicId", T}}, "userId", topicScore},
      {"offline", {{"userId", T}}, "userId", accepted},
  };
  return table;
}

// Makes a copy of the request for the inspection log, with string members percent-decoded except
// those the definition marks Raw. With no definition, every string is decoded.
Json::Value decodedCopy(const Json::Value& text, const Definition* def) {
  Json::Value out = text;
  if (!text.isObject()) return out;
  for (const auto& name : text.getMemberNames()) {
    bool raw = false;
    if (def)
      for (const auto& m : def->members) raw = raw || (name == m.name && m.kind == Kind::Raw);
    if (text[name].isString() && !raw) out[name] = percentDecode(text[name].asString(), false);
  }
  return out;
}

// Checks the frame and the members; 0 when the request may be served.
int validate(App& app, const Exchange& ex, const Definition& def, const Json::Value& text, bool parsed,
             std::string& error) {
  // Frame checks come before member checks and each returns at once, so only the first problem is
  // reported.
  if (ex.method != "POST" ||
      ex.header("Content-Type").find("application/x-www-form-urlencoded") == std::string::npos) {
    error = "请求必须是表单POST";
    return kMalformedRequest;
  }
  if (ex.header("charsets") != "utf-8") {
    error = "缺少请求头charsets: utf-8";
    return kMalformedRequest;
  }
  // Repeats the prefix test the caller used before parsing, so a body without the prefix gets its
  // own message instead of the JSON one.
  if (ex.body.rfind("&text=", 0) != 0) {
    error = "请求体必须以&text=开头";
    return kMalformedRequest;
  }
  if (!parsed || !text.isObject()) {
    error = "text不是JSON对象";
    return kMalformedRequest;
  }
  // Members are checked in table order, and only the first missing, mistyped or unencoded one is
  // reported.
  for (const auto& m : def.members) {
    if (!text.isMember(m.name)) {
      error = std::string("缺少成员:") + m.name;
      return kMissingMember;
    }
    const Json::Value& v = text[m.name];
    bool typeOk = m.kind == Kind::Number  ? v.isIntegral()
                  : m.kind == Kind::Array ? v.isArray()
                                          : v.isString();
    if (!typeOk) {
      error = std::string("成员类型错误:") + m.name;
      return kWrongMemberType;
    }
    // Raw members skip this check, so they may hold unencoded text.
    if (m.kind == Kind::Text && !isClientEncoded(v.asString())) {
      error = std::string("成员未编码:") + m.name;
      return kMemberNotEncoded;
    }
  }
  if (def.userMember) {
    std::string user = text[def.userMember].asString();
    // The user member is percent-decoded before the lookup, just as Call::user is, so the lookup
    // and the handler see the same id.
    if (def.userMember && !app.users.byOpenId(percentDecode(user, false))) {
      error = "用户不存在";
      return kUnknownUser;
    }
  }
  return 0;
}

}  // namespace

Reply handleDownloadService(App& app, const Exchange& ex, const std::string& name) {
  const Definition* def = nullptr;
  for (const auto& d : definitions())
    if (name == d.path) def = &d;
  // Unknown names return 404 before the logging below, so they never reach the inspection page.
  if (!def) return textReply(404, "no such request");

  Json::Value text;
  // The JSON starts after the six characters of "&text=".
  bool parsed = ex.body.rfind("&text=", 0) == 0 && readJson(ex.body.substr(6), text);
  std::string error;
  int result = validate(app, ex, *def, text, parsed, error);
  Json::Value answer(Json::objectValue);
  if (result == 0) {
    Call call{app, ex, text, def->userMember ? percentDecode(text[def->userMember].asString(), false) : ""};
    // A handler may still set a non-zero result.
    answer = def->handler(call, result, error);
  }
  // Any failure, from validate or from the handler, discards the handler's answer and keeps only
  // ErrorMsg and Result.
  if (result != 0) {
    answer = Json::Value(Json::objectValue);
    answer["ErrorMsg"] = error;
  }
  answer["Result"] = result;

  Json::Value entry;
  entry["name"] = name;
  // An unparsed request gets null here, and its raw body is logged below so the inspection page
  // still shows what arrived.
  entry["text"] = parsed ? text : Json::Value();
  entry["decoded"] = parsed ? decodedCopy(text, def) : Json::Value();
  if (!parsed) entry["body"] = ex.body;
  entry["result"] = result;
  entry["errorMsg"] = error;
  app.inspection.logRequest(entry);
  return jsonReply(answer);
}

}  // namespace sample

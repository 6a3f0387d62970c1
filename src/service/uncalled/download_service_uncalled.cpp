// Members of the download service's family that the system does not call: they share the frame of the members
// in use and are offered for completeness.
#include "service/answer_frame.h"
#include "service/download_service.h"
#include "service/download_service_request.h"

namespace kelda {

namespace {

// Starts a request body with the session's user id. Most members below build on it, while
// Pub_GetVersion and Pub_GetUserConfig start from an empty Request instead.
Request UserRequest(const _baseparam_tag& base) {
  Request r;
  r.Text("userId", base.strUserId);
  return r;
}

// Appends one item per element of the answer's "Configs" array, pairing its ItemName and Value.
// Configs already in the vector stay, so a caller that wants only this answer passes an empty
// vector. Login and getconfig share it because both answers have this shape.
void ReadConfigs(const JsonValue& answer, std::vector<_userconfig_tag>& configs) {
  for (const auto& e : Elements(answer, "Configs"))
    configs.push_back({TextMember(e, "ItemName"), TextMember(e, "Value")});
}

_onemessage_tag ReadOneMessage(const JsonValue& info) {
  _onemessage_tag m;
  m.MsgId = TextMember(info, "MsgId");
  m.MsgTitle = TextMember(info, "MsgTitle");
  m.MsgUrl = TextMember(info, "MsgUrl");
  m.SrcPubId = TextMember(info, "SrcPubId");
  m.MType = IntMember(info, "MType");
  return m;
}

}  // namespace

// Logs in with this service's client id, the session's name and `macAddr`, and on success appends
// the answer's configs to `configs`. On failure `configs` is left as it was and Exchange's code is
// returned.
int DownloadService::Pub_SendLogin(const _baseparam_tag& base, const std::string& macAddr,
                                   std::vector<_userconfig_tag>& configs, std::string& err) {
  Request r = UserRequest(base);
  r.Text("clientId", m_clientId);
  r.Text("name", base.strName);
  r.Text("macAddr", macAddr);
  JsonValue answer;
  const int result = Exchange(base, "loginsys", r.value(), answer, err);
  if (result == 0) ReadConfigs(answer, configs);
  return result;
}

// Sends every id as an object under "ids" and, on success, appends an Id and DCount pair per
// "Zipinfo" element. A failed exchange returns its code before anything is appended.
int DownloadService::Pub_GetIssueDownCount(const _baseparam_tag& base, const std::vector<std::string>& ids,
                                           std::vector<_zipdowncount_tag>& counts, std::string& err) {
  Request r = UserRequest(base);
  r.TextObjects("ids", "id", ids);
  JsonValue answer;
  const int result = Exchange(base, "zipdowncount", r.value(), answer, err);
  if (result != 0) return result;
  for (const auto& e : Elements(answer, "Zipinfo"))
    counts.push_back({TextMember(e, "Id"), IntMember(e, "DCount")});
  return 0;
}

// Asks for the status of one id under a numeric type. On failure `status` is not touched; on
// success each of its two fields goes through IntMemberIfInteger.
int DownloadService::Pub_GetStatus(const _baseparam_tag& base, const std::string& id, int type,
                                   _getstatus_tag& status, std::string& err) {
  Request r = UserRequest(base);
  r.Text("id", id);
  r.Number("type", type);
  JsonValue answer;
  const int result = Exchange(base, "getstatus", r.value(), answer, err);
  if (result != 0) return result;
  IntMemberIfInteger(answer, "DStatus", status.DStatus);
  IntMemberIfInteger(answer, "PStatus", status.PStatus);
  return 0;
}

// Uses Send instead of Exchange, so no answer body is read and only the result code and `err` come
// back. The session travels inside the parameter record as `param.base`.
int DownloadService::Pub_SendTopicItemsExpr(const _topicitemsexpr_tag& param, std::string& err) {
  Request r = UserRequest(param.base);
  r.Text("id", param.id);
  r.Text("name", param.name);
  r.Text("dataRange", param.dataRange);
  r.Text("expr", param.expr);
  r.Text("topicId", param.topicId);
  r.Text("prsStatus", param.prsStatus);
  return Send(param.base, "sendtopicexpr", r.value(), err);
}

// Appends one TopicRecord per "TopicRecds" element, copying six text members. `records` keeps what
// it held before.
int DownloadService::Pub_GetTopicRecordsByTpId(const _baseparam_tag& base, const std::string& topicId,
                                               std::vector<TopicRecord>& records, std::string& err) {
  Request r = UserRequest(base);
  r.Text("topicId", topicId);
  JsonValue answer;
  const int result = Exchange(base, "gettopicpublicinfo", r.value(), answer, err);
  if (result != 0) return result;
  for (const auto& e : Elements(answer, "TopicRecds")) {
    TopicRecord t;
    t.TopicRecdId = TextMember(e, "TopicRecdId");
    t.Name = TextMember(e, "Name");
    t.Expr = TextMember(e, "Expr");
    t.DDate = TextMember(e, "DDate");
    t.DateRange = TextMember(e, "DateRange");
    t.DataRange = TextMember(e, "DataRange");
    records.push_back(std::move(t));
  }
  return 0;
}

// Uses the same id-list request as zipdowncount. Each "DownStatus" element becomes Id, Status and
// LastTime, with Status read through IntOrAtoi rather than IntMember.
int DownloadService::Pub_GetDownStatusByIds(const _baseparam_tag& base, const std::vector<std::string>& ids,
                                            std::vector<_downstatus_tag>& statuses, std::string& err) {
  Request r = UserRequest(base);
  r.TextObjects("ids", "id", ids);
  JsonValue answer;
  const int result = Exchange(base, "getdownstatus", r.value(), answer, err);
  if (result != 0) return result;
  for (const auto& e : Elements(answer, "DownStatus"))
    statuses.push_back({TextMember(e, "Id"), IntOrAtoi(Member(e, "Status")), TextMember(e, "LastTime")});
  return 0;
}

// Sends six text members and two numbers after userId. Send is used, so no answer is read.
int DownloadService::Pub_SendPublicStatus(const _publicstatus_tag& param, std::string& err) {
  Request r = UserRequest(param.base);
  r.Text("id", param.id);
  r.Text("name", param.name);
  r.Text("range", param.range);
  r.Text("bTime", param.bTime);
  r.Text("eTime", param.eTime);
  r.Text("prsInfo", param.prsInfo);
  r.Number("status", param.status);
  r.Number("pubType", param.pubType);
  return Send(param.base, "public", r.value(), err);
}

// `msgId` is added with Raw, unlike the Text used for most ids in this file.
int DownloadService::Pub_SendHeat(const _baseparam_tag& base, const std::string& msgId, int status,
                                  std::string& err) {
  Request r = UserRequest(base);
  r.Raw("msgId", msgId);
  r.Number("status", status);
  return Send(base, "msgstatus", r.value(), err);
}

// On success `message` is replaced as a whole by the record under "MsgInfo"; on failure it keeps
// its old value.
int DownloadService::Pub_GetOneMessage(const _baseparam_tag& base, int msgType, _onemessage_tag& message,
                                       std::string& err) {
  Request r = UserRequest(base);
  r.Number("msgType", msgType);
  JsonValue answer;
  const int result = Exchange(base, "getonemessage", r.value(), answer, err);
  if (result == 0) message = ReadOneMessage(Member(answer, "MsgInfo"));
  return result;
}

// Appends one message per "Msgs" element, each read from that element's own "MsgInfo" member.
int DownloadService::Pub_GetPubMessages(const _baseparam_tag& base, int msgType,
                                        std::vector<_onemessage_tag>& messages, std::string& err) {
  Request r = UserRequest(base);
  r.Number("msgType", msgType);
  JsonValue answer;
  const int result = Exchange(base, "getpubmessages", r.value(), answer, err);
  if (result != 0) return result;
  for (const auto& e : Elements(answer, "Msgs")) messages.push_back(ReadOneMessage(Member(e, "MsgInfo")));
  return 0;
}

// On success Total is overwritten while the records are appended, so a reused `info` keeps its old
// records under the new Total.
int DownloadService::Pub_GetMessagesInfo(const _getmessages_param_tag& param, _messagesinfo_tag& info,
                                         std::string& err) {
  Request r = UserRequest(param.base);
  r.Number("begin", param.begin);
  r.Number("end", param.end);
  r.Number("type", param.type);
  JsonValue answer;
  const int result = Exchange(param.base, "msgsync", r.value(), answer, err);
  if (result != 0) return result;
  info.Total = UIntMember(answer, "Total");
  for (const auto& e : Elements(answer, "MessagesInfo")) {
    _messageinfo_tag m;
    m.Id = TextMember(e, "Id");
    m.SrcId = TextMember(e, "SrcId");
    m.MsgType = IntMember(e, "MsgType");
    m.Message = TextMember(e, "Message");
    m.CTime = TextMember(e, "CTime");
    m.DStatus = IntMember(e, "DStatus");
    m.RStatus = IntMember(e, "RStatus");
    info.MessagesInfo.push_back(std::move(m));
  }
  return 0;
}

// On success fills `back` with the Id and ExprNumber from the answer. Both stay unchanged on
// failure.
int DownloadService::Pub_SendExprInfo(const _sendexpr_param_tag& param, _sendexpr_back_tag& back,
                                      std::string& err) {
  Request r = UserRequest(param.base);
  r.Number("option", param.option);
  r.Text("id", param.id);
  r.Number("recordCount", param.recordCount);
  r.Text("expr", param.expr);
  r.Text("name", param.name);
  r.Text("range", param.range);
  r.Text("fTime", param.fTime);
  r.Text("prsStatus", param.prsStatus);
  JsonValue answer;
  const int result = Exchange(param.base, "expr", r.value(), answer, err);
  if (result != 0) return result;
  back.Id = TextMember(answer, "Id");
  back.ExprNumber = TextMember(answer, "ExprNumber");
  return 0;
}

// Sends `begin` and `offset`. On success Total is overwritten and one record per "ExprInfo"
// element is appended.
int DownloadService::Pub_GetExprInfo(const _syncexpr_param_tag& param, _exprlist_tag& list,
                                     std::string& err) {
  Request r = UserRequest(param.base);
  r.Number("begin", param.begin);
  r.Number("offset", param.offset);
  JsonValue answer;
  const int result = Exchange(param.base, "syncexpr", r.value(), answer, err);
  if (result != 0) return result;
  list.Total = UIntMember(answer, "Total");
  for (const auto& e : Elements(answer, "ExprInfo")) {
    _back_expr_tag expr;
    expr.strExprId = TextMember(e, "Id");
    // Id is stored first, then ReadExprRecord fills the record from the same element.
    ReadExprRecord(e, expr);
    list.ExprInfo.push_back(std::move(expr));
  }
  return 0;
}

// The body holds only ver and name, with no userId, because it starts from an empty Request. The
// session reaches the call only through `base`. On success it copies Ver, ZipUrl and MD5.
int DownloadService::Pub_GetVersion(const _baseparam_tag& base, const std::string& ver,
                                    const std::string& name, _version_tag& version, std::string& err) {
  Request r;
  r.Text("ver", ver);
  r.Text("name", name);
  JsonValue answer;
  const int result = Exchange(base, "moudlereq", r.value(), answer, err);
  if (result != 0) return result;
  version.Ver = TextMember(answer, "Ver");
  version.ZipUrl = TextMember(answer, "ZipUrl");
  version.MD5 = TextMember(answer, "MD5");
  return 0;
}

// Posts the result text and `zipUrl` to "moudlerep", the counterpart of the "moudlereq" call in
// Pub_GetVersion.
int DownloadService::Pub_SendVerResult(const _baseparam_tag& base, const std::string& result,
                                       const std::string& zipUrl, std::string& err) {
  Request r = UserRequest(base);
  r.Text("result", result);
  r.Text("zipUrl", zipUrl);
  return Send(base, "moudlerep", r.value(), err);
}

// Adds all four texts with Raw, then the numeric type. No answer is read.
int DownloadService::Pub_SendFeedBack(const _feedback_tag& param, std::string& err) {
  Request r = UserRequest(param.base);
  r.Raw("feedBack", param.feedBack);
  r.Raw("eMail", param.eMail);
  r.Raw("name", param.name);
  r.Raw("tel", param.tel);
  r.Number("feedBackType", param.feedBackType);
  return Send(param.base, "feedback", r.value(), err);
}

// Builds the "configs" array by hand because each element needs two members. Item names and values
// pass through UrlEncode before going straight into the Request's object.
int DownloadService::Pub_SendUserConfig(const _baseparam_tag& base,
                                        const std::vector<_userconfig_tag>& configs, std::string& err) {
  Request r = UserRequest(base);
  Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
  for (const auto& c : configs) {
    Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
    item->set("itemName", UrlEncode(c.ItemName));
    item->set("value", UrlEncode(c.Value));
    list->add(item);
  }
  r.object->set("configs", list);
  return Send(base, "setconfig", r.value(), err);
}

// Adds userId with Raw on an empty Request, where other members use UserRequest. The names go as
// objects with an "itemName" member, and found configs are appended as in login.
int DownloadService::Pub_GetUserConfig(const _baseparam_tag& base, const std::vector<std::string>& itemNames,
                                       std::vector<_userconfig_tag>& configs, std::string& err) {
  Request r;
  r.Raw("userId", base.strUserId);
  r.TextObjects("configs", "itemName", itemNames);
  JsonValue answer;
  const int result = Exchange(base, "getconfig", r.value(), answer, err);
  if (result == 0) ReadConfigs(answer, configs);
  return result;
}

// Each "Exprs" element appends an ExprNumber and Expr pair.
int DownloadService::Pub_GetExprsByNumber(const _baseparam_tag& base,
                                          const std::vector<std::string>& exprNumbers,
                                          std::vector<_exprbynumber_tag>& exprs, std::string& err) {
  Request r = UserRequest(base);
  r.TextObjects("exprNumbers", "exprNumber", exprNumbers);
  JsonValue answer;
  const int result = Exchange(base, "getexprsbynumber", r.value(), answer, err);
  if (result != 0) return result;
  for (const auto& e : Elements(answer, "Exprs"))
    exprs.push_back({TextMember(e, "ExprNumber"), TextMember(e, "Expr")});
  return 0;
}

// The comment text is added with Raw while the topic id uses Text.
int DownloadService::Pub_SendTopicComment(const _baseparam_tag& base, const std::string& topicId,
                                          const std::string& comment, std::string& err) {
  Request r = UserRequest(base);
  r.Text("topicId", topicId);
  r.Raw("comment", comment);
  return Send(base, "sendtopiccomment", r.value(), err);
}

// Fills DownCount, Score and TopicId and leaves DoTime as it was. Pub_GetTopicScore fills the same
// record's Score, TopicId and DoTime, but not DownCount.
int DownloadService::Pub_GetTopicScoreAndDownCount(const _baseparam_tag& base, const std::string& topicId,
                                                   _topicscore_tag& score, std::string& err) {
  Request r = UserRequest(base);
  r.Text("topicId", topicId);
  JsonValue answer;
  const int result = Exchange(base, "gettopicscoreanddowncount", r.value(), answer, err);
  if (result != 0) return result;
  score.DownCount = IntOrAtoi(Member(answer, "DownCount"));
  score.Score = TextMember(answer, "Score");
  score.TopicId = TextMember(answer, "TopicId");
  return 0;
}

int DownloadService::Pub_SendTopicScore(const _baseparam_tag& base, const std::string& topicId,
                                        const std::string& score, const std::string& doTime,
                                        std::string& err) {
  Request r = UserRequest(base);
  r.Text("topicId", topicId);
  r.Text("score", score);
  r.Text("doTime", doTime);
  return Send(base, "sendtopicscore", r.value(), err);
}

int DownloadService::Pub_GetTopicScore(const _baseparam_tag& base, const std::string& topicId,
                                       _topicscore_tag& score, std::string& err) {
  Request r = UserRequest(base);
  r.Text("topicId", topicId);
  JsonValue answer;
  const int result = Exchange(base, "gettopicscore", r.value(), answer, err);
  if (result != 0) return result;
  score.Score = TextMember(answer, "Score");
  score.TopicId = TextMember(answer, "TopicId");
  score.DoTime = TextMember(answer, "DoTime");
  return 0;
}

// Posts a body holding only userId to "offline".
int DownloadService::Pub_SendOffLine(const _baseparam_tag& base, std::string& err) {
  return Send(base, "offline", UserRequest(base).value(), err);
}

}  // namespace kelda

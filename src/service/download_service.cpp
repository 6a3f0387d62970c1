// The download service's "&text=" frame and the members the sign-in, the download engine and the error
// reporting use.
#include "service/download_service.h"

#include <string>

#include "service/answer_frame.h"
#include "service/download_service_request.h"
#include "service/result_codes.h"

namespace kelda {

// Only a reference to the transport is kept, so the transport must outlive the service; the client
// id is copied.
DownloadService::DownloadService(HttpTransport& transport, const Settings& settings)
    : m_transport(transport), m_clientId(settings.clientId) {}

std::string DownServiceForm(const JsonValue& request) {
  return "&text=" + StyledJson(request);
}

// The POST goes through the transport's download-service client with a form-encoded content type.
// A transfer failure, including an HTTP status the transport treats as an error, returns the
// libcurl code without reading the body. Only a completed transfer reaches ReadAnswerFrame, which
// turns the body into the answer object or into the service's own "Result" and "ErrorMsg".
int DownloadService::Exchange(const _baseparam_tag& base, const char* name, const JsonValue& request,
                              JsonValue& answer, std::string& err, TransferOutcome* outcome) {
  std::string body;
  const int sent = m_transport.PostForm(m_transport.downSvcClient, JoinUrl(base.strUrl, name),
                                        DownServiceForm(request), body, err, outcome);
  if (sent != 0) {
    // PostForm clears err when it fails before any request is made, for example on a failed handle
    // or header allocation. This fills in the generic libcurl text so the caller never gets a
    // non-zero code with an empty message.
    if (err.empty()) err = CurlErrorText(sent);
    return sent;
  }
  return ReadAnswerFrame(body, "Result", "ErrorMsg", answer, err);
}

// Builds an answer object and discards it, so the frame's "Result" is still checked and turned
// into the return code.
int DownloadService::Send(const _baseparam_tag& base, const char* name, const JsonValue& request,
                          std::string& err, TransferOutcome* outcome) {
  JsonValue answer;
  return Exchange(base, name, request, answer, err, outcome);
}

int DownloadService::Pub_SendPubNoList(const _pubnolist_tat& param, std::string& err,
                                       TransferOutcome* outcome) {
  Request r;
  r.Text("strUserID", param.base.strUserId);
  // The number report carries the task kind as a text, unlike the task-state report below.
  r.Text("iDownType", std::to_string(param.iDownType));
  r.Text("strTaskID", param.strTaskID);
  r.Text("strDownID", param.strDownID);
  r.Text("strTimeStamp", param.strTimeStamp);
  r.Text("strQueryPubNums", param.strQueryPubNums);
  r.Text("strSuccNumbers", param.strSuccNumbers);
  r.Number("iQueryPubNums", param.iQueryPubNums);
  r.Number("iContentCheck", param.iContentCheck);
  r.Number("iSuccNumbers", param.iSuccNumbers);
  r.Number("iRetStat", param.iRetStat);
  // outcome is passed down to the transport so a retrying caller sees the HTTP status and any
  // Retry-After value of this exchange.
  return Send(param.base, "sendpubnolist", r.value(), err, outcome);
}

int DownloadService::Pub_SendExprAndTopicDownStatus(const _pubnolistaction_tat& param, std::string& err) {
  Request r;
  r.Text("strUserID", param.base.strUserId);
  r.Number("iDownType", param.iDownType);
  r.Text("strTaskID", param.strTaskID);
  r.Text("strDownID", param.strDownID);
  r.Text("strTimeStamp", param.strTimeStamp);
  r.Text("topicId", param.topicId);
  r.Number("iActionMark", param.iActionMark);
  r.Number("iContentCheck", param.iContentCheck);
  r.Number("iHitNum", param.iHitNum);
  r.Number("iAutoCreate", param.iAutoCreate);
  return Send(param.base, "sendexprandtopicstatus", r.value(), err);
}

int DownloadService::Pub_SendWeekUpdateDownStatus(const _weekupdatedown_tag& param, uint32_t& recordCount,
                                                  std::string& err) {
  Request r;
  r.Text("userId", param.base.strUserId);
  r.Text("id", param.id);
  r.Text("name", param.name);
  r.Text("dtime", param.dtime);
  r.Number("status", param.status);
  JsonValue answer;
  // recordCount is written only when the exchange returns 0; on any failure it keeps the caller's
  // value.
  const int result = Exchange(param.base, "weekupdatedowninfo", r.value(), answer, err);
  if (result == 0) recordCount = static_cast<uint32_t>(IntOrAtoi(Member(answer, "RecordCount")));
  return result;
}

int DownloadService::Pub_GetPubInfo(const _getpubparam_tag& param, _backPublist_tag& list, std::string& err) {
  Request r;
  r.Text("userId", param.base.strUserId);
  r.Number("begin", param.begin);
  r.Number("end", param.end);
  r.Number("pubType", param.pubType);
  JsonValue answer;
  const int result = Exchange(param.base, "pubsync", r.value(), answer, err);
  // On failure the list is left untouched, neither Total nor PubInfo.
  if (result != 0) return result;
  list.Total = UIntMember(answer, "Total");
  for (const auto& e : Elements(answer, "PubInfo")) {
    _pubinfo_tag p;
    p.MsgCount = IntMember(e, "MsgCount");
    p.MsgNDCount = IntMember(e, "MsgNDCount");
    p.Id = TextMember(e, "Id");
    // Status is the only integer of the element read with IntOrAtoi rather than IntMember.
    p.Status = IntOrAtoi(Member(e, "Status"));
    p.PubType = IntMember(e, "PubType");
    p.Name = TextMember(e, "Name");
    p.BTime = TextMember(e, "BTime");
    p.ETime = TextMember(e, "ETime");
    p.Range = TextMember(e, "Range");
    p.PrsInfo = TextMember(e, "PrsInfo");
    // Records are appended, so entries the caller already holds in list.PubInfo stay ahead of
    // these.
    list.PubInfo.push_back(std::move(p));
  }
  return 0;
}

int DownloadService::Pub_GetPubMessageById(const _getpubmsg_byid_tag& param,
                                           std::vector<_public_msg_tag>& messages, std::string& err) {
  Request r;
  r.Text("userId", param.base.strUserId);
  r.Text("id", param.id);
  r.Number("status", param.status);
  r.Number("pubType", param.pubType);
  JsonValue answer;
  const int result = Exchange(param.base, "getpubmsg", r.value(), answer, err);
  if (result != 0) return result;
  for (const auto& e : Elements(answer, "MsgInfo")) {
    _public_msg_tag m;
    m.Id = TextMember(e, "Id");
    m.Status = IntMember(e, "Status");
    m.PubType = IntMember(e, "PubType");
    m.Name = TextMember(e, "Name");
    m.BTime = TextMember(e, "BTime");
    m.ETime = TextMember(e, "ETime");
    m.Range = TextMember(e, "Range");
    m.KdCount = UIntMember(e, "KdCount");
    m.VerParams = TextMember(e, "VerParams");
    // DataType is assigned only when the member is an integer; otherwise it keeps the record's
    // default of 0.
    IntMemberIfInteger(e, "DataType", m.DataType);
    messages.push_back(std::move(m));
  }
  return 0;
}

int DownloadService::Pub_GetTopicPubInfoByTRecdId(const _baseparam_tag& base, const std::string& topicRecdId,
                                                  TopicRecord& record, std::string& err) {
  Request r;
  r.Text("userId", base.strUserId);
  r.Text("topicRecdId", topicRecdId);
  JsonValue answer;
  const int result = Exchange(base, "gettheme", r.value(), answer, err);
  if (result != 0) return result;
  // The record id is copied from the request, not read from the answer, and only after a
  // successful exchange.
  record.TopicRecdId = topicRecdId;
  record.Name = TextMember(answer, "Name");
  record.DDate = TextMember(answer, "DDate");
  record.DataRange = TextMember(answer, "DataRange");
  record.DateRange = TextMember(answer, "DateRange");
  record.Expr = TextMember(answer, "Expr");
  record.TopicId = TextMember(answer, "TopicId");
  record.PrsStatus = TextMember(answer, "PrsStatus");
  return 0;
}

// Leaves strExprId alone; each caller sets it from its own source.
void ReadExprRecord(const JsonValue& e, _back_expr_tag& expr) {
  expr.RecordCount = IntMember(e, "RecordCount");
  expr.Expr = TextMember(e, "Expr");
  expr.Name = TextMember(e, "Name");
  expr.Range = TextMember(e, "Range");
  expr.FTime = TextMember(e, "FTime");
  expr.PStatus = IntMember(e, "PStatus");
  expr.DStatus = IntMember(e, "DStatus");
  expr.ExprNumber = TextMember(e, "ExprNumber");
  expr.PrsStatus = TextMember(e, "PrsStatus");
}

int DownloadService::Pub_GetExprInfoById(const _getexprbyid_param_tag& param, _back_expr_tag& expr,
                                         std::string& err) {
  Request r;
  r.Text("userId", param.base.strUserId);
  r.Text("exprId", param.exprId);
  JsonValue answer;
  const int result = Exchange(param.base, "getexpr", r.value(), answer, err);
  if (result != 0) return result;
  // The id comes from the request because ReadExprRecord reads only the answer's members.
  expr.strExprId = param.exprId;
  ReadExprRecord(answer, expr);
  return 0;
}

int DownloadService::Pub_GetUserDownCount(const _baseparam_tag& base, std::vector<_downkey_tag>& counts,
                                          std::string& err) {
  Request r;
  r.Text("userId", base.strUserId);
  JsonValue answer;
  const int result = Exchange(base, "getuserdowncount", r.value(), answer, err);
  if (result != 0) return result;
  // Here "RecordCount" is an array of Key/Value objects, unlike the integer of the same name read
  // elsewhere, and both members are read as text.
  for (const auto& e : Elements(answer, "RecordCount"))
    counts.push_back({TextMember(e, "Key"), TextMember(e, "Value")});
  return 0;
}

int DownloadService::Pub_SendLog(const _baseparam_tag& base, const _sendlog_tag& log, std::string& err) {
  // The check runs before any request, so a log sent before sign-in never reaches the network and
  // err gets the library's own not-signed-in text.
  if (base.strUserId.empty() || base.strToken.empty()) {
    err = OwnCodeText(kErrNotSignedIn);
    return kErrNotSignedIn;
  }
  Request r;
  r.Text("userId", base.strUserId);
  r.Text("userName", base.strName);
  r.Text("msg", log.msg);
  r.Text("mark", log.mark);
  r.Number("type", log.type);
  r.Number("level", log.level);
  r.Number("code", log.code);
  return Send(base, "senderrorlog", r.value(), err);
}

int DownloadService::Pub_SendMessagesStatus(const _baseparam_tag& base, const std::string& msgId, int dStatus,
                                            int rStatus, std::string& err) {
  Request r;
  r.Text("userId", base.strUserId);
  r.Text("msgId", msgId);
  r.Number("dStatus", dStatus);
  r.Number("rStatus", rStatus);
  return Send(base, "updatemessagestatus", r.value(), err);
}

}  // namespace kelda

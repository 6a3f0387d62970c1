#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "service/answer_frame.h"
#include "service/download_service_types.h"
#include "service/http_client.h"
#include "service/session_types.h"
#include "service/uncalled/download_service_uncalled_types.h"

namespace kelda {

// The download-management service's request family: one JSON object sent as the form field "text", one JSON
// answer whose "Result" is the status. Text members travel percent-encoded inside the JSON string unless
// noted as raw; the service learns the user from base.strUserId and never sees the access token. Every member
// returns 0; a libcurl code with its text; 2567 for an answer that is no JSON object; or the service's
// non-zero "Result" with its "ErrorMsg" in `err`. Answer records are filled only on 0. Stateless apart from
// the transport: the engine threads, the sign-in and the command handlers call it at the same time.
class DownloadService {
 public:
  // The client id of `settings` is sent by Pub_SendLogin.
  DownloadService(HttpTransport& transport, const Settings& settings);

  // Members the system calls.
  // A non-null `outcome` receives the transport's result with the HTTP status, for a caller that retries.
  int Pub_SendPubNoList(const _pubnolist_tat& param, std::string& err, TransferOutcome* outcome = nullptr);
  int Pub_SendExprAndTopicDownStatus(const _pubnolistaction_tat& param, std::string& err);
  int Pub_SendWeekUpdateDownStatus(const _weekupdatedown_tag& param, uint32_t& recordCount, std::string& err);
  int Pub_GetPubInfo(const _getpubparam_tag& param, _backPublist_tag& list, std::string& err);
  int Pub_GetPubMessageById(const _getpubmsg_byid_tag& param, std::vector<_public_msg_tag>& messages,
                            std::string& err);
  int Pub_GetTopicPubInfoByTRecdId(const _baseparam_tag& base, const std::string& topicRecdId,
                                   TopicRecord& record, std::string& err);
  int Pub_GetExprInfoById(const _getexprbyid_param_tag& param, _back_expr_tag& expr, std::string& err);
  int Pub_GetUserDownCount(const _baseparam_tag& base, std::vector<_downkey_tag>& counts, std::string& err);
  // 2564 without a request while base carries no open id or no token, that is before sign-in.
  int Pub_SendLog(const _baseparam_tag& base, const _sendlog_tag& log, std::string& err);
  int Pub_SendMessagesStatus(const _baseparam_tag& base, const std::string& msgId, int dStatus, int rStatus,
                             std::string& err);

  // Members the service offers that the system does not call.
  int Pub_SendLogin(const _baseparam_tag& base, const std::string& macAddr,
                    std::vector<_userconfig_tag>& configs, std::string& err);
  int Pub_GetIssueDownCount(const _baseparam_tag& base, const std::vector<std::string>& ids,
                            std::vector<_zipdowncount_tag>& counts, std::string& err);
  int Pub_GetStatus(const _baseparam_tag& base, const std::string& id, int type, _getstatus_tag& status,
                    std::string& err);
  int Pub_SendTopicItemsExpr(const _topicitemsexpr_tag& param, std::string& err);
  int Pub_GetTopicRecordsByTpId(const _baseparam_tag& base, const std::string& topicId,
                                std::vector<TopicRecord>& records, std::string& err);
  int Pub_GetDownStatusByIds(const _baseparam_tag& base, const std::vector<std::string>& ids,
                             std::vector<_downstatus_tag>& statuses, std::string& err);
  int Pub_SendPublicStatus(const _publicstatus_tag& param, std::string& err);
  // msgId goes raw.
  int Pub_SendHeat(const _baseparam_tag& base, const std::string& msgId, int status, std::string& err);
  int Pub_GetOneMessage(const _baseparam_tag& base, int msgType, _onemessage_tag& message, std::string& err);
  int Pub_GetPubMessages(const _baseparam_tag& base, int msgType, std::vector<_onemessage_tag>& messages,
                         std::string& err);
  int Pub_GetMessagesInfo(const _getmessages_param_tag& param, _messagesinfo_tag& info, std::string& err);
  int Pub_SendExprInfo(const _sendexpr_param_tag& param, _sendexpr_back_tag& back, std::string& err);
  int Pub_GetExprInfo(const _syncexpr_param_tag& param, _exprlist_tag& list, std::string& err);
  // Sends no user identifier; base gives the URL only.
  int Pub_GetVersion(const _baseparam_tag& base, const std::string& ver, const std::string& name,
                     _version_tag& version, std::string& err);
  int Pub_SendVerResult(const _baseparam_tag& base, const std::string& result, const std::string& zipUrl,
                        std::string& err);
  // Everything but the user id and the type goes raw.
  int Pub_SendFeedBack(const _feedback_tag& param, std::string& err);
  int Pub_SendUserConfig(const _baseparam_tag& base, const std::vector<_userconfig_tag>& configs,
                         std::string& err);
  // The user id goes raw.
  int Pub_GetUserConfig(const _baseparam_tag& base, const std::vector<std::string>& itemNames,
                        std::vector<_userconfig_tag>& configs, std::string& err);
  int Pub_GetExprsByNumber(const _baseparam_tag& base, const std::vector<std::string>& exprNumbers,
                           std::vector<_exprbynumber_tag>& exprs, std::string& err);
  // The comment goes raw.
  int Pub_SendTopicComment(const _baseparam_tag& base, const std::string& topicId, const std::string& comment,
                           std::string& err);
  int Pub_GetTopicScoreAndDownCount(const _baseparam_tag& base, const std::string& topicId,
                                    _topicscore_tag& score, std::string& err);
  int Pub_SendTopicScore(const _baseparam_tag& base, const std::string& topicId, const std::string& score,
                         const std::string& doTime, std::string& err);
  int Pub_GetTopicScore(const _baseparam_tag& base, const std::string& topicId, _topicscore_tag& score,
                        std::string& err);
  int Pub_SendOffLine(const _baseparam_tag& base, std::string& err);

 private:
  // Sends `request` to the member `name` under base.strUrl and reads the answer frame into `answer`.
  int Exchange(const _baseparam_tag& base, const char* name, const JsonValue& request, JsonValue& answer,
               std::string& err, TransferOutcome* outcome = nullptr);
  // For members whose answer carries nothing but the frame.
  int Send(const _baseparam_tag& base, const char* name, const JsonValue& request, std::string& err,
           TransferOutcome* outcome = nullptr);

  HttpTransport& m_transport;
  std::string m_clientId;
};

// The form body of one request: "&text=" and the styled JSON text, unescaped (its values are already
// percent-encoded).
std::string DownServiceForm(const JsonValue& request);

}  // namespace kelda

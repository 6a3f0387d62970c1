#pragma once

#include <string>
#include <vector>

#include "platform/settings.h"
#include "service/answer_frame.h"
#include "service/http_client.h"
#include "service/open_api_types.h"
#include "service/session_types.h"

namespace kelda {

// The operations of the open data API under "quorv-api/rs/api/". Each returns 0; 2563 for an empty base URL
// (no request); a libcurl code with its text; 2567 for an answer that is no JSON object; or the API's
// non-zero "status" with its "message" in `err`. Stateless apart from the transport, so any thread may call
// it, except that Pub_GetAllClassify and Pub_GetClassifyByKey share the transport's persistent handle and
// must not overlap.
class OpenApi {
 public:
  // The client id of `settings` is the last path segment of every operation.
  OpenApi(HttpTransport& transport, const Settings& settings);

  // The operations the download engine retries take a `outcome` that receives the transport's result with
  // the HTTP status and Retry-After (its code stays 0 when no request went out).
  //
  // One page of the hit list of an expression.
  int Pub_PatsAbsInfoByBlob(const _exprpatinfo_tag& param, _blobpatsinfo_tag& info, std::string& err,
                            TransferOutcome* outcome = nullptr);
  // Records of a search (flag 0) or of an expression (any other flag).
  int Pub_DownPatsAbsInfo(const _exprpatinfo_tag& param, _patsinfo_tag& info, std::string& err,
                          TransferOutcome* outcome = nullptr);
  // Full records with legal events by publication number.
  int Pub_GetPatInfoByPubNumbers(const _patinfobypubs_tag& param, std::vector<_patallinfo_tag>& infos,
                                 std::string& err, TransferOutcome* outcome = nullptr);
  // Downloads the full-text PDF of `pid` into file.strSavePath; file.strUrl is the open-API base URL and
  // file.strOpenId/strToken carry the session. 2565 for an empty save path.
  int Pub_DownFilePdfByPubNumber(const _filecurl_tag& file, const std::string& pid, std::string& err);

  int Pub_GetTopicItemsByKey(const _topicparambykey_tag& param, std::vector<_topic_tag>& items,
                             std::string& err);
  int Pub_GetTopicItemsByRoot(const _topicparambyid_tag& param, std::vector<_topic_tag>& items,
                              std::string& err);
  int Pub_GetTopicItemsById(const _topicparambyid_tag& param, std::vector<_topic_tag>& items,
                            std::string& err);
  int Pub_GetPatInfoByPid(const _patdetailparam_tag& param, _patdetailinfo_tag& info, std::string& err);
  int Pub_DownPrsInfo(const _getprsabs_tag& param, _pat_prs_info_tag& info, std::string& err);
  int Pub_GetPrsInfoByAppNumber(const _getprsbyapp_tag& param, _pat_prs_info_tag& info, std::string& err);
  int Pub_GetAllClassify(const _baseparam_tag& base, std::vector<_classify_tag>& items, std::string& err);
  int Pub_GetClassifyByKey(const _getclassify_tag& param, std::vector<_classify_tag>& items,
                           std::string& err);
  int Pub_GetIssuesInfo(const _baseparam_tag& base, std::vector<_issue_tag>& issues, std::string& err);

 private:
  enum class Recipe { kPostInsecure, kPostForm, kGetJoined, kGetShared };
  enum class Repair { kNo, kYes };

  // Sends `params` (a form body, or a query string for the GET recipes) to `path` and reads the answer frame.
  int Exchange(Recipe recipe, const _baseparam_tag& base, const std::string& path, const std::string& params,
               Repair repair, JsonValue& root, std::string& err, TransferOutcome* outcome = nullptr);
  int Topics(const _baseparam_tag& base, const char* path, const std::string& params,
             std::vector<_topic_tag>& items, std::string& err);

  HttpTransport& m_transport;
  std::string m_clientId;
};

// Request bodies of the operations the download engine uses.
std::string PatsAbsInfoByBlobForm(const _exprpatinfo_tag& param);
std::string DownPatsAbsInfoForm(const _exprpatinfo_tag& param);
std::string PatInfoByPubNumbersForm(const _patinfobypubs_tag& param);

// Answer records read from a parsed answer.
void ReadHitList(const JsonValue& root, _blobpatsinfo_tag& info);
void ReadPatsInfo(const JsonValue& root, _patsinfo_tag& info);
void ReadPatAllInfos(const JsonValue& root, std::vector<_patallinfo_tag>& infos);
void ReadPatDetailInfo(const JsonValue& root, _patdetailinfo_tag& info);
void ReadSections(const JsonValue& root, std::vector<_sectioninfo_tag>& sections);
// The five members of a subject node that both families send; nodeLevel is left to the caller.
_topic_tag ReadTopic(const JsonValue& element);
// Update packages from the array `listKey`; file numbers are taken only when they are JSON integers.
void ReadIssues(const JsonValue& root, const char* listKey, std::vector<_issue_tag>& issues);

}  // namespace kelda

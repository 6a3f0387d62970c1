#pragma once

#include <string>
#include <vector>

#include "service/answer_frame.h"
#include "service/download_service_types.h"
#include "service/http_client.h"
#include "service/open_api_types.h"
#include "service/session_types.h"

namespace kelda {

// The plain form operations the download service offers the signed-in client: the user configuration asked
// for at every sign-in, the update packages and the subject tree. Their answers carry "status". Each returns
// 0; a libcurl code with its text; 2567 for an answer that is no JSON object; or the service's non-zero
// "status" with its message in `err`. Stateless apart from the transport; any thread may call it.
class ClientService {
 public:
  explicit ClientService(HttpTransport& transport);

  // Appends the user's quota items to `configs`. The service's message comes from "ErrorMsg" here.
  int Pub_SendLogin2(const _baseparam_tag& base, const std::string& macAddr,
                     std::vector<_userconfig_tag>& configs, std::string& err);
  // 2563 for an empty base URL (no request).
  int Pub_GetIssuesInfo2(const _baseparam_tag& base, std::vector<_issue_tag>& issues, std::string& err);
  int Pub_GetTopicItemsById2(const _topicparambyid_tag& param, std::vector<_topic_tag>& items,
                             std::string& err);
  int Pub_GetTopicItemsByKey2(const _topicparambykey_tag& param, std::vector<_topic_tag>& items,
                              std::string& err);

 private:
  int Exchange(CHttpClient& client, const _baseparam_tag& base, const char* name, const std::string& form,
               const char* messageKey, JsonValue& answer, std::string& err);
  int Topics(const _baseparam_tag& base, const char* name, const std::string& form,
             std::vector<_topic_tag>& items, std::string& err);

  HttpTransport& m_transport;
};

// The form of the user-configuration request; every value is percent-encoded.
std::string SendLogin2Form(const _baseparam_tag& base, const std::string& macAddr);

}  // namespace kelda

/*
 * Posts forms to the download service for user configuration, update packages and subject lists,
 * and turns the answers into caller records. Each operation goes through Exchange, which joins the
 * base URL with the endpoint name, posts over one of the transport's clients and hands the body to
 * the shared answer-frame reader. Only a zero status lets an operation read the parsed members.
 * Nothing is kept between calls apart from the transport reference.
 */
#include "service/client_service.h"

#include "service/answer_frame.h"
#include "service/open_api.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

// Both values are percent-encoded, so a token containing & or = cannot split the form into extra
// fields.
std::string UserForm(const _baseparam_tag& base) {
  return "userId=" + UrlEncode(base.strUserId) + "&token=" + UrlEncode(base.strToken);
}

}  // namespace

ClientService::ClientService(HttpTransport& transport) : m_transport(transport) {}

std::string SendLogin2Form(const _baseparam_tag& base, const std::string& macAddr) {
  return UserForm(base) + "&name=" + UrlEncode(base.strName) + "&macAddr=" + UrlEncode(macAddr);
}

int ClientService::Exchange(CHttpClient& client, const _baseparam_tag& base, const char* name,
                            const std::string& form, const char* messageKey, JsonValue& answer,
                            std::string& err) {
  std::string body;
  const int sent = m_transport.PostForm(client, JoinUrl(base.strUrl, name), form, body, err);
  if (sent != 0) {
    // A transport failure may leave err empty; the libcurl code's text then fills it, so a failed
    // send comes back with a message.
    if (err.empty()) err = CurlErrorText(sent);
    return sent;
  }
  return ReadAnswerFrame(body, "status", messageKey, answer, err);
}

int ClientService::Pub_SendLogin2(const _baseparam_tag& base, const std::string& macAddr,
                                  std::vector<_userconfig_tag>& configs, std::string& err) {
  err.clear();
  JsonValue answer;
  const int result = Exchange(m_transport.downSvcClient, base, "user/config", SendLogin2Form(base, macAddr),
                              "ErrorMsg", answer, err);
  if (result != 0) return result;
  // configs is appended to, not cleared, so entries already in it stay ahead of the new ones; an
  // answer without a configs array adds nothing.
  for (const auto& e : Elements(answer, "configs"))
    configs.push_back({TextMember(e, "itemName"), TextMember(e, "value")});
  return 0;
}

int ClientService::Pub_GetIssuesInfo2(const _baseparam_tag& base, std::vector<_issue_tag>& issues,
                                      std::string& err) {
  if (base.strUrl.empty()) {
    err = OwnCodeText(kErrEmptyUrl);
    return kErrEmptyUrl;
  }
  JsonValue answer;
  const int result =
      Exchange(m_transport.openApiClient, base, "packages-list", UserForm(base), "message", answer, err);
  // ReadIssues runs only for a zero status, so on any failure issues is not touched here.
  if (result == 0) ReadIssues(answer, "results", issues);
  return result;
}

int ClientService::Topics(const _baseparam_tag& base, const char* name, const std::string& form,
                          std::vector<_topic_tag>& items, std::string& err) {
  if (base.strUrl.empty()) {
    err = OwnCodeText(kErrEmptyUrl);
    return kErrEmptyUrl;
  }
  JsonValue answer;
  const int result = Exchange(m_transport.openApiClient, base, name, form, "message", answer, err);
  if (result != 0) return result;
  for (const auto& e : Elements(answer, "results")) items.push_back(ReadTopic(e));
  return 0;
}

int ClientService::Pub_GetTopicItemsById2(const _topicparambyid_tag& param, std::vector<_topic_tag>& items,
                                          std::string& err) {
  return Topics(param.base, "subject/list", UserForm(param.base) + "&parentId=" + std::to_string(param.id),
                items, err);
}

int ClientService::Pub_GetTopicItemsByKey2(const _topicparambykey_tag& param, std::vector<_topic_tag>& items,
                                           std::string& err) {
  return Topics(param.base, "subject/search", UserForm(param.base) + "&key=" + UrlEncode(param.key), items,
                err);
}

}  // namespace kelda

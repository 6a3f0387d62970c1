/*
 * Signs a user in through the open API's password grant. Pub_Login and Pub_LoginHttps both hand
 * off to Grant and differ only in which transport post carries the form. Grant checks the base
 * URL, posts the LoginForm body, reads the status/message frame, and on success fills `user` with
 * the returned tokens and this object's client credentials.
 */
#include "service/login_grant.h"

#include "service/answer_frame.h"
#include "service/result_codes.h"

namespace kelda {

LoginGrant::LoginGrant(HttpTransport& transport, const Settings& settings)
    : m_transport(transport), m_clientId(settings.clientId), m_clientSecret(settings.clientSecret) {}

std::string LoginForm(const _login_param_tag& param, const std::string& clientId,
                      const std::string& clientSecret) {
  // Built by appending, so that a long name or password is sent whole rather than cut at a buffer's end.
  return "&user_account=" + UrlEncode(param.strUser) + "&user_password=" + UrlEncode(param.strPassword) +
         "&client_id=" + clientId + "&client_secret=" + clientSecret + "&grant_type=password";
}

int LoginGrant::Grant(Recipe recipe, const _login_param_tag& param, _userinfo_tag& user, std::string& err) {
  // An empty base URL fails before any request is made, and `user` is left untouched.
  if (param.strUrl.empty()) {
    err = OwnCodeText(kErrEmptyUrl);
    return kErrEmptyUrl;
  }
  const std::string url = JoinUrl(param.strUrl, "oauth2/json/user/login");
  const std::string form = LoginForm(param, m_clientId, m_clientSecret);
  std::string body;
  const int sent = recipe == Recipe::kPostInsecure
                       ? m_transport.PostInsecure(m_transport.openApiClient, url, form, body, err)
                       : m_transport.PostForm(m_transport.openApiClient, url, form, body, err);
  if (sent != 0) {
    // A message the transport already put in `err` is kept; the libcurl code's text is used only
    // when the transport left none.
    if (err.empty()) err = CurlErrorText(sent);
    return sent;
  }
  JsonValue root;
  const int status = ReadAnswerFrame(body, "status", "message", root, err);
  // On a non-zero status the answer's message is in `err` and `user` is not written.
  if (status != 0) return status;
  user.strAccessToken = TextMember(root, "access_token");
  user.strOpenId = TextMember(root, "open_id");
  user.strOpenKey = TextMember(root, "open_key");
  user.strClientId = m_clientId;
  user.strClientSecret = m_clientSecret;
  return 0;
}

int LoginGrant::Pub_LoginHttps(const _login_param_tag& param, _userinfo_tag& user, std::string& err) {
  return Grant(Recipe::kPostInsecure, param, user, err);
}

int LoginGrant::Pub_Login(const _login_param_tag& param, _userinfo_tag& user, std::string& err) {
  return Grant(Recipe::kPostForm, param, user, err);
}

}  // namespace kelda

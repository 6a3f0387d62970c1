// The plain form operations addressed to the signed-in client: user configuration, package list, subject tree
// and the user-information page. Their answers carry "status"; user/config reports errors in "ErrorMsg", the
// others in "message".
#include "open_api.h"
#include "service.h"
#include "text.h"

namespace sample {

namespace {

enum ClientServiceStatus {
  kMissingField = 20001,
  kFieldNotEncoded = 20002,
  kNoSuchUser = 20003,
  kBadForm = 20004,
  kNameMismatch = 20005,
  kInvalidToken = 11421,
};

// errorMsgForm chooses the key user/config uses for its text, "ErrorMsg", instead of "message".
Reply refusal(bool errorMsgForm, int status, const std::string& text) {
  Json::Value body;
  body["status"] = status;
  body[errorMsgForm ? "ErrorMsg" : "message"] = text;
  return jsonReply(body);
}

Reply userInformation(App& app, const std::string& openId) {
  auto user = app.users.byOpenId(openId);
  if (!user) return refusal(false, kNoSuchUser, "用户不存在");
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["userName"] = user->name;
  // Takes 11 names from kMaximaNames and lowers the first letter of a copy, since the unchanged
  // names are the keys into user->maxima.
  for (size_t k = 0; k < 11; ++k) {
    std::string name = kMaximaNames[k];
    name[0] = 'm';  // this page spells the quota names with a lower-case initial
    out["config"][name] = static_cast<Json::Int64>(user->maxima[kMaximaNames[k]]);
  }
  return jsonReply(out);
}

}  // namespace

Reply handleClientService(App& app, const Exchange& ex, const std::string& name) {
  const std::string information = "plugin/user-info/information/";
  // The information page carries the open id at the end of its path, for example
  // plugin/user-info/information/abc gives abc; it needs neither form nor token.
  if (name.rfind(information, 0) == 0) {
    if (ex.method != "GET") return textReply(405, "GET only");
    return userInformation(app, name.substr(information.size()));
  }
  bool userConfig = name == "user/config";
  if (ex.method != "POST") return textReply(405, "POST only");
  // Both the form content type and a charsets header of exactly utf-8 are required.
  if (ex.header("Content-Type").find("application/x-www-form-urlencoded") == std::string::npos ||
      ex.header("charsets") != "utf-8")
    return refusal(userConfig, kBadForm, "请求必须是表单POST，并带有charsets: utf-8");
  if (!ex.body.empty() && ex.body.front() == '&') return refusal(userConfig, kBadForm, "表单不能以&开头");
  Form form = Form::parse(ex.body);

  // Every operation needs userId and token; user/config adds name and macAddr, subject/list adds
  // parentId, and subject/search adds key.
  std::vector<const char*> fields = {"userId", "token"};
  if (userConfig) fields = {"userId", "token", "name", "macAddr"};
  if (name == "subject/list") fields.push_back("parentId");
  if (name == "subject/search") fields.push_back("key");
  for (const char* field : fields) {
    if (!form.has(field)) return refusal(userConfig, kMissingField, std::string("缺少参数:") + field);
    // A missing field is reported before an unencoded one, field by field in list order; parentId
    // is exempt from the check on the raw, undecoded text.
    if (std::string(field) != "parentId" && !isClientEncoded(form.raw(field)))
      return refusal(userConfig, kFieldNotEncoded, std::string("参数未编码:") + field);
  }
  auto user = app.users.byOpenId(form.value("userId"));
  if (!user) return refusal(userConfig, kNoSuchUser, "用户不存在");
  // Tokens are checked against the token life set in app.inspection.faults(), so that setting
  // decides when a token counts as expired.
  if (app.users.checkToken(user->openId, form.value("token"), false, app.inspection.faults().tokenLife) !=
      TokenState::Valid)
    return refusal(userConfig, kInvalidToken, "token无效或已过期");

  Json::Value out;
  out["status"] = 0;
  if (userConfig) {
    // The name and macAddr checks apply only to user/config and come after the token check.
    if (form.value("name") != user->name) return refusal(true, kNameMismatch, "name与userId不符");
    if (form.value("macAddr").empty()) return refusal(true, kMissingField, "缺少参数:macAddr");
    out["configs"] = Json::Value(Json::arrayValue);
    for (const char* item : kMaximaNames) {
      Json::Value c;
      c["itemName"] = item;
      // CurrentDate reports the service's current date; each other item is the user's maximum as
      // decimal text.
      c["value"] =
          std::string(item) == "CurrentDate" ? app.users.currentDate() : std::to_string(user->maxima[item]);
      out["configs"].append(c);
    }
    return jsonReply(out);
  }
  out["message"] = "";
  // packages-list answers from issueListJson; the remaining names filter the topic table.
  if (name == "packages-list") {
    out["results"] = issueListJson(app, ex);
    return jsonReply(out);
  }
  out["results"] = Json::Value(Json::arrayValue);
  for (int k = 0; k < topicCount(); ++k) {
    Json::Value topic = topicJson(k);
    // subject/list keeps topics whose parentId equals the form's exactly; other names keep titles
    // containing key, so an empty key matches every topic.
    bool match = name == "subject/list"
                     ? topic["parentId"].asString() == form.value("parentId")
                     : topic["title"].asString().find(form.value("key")) != std::string::npos;
    if (match) out["results"].append(topic);
  }
  return jsonReply(out);
}

}  // namespace sample

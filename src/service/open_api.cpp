// The open data API: the request frame shared by all its operations and the four the download engine uses.
#include "service/open_api.h"

#include "service/answer_frame.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

// Exchange appends the operation path and the client id to this root. For example, "download/dl1"
// with client id "c1" becomes "quorv-api/rs/api/download/dl1/c1" joined onto the base URL.
const char* const kApiRoot = "quorv-api/rs/api/";

// Nothing is encoded here. Each field carries its own leading "&", so the pieces concatenate in
// any order.
std::string Field(const char* name, const std::string& value) {
  return std::string("&") + name + "=" + value;
}

std::string Encoded(const char* name, const std::string& value) {
  return Field(name, UrlEncode(value));
}

// The session pair goes first in every form, with both values percent-encoded.
std::string Session(const _baseparam_tag& base) {
  return Encoded("openid", base.strUserId) + Encoded("access_token", base.strToken);
}

std::string Window(int from, int to) {
  return Field("from", std::to_string(from)) + Field("to", std::to_string(to));
}

// {"A1","B2"} joins to "A1,B2"; an empty list gives an empty string.
std::string JoinedNumbers(const std::vector<std::string>& numbers) {
  std::string joined;
  for (const auto& number : numbers) {
    if (!joined.empty()) joined += ",";
    joined += number;
  }
  return joined;
}

}  // namespace

OpenApi::OpenApi(HttpTransport& transport, const Settings& settings)
    : m_transport(transport), m_clientId(settings.clientId) {}

int OpenApi::Exchange(Recipe recipe, const _baseparam_tag& base, const std::string& path,
                      const std::string& params, Repair repair, JsonValue& root, std::string& err,
                      TransferOutcome* outcome) {
  // The outcome is reset first, so a return before any request leaves its code at 0.
  if (outcome) *outcome = {};
  if (base.strUrl.empty()) {
    err = OwnCodeText(kErrEmptyUrl);
    return kErrEmptyUrl;
  }
  const std::string url = JoinUrl(base.strUrl, kApiRoot + path + "/" + m_clientId);
  std::string body;
  int result = 0;
  switch (recipe) {
    case Recipe::kPostInsecure:
      result = m_transport.PostInsecure(m_transport.openApiClient, url, params, body, err, outcome);
      break;
    case Recipe::kPostForm:
      result = m_transport.PostForm(m_transport.openApiClient, url, params, body, err, outcome);
      break;
    case Recipe::kGetJoined:
      // The GET recipes take the base URL and the rest separately. The rest is `url` past the
      // length of base.strUrl, which assumes JoinUrl keeps the base as its prefix, followed by
      // `params` as the query.
      result =
          m_transport.GetJoined(base.strUrl, url.substr(base.strUrl.size()) + params, body, err, outcome);
      break;
    case Recipe::kGetShared:
      result =
          m_transport.GetShared(base.strUrl, url.substr(base.strUrl.size()) + params, body, err, outcome);
      break;
  }
  if (result != 0) {
    // A message the transport wrote to `err` is kept; otherwise the libcurl code's text fills it.
    if (err.empty()) err = CurlErrorText(result);
    return result;
  }
  // Repair::kYes reads the answer through ReadRepairedAnswerFrame, which is also given the session
  // token; kNo uses the plain status/message frame.
  if (repair == Repair::kYes) return ReadRepairedAnswerFrame(body, base.strToken, root, err);
  return ReadAnswerFrame(body, "status", "message", root, err);
}

std::string PatsAbsInfoByBlobForm(const _exprpatinfo_tag& param) {
  // The type code goes unencoded: the API compares it as it arrives.
  return Session(param.base) + Encoded("exp", param.exp) + Encoded("order", param.order) +
         Encoded("dbs", param.dbs) + Encoded("option", param.option) + Field("type", param.type) +
         Field("flag", std::to_string(param.flag)) + Window(param.from, param.to);
}

std::string DownPatsAbsInfoForm(const _exprpatinfo_tag& param) {
  std::string form =
      Session(param.base) + Encoded("displayCols", param.displayCols) + Encoded("exp", param.exp);
  // The layout follows the flag, as the path choice in Pub_DownPatsAbsInfo does. Flag 0 sends
  // order, dbs and option; any other flag sends the unencoded type and dbs.
  if (param.flag == 0) {
    form += Encoded("order", param.order) + Encoded("dbs", param.dbs) + Encoded("option", param.option);
  } else {
    form += Field("type", param.type) + Encoded("dbs", param.dbs);
  }
  return form + Window(param.from, param.to);
}

std::string PatInfoByPubNumbersForm(const _patinfobypubs_tag& param) {
  // Publication numbers are letters and digits; the commas between them must reach the API as they are.
  return Session(param.base) + Encoded("displayCols", param.displayCols) +
         Field("pubNumber", JoinedNumbers(param.pubNumbers));
}

int OpenApi::Pub_PatsAbsInfoByBlob(const _exprpatinfo_tag& param, _blobpatsinfo_tag& info, std::string& err,
                                   TransferOutcome* outcome) {
  JsonValue root;
  const int result = Exchange(Recipe::kPostInsecure, param.base, "download/dl1", PatsAbsInfoByBlobForm(param),
                              Repair::kNo, root, err, outcome);
  // The hit list is read only after a zero result; on failure `info` is not written.
  if (result == 0) ReadHitList(root, info);
  return result;
}

int OpenApi::Pub_DownPatsAbsInfo(const _exprpatinfo_tag& param, _patsinfo_tag& info, std::string& err,
                                 TransferOutcome* outcome) {
  JsonValue root;
  // Flag 0 goes to "search/sf1" and every other flag to "exp/ex4", matching the form that
  // DownPatsAbsInfoForm builds for that flag.
  const char* path = param.flag == 0 ? "search/sf1" : "exp/ex4";
  const int result = Exchange(Recipe::kPostInsecure, param.base, path, DownPatsAbsInfoForm(param),
                              Repair::kYes, root, err, outcome);
  if (result == 0) ReadPatsInfo(root, info);
  return result;
}

int OpenApi::Pub_GetPatInfoByPubNumbers(const _patinfobypubs_tag& param, std::vector<_patallinfo_tag>& infos,
                                        std::string& err, TransferOutcome* outcome) {
  JsonValue root;
  const int result = Exchange(Recipe::kPostInsecure, param.base, "download/dl2",
                              PatInfoByPubNumbersForm(param), Repair::kYes, root, err, outcome);
  if (result == 0) ReadPatAllInfos(root, infos);
  return result;
}

int OpenApi::Pub_DownFilePdfByPubNumber(const _filecurl_tag& file, const std::string& pid, std::string& err) {
  // Both checks run before anything is built, so neither an empty URL nor an empty save path
  // reaches the transport.
  if (file.strUrl.empty()) {
    err = OwnCodeText(kErrEmptyUrl);
    return kErrEmptyUrl;
  }
  if (file.strSavePath.empty()) {
    err = OwnCodeText(kErrNoSavePath);
    return kErrNoSavePath;
  }
  // A copy is sent so the caller's `file` keeps its base URL. Only strUrl differs, with the
  // session carried in the query string rather than a form body.
  _filecurl_tag download = file;
  // openid and access_token are percent-encoded, and `pid` is appended as given.
  download.strUrl = JoinUrl(file.strUrl, std::string(kApiRoot) + "fulltext/ft1/" + m_clientId) +
                    "?openid=" + UrlEncode(file.strOpenId) + "&access_token=" + UrlEncode(file.strToken) +
                    "&pid=" + pid;
  return m_transport.Pub_DownFile(download, err);
}

}  // namespace kelda

// Open-API operations that the client offers beside the four its download engine uses: topic trees, single
// records, legal status, classifications and issue packages. Values that the forms insert unencoded are ids
// the API issued or numbers.
#include "service/answer_frame.h"
#include "service/open_api.h"

namespace kelda {

namespace {

std::string RawSession(const char* lead, const _baseparam_tag& base) {
  return std::string(lead) + "openid=" + base.strUserId + "&access_token=" + base.strToken;
}

// Same shape as RawSession, but both the user id and the token pass through UrlEncode. The
// single-record lookup, the legal-status form and the issue list use it.
std::string EncodedSession(const char* lead, const _baseparam_tag& base) {
  return std::string(lead) + "openid=" + UrlEncode(base.strUserId) +
         "&access_token=" + UrlEncode(base.strToken);
}

// Appends one legal-status record for each element of the answer's "results" list, reading five
// text keys per element. Entries already in `records` are kept, so a fresh vector ends up holding
// only this answer's records.
void ReadPrsRecords(const JsonValue& root, std::vector<_prsinfo_tag>& records) {
  for (const auto& e : Elements(root, "results")) {
    _prsinfo_tag r;
    r.prsId = TextMember(e, "prsId");
    r.appId = TextMember(e, "appId");
    r.prsCode = TextMember(e, "prsCode");
    r.prsDate = TextMember(e, "prsDate");
    r.prsNumber = TextMember(e, "prsNumber");
    records.push_back(std::move(r));
  }
}

// Appends one classification node for each "results" element. `hasChild` stays the text the answer
// sent, with no conversion to a flag.
void ReadClassifications(const JsonValue& root, std::vector<_classify_tag>& items) {
  for (const auto& e : Elements(root, "results")) {
    _classify_tag c;
    c.ipc = TextMember(e, "ipc");
    c.note = TextMember(e, "note");
    c.hasChild = TextMember(e, "hasChild");
    c.parentIpc = TextMember(e, "parentIpc");
    items.push_back(std::move(c));
  }
}

}  // namespace

// Shared body of the three topic-tree lookups. It posts `params` with the kPostInsecure recipe and
// no repair. A nonzero result from Exchange is returned at once with `items` untouched. On success
// each "results" element becomes a node: ReadTopic reads the shared keys, then nodeLevel is added
// here.
int OpenApi::Topics(const _baseparam_tag& base, const char* path, const std::string& params,
                    std::vector<_topic_tag>& items, std::string& err) {
  JsonValue root;
  const int result = Exchange(Recipe::kPostInsecure, base, path, params, Repair::kNo, root, err);
  if (result != 0) return result;
  for (const auto& e : Elements(root, "results")) {
    _topic_tag topic = ReadTopic(e);
    topic.nodeLevel = TextMember(e, "nodeLevel");
    items.push_back(std::move(topic));
  }
  return 0;
}

// Nodes matching a text key, from "exp/ex1". The key is URL-encoded, while the session part goes
// in raw behind a leading "&", as in all three topic lookups.
int OpenApi::Pub_GetTopicItemsByKey(const _topicparambykey_tag& param, std::vector<_topic_tag>& items,
                                    std::string& err) {
  return Topics(param.base, "exp/ex1", RawSession("&", param.base) + "&key=" + UrlEncode(param.key), items,
                err);
}

// The tree under a root id, from "exp/ex2". The id is written in decimal by std::to_string, so id
// 7 gives "&root_id=7" and id -1 gives "&root_id=-1".
int OpenApi::Pub_GetTopicItemsByRoot(const _topicparambyid_tag& param, std::vector<_topic_tag>& items,
                                     std::string& err) {
  return Topics(param.base, "exp/ex2", RawSession("&", param.base) + "&root_id=" + std::to_string(param.id),
                items, err);
}

// The children of one node, from "exp/ex3", with the node id sent as parent_id in decimal.
int OpenApi::Pub_GetTopicItemsById(const _topicparambyid_tag& param, std::vector<_topic_tag>& items,
                                   std::string& err) {
  return Topics(param.base, "exp/ex3", RawSession("&", param.base) + "&parent_id=" + std::to_string(param.id),
                items, err);
}

// Single-record lookup by pid. It uses a joined GET whose query starts with "?". It is the only
// call in this file that passes Repair::kYes to Exchange.
int OpenApi::Pub_GetPatInfoByPid(const _patdetailparam_tag& param, _patdetailinfo_tag& info,
                                 std::string& err) {
  JsonValue root;
  const int result =
      Exchange(Recipe::kGetJoined, param.base, "search/sf2",
               EncodedSession("?", param.base) + "&pid=" + UrlEncode(param.pid), Repair::kYes, root, err);
  // `info` is filled only on a zero result; on failure it is left as the caller handed it in.
  if (result == 0) ReadPatDetailInfo(root, info);
  return result;
}

// Legal status for the records an expression matches, posted as a form. `exp` and the session
// values are encoded, and `from`/`to` go in as decimal numbers, so from 0 and to 20 add
// "&from=0&to=20". On success the root's "total" overwrites `info.total`, and the records and
// sections are appended.
int OpenApi::Pub_DownPrsInfo(const _getprsabs_tag& param, _pat_prs_info_tag& info, std::string& err) {
  JsonValue root;
  const std::string form = EncodedSession("&", param.base) + "&exp=" + UrlEncode(param.exp) +
                           "&from=" + std::to_string(param.from) + "&to=" + std::to_string(param.to);
  const int result = Exchange(Recipe::kPostForm, param.base, "search/sf3", form, Repair::kNo, root, err);
  if (result != 0) return result;
  info.total = UIntMember(root, "total");
  ReadPrsRecords(root, info.records);
  ReadSections(root, info.sections);
  return 0;
}

// Legal status by application number, sent in a GET query with the session part unencoded. Unlike
// Pub_DownPrsInfo, no "total" is read, so `info.total` keeps whatever value it had.
int OpenApi::Pub_GetPrsInfoByAppNumber(const _getprsbyapp_tag& param, _pat_prs_info_tag& info,
                                       std::string& err) {
  JsonValue root;
  const int result = Exchange(Recipe::kGetJoined, param.base, "search/sf4",
                              RawSession("?", param.base) + "&appnumber=" + UrlEncode(param.appNumber),
                              Repair::kNo, root, err);
  if (result != 0) return result;
  ReadPrsRecords(root, info.records);
  ReadSections(root, info.sections);
  return 0;
}

// The whole classification list from "ipc/if1". The query carries only the session, and the nodes
// are appended on a zero result.
int OpenApi::Pub_GetAllClassify(const _baseparam_tag& base, std::vector<_classify_tag>& items,
                                std::string& err) {
  JsonValue root;
  const int result =
      Exchange(Recipe::kGetShared, base, "ipc/if1", RawSession("?", base), Repair::kNo, root, err);
  if (result == 0) ReadClassifications(root, items);
  return result;
}

// Classifications matching a key from "ipc/if3", with the page bounds written in decimal behind
// the encoded key.
int OpenApi::Pub_GetClassifyByKey(const _getclassify_tag& param, std::vector<_classify_tag>& items,
                                  std::string& err) {
  JsonValue root;
  const std::string query = RawSession("?", param.base) + "&key=" + UrlEncode(param.key) +
                            "&from=" + std::to_string(param.from) + "&to=" + std::to_string(param.to);
  const int result = Exchange(Recipe::kGetShared, param.base, "ipc/if3", query, Repair::kNo, root, err);
  if (result == 0) ReadClassifications(root, items);
  return result;
}

// The update packages, posted with the encoded session. Their list is read from the answer's
// "patIssueList" key.
int OpenApi::Pub_GetIssuesInfo(const _baseparam_tag& base, std::vector<_issue_tag>& issues,
                               std::string& err) {
  JsonValue root;
  const int result =
      Exchange(Recipe::kPostInsecure, base, "issue/is1", EncodedSession("&", base), Repair::kNo, root, err);
  if (result == 0) ReadIssues(root, "patIssueList", issues);
  return result;
}

}  // namespace kelda

// Open-API operations that the client offers but its engine does not call: topic trees, single records, legal
// status lookups, the classification tree and the issue list.
#include "expression.h"
#include "open_api.h"

namespace sample {

namespace {

// A node of the two-level topic tree: roots have parentId 0 and are their own rootId, while
// children name their root as both parent and root.
struct TopicNode {
  int id, parentId, rootId, level;
  const char* title;
  const char* expl;
};

const TopicNode kTopicNodes[] = {
    {1, 0, 1, 1, "新能源", "新能源技术专题"},    {101, 1, 1, 2, "锂离子电池", "名称=锂离子电池"},
    {102, 1, 1, 2, "光伏组件", "名称=光伏组件"}, {103, 1, 1, 2, "储能系统", "名称=储能系统"},
    {2, 0, 2, 1, "信息技术", "信息技术专题"},    {201, 2, 2, 2, "图像识别", "名称=图像识别"},
    {202, 2, 2, 2, "无线通信", "名称=无线通信"}, {203, 2, 2, 2, "数据加密", "名称=数据加密"},
    {3, 0, 3, 1, "先进制造", "先进制造专题"},    {301, 3, 3, 2, "机器人", "名称=机器人"},
    {302, 3, 3, 2, "电机控制", "名称=电机控制"},
};

struct IpcNode {
  const char* ipc;
  const char* note;
  const char* parent;
  bool hasChild;
};

const IpcNode kIpcNodes[] = {
    {"A", "人类生活必需", "", true},
    {"B", "作业；运输", "", true},
    {"C", "化学；冶金", "", true},
    {"D", "纺织；造纸", "", false},
    {"E", "固定建筑物", "", false},
    {"F", "机械工程；照明；加热；武器；爆破", "", false},
    {"G", "物理", "", true},
    {"H", "电学", "", true},
    {"A61K", "医用、牙科用或梳妆用的配制品", "A", false},
    {"B60L", "电动车辆的电力装置", "B", false},
    {"C02F", "水、废水、污水或污泥的处理", "C", false},
    {"G06V", "图像或视频识别或理解", "G", false},
    {"H01M", "用于直接转变化学能为电能的方法或装置", "H", false},
    {"H04L", "数字信息的传输", "H", false},
    {"H04W", "无线通信网络", "H", false},
};

Json::Value ipcJson(const IpcNode& node) {
  Json::Value j;
  j["ipc"] = node.ipc;
  j["note"] = node.note;
  j["hasChild"] = node.hasChild ? "1" : "0";
  j["parentIpc"] = node.parent;
  return j;
}

// Unlike the legal list of the number lookup, these events leave out codeExpl.
Json::Value legalEventJson(const LegalEvent& e) {
  Json::Value j;
  j["prsId"] = e.prsId;
  j["appId"] = e.appId;
  j["prsCode"] = e.prsCode;
  j["prsDate"] = e.prsDate;
  j["prsNumber"] = e.prsNumber;
  return j;
}

// Returns, in table order, every topic node the predicate accepts. The predicate is a plain
// function pointer, so the callers' lambdas cannot capture and read their parameter from form
// instead.
Reply topicsWhere(bool (*match)(const TopicNode&, const Form&), const Form& form) {
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["results"] = Json::Value(Json::arrayValue);
  for (int k = 0; k < topicCount(); ++k)
    if (match(kTopicNodes[k], form)) out["results"].append(topicJson(k));
  return jsonReply(out);
}

// Reads an integer parameter leniently, with -1 meaning missing or unreadable. Unlike
// intParameter, trailing text is ignored, so "12x" reads as 12; callers reject anything below
// zero, so a negative value is refused just like a missing one.
int64_t number(const Form& form, const char* name) {
  try {
    return std::stoll(form.value(name));
  } catch (...) {
    return -1;
  }
}

}  // namespace

// The element count of kTopicNodes, 11; topicJson expects an index below it.
int topicCount() {
  return static_cast<int>(sizeof kTopicNodes / sizeof kTopicNodes[0]);
}

// The numeric fields go out as decimal strings.
Json::Value topicJson(int index) {
  const TopicNode& n = kTopicNodes[index];
  Json::Value j;
  j["id"] = std::to_string(n.id);
  j["parentId"] = std::to_string(n.parentId);
  j["title"] = n.title;
  j["expl"] = n.expl;
  j["rootId"] = std::to_string(n.rootId);
  j["nodeLevel"] = std::to_string(n.level);
  return j;
}

// Matches key as a byte substring of the title; an empty key is refused before any matching.
Reply topicsByKey(App&, const Form& form) {
  if (form.value("key").empty()) return apiError(kMissingParameter, "缺少参数:key");
  return topicsWhere(
      [](const TopicNode& n, const Form& f) {
        return std::string(n.title).find(f.value("key")) != std::string::npos;
      },
      form);
}

Reply topicsByRoot(App&, const Form& form) {
  if (number(form, "root_id") < 0) return apiError(kBadParameter, "参数错误:root_id");
  // root_id is parsed again for every node inside the predicate, since the predicate cannot
  // capture the parsed value.
  return topicsWhere([](const TopicNode& n, const Form& f) { return n.rootId == number(f, "root_id"); },
                     form);
}

Reply topicsByParent(App&, const Form& form) {
  if (number(form, "parent_id") < 0) return apiError(kBadParameter, "参数错误:parent_id");
  return topicsWhere([](const TopicNode& n, const Form& f) { return n.parentId == number(f, "parent_id"); },
                     form);
}

// An unknown pid answers kNoHits rather than an HTTP error. The single record reports one section,
// its own database, with a count of 1.
Reply recordByPid(App& app, const Form& form) {
  auto index = app.corpus.findByPid(form.value("pid"));
  if (!index) return apiError(kNoHits, "无数据");
  Document doc = app.corpus.document(*index);
  Json::Value r = searchRecordJson(doc);
  r["citePubNo"] = textList(doc.citations);
  r["citedPubNo"] = textList({});
  for (const char* key : {"cl", "patentWords", "autoAbs", "claimsPath", "cipPath", "instrPath", "instrTif",
                          "censor", "refDoc", "priorityDate", "initMainIpc", "initIpc", "divideInitAppNo"})
    r[key] = "";
  r["issueDate"] = doc.pubDate;
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["results"].append(r);
  std::map<std::string, uint64_t> sections{{doc.dbName, 1}};
  out["sectionInfos"] = sectionInfosJson(sections);
  return jsonReply(out);
}

// Checks from, to and the expression as runSearch does, but with no dbs restriction and one
// message for every window error. results flattens the legal events of the hits in the window, so
// total counts documents while results may hold more or fewer entries.
Reply legalBySearch(App& app, const Form& form) {
  int64_t from = 0, to = 0;
  Reply error;
  if (!intParameter(form, "from", from, error) || !intParameter(form, "to", to, error)) return error;
  if (from < 0 || to < from || to - from > 3000) return apiError(kBadParameter, "参数错误:from/to");
  Query query;
  std::string problem;
  if (!parseExpression(app.corpus, form.value("exp"), query, problem))
    return apiError(kBadExpression, "检索表达式错误:" + problem);
  Search search(app.corpus, std::move(query));
  if (search.total() == 0) return apiError(kNoHits, "检索结果为空");
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["total"] = static_cast<Json::UInt64>(search.total());
  out["results"] = Json::Value(Json::arrayValue);
  for (uint64_t i : search.hits(static_cast<uint64_t>(from), static_cast<uint64_t>(to)))
    for (const auto& e : app.corpus.document(i).legal) out["results"].append(legalEventJson(e));
  out["sectionInfos"] = sectionInfosJson(search.sections());
  return jsonReply(out);
}

Reply legalByAppNumber(App& app, const Form& form) {
  auto index = app.corpus.findByAppNumber(form.value("appnumber"));
  if (!index) return apiError(kNoHits, "无数据");
  Document doc = app.corpus.document(*index);
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["results"] = Json::Value(Json::arrayValue);
  for (const auto& e : doc.legal) out["results"].append(legalEventJson(e));
  std::map<std::string, uint64_t> sections{{doc.dbName, 1}};
  out["sectionInfos"] = sectionInfosJson(sections);
  return jsonReply(out);
}

Reply allClassifications(App&, const Form&) {
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["results"] = Json::Value(Json::arrayValue);
  for (const auto& node : kIpcNodes)
    if (!*node.parent) out["results"].append(ipcJson(node));
  return jsonReply(out);
}

// The window counts matches, not table rows: k advances only on a match, and a match is returned
// when its position lies in [from, to). With key H the matches are H, H01M, H04L and H04W, so from
// 1 to 3 returns H01M and H04L. An empty key matches every node, and from and to must both be
// present.
Reply classificationsByKey(App&, const Form& form) {
  std::string key = form.value("key");
  int64_t from = number(form, "from"), to = number(form, "to");
  if (from < 0 || to < from) return apiError(kBadParameter, "参数错误:from/to");
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["results"] = Json::Value(Json::arrayValue);
  int64_t k = 0;
  for (const auto& node : kIpcNodes) {
    bool match = std::string(node.ipc).find(key) != std::string::npos ||
                 std::string(node.note).find(key) != std::string::npos;
    if (match && k >= from && k < to) out["results"].append(ipcJson(node));
    if (match) ++k;
  }
  return jsonReply(out);
}

// Each zip's url joins the request's base URL, the files/ segment and the zip's relative path;
// sizes go out as 64-bit integers.
Json::Value issueListJson(App& app, const Exchange& ex) {
  Json::Value list(Json::arrayValue);
  for (const auto& issue : app.files.issues()) {
    Json::Value i;
    i["issueId"] = issue.issueId;
    i["issueName"] = issue.issueName;
    i["zipInfoList"] = Json::Value(Json::arrayValue);
    for (const auto& zip : issue.zips) {
      Json::Value z;
      z["dataType"] = zip.dataType;
      z["textType"] = zip.textType;
      z["fileSize"] = static_cast<Json::Int64>(zip.size);
      z["zipName"] = zip.zipName;
      z["zipId"] = zip.zipId;
      z["url"] = ex.baseUrl + "files/" + zip.path;
      i["zipInfoList"].append(z);
    }
    list.append(i);
  }
  return list;
}

// The form is not read; every caller gets the same issue list.
Reply issues(App& app, const Exchange& ex, const Form&) {
  Json::Value out;
  out["status"] = 0;
  out["message"] = "";
  out["patIssueList"] = issueListJson(app, ex);
  return jsonReply(out);
}

}  // namespace sample

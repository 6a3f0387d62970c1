/*
 * Turns the values the engine host's own calls answer with into JSON texts, and back again on the
 * client side. Each writer builds a Poco JSON object or array with key order preserved, so members
 * come out in the order they are set. Each reader returns nothing only when the text is not the
 * expected top-level object or array. Members that are missing become empty text or 0, and rows
 * inside a list that are not objects are skipped.
 */
#include "bridge/host_wire.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "shell/json_text.h"

namespace kelda {

namespace {

// Nothing when the text does not parse or its top value is not an array. IssuesOfJson depends on
// this, since its answer is a bare list.
Poco::JSON::Array::Ptr ArrayOf(const std::string& text) {
  const auto value = ParseJson(text);
  if (!value || value->type() != typeid(Poco::JSON::Array::Ptr)) return nullptr;
  return value->extract<Poco::JSON::Array::Ptr>();
}

// A missing member reads as empty text, so a reader never fails on a partial object.
std::string TextOf(const Poco::JSON::Object& object, const std::string& name) {
  return JsonMemberText(object, name).value_or("");
}

// A missing member reads as 0.
int NumberOf(const Poco::JSON::Object& object, const std::string& name) {
  return static_cast<int>(JsonMemberCount(object, name).value_or(0));
}

}  // namespace

std::string HostStateJson(const HostState& state) {
  Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
  object.set("user", state.user);
  object.set("signedIn", state.signedIn);
  object.set("tasksOf", state.tasksOf);
  object.set("clients", state.clients);
  object.set("dataRoot", state.dataRoot);
  return JsonString(object);
}

// Only a text that is not an object gives nothing. For example, {"user":"a"} gives user "a", empty
// tasksOf and dataRoot, and 0 clients.
std::optional<HostState> HostStateOfJson(const std::string& text) {
  const auto object = ParseJsonObject(text);
  if (!object) return std::nullopt;
  HostState state;
  state.user = TextOf(*object, "user");
  state.signedIn = JsonMemberFlag(*object, "signedIn");
  state.tasksOf = TextOf(*object, "tasksOf");
  state.clients = NumberOf(*object, "clients");
  state.dataRoot = TextOf(*object, "dataRoot");
  return state;
}

// Written as {"total": N, "records": [{pubNumber, appNumber, pubDate, title}, ...]}, which
// SearchHitsOfJson reads back.
std::string SearchHitsJson(const _patsinfo_tag& hits) {
  Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
  object.set("total", hits.total);
  Poco::JSON::Array records;
  for (const auto& record : hits.records) {
    Poco::JSON::Object row(Poco::JSON_PRESERVE_KEY_ORDER);
    row.set("pubNumber", record.pubNumber);
    row.set("appNumber", record.appNumber);
    row.set("pubDate", record.pubDate);
    row.set("title", record.title);
    records.add(row);
  }
  object.set("records", records);
  return JsonString(object);
}

std::optional<_patsinfo_tag> SearchHitsOfJson(const std::string& text) {
  const auto object = ParseJsonObject(text);
  if (!object) return std::nullopt;
  _patsinfo_tag hits;
  // The total is read separately from the records, so it can exceed the number of rows that are
  // read.
  hits.total = static_cast<uint32_t>(JsonMemberCount(*object, "total").value_or(0));
  // Without a "records" array the hits have the total and no rows.
  if (const auto records = object->getArray("records")) {
    for (std::size_t i = 0; i < records->size(); ++i) {
      const auto row = records->getObject(static_cast<unsigned>(i));
      if (!row) continue;
      _patabsinfo_tag record;
      record.pubNumber = TextOf(*row, "pubNumber");
      record.appNumber = TextOf(*row, "appNumber");
      record.pubDate = TextOf(*row, "pubDate");
      record.title = TextOf(*row, "title");
      hits.records.push_back(std::move(record));
    }
  }
  return hits;
}

// Unlike the other writers, this one gives a bare array at the top, with each issue carrying its
// zips under "zips".
std::string IssuesJson(const std::vector<_issue_tag>& issues) {
  Poco::JSON::Array list;
  for (const auto& issue : issues) {
    Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
    object.set("issueId", issue.issueId);
    object.set("issueName", issue.issueName);
    Poco::JSON::Array zips;
    for (const auto& zip : issue.zipInfoList) {
      Poco::JSON::Object row(Poco::JSON_PRESERVE_KEY_ORDER);
      row.set("zipId", zip.zipId);
      row.set("zipName", zip.zipName);
      row.set("dataType", zip.dataType);
      row.set("textType", zip.textType);
      row.set("fileSize", zip.fileSize);
      row.set("url", zip.url);
      zips.add(row);
    }
    object.set("zips", zips);
    list.add(object);
  }
  return JsonString(list);
}

std::optional<std::vector<_issue_tag>> IssuesOfJson(const std::string& text) {
  const auto list = ArrayOf(text);
  if (!list) return std::nullopt;
  std::vector<_issue_tag> issues;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto object = list->getObject(static_cast<unsigned>(i));
    // A non-object entry is dropped without failing the whole list; the same happens for the zips
    // inside it.
    if (!object) continue;
    _issue_tag issue;
    issue.issueId = TextOf(*object, "issueId");
    issue.issueName = TextOf(*object, "issueName");
    if (const auto zips = object->getArray("zips")) {
      for (std::size_t j = 0; j < zips->size(); ++j) {
        const auto row = zips->getObject(static_cast<unsigned>(j));
        if (!row) continue;
        _zipinfo_tag zip;
        zip.zipId = TextOf(*row, "zipId");
        zip.zipName = TextOf(*row, "zipName");
        zip.dataType = NumberOf(*row, "dataType");
        zip.textType = NumberOf(*row, "textType");
        zip.fileSize = NumberOf(*row, "fileSize");
        zip.url = TextOf(*row, "url");
        issue.zipInfoList.push_back(std::move(zip));
      }
    }
    issues.push_back(std::move(issue));
  }
  return issues;
}

// Each key is the int written as decimal text, because JSON names must be strings. For example,
// {3: 12, 7: 0} becomes {"3":12,"7":0}, in ascending key order, as the map iterates.
std::string ContentCountsJson(const std::map<int, int>& counts) {
  Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
  for (const auto& [bit, documents] : counts) object.set(std::to_string(bit), documents);
  return JsonString(object);
}

std::optional<std::map<int, int>> ContentCountsOfJson(const std::string& text) {
  const auto object = ParseJsonObject(text);
  if (!object) return std::nullopt;
  std::map<int, int> counts;
  std::vector<std::string> names;
  object->getNames(names);
  for (const auto& name : names) {
    try {
      // std::stoi throws on a name that has no leading number or is out of int range. Because of
      // this, one such name, as in {"x":1}, makes the whole result nothing rather than a partial
      // map.
      counts[std::stoi(name)] = NumberOf(*object, name);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return counts;
}

}  // namespace kelda

#include "dataservices/task_overview.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace kelda {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<OverviewBucket> ByKey(const std::map<std::string, int64_t>& counts) {
  std::vector<OverviewBucket> buckets;
  for (const auto& [key, count] : counts) buckets.push_back({key, key.empty() ? "未知" : key, count});
  return buckets;
}

// Largest first; equal counts by key, so that the same database always gives the same list.
void KeepTop(std::vector<OverviewBucket>& buckets, int top) {
  std::sort(buckets.begin(), buckets.end(), [](const OverviewBucket& a, const OverviewBucket& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });
  if (top >= 0 && buckets.size() > static_cast<std::size_t>(top))
    buckets.resize(static_cast<std::size_t>(top));
}

// The download's documents as a condition on a pid, with its one parameter when there is one.
std::string InDownload(bool everyDownload) {
  // The "+" keeps SQLite from looking each document up by its pid, which reads every patent row in pid order;
  // it walks the grouped column's own index instead and tests each entry against the download's pids.
  return everyDownload ? " +pid in (select pid from down_task)"
                       : " +pid in (select pid from down_task where down_id = ?)";
}

CppSQLite3Statement Prepared(CppSQLite3DB& db, const std::string& sql, const std::string& downId,
                             bool everyDownload) {
  auto statement = db.prepare(sql);
  if (!everyDownload) statement.bindText(1, downId);
  return statement;
}

}  // namespace

bool IsOverviewGroup(std::string_view name) {
  return std::find(std::begin(kOverviewGroups), std::end(kOverviewGroups), name) != std::end(kOverviewGroups);
}

TaskOverview CountTaskOverview(CppSQLite3DB& db, const std::string& downId, bool everyDownload, int top) {
  TaskOverview overview;
  std::map<std::string, int64_t> years, appYears, databases;
  const std::string inDownload = everyDownload ? "" : " where down_id = ?";
  {
    // One walk over the document list gives years and databases together, from the index that holds just
    // these columns when the download has it.
    auto statement =
        Prepared(db,
                 "select coalesce(substr(pubDate, 1, 4), ''), coalesce(substr(appDate, 1, 4), ''), "
                 "coalesce(dbName, ''), count(*) from down_task" +
                     inDownload + " group by 1, 2, 3",
                 downId, everyDownload);
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      const int64_t count = query.int64At(3);
      years[query.textAt(0)] += count;
      appYears[query.textAt(1)] += count;
      databases[query.textAt(2)] += count;
      overview.documents += count;
    }
  }
  // A document has its full text when its step fetched it; the status indexes answer without the rows.
  const auto fetched = [&](const char* column) {
    auto statement =
        Prepared(db,
                 "select count(*) from down_task" +
                     (everyDownload ? std::string(" where ") : inDownload + " and ") + column + " = 1",
                 downId, everyDownload);
    auto query = statement.runQuery();
    return query.atEnd() ? int64_t{0} : query.int64At(0);
  };
  const int64_t withPdf = fetched("bok_pdf");
  const int64_t withXml = fetched("bok_xml");

  std::vector<OverviewBucket> applicants;
  {
    // Identical applicant lists are counted by SQLite; a list names several applicants, each counted once
    // per document.
    auto statement = Prepared(db,
                              "select applicant, count(*) from patent where" + InDownload(everyDownload) +
                                  " and coalesce(applicant, '') <> '' group by applicant",
                              downId, everyDownload);
    std::map<std::string, int64_t> counts;
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      const std::string list = query.textAt(0);
      const int64_t count = query.int64At(1);
      std::size_t start = 0;
      std::vector<std::string> seen;
      while (start <= list.size()) {
        const auto end = std::min(list.find(';', start), list.size());
        auto name = Trimmed(std::string_view(list).substr(start, end - start));
        if (!name.empty() && std::find(seen.begin(), seen.end(), name) == seen.end()) {
          counts[name] += count;
          seen.push_back(std::move(name));
        }
        start = end + 1;
      }
    }
    applicants = ByKey(counts);
    KeepTop(applicants, top);
  }

  std::vector<OverviewBucket> groups;
  {
    // The main group is the main classification up to and with its "/": "H01M10/052" belongs to "H01M10/",
    // which a contains-filter on the main classification finds again without taking in H01M100.
    auto statement = Prepared(
        db,
        "select upper(replace(substr(mainIpc, 1, instr(mainIpc, '/')), ' ', '')) as g, count(*) from patent "
        "where" +
            InDownload(everyDownload) + " and instr(coalesce(mainIpc, ''), '/') > 0 group by g",
        downId, everyDownload);
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      const std::string key = query.textAt(0);
      groups.push_back({key, key.substr(0, key.size() - 1), query.int64At(1)});
    }
    KeepTop(groups, top);
  }

  std::vector<OverviewBucket> legal;
  {
    auto statement = Prepared(db,
                              "select coalesce(prs_code, ''), max(coalesce(code_expl, '')), count(*) from "
                              "patent_prs where" +
                                  InDownload(everyDownload) + " group by 1",
                              downId, everyDownload);
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      const std::string code = query.textAt(0);
      const std::string explanation = query.textAt(1);
      legal.push_back(
          {code, explanation.empty() ? (code.empty() ? "未知" : code) : explanation, query.int64At(2)});
    }
    KeepTop(legal, top);
  }

  const auto files = [&](int64_t with) {
    return std::vector<OverviewBucket>{{"with", "有", with}, {"without", "无", overview.documents - with}};
  };
  overview.groups = {{"year", ByKey(years)},   {"appyear", ByKey(appYears)},
                     {"db", ByKey(databases)}, {"applicant", applicants},
                     {"ipc", groups},          {"legal", legal},
                     {"pdf", files(withPdf)},  {"xml", files(withXml)}};
  return overview;
}

std::string OverviewJson(const TaskOverview& overview, const std::string& message, const std::string& id,
                         const std::string& downId) {
  Object result(Poco::JSON_PRESERVE_KEY_ORDER);
  result.set("status", message.empty() ? 0 : -1);
  result.set("message", message);
  result.set("id", id);
  result.set("downid", downId);
  result.set("documents", static_cast<Poco::Int64>(overview.documents));
  Object::Ptr groups = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
  for (const auto& group : overview.groups) {
    Array::Ptr buckets = new Array;
    for (const auto& bucket : group.buckets) {
      Object::Ptr item = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
      item->set("key", bucket.key);
      item->set("label", bucket.label);
      item->set("count", static_cast<Poco::Int64>(bucket.count));
      buckets->add(item);
    }
    groups->set(group.name, buckets);
  }
  result.set("groups", groups);
  std::ostringstream out;
  result.stringify(out, 0);
  return out.str();
}

std::optional<TaskOverview> OverviewFromJson(const std::string& text) {
  try {
    Poco::JSON::Parser parser;
    const auto root = parser.parse(text).extract<Object::Ptr>();
    TaskOverview overview;
    overview.documents = root->getValue<Poco::Int64>("documents");
    const auto groups = root->getObject("groups");
    if (!groups) return std::nullopt;
    for (const auto name : kOverviewGroups) {
      const auto buckets = groups->getArray(std::string(name));
      if (!buckets) return std::nullopt;
      OverviewGroup group{std::string(name), {}};
      for (std::size_t i = 0; i < buckets->size(); ++i) {
        const auto bucket = buckets->getObject(static_cast<unsigned>(i));
        if (!bucket) return std::nullopt;
        group.buckets.push_back({bucket->getValue<std::string>("key"), bucket->getValue<std::string>("label"),
                                 bucket->getValue<Poco::Int64>("count")});
      }
      overview.groups.push_back(std::move(group));
    }
    return overview;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kelda

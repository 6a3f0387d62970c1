/*
 * Keeps the extension-app records in a map keyed by id and answers the page's commands from that
 * map. AddExApp parses a description and writes it to the table through SaveExApp. Only after that
 * does it take the mutex and put the record in the map, in place of any app with the same name.
 * The listing and size commands copy what they need from the map and render JSON. BeginDownload
 * and EndDownload count a record's running downloads under the same mutex that LoadExApps takes to
 * merge a reload.
 */
#include "extapps/ex_app_store.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "shell/json_text.h"

namespace kelda {

namespace {

// The number after "id=" with the leading-digits rule of the page's other id parameters.
int32_t IdOf(const std::string& text) {
  // strtoll reads only the leading digits, so "12&x=3" gives 12 and text without digits gives 0.
  const long long id = std::strtoll(text.c_str(), nullptr, 10);
  // A value outside int32_t, such as 99999999999, also becomes 0 instead of being truncated.
  if (id > std::numeric_limits<int32_t>::max() || id < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(id);
}

}  // namespace

ExAppStore::ExAppStore(std::string dbPath, std::string databaseKey, HttpTransport& transport,
                       const Session& session, StopSignal stopSignal, UnpackLimits limits)
    : m_dbPath(std::move(dbPath)),
      m_databaseKey(std::move(databaseKey)),
      m_transport(transport),
      m_session(session),
      m_stopSignal(std::move(stopSignal)),
      m_limits(limits) {}

ExAppPtr ExAppStore::GetFromID(int32_t id) const {
  std::lock_guard lock(m_mutex);
  auto found = m_apps.find(id);
  return found == m_apps.end() ? nullptr : found->second;
}

ExAppPtr ExAppStore::BeginDownload(int32_t id) {
  std::lock_guard lock(m_mutex);
  auto found = m_apps.find(id);
  if (found == m_apps.end()) return nullptr;
  // This is a count rather than a flag, so two workers on one app each end their own mark; the
  // reload merge keeps this record while the count is above zero.
  ++found->second->downloading;
  return found->second;
}

void ExAppStore::EndDownload(ExAppInfo& app) {
  std::lock_guard lock(m_mutex);
  --app.downloading;
}

bool ExAppStore::AddExApp(const std::string& json, int32_t& id, std::string& errorText) {
  ExAppPtr app = ParseExAppJson(json, errorText);
  if (!app) return false;
  app->status = kExAppAdded;
  // The table is written before the lock is taken; on failure the map is unchanged and errorText
  // is left as passed in.
  std::optional<int32_t> saved = SaveExApp(*app);
  if (!saved) return false;
  app->id = *saved;
  id = *saved;
  std::lock_guard lock(m_mutex);
  // The table keeps one row per name, and the list shown to the page must not keep the replaced one.
  for (auto it = m_apps.begin(); it != m_apps.end();) {
    it = it->second->name == app->name ? m_apps.erase(it) : std::next(it);
  }
  m_apps[id] = std::move(app);
  return true;
}

std::string ExAppStore::ExAppListJson() const {
  std::vector<ExAppPtr> apps;
  {
    std::lock_guard lock(m_mutex);
    // Only the shared pointers are copied under the lock; the JSON is built afterwards without
    // holding it.
    for (const auto& [id, app] : m_apps) apps.push_back(app);
  }
  Poco::JSON::Array::Ptr detail = new Poco::JSON::Array;
  for (const ExAppPtr& app : apps) {
    Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    // Read once so that "local_size" and "status" agree while a worker is still growing the
    // package; for example, file_size 1000 with local_size 400 lists status 0.
    const int64_t localSize = app->local_size;
    item->set("id", app->id);
    item->set("key", app->key);
    item->set("name", app->name);
    item->set("author", app->author);
    item->set("version", app->version);
    item->set("timestamp", app->timestamp);
    item->set("file_size", app->file_size);
    item->set("local_size", localSize);
    item->set("local_zip_path", app->local_zip_path);
    item->set("local_exe_path", app->local_exe_path);
    item->set("status", localSize >= app->file_size ? kExAppListComplete : kExAppNotPresent);
    detail->add(item);
  }
  Poco::JSON::Object list(Poco::JSON_PRESERVE_KEY_ORDER);
  list.set("total", static_cast<int>(apps.size()));
  list.set("detail", detail);
  return JsonString(list);
}

std::string ExAppStore::ExAppSizeJson(const std::string& param, std::string& errorText) const {
  // The key may sit anywhere and everything after it is taken, so "a=1&id=7&b=2" gives "7&b=2",
  // which IdOf reads as 7.
  const std::size_t at = param.find("id=");
  if (at == std::string::npos) {
    errorText = "strParam is invalid, please check.";
    return {};
  }
  const std::string strID = param.substr(at + 3);
  if (strID.empty()) {
    errorText = "err, strID is empty";
    return {};
  }
  const int32_t id = IdOf(strID);
  ExAppPtr app = GetFromID(id);
  Poco::JSON::Object size(Poco::JSON_PRESERVE_KEY_ORDER);
  size.set("id", id);
  // An unknown id, including the 0 that unparsable text gives, still answers with that id, zero
  // sizes and kExAppNotPresent.
  size.set("file_size", app ? app->file_size : int64_t{0});
  size.set("local_size", app ? static_cast<int64_t>(app->local_size) : int64_t{0});
  size.set("status", app ? static_cast<int32_t>(app->status) : kExAppNotPresent);
  return JsonString(size);
}

ExAppAnswer ExAppStore::GetExAppSize(const std::string& param) const {
  ExAppAnswer answer;
  answer.text = ExAppSizeJson(param, answer.errorText);
  return answer;
}

ExAppAnswer ExAppStore::GetExAppDownloaded(const std::string&) const {
  return {ExAppListJson(), {}};
}

std::optional<ExAppDownloadOrder> ExAppStore::ResolveExAppDownload(const std::string& param) {
  int32_t id = 0;
  std::string errorText;
  if (!AddExApp(param, id, errorText)) return std::nullopt;
  // The worker is handed the page's full description text, not just the id.
  return ExAppDownloadOrder{id, param};
}

void ExAppStore::UninstallExApp(int32_t id) {
  // Nobody hears of a failed uninstall: the command has no answer.
  std::string errorText;
  RemoveExApp(id, errorText);
}

}  // namespace kelda

// The parts of kelda-cli about names made into files and about extension apps: the catalogue, the install
// parameter and the installed list.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cctype>

#include "cli/cli_core.h"
#include "extapps/ex_app_info.h"
#include "service/answer_frame.h"
#include "shell/json_text.h"

namespace kelda::cli {

namespace {

// The members the catalogue and the installed list give an app alike.
template <typename App>
App AppOf(const Poco::JSON::Object& entry) {
  // Each member the entry lacks or gives in another form is left empty, or 0 for file_size, so a
  // sparse entry still yields an app.
  App app;
  app.id = JsonMemberText(entry, "id").value_or("");
  app.key = JsonMemberText(entry, "key").value_or("");
  app.name = JsonMemberText(entry, "name").value_or("");
  app.author = JsonMemberText(entry, "author").value_or("");
  app.version = JsonMemberText(entry, "version").value_or("");
  app.fileSize = JsonMemberWholeNumber(entry, "file_size").value_or(0);
  return app;
}

}  // namespace

// Replaces bytes below 0x20, DEL, "/" and "\" with "_" one for one and keeps bytes from 0x80 up,
// so UTF-8 names pass through unchanged.
std::string FileNameOf(const std::string& name) {
  std::string safe;
  for (unsigned char c : name)
    safe += (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) ? '_' : static_cast<char>(c);
  while (!safe.empty() && (safe.front() == '.' || safe.front() == ' ')) safe.erase(0, 1);
  // Leading dots and spaces are gone by here, so "../x" becomes ".._x" and then "_x", and "..."
  // becomes "" and then "task".
  return safe.empty() ? "task" : safe;
}

std::string ResolveAddress(const std::string& address, const std::string& base) {
  const auto first = address.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // Only spaces and tabs are trimmed, at both ends.
  const std::string trimmed = address.substr(first, address.find_last_not_of(" \t") - first + 1);
  // A scheme is letters, digits, "+", "-" and "." after a letter, ended by ":".
  const auto colon = trimmed.find(':');
  const bool hasScheme =
      colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(trimmed[0])) &&
      std::all_of(trimmed.begin(), trimmed.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  // With no base there is nothing to resolve against, so a relative address is returned as the
  // setting gives it.
  if (hasScheme || base.empty()) return trimmed;
  // Leading slashes are dropped before joining, so "/x/y" is joined as "x/y"; an address of
  // slashes only leaves "", because npos is clamped to the length.
  return JoinUrl(base, trimmed.substr(std::min(trimmed.find_first_not_of('/'), trimmed.size())));
}

std::optional<std::vector<CatalogueApp>> ParseCatalogue(const std::string& json) {
  const auto root = ParseJson(json);
  if (!root) return std::nullopt;
  Poco::JSON::Array::Ptr list;
  // Any other root, such as a string or a number, leaves the list null, and the answer counts as
  // no catalogue.
  if (root->type() == typeid(Poco::JSON::Array::Ptr)) {
    list = root->extract<Poco::JSON::Array::Ptr>();
  } else if (root->type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto object = root->extract<Poco::JSON::Object::Ptr>();
    list = object->getArray("apps");
    // getArray gives null both for a missing member and for one that is not an array, so "results"
    // is tried in either case.
    if (!list) list = object->getArray("results");
  }
  if (!list) return std::nullopt;
  std::vector<CatalogueApp> apps;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto entry = list->getObject(static_cast<unsigned>(i));
    // Entries that are not objects are skipped, not treated as an error.
    if (!entry) continue;
    auto app = AppOf<CatalogueApp>(*entry);
    app.imgUrl = JsonMemberText(*entry, "img_url").value_or("");
    app.srcZipUrl = JsonMemberText(*entry, "src_zip_url").value_or("");
    // The store tells apps apart by name.
    if (!app.name.empty()) apps.push_back(std::move(app));
  }
  return apps;
}

std::optional<CatalogueApp> FindCatalogueApp(const std::vector<CatalogueApp>& apps, const std::string& wanted,
                                             std::string& errorText) {
  // An id or key names one app; a name can be given to more than one by a careless catalogue.
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  std::vector<const CatalogueApp*> found;
  for (const auto& app : apps) {
    // Ids match exactly and keys ignore ASCII case; an empty id or key never matches. An app whose
    // id, key and name all equal `wanted` is still counted once.
    if ((!app.id.empty() && app.id == wanted) || (!app.key.empty() && lower(app.key) == lower(wanted)) ||
        app.name == wanted)
      found.push_back(&app);
  }
  // Several apps sharing a name end here as an error, since a name cannot choose among them.
  if (found.size() == 1) return *found.front();
  errorText = found.empty() ? "no app " + wanted + " in the catalogue"
                            : "more than one app in the catalogue is " + wanted + "; name it by its key";
  return std::nullopt;
}

std::string ExAppInstallParam(const CatalogueApp& app, const std::string& folder) {
  std::string base = folder;
  // Folder "/apps" and app "My App" give "/apps/My App.zip" and "/apps/My App/My App"; an empty
  // folder gives paths relative to the working directory.
  if (!base.empty() && base.back() != '/') base += '/';
  // The catalogue's name becomes a file name here, so it cannot lead out of the apps folder.
  base += FileNameOf(app.name);
  // Preserving key order makes JsonString write the members in the order they are set here.
  Poco::JSON::Object param(Poco::JSON_PRESERVE_KEY_ORDER);
  param.set("key", app.key);
  param.set("name", app.name);
  param.set("author", app.author);
  param.set("version", app.version);
  param.set("img_url", app.imgUrl);
  param.set("file_size", app.fileSize);
  param.set("local_zip_path", base + ".zip");
  param.set("local_size", 0);
  param.set("local_exe_path", base + "/" + FileNameOf(app.name));
  param.set("src_zip_url", app.srcZipUrl);
  return JsonString(param);
}

std::optional<std::vector<InstalledApp>> ParseInstalledApps(const std::string& json) {
  return JsonListOf(json, "detail", [](const Poco::JSON::Object& entry) {
    auto app = AppOf<InstalledApp>(entry);
    app.localSize = JsonMemberWholeNumber(entry, "local_size").value_or(0);
    app.zipPath = JsonMemberText(entry, "local_zip_path").value_or("");
    // A missing status counts as 0, and only kExAppListComplete marks the app complete.
    app.complete = JsonMemberCount(entry, "status").value_or(0) == kExAppListComplete;
    return app;
  });
}

Table AppsListing(const std::vector<InstalledApp>& installed, const std::vector<CatalogueApp>& catalogue) {
  // The third member lists file_size and local_size as numeric columns, so JSON gives them as
  // numbers; no column is a flag.
  Table table{{"id", "key", "name", "version", "author", "status", "file_size", "local_size"},
              {},
              {"file_size", "local_size"}};
  for (const auto& app : installed)
    table.rows.push_back({app.id, app.key, app.name, app.version, app.author,
                          app.complete ? "complete" : "incomplete", std::to_string(app.fileSize),
                          std::to_string(app.localSize)});
  for (const auto& app : catalogue) {
    // Names compare exactly, including case, the same way the store tells apps apart. Available
    // rows leave id empty because only installed apps have one.
    const bool present = std::any_of(installed.begin(), installed.end(),
                                     [&](const InstalledApp& mine) { return mine.name == app.name; });
    if (!present)
      table.rows.push_back(
          {"", app.key, app.name, app.version, app.author, "available", std::to_string(app.fileSize), "0"});
  }
  return table;
}

}  // namespace kelda::cli

// Extension apps: the installed ones and those the catalogue offers, installing one with its progress and
// removing one.
#include <algorithm>
#include <filesystem>

#include "cli/cli_context.h"
#include "shell/json_text.h"

namespace kelda::cli {

namespace {

using namespace std::chrono_literals;

std::optional<std::vector<InstalledApp>> InstalledApps(Cli& cli, std::string& errorText) {
  const auto answer = cli.call("getExAppDownloaded", {Arg("")});
  if (!answer || answer->empty()) {
    errorText = "getExAppDownloaded did not answer";
    return std::nullopt;
  }
  auto apps = ParseInstalledApps((*answer)[0].text());
  if (!apps) errorText = "no app list" + (answer->size() > 1 ? ": " + (*answer)[1].text() : std::string());
  return apps;
}

std::vector<InstalledApp> WithId(const std::vector<InstalledApp>& apps, const std::string& id) {
  std::vector<InstalledApp> found;
  std::copy_if(apps.begin(), apps.end(), std::back_inserter(found),
               [&](const InstalledApp& app) { return app.id == id; });
  return found;
}

// The page's settings (kdconfig.ini), null when there are none.
Poco::JSON::Object::Ptr IniInfo(Cli& cli) {
  const ScriptValue ini = cli.result("getIniInfo");
  return ParseJsonObject(ini.is(ScriptValue::Kind::Text) ? ini.text() : std::string());
}

std::string Setting(const Poco::JSON::Object::Ptr& ini, const std::string& key) {
  return ini ? JsonMemberText(*ini, key).value_or("") : std::string();
}

std::optional<std::vector<CatalogueApp>> Catalogue(Cli& cli, std::string& errorText) {
  // Where the page finds it: the kdExAppUrl of its settings, relative to the open API the program runs with.
  const auto ini = IniInfo(cli);
  const std::string url = ResolveAddress(Setting(ini, "kdExAppUrl"), Setting(ini, "openQuorv"));
  if (url.empty()) {
    errorText = "no address of the app catalogue (kdExAppUrl in kdconfig.ini)";
    return std::nullopt;
  }
  const auto answer = cli.call("hostGet", {Arg(url)});
  if (!answer || answer->size() < 3 || !(*answer)[0].is(ScriptValue::Kind::Integer) ||
      (*answer)[0].integer() != 0) {
    const std::string reason = answer && answer->size() >= 3 ? (*answer)[2].text() : "no answer";
    errorText = "cannot read the app catalogue at " + url + ": " + reason;
    return std::nullopt;
  }
  auto apps = ParseCatalogue((*answer)[1].text());
  if (!apps) errorText = "the answer of " + url + " is no app catalogue";
  return apps;
}

std::string AppFolder(Cli& cli) {
  // As the page does: kdExAppDir, a relative one under the user's default folder, else beside the task list.
  std::string dir = Setting(IniInfo(cli), "kdExAppDir");
  if (dir.empty()) dir = "ExApps";
  if (dir.front() == '/') return dir;
  const auto saved = LastSignIn(cli);
  if (!saved) return {};
  std::string base = JsonMemberText(*saved->record, "strDefSaveDir").value_or("");
  if (base.empty())
    base = std::filesystem::path(cli.result("getDownTaskFilePath", {Arg(saved->user)}).text())
               .parent_path()
               .string();
  if (base.empty()) return {};
  return (std::filesystem::path(base) / dir).lexically_normal().string();
}

void ShowProgress(ProgressView& progress, const InstalledApp& app) {
  // Kilobytes begun, as a package task counts them, so that a small app does not show 0 of 0.
  const auto kilobytes = [](int64_t bytes) { return static_cast<int>((bytes + 1023) / 1024); };
  progress.draw({{"app", kilobytes(app.localSize), kilobytes(app.fileSize)}});
}

// Waits for the worker that downloads app `id`, showing its progress. Nothing, with the exit code, when the
// wait ends without the worker's answer.
std::optional<ValueList> AwaitInstall(Cli& cli, ProgressView& progress, const CatalogueApp& app,
                                      const std::string& id, int& exitCode) {
  std::optional<ValueList> result;
  for (;;) {
    // The signal also cuts the transfer at once, so the worker's failed answer may come before this loop
    // sees the signal: the signal decides what the user is told.
    if (Interrupted()) {
      // The stop signal ends the transfer at its next progress report; the worker then answers nothing and
      // leaves the app listed as incomplete.
      cli.call("hostCancelExApps", {}, 10s);
      std::fprintf(
          stderr,
          "interrupted; %s is not installed (listed as incomplete). Install it again with: kelda-cli "
          "apps install %s\n",
          app.name.c_str(), cli.request().appId.c_str());
      exitCode = kExitInterrupted;
      return std::nullopt;
    }
    if (result) break;
    result = cli.take("downloadExApp", 250ms);
    // A worker answers before it counts as finished, so once every worker has finished an answer is there
    // or never comes.
    if (!result && cli.workersDone(0ms)) {
      result = cli.take("downloadExApp", 0ms);
      if (!result) {
        exitCode = Fail("installing " + app.name + " ended without an answer");
        return std::nullopt;
      }
    }
    std::string ignored;
    if (auto now = InstalledApps(cli, ignored)) {
      for (const auto& mine : WithId(*now, id)) ShowProgress(progress, mine);
    }
  }
  return result;
}

int InstallApp(Cli& cli) {
  std::string errorText;
  const auto catalogue = Catalogue(cli, errorText);
  if (!catalogue) return Fail(errorText);
  const auto app = FindCatalogueApp(*catalogue, cli.request().appId, errorText);
  if (!app) return Fail(errorText);
  if (app->srcZipUrl.empty()) return Fail("the catalogue gives no download address for " + app->name);
  const std::string folder = AppFolder(cli);
  if (folder.empty()) return Fail("no folder for apps; set kdExAppDir in kdconfig.ini to one");
  if (Interrupted()) return kExitInterrupted;

  // The store adds the app before the command returns and then downloads it on a worker of its own; the
  // worker's answer ends the wait.
  cli.send("downloadExApp", {Arg(ExAppInstallParam(*app, folder))});
  const auto installed = InstalledApps(cli, errorText);
  if (!installed) return Fail(errorText);
  const auto added = std::find_if(installed->begin(), installed->end(),
                                  [&](const InstalledApp& mine) { return mine.name == app->name; });
  if (added == installed->end()) return Fail("cannot add " + app->name + " to the installed apps");
  const std::string id = added->id;
  Note("installing %s %s as app %s into %s\n", app->name.c_str(), app->version.c_str(), id.c_str(),
       folder.c_str());

  ProgressView progress(cli.colour());
  int code = kExitDone;
  const auto result = AwaitInstall(cli, progress, *app, id, code);
  if (!result) return code;
  const auto outcome = result->empty() ? nullptr : ParseJsonObject((*result)[0].text());
  const int status = outcome ? JsonMemberCount(*outcome, "status").value_or(-1) : -1;
  const auto after = InstalledApps(cli, errorText);
  if (!after) return Fail(errorText);
  const std::vector<InstalledApp> mine = WithId(*after, id);
  // Success is the worker's answer and a complete package in the list; either alone could be stale.
  if (status != 0 || mine.empty() || !mine.front().complete) {
    std::string message = result->size() > 1 ? (*result)[1].text() : std::string();
    if (message.empty())
      message = status == 0 ? "the package is listed incomplete" : "result " + std::to_string(status);
    return Fail("installing " + app->name + " failed: " + message +
                ". Install it again, or remove what is left with: kelda-cli apps remove " + id);
  }
  ShowProgress(progress, mine.front());
  cli.printListing(AppsListing(mine, {}));
  Note("installed %s in %s\n", app->name.c_str(),
       std::filesystem::path(mine.front().zipPath).replace_extension().c_str());
  return kExitDone;
}

int RemoveApp(Cli& cli, const std::vector<InstalledApp>& installed) {
  const std::string& wanted = cli.request().appId;
  const auto app = std::find_if(installed.begin(), installed.end(),
                                [&](const InstalledApp& mine) { return mine.id == wanted; });
  if (app == installed.end()) return Fail("no app " + wanted);
  // uninstallExApp answers nothing; the list after it tells whether it went.
  cli.send("uninstallExApp", {Arg("id=" + app->id)});
  std::string errorText;
  const auto left = InstalledApps(cli, errorText);
  if (!left) return Fail(errorText);
  if (!WithId(*left, app->id).empty()) return Fail("app " + app->id + " was not removed");
  Note("removed app %s (%s); its unpacked files in %s stay\n", app->id.c_str(), app->name.c_str(),
       std::filesystem::path(app->zipPath).replace_extension().c_str());
  return kExitDone;
}

}  // namespace

int Apps(Cli& cli) {
  std::string errorText;
  // The engine fills the store from ExAppInfo.db a moment after the sign-in; what is listed, installed or
  // removed must not depend on that moment.
  const auto loaded = cli.call("hostLoadExApps", {});
  if (!loaded || loaded->size() < 2 || !(*loaded)[0].boolean())
    return Fail("cannot read the installed apps: " +
                (loaded && loaded->size() > 1 ? (*loaded)[1].text() : std::string("no answer")));
  const std::string& action = cli.request().appAction;
  if (action == "install") return InstallApp(cli);
  const auto installed = InstalledApps(cli, errorText);
  if (!installed) return Fail(errorText);
  if (action == "remove") return RemoveApp(cli, *installed);
  // The catalogue only adds what could be installed; without it the installed apps are still listed.
  auto catalogue = Catalogue(cli, errorText);
  if (!catalogue) {
    std::fprintf(stderr, "kelda-cli: %s; only installed apps are listed\n", errorText.c_str());
    catalogue.emplace();
  }
  cli.printListing(AppsListing(*installed, *catalogue));
  return kExitDone;
}

}  // namespace kelda::cli

// The extension-app download worker.
#include <Poco/JSON/Object.h>

#include <sstream>

#include "extapps/ex_app_store.h"
#include "platform/paths.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

constexpr int kAppNotFound = -1;

// What libcurl's progress callback needs: the app whose local_size it keeps current, and when to stop.
struct ProgressTarget {
  ExAppInfo* app;
  const StopSignal* stop;
};

int OnPackageProgress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* target = static_cast<ProgressTarget*>(data);
  if (*target->stop && (*target->stop)()) return 1;
  target->app->local_size = static_cast<int64_t>(received);
  return 0;
}

}  // namespace

int ExAppStore::DownloadPackage(ExAppInfo& app, std::string& errorText) {
  const std::string& path = app.local_zip_path;
  DeleteFile(path);
  DeleteFile(path + ".etag");
  // The page names a package path in its apps folder, which does not exist before the first download.
  const std::string folder = FolderOfPath(path);
  if (!folder.empty()) CreateFolderTree(folder, FolderAccess::kPrivate);
  // The download writes into the file made here, so the package is the user's alone.
  CreatePrivateFile(path);

  const _baseparam_tag credentials = m_session.openApiParam();
  ProgressTarget progress{&app, &m_stopSignal};
  _filecurl_tag file;
  file.strUrl = app.src_zip_url;
  file.strOpenId = credentials.strUserId;
  file.strToken = credentials.strToken;
  file.strSavePath = path;
  file.dLocalSizeKB = 0;
  file.pfnProgress = OnPackageProgress;
  file.pProgressData = &progress;
  return m_transport.Pub_DownFile(file, errorText);
}

std::optional<ExAppAnswer> ExAppStore::DownloadExApp(const ExAppDownloadOrder& order) {
  ExAppAnswer answer;
  int code = 0;
  std::string key;
  if (ExAppPtr app = BeginDownload(order.id)) {
    struct Finished {
      ExAppStore& store;
      ExAppInfo& app;
      ~Finished() { store.EndDownload(app); }
    } finished{*this, *app};
    key = app->key;
    code = DownloadPackage(*app, answer.errorText);
    if (code == 0) {
      std::string updateError;
      UpdateExAppDownOK(app->id, updateError);
      app->status = kExAppDownloaded;
      std::string unpackError;
      if (UnpackZip(app->local_zip_path, UnpackFolderOf(app->local_zip_path), m_limits, unpackError)) {
        app->status = kExAppUnpacked;
      } else {
        code = kErrUnpack;
        answer.errorText = OwnCodeText(kErrUnpack) + ": " + unpackError;
      }
    }
  } else {
    code = kAppNotFound;
    answer.errorText = "GetFromID failed.";
  }
  if (stopRequested()) return std::nullopt;

  Poco::JSON::Object result(Poco::JSON_PRESERVE_KEY_ORDER);
  result.set("status", code);
  result.set("id", order.id);
  result.set("key", key);
  std::ostringstream out;
  result.stringify(out);
  answer.text = out.str();
  return answer;
}

}  // namespace kelda

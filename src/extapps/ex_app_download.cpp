// The extension-app download worker.
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "extapps/ex_app_store.h"
#include "platform/paths.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

constexpr int kAppNotFound = -1;

// What libcurl's progress callback needs: the app whose local_size it keeps current, the bytes an earlier
// try left on disk, and when to stop.
struct ProgressTarget {
  ExAppInfo* app;
  const StopSignal* stop;
  int64_t kept = 0;
};

int OnPackageProgress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* target = static_cast<ProgressTarget*>(data);
  if (*target->stop && (*target->stop)()) return 1;
  target->app->local_size = target->kept + static_cast<int64_t>(received);
  return 0;
}

int64_t SizeOnDisk(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// A stop must not wait out a whole pause: the pause is slept in short pieces that each look at the signal.
bool WaitWatchingStop(const StopSignal& stop, std::chrono::milliseconds pause) {
  constexpr std::chrono::milliseconds kPiece{50};
  const auto end = std::chrono::steady_clock::now() + pause;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    if (stop && stop()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPiece, end - now));
  }
  return stop && stop();
}

}  // namespace

int ExAppStore::DownloadPackage(ExAppInfo& app, std::string& errorText) {
  const std::string& path = app.local_zip_path;
  DeleteFile(path);
  DeleteFile(path + ".etag");
  // The page names a package path in its apps folder, which does not exist before the first download.
  const std::string folder = FolderOfPath(path);
  if (!folder.empty()) CreateFolderTree(folder, FolderAccess::kPrivate);

  const _baseparam_tag credentials = m_session.openApiParam();
  ProgressTarget progress{&app, &m_stopSignal};
  TransferOutcome outcome;
  _filecurl_tag file;
  file.strUrl = app.src_zip_url;
  file.strOpenId = credentials.strUserId;
  file.strToken = credentials.strToken;
  file.strSavePath = path;
  file.pfnProgress = OnPackageProgress;
  file.pProgressData = &progress;
  file.pOutcome = &outcome;
  const RetryWait wait = m_retryWait ? m_retryWait : [this](std::chrono::milliseconds pause) {
    return WaitWatchingStop(m_stopSignal, pause);
  };
  return RunWithRetry(
      m_retryPolicy, wait,
      [&] {
        // The download writes into the file made here, so the package is the user's alone. A failed try
        // that stored nothing has removed it.
        CreatePrivateFile(path);
        // A later try continues the bytes an earlier one verified.
        progress.kept = SizeOnDisk(path);
        file.dLocalSizeKB = static_cast<double>(progress.kept) / 1024.0;
        return m_transport.Pub_DownFile(file, errorText);
      },
      [&](int) { return ClassifyTransfer(outcome); });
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

#include "engine/execute_down_zip.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/status_report.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/time_text.h"

namespace kelda {

namespace {

constexpr double kKilobytesPerByte = 0.0009765625;

struct ZipProgress {
  TaskInfoNew* task;
  const EngineContext* context;
};

// Runs on the executor's thread inside the transfer. The status is the page's to change at any time.
int OnZipProgress(void* data, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
  auto* progress = static_cast<ZipProgress*>(data);
  if (progress->task->iDownStatus != kTaskRunning || progress->context->stopRequested()) return 1;
  if (expected > 0) progress->task->dblHaveRun = static_cast<float>(received) / 1024.0f;
  return 0;
}

double FileSizeKB(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<double>(info.st_size) * kKilobytesPerByte;
}

// Where a package is received: under its partial name, so that the file under its own name is always whole.
// A file under the final name with an ETag beside it is a cut transfer rather than a package; it goes on
// as the partial file.
std::string PartialPackagePath(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string partial = path + kPartFileSuffix;
  std::error_code ec;
  if (!fs::exists(partial, ec) && fs::is_regular_file(path + ".etag", ec)) {
    fs::rename(path, partial, ec);
    if (!ec) fs::rename(path + ".etag", partial + ".etag", ec);
  }
  return partial;
}

}  // namespace

ExecuteDownZip::ExecuteDownZip(EngineContext& context) : m_ctx(context) {}
ExecuteDownZip::~ExecuteDownZip() = default;

void ExecuteDownZip::Execute(std::shared_ptr<TaskInfoNew> task) {
  setTask(std::move(task));
  run();
  m_task.reset();
}

void ExecuteDownZip::run() {
  if (!m_task) return;
  TaskInfoNew& task = *m_task;
  if (m_ctx.quotas.RemainingZipFiles() <= 0) {
    char text[128];
    std::snprintf(text, sizeof text, "下载失败，超出周更新最大下载量: %d", m_ctx.quotas.MaxCntOnZipFile());
    task.iDownStatus = kTaskFailed;
    task.strMsg.set(text);
    return;
  }
  // The page may name a folder that does not exist yet; the transfer only opens the file.
  const std::string folder = FolderOfPath(task.strDesFullPath);
  if (!folder.empty() && !CreateFolderTree(folder)) {
    std::string dbError;
    task.iDownStatus = kTaskFailed;
    task.strMsg.set("创建文件夹失败: " + folder);
    m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskFailed, task.strId, task.strDownID, dbError);
    return;
  }
  ZipProgress progress{&task, &m_ctx};
  _filecurl_tag file;
  file.strUrl = task.strDownUrl;
  file.strSavePath = PartialPackagePath(task.strDesFullPath);
  file.pfnProgress = OnZipProgress;
  file.pProgressData = &progress;
  long httpStatus = 0;
  file.pHttpStatus = &httpStatus;
  std::string err;
  bool done = false;
  // A cut or failed transfer is tried again, continuing the verified bytes, with growing pauses; the task
  // fails only when every attempt failed.
  const int attempts = std::max(2, m_ctx.pauses.requestAttempts);
  for (int attempt = 1; attempt <= attempts && !done; ++attempt) {
    const double sizeKB = FileSizeKB(file.strSavePath);
    task.rDlHave = std::ceil(sizeKB);
    task.dblHaveRun = 0;
    const auto base = m_ctx.session.openApiParam();
    file.strOpenId = base.strUserId;
    file.strToken = base.strToken;
    file.strUserName = base.strName;
    file.dLocalSizeKB = std::ceil(sizeKB);
    // The transfer continues the local bytes only while the server still has the same file (ETag) and
    // answers the range; otherwise it starts again from the first byte. Only its success says the file is
    // whole: bytes on disk that merely add up to the expected kilobytes may be short, or another version.
    const int result = m_ctx.transport.Pub_DownFile(file, err);
    if (result == CURLE_OK) {
      done = true;
      break;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) return;
    std::string dbError;
    if (result == CURLE_HTTP_RETURNED_ERROR && (httpStatus == 404 || httpStatus == 410)) {
      task.iDownStatus = kTaskFailed;
      task.strMsg.set("文件已经不存在，不能继续下载:" + err);
      m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskFailed, task.strId, task.strDownID, dbError);
      return;
    }
    task.strMsg.set(err);
    if (attempt < attempts) {
      auto pause = attempt == 1 ? m_ctx.pauses.first : m_ctx.pauses.second;
      for (int i = 2; i < attempt; ++i) pause *= 2;
      if (m_ctx.pause(pause)) return;
    }
  }
  std::string dbError;
  if (!done) {
    task.iDownStatus = kTaskFailed;
    m_ctx.statusReporter.SendWeekUpdateStatus(task, 2);
    m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskFailed, task.strId, task.strDownID, dbError);
    return;
  }
  if (std::rename(file.strSavePath.c_str(), task.strDesFullPath.c_str()) != 0) {
    task.iDownStatus = kTaskFailed;
    task.strMsg.set("文件改名失败: " + task.strDesFullPath);
    m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskFailed, task.strId, task.strDownID, dbError);
    return;
  }
  task.strDownOKTime.set(NowText());
  m_ctx.statusReporter.SendWeekUpdateStatus(task, 1);
  task.iDownStatus = kTaskCompleted;
  m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskCompleted, task.strId, task.strDownID, dbError);
  m_ctx.databases.UpdateDBTaskInfoOneCol("strDownOKTime", task.strDownOKTime.get(), task.strId,
                                         task.strDownID, dbError);
}

}  // namespace kelda

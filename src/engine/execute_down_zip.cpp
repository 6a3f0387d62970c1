#include "engine/execute_down_zip.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/open_api_call.h"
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
  if (task) run(*task);
}

void ExecuteDownZip::run(TaskInfoNew& task) {
  task.bOutageFailure = false;
  const uint64_t outagesBefore = m_ctx.transport.outages();
  struct QuotaRelease {
    QuotaRecord& quotas;
    const TaskInfoNew& task;
    ~QuotaRelease() { quotas.Release(&task); }
  } release{m_ctx.quotas, task};
  // One package of the allowance is this run's while it downloads. While another run's package may still
  // fail and leave its share unused, this one waits for it rather than failing.
  auto grant = m_ctx.quotas.ReservePackage(&task);
  while (grant.granted == 0 && grant.othersFetching) {
    if (m_ctx.pause(std::chrono::milliseconds(200)) || task.iDownStatus != kTaskRunning) {
      int running = kTaskRunning;
      task.iDownStatus.compare_exchange_strong(running, kTaskPaused);
      return;
    }
    grant = m_ctx.quotas.ReservePackage(&task);
  }
  if (grant.granted == 0) {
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
  if (m_ctx.lowOnSpace(folder)) {
    std::string dbError;
    task.iDownStatus = kTaskFailed;
    task.strMsg.set(DiskFullText(folder));
    m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskFailed, task.strId, task.strDownID, dbError);
    return;
  }
  ZipProgress progress{&task, &m_ctx};
  _filecurl_tag file;
  file.strUrl = task.strDownUrl;
  file.strSavePath = PartialPackagePath(task.strDesFullPath);
  file.pfnProgress = OnZipProgress;
  file.pProgressData = &progress;
  TransferOutcome outcome;
  std::string err;
  const auto gone = [&](int result) {
    return result == CURLE_HTTP_RETURNED_ERROR && (outcome.httpStatus == 404 || outcome.httpStatus == 410);
  };
  // A full disk stays full however often the transfer is tried; the bytes received stay for the resume.
  const auto diskFull = [&](int result) { return result == CURLE_WRITE_ERROR && m_ctx.lowOnSpace(folder); };
  const auto classify = [&](int result, const TransferOutcome&) {
    return gone(result) || diskFull(result) ? RetryDecision{RetryAction::kGiveUp} : ClassifyTransfer(outcome);
  };
  const auto tryOnce = [&](const _baseparam_tag& base, std::string& error, TransferOutcome& seen) {
    const double sizeKB = FileSizeKB(file.strSavePath);
    task.rDlHave = std::ceil(sizeKB);
    task.dblHaveRun = 0;
    file.strOpenId = base.strUserId;
    file.strToken = base.strToken;
    file.strUserName = base.strName;
    file.dLocalSizeKB = std::ceil(sizeKB);
    file.pOutcome = &seen;
    // The transfer continues the local bytes only while the server still has the same file (ETag) and
    // answers the range; otherwise it starts again from the first byte. Only its success says the file is
    // whole: bytes on disk that merely add up to the expected kilobytes may be short, or another version.
    const int result = m_ctx.transport.Pub_DownFile(file, error);
    if (result != CURLE_OK && result != CURLE_ABORTED_BY_CALLBACK && !gone(result)) task.strMsg.set(error);
    return result;
  };
  bool stopped = false;
  // A cut or failed transfer is tried again, continuing the verified bytes, with growing pauses; the task
  // fails only when every try failed or the server refused the file.
  const int result = RunWithRetry(
      m_ctx.packagePolicy(), [&](std::chrono::milliseconds pause) { return stopped = m_ctx.pause(pause); },
      [&] { return CallWithRenewal(m_ctx.session, tryOnce, classify, outcome, err); },
      [&](int result) { return RenewedAsRetry(classify(result, outcome)); });
  if (result == CURLE_ABORTED_BY_CALLBACK || stopped) {
    // Paused, or cut by a program that stops: either way the task is paused, never left running.
    int running = kTaskRunning;
    task.iDownStatus.compare_exchange_strong(running, kTaskPaused);
    return;
  }
  if (gone(result)) {
    std::string dbError;
    task.iDownStatus = kTaskFailed;
    task.strMsg.set("文件已经不存在，不能继续下载:" + err);
    m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskFailed, task.strId, task.strDownID, dbError);
    return;
  }
  const bool done = result == CURLE_OK;
  std::string dbError;
  if (!done) {
    if (diskFull(result)) task.strMsg.set(DiskFullText(folder));
    // The last try decides: a service that was away or failing may be back later, a full disk or a refused
    // request will not change by waiting.
    const bool passing = !diskFull(result) && ClassifyTransfer(outcome).action == RetryAction::kRetry &&
                         outcome.code != CURLE_WRITE_ERROR && outcome.httpStatus != 429;
    task.bOutageFailure = passing && m_ctx.transport.outages() > outagesBefore;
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

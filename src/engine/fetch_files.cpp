// Fetchers that leave files beside the task database: PDF full texts and packaged XML full texts.

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/open_api_call.h"
#include "engine/status_report.h"
#include "engine/topic_run.h"
#include "engine/xml_packaging.h"
#include "platform/file_write.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

constexpr const char* kXmlFields = "ClaimsPath,InstrPath,InstrTif";
// A PDF is received under this suffix and renamed into place once complete, so a file with the final name
// is always whole, even after a kill in the middle of a transfer.
constexpr const char* kPartialSuffix = ".part";

struct PdfProgress {
  const TaskInfoNew* task;
  const EngineContext* context;
};

// Runs on the transfer's thread, which is the executor's: aborts when the task is no longer running or the
// engine stops.
int OnPdfProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* progress = static_cast<const PdfProgress*>(data);
  return progress->task->iDownStatus != kTaskRunning || progress->context->stopRequested() ? 1 : 0;
}

bool CreateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

void RemovePartial(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + ".etag").c_str());
}

}  // namespace

int TopicRun::DownloadPdfs(const std::vector<NumberRecord>& batch) {
  for (size_t i = 0; i < batch.size(); ++i) {
    const NumberRecord& document = batch[i];
    const int handled = m_done0 + static_cast<int>(i) + 1;
    const std::string folder =
        TaskFolder() + "PDF/" + DatabaseFolderName(document.dbName) + "/" + document.application_number + "/";
    if (!CreateFolder(folder)) {
      m_ctx.taskDb.UpdateOnePDFToDB(m_db, m_task.strDownID, document, "", 3);
      continue;
    }
    const std::string path = folder + document.publication_number + ".PDF";
    const std::string partial = path + kPartialSuffix;
    PdfProgress progress{&m_task, &m_ctx};
    _filecurl_tag file;
    file.pfnProgress = OnPdfProgress;
    file.pProgressData = &progress;
    file.strSavePath = partial;
    std::string tokenUsed;
    const auto download = [&](const _baseparam_tag& base, std::string& error) {
      file.strUrl = base.strUrl;
      file.strOpenId = base.strUserId;
      file.strToken = base.strToken;
      file.strUserName = base.strName;
      tokenUsed = base.strToken;
      return m_ctx.openApi.Pub_DownFilePdfByPubNumber(file, document.pid, error);
    };
    std::string err;
    int result = CallWithRenewal(m_ctx.session, m_ctx.reporter, 1, download, err);
    // The file request answers an expired token with an HTTP error status, which the transfer cannot tell
    // from a missing file. Renewing is harmless when the token was good; the second answer decides.
    if (result == CURLE_HTTP_RETURNED_ERROR && !m_ctx.session.RenewToken(tokenUsed).empty()) {
      err.clear();
      result = download(m_ctx.session.openApiParam(), err);
    }
    if (result == CURLE_OK) {
      std::error_code ec;
      std::filesystem::rename(partial, path, ec);
      if (ec) {
        result = kErrFileOpen;
        err = ec.message();
      }
    }
    if (result != CURLE_OK) RemovePartial(partial);
    switch (result) {
      case CURLE_OK:
      case CURLE_HTTP_RETURNED_ERROR: {
        const int status = result == CURLE_OK ? 1 : 3;
        if (!m_ctx.taskDb.UpdateOnePDFToDB(m_db, m_task.strDownID, document, path, status))
          return kStepRecordFailed;
        if (status == 1) {
          m_ctx.statusReporter.SendPubNoList(m_task, kContentPdf, {document.publication_number},
                                             {document.publication_number}, 0);
        }
        SetContentDone(kContentPdf, handled);
        break;
      }
      case CURLE_OPERATION_TIMEDOUT:
        return kStepPdfTimeout;
      case CURLE_ABORTED_BY_CALLBACK:
        return kStepPaused;
      default: {
        ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
        handler.MakeErrorMessage(1, result, err + "##pubNo:" + document.publication_number, true);
        m_message = "下载PDF失败, pid:" + document.pid;
        if (!m_ctx.taskDb.UpdateOnePDFToDB(m_db, m_task.strDownID, document, path, 2))
          return kStepRecordFailed;
        return kStepPdfFailed;
      }
    }
  }
  return kStepOk;
}

std::optional<std::string> TopicRun::WriteFullText(const NumberRecord& document, const _patallinfo_tag& texts,
                                                   bool& failed) {
  const auto imageFolder = ImageFolder(document.dbName, document.pubDate, document.application_number);
  if (!imageFolder) return std::nullopt;
  const std::string folder =
      TaskFolder() + "XML/" + DatabaseFolderName(document.dbName) + "/" + document.application_number + "/";
  if (!CreateFolder(folder)) return std::nullopt;
  const std::string imageBase = m_ctx.imageServerUrl + *imageFolder;
  const std::string content = AssembleFullTextXml(RewriteImageReferences(texts.claimsPath, imageBase),
                                                  RewriteImageReferences(texts.instrPath, imageBase),
                                                  RewriteImageReferences(texts.instrTif, imageBase));
  const std::string path = folder + texts.pubNumber + ".XML";
  // Written beside its final name and renamed into place, so a file the database names is never partial.
  if (!WriteFileReplacing(path, content)) {
    failed = true;
    return std::nullopt;
  }
  return path;
}

int TopicRun::SaveOnePidXMLToLocal(const std::vector<NumberRecord>& batch) {
  std::vector<std::string> numbers;
  for (const auto& document : batch) {
    if (!document.publication_number.empty()) numbers.push_back(document.publication_number);
  }
  if (numbers.empty()) return kStepOk;
  std::vector<_patallinfo_tag> infos;
  std::string err;
  const int result = RequestByNumbers(numbers, kXmlFields, infos, err);
  if (result == kStatusEmptySearch) return kStepOk;
  if (result != 0) {
    m_message = err + ";##" + kXmlFields;
    ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
    handler.MakeErrorMessage(3, result, m_message, true);
    return kStepXmlFailed;
  }
  std::vector<std::string> delivered;
  for (size_t i = 0; i < infos.size(); ++i) {
    const _patallinfo_tag& info = infos[i];
    const NumberRecord* document = nullptr;
    for (const auto& candidate : batch) {
      if (candidate.publication_number == info.pubNumber) {
        document = &candidate;
        break;
      }
    }
    const int handled = m_done0 + static_cast<int>(i) + 1;
    if (info.claimsPath.empty() && info.instrPath.empty() && info.instrTif.empty()) {
      NumberRecord record = document ? *document : NumberRecord{info.pid,     info.pubNumber, info.appNumber,
                                                                info.appDate, info.pubDate,   info.dbName};
      if (!m_ctx.taskDb.UpdateOneXMLStatusToDB(m_db, m_task.strDownID, record, "", 3)) continue;
      SetContentDone(kContentXml, handled);
      continue;
    }
    if (!document) continue;
    bool failed = false;
    const auto path = WriteFullText(*document, info, failed);
    if (failed) {
      m_message = "保存Xml全文失败,[pid]:" + document->pid;
      m_ctx.reporter.ReportErrorLog("SaveOnePidXMLToLocal failed,[pid]:" + document->pid, 0);
      return kStepXmlFailed;
    }
    if (!path) continue;
    if (!m_ctx.taskDb.UpdateOneXMLStatusToDB(m_db, m_task.strDownID, *document, *path, 1))
      return kStepXmlFailed;
    SetContentDone(kContentXml, handled);
    delivered.push_back(info.pubNumber);
  }
  if (!delivered.empty()) m_ctx.statusReporter.SendPubNoList(m_task, kContentXml, numbers, delivered, result);
  return kStepOk;
}

}  // namespace kelda

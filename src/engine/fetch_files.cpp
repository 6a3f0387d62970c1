// Fetchers that leave files beside the task database: PDF full texts and packaged XML full texts.

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/open_api_call.h"
#include "engine/topic_run.h"
#include "engine/work_pool.h"
#include "engine/xml_packaging.h"
#include "platform/file_write.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

// A PDF is received under this suffix and renamed into place once complete, so a file with the final name
// is always whole, even after a kill in the middle of a transfer.
constexpr const char* kPartialSuffix = kPartFileSuffix;
// Outcomes of one PDF besides the step results: the document's new bok_pdf.
constexpr int kPdfDone = 1;
constexpr int kPdfNotAvailable = 3;
// The service's own answers for a document it does not have, or whose PDF it does not have.
constexpr int kStatusNoSuchDocument = 11440;
constexpr int kStatusNoFullText = 11441;

struct PdfProgress {
  const TaskInfoNew* task;
  const EngineContext* context;
};

// Runs on the transfer's thread, one of the run's pool: aborts when the task is no longer running or the
// engine stops. Both are read as they stand, from any thread.
int OnPdfProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* progress = static_cast<const PdfProgress*>(data);
  return progress->task->iDownStatus != kTaskRunning || progress->context->stopRequested() ? 1 : 0;
}

bool CreateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

// Removes the document's folder and its database folder when they hold nothing; "PDF/" itself stays.
void RemoveEmptyFolders(const std::string& filePath) {
  std::error_code ec;
  const std::filesystem::path document = std::filesystem::path(filePath).parent_path();
  if (std::filesystem::remove(document, ec)) std::filesystem::remove(document.parent_path(), ec);
}

void RemovePartial(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + ".etag").c_str());
}

// The kilobytes of a partial file that a transfer may continue: only bytes whose ETag the transfer kept
// beside them, since nothing else proves they belong to the file asked for. 0 starts afresh.
double VerifiedPartialKB(const std::string& partial) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(partial, ec);
  if (ec || size == 0 || !std::filesystem::exists(partial + ".etag", ec)) return 0;
  return static_cast<double>(size) / 1024.0;
}

// The service's status when a received "file" is one of its small JSON answers rather than a document; 0 for
// a document.
int ServiceAnswerIn(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > 64 * 1024) return 0;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '{') return 0;
  try {
    Poco::JSON::Parser parser;
    const auto object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    if (!object || !object->has("status")) return 0;
    return object->getValue<int>("status");
  } catch (const Poco::Exception&) {
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

int TopicRun::DownloadPdfs(const std::vector<NumberRecord>& batch) {
  // What became of each document; the rows are written afterwards on this thread, in the batch's order.
  constexpr int kNotTried = -1;
  constexpr int kNoFolder = -2;
  struct Outcome {
    int value = kNotTried;
    std::string path, err;
    int transferResult = 0;
  };
  std::vector<Outcome> outcomes(batch.size());
  std::atomic<bool> halt{false};
  int finished = 0;  // changed only under the task's count lock
  // Set when the task stopped running before every document was started: those stay pending, and the batch
  // must end paused, never as if it had looked at them (two such batches would mark them not available).
  bool paused = false;
  // Set when the disk filled before every document was started: those stay pending, as for a pause.
  bool diskFull = false;
  WorkPool& pool = Pool();
  for (size_t i = 0; i < batch.size(); ++i) {
    // A pause, a stop or a failed transfer starts nothing new; transfers under way end through their progress
    // callbacks.
    if (halt) break;
    if (m_task.iDownStatus != kTaskRunning || m_ctx.stopRequested()) {
      paused = true;
      break;
    }
    if (m_ctx.lowOnSpace(TaskFolderPath())) {
      diskFull = true;
      break;
    }
    pool.submit([&, i] {
      if (halt) return;
      const NumberRecord& document = batch[i];
      Outcome& outcome = outcomes[i];
      const std::string folder = TaskFolder() + "PDF/" + DatabaseFolderName(document.dbName) + "/" +
                                 document.application_number + "/";
      if (!CreateFolder(folder)) {
        outcome.value = kNoFolder;
        return;
      }
      outcome.path = folder + document.publication_number + ".PDF";
      outcome.value = FetchOnePdf(document, outcome.path, outcome.err, outcome.transferResult);
      if (outcome.value == kPdfDone) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(outcome.path, ec);
        if (!ec) m_task.meter.addBytes(size);
      }
      if (outcome.value == kPdfDone || outcome.value == kPdfNotAvailable)
        AdvanceContentDone(kContentPdf, finished);
      else
        halt = true;
    });
  }
  pool.wait();

  const NumberRecord* failed = nullptr;
  std::string failure;
  for (size_t i = 0; i < batch.size(); ++i) {
    const NumberRecord& document = batch[i];
    const Outcome& outcome = outcomes[i];
    switch (outcome.value) {
      case kNotTried:
        break;
      case kNoFolder:
        m_ctx.taskDb.UpdateOnePDFToDB(m_db, m_task.strDownID, document, "", 3);
        break;
      case kPdfDone:
      case kPdfNotAvailable:
        // The folder was made for a file that did not come; no transfer of this task runs now, so an empty
        // one can go without pulling it from under another.
        if (outcome.value == kPdfNotAvailable) RemoveEmptyFolders(outcome.path);
        // A document whose PDF the service does not have names no file: browse and export would offer one.
        if (!m_ctx.taskDb.UpdateOnePDFToDB(m_db, m_task.strDownID, document,
                                           outcome.value == kPdfDone ? outcome.path : std::string(),
                                           outcome.value)) {
          m_ctx.reporter.ReportErrorLog(
              "UpdateOnePDFToDB failed,[PublicationNumber]:" + document.publication_number, 0);
          return kStepRecordFailed;
        }
        if (outcome.value == kPdfDone &&
            !QueueUsage(kContentPdf, {document.publication_number}, {document.publication_number}, 0))
          return kStepRecordFailed;
        break;
      case kStepPaused:
        paused = true;
        break;
      default: {
        ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
        handler.MakeErrorMessage(1, outcome.transferResult,
                                 outcome.err + "##pubNo:" + document.publication_number, true);
        if (!m_ctx.taskDb.UpdateOnePDFToDB(m_db, m_task.strDownID, document, outcome.path, 2))
          return kStepRecordFailed;
        if (!failed) {
          failed = &document;
          failure = outcome.err;
        }
        break;
      }
    }
  }
  // A pause asked for while a transfer failed wins, as the user asked for it; the failed document is tried
  // again when the task is started again.
  if (paused) return kStepPaused;
  if (diskFull || (failed && m_ctx.lowOnSpace(TaskFolderPath()))) return DiskFull();
  if (!failed) return kStepOk;
  m_failures[kContentPdf] = failure;
  m_message = "下载PDF失败, pid:" + failed->pid + ";" + StepFailureText(kContentPdf, failure);
  return kStepPdfFailed;
}

int TopicRun::FetchOnePdf(const NumberRecord& document, const std::string& path, std::string& err,
                          int& transferResult) {
  const std::string partial = path + kPartialSuffix;
  PdfProgress progress{&m_task, &m_ctx};
  _filecurl_tag file;
  file.pfnProgress = OnPdfProgress;
  file.pProgressData = &progress;
  file.strSavePath = partial;
  // The service's status when it answered with a JSON error instead of the PDF; 0 for a PDF.
  int answer = 0;
  bool stored = false;
  const auto tryOnce = [&](const _baseparam_tag& base, std::string& error, TransferOutcome& outcome) {
    file.strUrl = base.strUrl;
    file.strOpenId = base.strUserId;
    file.strToken = base.strToken;
    file.strUserName = base.strName;
    file.dLocalSizeKB = VerifiedPartialKB(partial);
    file.pOutcome = &outcome;
    answer = 0;
    int result = m_ctx.openApi.Pub_DownFilePdfByPubNumber(file, document.pid, error);
    transferResult = result;
    if (result == CURLE_OK) {
      answer = ServiceAnswerIn(partial);
      if (answer != 0) {
        error = "status " + std::to_string(answer);
        RemovePartial(partial);
      } else {
        std::error_code ec;
        std::filesystem::rename(partial, path, ec);
        stored = !ec;
        if (!stored) {
          result = kErrFileOpen;
          error = ec.message();
        }
      }
    }
    return result;
  };
  const auto httpError = [](int result, const TransferOutcome& outcome, long status) {
    return result == CURLE_HTTP_RETURNED_ERROR && outcome.httpStatus == status;
  };
  const auto notAvailable = [&](int result, const TransferOutcome& outcome) {
    return httpError(result, outcome, 404) || answer == kStatusNoSuchDocument || answer == kStatusNoFullText;
  };
  const auto classify = [&](int result, const TransferOutcome& outcome) -> RetryDecision {
    if (stored || result == CURLE_ABORTED_BY_CALLBACK || notAvailable(result, outcome))
      return {RetryAction::kDone};
    // Only an expired token is worth a new sign-in.
    if (httpError(result, outcome, 401) || answer == kStatusTokenExpired) return {RetryAction::kRenew};
    // A full disk stays full however often the transfer is tried.
    if (result == CURLE_WRITE_ERROR && m_ctx.lowOnSpace(TaskFolderPath())) return {RetryAction::kGiveUp};
    // A file that could not be put in place, or an answer the service may not give again.
    if (result == kErrFileOpen || answer != 0) return {RetryAction::kRetry};
    return ClassifyTransfer(outcome);
  };
  TransferOutcome outcome;
  // Bytes whose origin the transfer verified stay for the next try, which continues them.
  const int result = RunWithRetry(
      m_ctx.requestPolicy(), m_ctx.retryWait(),
      [&] { return CallWithRenewal(m_ctx.session, tryOnce, classify, outcome, err); },
      [&](int result) { return RenewedAsRetry(classify(result, outcome)); });
  if (stored) return kPdfDone;
  RemovePartial(partial);
  if (result == CURLE_ABORTED_BY_CALLBACK) return kStepPaused;
  if (notAvailable(result, outcome)) return kPdfNotAvailable;
  if (result == CURLE_HTTP_RETURNED_ERROR && outcome.httpStatus != 401)
    err += " (HTTP " + std::to_string(outcome.httpStatus) + ")";
  return kStepPdfFailed;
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
  m_task.meter.addBytes(content.size());
  return path;
}

int TopicRun::SaveOnePidXMLToLocal(const std::vector<NumberRecord>& batch) {
  const auto numbers = PublicationNumbersOf(batch);
  if (numbers.empty()) return kStepOk;
  const char* fields = FieldsOfType(kContentXml);
  std::vector<_patallinfo_tag> infos;
  std::string err;
  const int result = RequestByNumbers(numbers, fields, infos, err);
  if (result == kStatusEmptySearch) return kStepOk;
  if (result != 0) {
    ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
    handler.MakeErrorMessage(3, result, err + ";##" + fields, true);
    m_message = StepFailureText(kContentXml, err);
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
      m_message = m_ctx.lowOnSpace(TaskFolderPath()) ? DiskFullText(TaskFolderPath())
                                                     : "保存Xml全文失败,[pid]:" + document->pid;
      m_ctx.reporter.ReportErrorLog("SaveOnePidXMLToLocal failed,[pid]:" + document->pid, 0);
      // The documents written before it are committed with the batch, and so is their report.
      if (!delivered.empty()) QueueUsage(kContentXml, numbers, delivered, result);
      return kStepXmlFailed;
    }
    if (!path) continue;
    if (!m_ctx.taskDb.UpdateOneXMLStatusToDB(m_db, m_task.strDownID, *document, *path, 1)) {
      if (!delivered.empty()) QueueUsage(kContentXml, numbers, delivered, result);
      return kStepXmlFailed;
    }
    SetContentDone(kContentXml, handled);
    delivered.push_back(info.pubNumber);
  }
  if (!delivered.empty()) QueueUsage(kContentXml, numbers, delivered, result);
  return kStepOk;
}

}  // namespace kelda

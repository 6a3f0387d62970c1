// File transfers: download with verified resume, remote size probe, multipart upload.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/file_write.h"
#include "service/check_code.h"
#include "service/http_client.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The value of a header line "Name: value" when the name matches, compared without regard to case.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  value = Trim(line.substr(name.size() + 1));
  return true;
}

int64_t ParseNumber(std::string_view text) {
  int64_t value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? value : -1;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TruncateToEmpty(std::FILE* file) {
  return std::fflush(file) == 0 && ftruncate(fileno(file), 0) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Ends a transfer once the transport is interrupted; used where the caller has no progress callback.
int OnInterruptibleProgress(void* transport, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const HttpTransport*>(transport)->interrupted() ? 1 : 0;
}

}  // namespace

namespace transfer_detail {

// What one download knows about the local file and the answer it is receiving. Lives on the requesting
// thread; the callbacks run on it too.
struct DownloadState {
  std::FILE* file = nullptr;
  std::string etagPath;
  int64_t offset = 0;     // the first byte asked for; 0 fetches the whole file
  std::string knownEtag;  // the ETag of the file the local bytes came from
  // Of the answer being received; reset by each status line, since redirects bring several answers.
  long status = 0;
  std::string etag;
  int64_t rangeStart = -1;
  int64_t rangeTotal = -1;
  bool decided = false;
  bool restart = false;  // the answer continues a different file: fetch again from byte 0
  std::chrono::seconds retryAfter{-1};
  // What people read of the last failed transfer.
  std::string failure;
  char errorBuffer[CURL_ERROR_SIZE] = "";
  // The caller's progress callback, asked after the transport's own stop flag.
  const HttpTransport* transport = nullptr;
  curl_xferinfo_callback progress = nullptr;
  void* progressData = nullptr;

  void StartOver() {
    offset = 0;
    knownEtag.clear();
    status = 0;
    decided = restart = false;
  }
};

}  // namespace transfer_detail

namespace {

using transfer_detail::DownloadState;

void RememberEtag(DownloadState& state) {
  if (state.etag == state.knownEtag) return;
  if (state.etag.empty()) {
    std::remove(state.etagPath.c_str());
  } else {
    WriteFileReplacing(state.etagPath, state.etag);
  }
  state.knownEtag = state.etag;
}

// Chooses, once per answer and before its first byte is stored, whether the body continues the local bytes or
// replaces them. False stops the transfer.
bool DecideHowToStore(DownloadState& state) {
  state.decided = true;
  if (state.offset > 0) {
    if (state.status == 206) {
      const bool sameFile = state.rangeStart == state.offset &&
                            (state.knownEtag.empty() || state.etag.empty() || state.etag == state.knownEtag);
      if (!sameFile) {
        state.restart = true;
        return false;
      }
    } else if (!TruncateToEmpty(state.file)) {
      return false;  // the server sends the whole file, so the local beginning has to go
    }
  }
  RememberEtag(state);
  return true;
}

size_t OnDownloadHeader(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<DownloadState*>(user);
  const std::string_view line = Trim(std::string_view(data, size * count));
  std::string_view value;
  try {
    if (line.starts_with("HTTP/")) {
      const size_t blank = line.find(' ');
      state.status = blank == std::string_view::npos ? 0 : ParseNumber(line.substr(blank + 1, 3));
      state.etag.clear();
      state.rangeStart = state.rangeTotal = -1;
    } else if (HeaderValue(line, "etag", value)) {
      state.etag = value;
    } else if (HeaderValue(line, "content-range", value)) {
      // "bytes 100-199/200", or "bytes */200" when the range cannot be satisfied
      if (value.starts_with("bytes")) value = Trim(value.substr(5));
      const size_t dash = value.find('-');
      const size_t slash = value.find('/');
      if (dash != std::string_view::npos && dash < slash)
        state.rangeStart = ParseNumber(value.substr(0, dash));
      if (slash != std::string_view::npos) state.rangeTotal = ParseNumber(value.substr(slash + 1));
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return size * count;
}

int OnDownloadProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t upTotal, curl_off_t upNow) {
  auto& state = *static_cast<DownloadState*>(user);
  if (state.transport->interrupted()) return 1;
  return state.progress ? state.progress(state.progressData, total, now, upTotal, upNow) : 0;
}

size_t OnDownloadBody(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<DownloadState*>(user);
  if (!state.decided && !DecideHowToStore(state)) return 0;
  return std::fwrite(data, 1, size * count, state.file);
}

}  // namespace

CurlSlistPtr HttpTransport::ClientHeaders() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string checkCode = CheckCodeHeader(local);
  CurlSlistPtr list;
  for (const char* line : {"Use-Contrl:QRKDIFACTIVEX", "Use-Agent:QRDOWN", checkCode.c_str(),
                           "Connection:Keep-Alive", "Cache-Control:no-cache"}) {
    curl_slist* head = curl_slist_append(list.get(), line);
    if (!head) return nullptr;
    list.release();
    list.reset(head);
  }
  return list;
}

int HttpTransport::DownloadOnce(const _filecurl_tag& file, transfer_detail::DownloadState& state) {
  state.errorBuffer[0] = '\0';
  state.failure.clear();
  const CurlHandlePool::Lease handle = openApiClient.pool.Acquire();
  CURL* h = handle.get();
  if (!h) return CURLE_FAILED_INIT;
  CurlSlistPtr headers = ClientHeaders();
  if (!headers) return CURLE_OUT_OF_MEMORY;
  if (state.offset > 0 && !state.knownEtag.empty()) {
    // The server sends the rest only while it still has the file the local bytes came from.
    const std::string ifRange = "If-Range: " + state.knownEtag;
    if (!curl_slist_append(headers.get(), ifRange.c_str())) return CURLE_OUT_OF_MEMORY;
  }
  const CHttpClient& client = openApiClient;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  ApplyTransferRules(h);
  ApplyProxy(h, client);
  // An explicit range rather than CURLOPT_RESUME_FROM_LARGE: libcurl would refuse a whole-file answer and
  // treat an unsatisfiable range on its own, where here the answer decides between continuing and starting
  // over.
  const std::string range = std::to_string(state.offset) + "-";
  if (state.offset > 0) {
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_RESUME_FROM, 0L);
  }
  if (client.iMaxRecvKB >= 0) {
    curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(client.iMaxRecvKB) * 1024);
  }
  if (client.iMaxSendKB >= 0) {
    curl_easy_setopt(h, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(client.iMaxSendKB) * 1024);
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_HEADER, 0L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_URL, file.strUrl.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnDownloadBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnDownloadHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.iConnectTimeoutMs));
  if (client.iLowSpeedLimit > 0 && client.iLowSpeedTime > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(client.iLowSpeedLimit));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.iLowSpeedTime));
  }
  // Every transfer checks the stop flag; the caller's callback, when it has one, is asked after it.
  state.transport = this;
  state.progress = file.pfnProgress;
  state.progressData = file.pProgressData;
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnDownloadProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state.errorBuffer);
  // Larger reads than libcurl's default 16 KiB, as the curl command line uses: fewer calls per megabyte,
  // which TLS in particular rewards.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);

  int result = interrupted() ? static_cast<int>(CURLE_ABORTED_BY_CALLBACK) : curl_easy_perform(h);
  TransferOutcome seen;
  transfer_detail::ReadOutcome(h, result, seen);
  NoteOutcome(seen);
  state.retryAfter = seen.retryAfter;
  if (result != CURLE_OK) state.failure = FailureText(h, client, result, 0, true);
  // An empty whole-file answer to a range request never reaches the body callback, yet still replaces the
  // file.
  if (result == CURLE_OK && !state.decided && state.status >= 200 && state.status < 300 &&
      !DecideHowToStore(state)) {
    result = CURLE_WRITE_ERROR;
  }
  return result;
}

int HttpTransport::Pub_DownFile(const _filecurl_tag& file, std::string& err) {
  if (file.pOutcome) *file.pOutcome = {};
  if (file.strUrl.empty()) {
    err = OwnCodeText(kErrEmptyUrl);
    if (file.pOutcome) file.pOutcome->code = kErrEmptyUrl;
    return kErrEmptyUrl;
  }
  if (file.strSavePath.empty()) {
    err = OwnCodeText(kErrNoSavePath);
    if (file.pOutcome) file.pOutcome->code = kErrNoSavePath;
    return kErrNoSavePath;
  }
  const std::string& path = file.strSavePath;
  const bool resume = file.dLocalSizeKB > 0;
  int result = CURLE_OK;
  std::string failure;
  FilePtr out(std::fopen(path.c_str(), resume ? "ab+" : "wb"));
  if (!out) {
    std::printf("write file:%s\n", path.c_str());
    std::fflush(stdout);
    result = kErrFileOpen;
  } else {
    transfer_detail::DownloadState state;
    state.file = out.get();
    state.etagPath = path + ".etag";
    if (resume && std::fseek(out.get(), 0, SEEK_END) == 0) {
      state.offset = std::max<int64_t>(0, ftello(out.get()));
    }
    if (state.offset > 0) {
      state.knownEtag = ReadSmallFile(state.etagPath);
    } else {
      std::remove(state.etagPath.c_str());
    }
    const int64_t offset = state.offset;
    result = DownloadOnce(file, state);
    bool startOver = state.restart;
    if (result == CURLE_HTTP_RETURNED_ERROR && state.status == 416 && offset > 0) {
      // Nothing is left to fetch when the server's size is the local size; any other size means the local
      // bytes belong to another version of the file.
      if (state.rangeTotal == offset) {
        result = CURLE_OK;
      } else {
        startOver = true;
      }
    }
    if (startOver) {
      std::remove(state.etagPath.c_str());
      state.StartOver();
      result = TruncateToEmpty(out.get()) ? DownloadOnce(file, state) : CURLE_WRITE_ERROR;
    }
    if (file.pOutcome) {
      file.pOutcome->httpStatus = state.status;
      file.pOutcome->retryAfter = state.retryAfter;
    }
    // Buffered bytes that cannot be written are a failed download, not a complete one.
    if (std::fclose(out.release()) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
    if (result == CURLE_OK) {
      std::remove(state.etagPath.c_str());
    } else {
      failure = state.failure;
      std::printf("http error:%s\n", RedactUrlQueries(state.errorBuffer).c_str());
      std::fflush(stdout);
    }
    openApiClient.iLastResult = result;
  }
  if (result != CURLE_OK) {
    err = failure;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
      std::remove(path.c_str());
      std::remove((path + ".etag").c_str());
    }
    if (err.empty() && result < 100) err = CurlErrorText(result);
    if (err.empty()) err = OwnCodeText(result);
  }
  if (file.pOutcome) file.pOutcome->code = result;
  return result;
}

double HttpTransport::Pub_GetNetFileSize(const std::string& url, std::string& err) {
  err.clear();
  const CurlHandlePool::Lease handle = openApiClient.pool.Acquire();
  CURL* h = handle.get();
  if (!h) {
    openApiClient.iLastResult = CURLE_FAILED_INIT;
    return 0;
  }
  CurlSlistPtr headers = ClientHeaders();
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (openApiClient.iConnectTimeoutMs > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(openApiClient.iConnectTimeoutMs));
  }
  if (openApiClient.iTimeoutMs > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(openApiClient.iTimeoutMs));
  }
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnInterruptibleProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  ApplyTransferRules(h);
  const int result = interrupted() ? static_cast<int>(CURLE_ABORTED_BY_CALLBACK) : curl_easy_perform(h);
  openApiClient.iLastResult = result;
  if (result != CURLE_OK) return 0;
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return static_cast<double>(length);
}

int HttpTransport::Pub_UploadFile(const std::string& url, const std::string& filePath,
                                  const std::string& openId, std::string& err) {
  int result = CURLE_FAILED_INIT;
  const CurlHandlePool::Lease handle = downSvcClient.pool.Acquire();
  if (CURL* h = handle.get()) {
    CurlSlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    CurlMimePtr form(curl_mime_init(h));
    curl_mimepart* filePart = form ? curl_mime_addpart(form.get()) : nullptr;
    curl_mimepart* idPart = form ? curl_mime_addpart(form.get()) : nullptr;
    if (!headers || !curl_slist_append(headers.get(), "Content-type:multipart/form-data") || !filePart ||
        !idPart) {
      result = CURLE_OUT_OF_MEMORY;
    } else {
      curl_mime_name(filePart, "file");
      result = curl_mime_filedata(filePart, filePath.c_str());
      curl_mime_name(idPart, "open_id");
      curl_mime_data(idPart, openId.c_str(), CURL_ZERO_TERMINATED);
      if (result == CURLE_OK) {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
        // The answer is not used; left to libcurl's default it would go to standard output, which the
        // headless host uses for its own answers.
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardBody);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnInterruptibleProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        ApplyTransferRules(h);
        result = interrupted() ? static_cast<int>(CURLE_ABORTED_BY_CALLBACK) : curl_easy_perform(h);
      }
    }
  }
  err = curl_easy_strerror(static_cast<CURLcode>(result));
  return result;
}

}  // namespace kelda

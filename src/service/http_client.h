#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/settings.h"
#include "service/transfer_outcome.h"

namespace kelda {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlMimePtr = std::unique_ptr<curl_mime, CurlMimeDeleter>;

struct CurlShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using CurlSharePtr = std::unique_ptr<CURLSH, CurlShareDeleter>;

// The easy handles of one back end between its requests. A handle keeps its open connections (and, through
// the transport's share object, the DNS and TLS session caches), so a request that takes a handle another
// request gave back talks over that request's connection instead of opening one and shaking hands again.
// Handles are not shared between threads at the same time: any thread takes one, uses it alone and gives
// it back; the pool itself is guarded by its mutex.
class CurlHandlePool {
 public:
  // A handle taken from the pool for one request; it goes back, its options reset, when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    // Null when no handle could be created.
    CURL* get() const { return m_handle.get(); }

   private:
    friend class CurlHandlePool;
    Lease(CurlHandlePool& pool, CurlEasyPtr handle) : m_pool(&pool), m_handle(std::move(handle)) {}
    CurlHandlePool* m_pool;
    CurlEasyPtr m_handle;
  };

  // Set by start-up, before any request. Without reuse every request gets a new handle, and so a new
  // connection, that is closed when it ends.
  void Configure(CURLSH* share, bool reuse);
  Lease Acquire();

 private:
  void GiveBack(CurlEasyPtr handle);

  // More idle handles than threads that make requests would only hold server connections open.
  static constexpr size_t kMaxIdle = 8;
  std::mutex m_mutex;
  std::vector<CurlEasyPtr> m_idle;
  CURLSH* m_share = nullptr;
  bool m_reuse = true;
};

// Transfer settings of one back end plus its long-lived easy handle. The fields are plain: they are written
// by start-up before any worker thread exists and only read afterwards. iLastResult is overwritten by
// whichever request finishes last and is informational only.
struct CHttpClient {
  CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  int32_t iTimeoutMs = 5000;
  int32_t iConnectTimeoutMs = 3000;
  int32_t iSpareTimeout = 3000;
  // Null when it could not be created; the setters then skip it.
  CurlEasyPtr hCurl;
  // Written by every request, from several threads at once.
  std::atomic<int32_t> iLastResult{0};
  int32_t iMaxRecvKB = 0;
  int32_t iMaxSendKB = 0;
  std::string strProxy;
  int32_t iLowSpeedTime = 0;
  int32_t iLowSpeedLimit = 0;
  // The handles of this back end's requests; hCurl stays apart for GetShared.
  CurlHandlePool pool;
};

// The parameter record of a file download. pfnProgress takes libcurl's transfer-info form; a non-zero return
// aborts the transfer with result 42, which is how callers pause and cancel.
struct _filecurl_tag {
  std::string strUrl;
  std::string strOpenId;
  std::string strToken;
  std::string strUserName;
  curl_xferinfo_callback pfnProgress = nullptr;
  void* pProgressData = nullptr;
  std::string strSavePath;
  // Greater than 0: the local file already holds the beginning of this download and is resumed.
  double dLocalSizeKB = 0;
  // When set, receives the result with the HTTP status of the last answer (0 when none came) and its
  // Retry-After, so that a caller can tell a missing file from a refused token or a failing server.
  TransferOutcome* pOutcome = nullptr;
};

namespace transfer_detail {
// The state of one download between libcurl's callbacks; defined beside the download.
struct DownloadState;
// Fills `outcome` from a handle that has just performed.
void ReadOutcome(CURL* handle, int result, TransferOutcome& outcome);
}  // namespace transfer_detail

// Every byte except ASCII letters, digits, "/" and "." becomes "%XX" with upper-case hex digits.
std::string UrlEncode(const std::string& text);

// Takes out the query of every URL in a text, so that tokens carried in queries never reach printed or
// returned messages.
std::string RedactUrlQueries(const std::string& text);

// The whole HTTP layer: libcurl's global state, the two back ends' transfer settings and the TLS options.
// Made once by the application object and passed by reference. Requests may come from the command thread and
// from engine threads at the same time, each on its own easy handle; the setters belong to start-up, before
// those threads exist. GetShared uses the open API's persistent handle and must not be called from two
// threads at once.
class HttpTransport {
 public:
  // Receives the one-time notice that certificate checking is switched off.
  using NoticeSink = std::function<void(const std::string&)>;

  // tls.ca_file and tls.insecure come from `settings`; `environment` is where Pub_SetIEProxy looks for
  // proxies. An empty `notice` writes to stderr.
  HttpTransport(const Settings& settings, Environment environment, NoticeSink notice = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // The values the program runs with, set once by application start-up: the time-outs and low-speed rule
  // of the settings the transport was made with.
  void ApplyStartupValues();

  // Generic requests of the download service and the script bridge. The answer is appended to `body`; on
  // failure an empty `err` receives the code's user text.
  int Pub_Get(const std::string& url, std::string& body, std::string& err);
  // Gives up after 3 seconds and does not treat an HTTP error status as a failure.
  int Pub_Gets(const std::string& url, std::string& body, std::string& err);
  int Pub_Post(const std::string& url, const std::string& form, std::string& body, std::string& err);
  int Pub_Posts(const std::string& url, const std::string& form, std::string& body, std::string& err);

  // Downloads to file.strSavePath, resuming when file.dLocalSizeKB > 0. A resume is checked against the ETag
  // kept in "<strSavePath>.etag": when the server sends the whole file or a different one, the file is
  // rewritten from its start instead of being appended to. A range the server cannot satisfy because the
  // local file is already whole counts as success.
  int Pub_DownFile(const _filecurl_tag& file, std::string& err);
  // Multipart upload of the file as "file" with "open_id"; `err` receives libcurl's description, also on
  // success.
  int Pub_UploadFile(const std::string& url, const std::string& filePath, const std::string& openId,
                     std::string& err);
  // The announced size; -1 when the server announces none, 0 when the request failed.
  double Pub_GetNetFileSize(const std::string& url, std::string& err);

  // Ends every transfer under way, and refuses new ones, until ClearInterrupt: the transfers' open sockets
  // are shut down, which wakes a request waiting for a silent server at once, and each transfer's progress
  // callback looks at the flag besides (CURLE_ABORTED_BY_CALLBACK). Only atomic operations and shutdown(2),
  // so a signal handler may call it.
  void Interrupt() noexcept;
  void ClearInterrupt() noexcept { m_interrupted.store(false, std::memory_order_relaxed); }
  bool interrupted() const noexcept { return m_interrupted.load(std::memory_order_relaxed); }
  // Waits up to `pause`, ending early on Interrupt; true when interrupted.
  bool WaitUnlessInterrupted(std::chrono::milliseconds pause) const;

  // How the services fared. A request that found a service unreachable, cut off, silent or answering 5xx is
  // an outage; one that got any other answer shows the service back. `outages()` counts the outages seen so
  // far, so that a caller can tell whether one happened while it worked. `recovered` runs, on the thread of
  // the request that saw it, when an answer comes after an outage; it must be quick and must not make
  // requests itself. Set it before requests are made from other threads.
  uint64_t outages() const { return m_outages.load(); }
  void SetRecoveryObserver(std::function<void()> recovered);

  // Values <= 0 leave the corresponding setting unchanged.
  void Pub_SetTimeOut(int spare, int connectMs, int timeoutMs);
  // Changes both values only when both are > 0.
  void Pub_SetDownFileTimeOut(int lowSpeedTime, int lowSpeedLimit);
  void Pub_SetSpeed(int recvKB, int sendKB);
  // Takes the proxy from https_proxy, http_proxy, all_proxy (lower case first, then upper case): 0 when one
  // was found and applied to both clients, -1 otherwise.
  int Pub_SetIEProxy();
  int Pub_PlaySound(const std::string& sound, std::string& err);

  // Recipes of the endpoint families. Each returns the libcurl result, stores it in the client's iLastResult,
  // appends the answer to `body` and clears `err` on failure, leaving the text to the caller. A non-null
  // `outcome` receives the result with the answer's HTTP status and Retry-After.
  int PostForm(CHttpClient& client, const std::string& url, const std::string& form, std::string& body,
               std::string& err, TransferOutcome* outcome = nullptr);
  int PostInsecure(CHttpClient& client, const std::string& url, const std::string& form, std::string& body,
                   std::string& err, TransferOutcome* outcome = nullptr);
  int GetJoined(const std::string& base, const std::string& path, std::string& body, std::string& err,
                TransferOutcome* outcome = nullptr);
  int GetShared(const std::string& base, const std::string& path, std::string& body, std::string& err,
                TransferOutcome* outcome = nullptr);

 private:
  // Declared first so that libcurl is initialised before, and cleaned up after, both clients' handles.
  struct CurlGlobal {
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
  };
  CurlGlobal m_global;
  // DNS answers and TLS sessions shared by every handle of both clients, so that a new connection to a known
  // server skips the lookup and resumes its TLS session. Connections themselves stay with their handle:
  // libcurl's shared connection cache is not safe across threads. Declared before the clients so that it
  // outlives every handle that uses it.
  struct SharedCaches {
    SharedCaches();
    CurlSharePtr share;
    std::mutex locks[CURL_LOCK_DATA_LAST];
  };
  SharedCaches m_caches;

 public:
  // The sockets of the transfers, so that Interrupt can shut them down; slots hold -1 when free. More
  // sockets than slots only lose the quick wake-up, not the interruption. Declared before the clients, whose
  // handles close their sockets through it when they go.
  struct SocketSlots {
    std::atomic<int> fds[64];
    SocketSlots() {
      for (auto& fd : fds) fd = -1;
    }
  };

 private:
  SocketSlots m_sockets;

 public:
  CHttpClient openApiClient;  // open data API: login, records, files, downloads, sizes
  CHttpClient downSvcClient;  // download-management service and the bridge's generic requests

 private:
  enum class FailOnHttpError { kYes, kNo };
  struct Timeouts {
    long connectMs;
    long totalMs;
  };

  // What every recipe sets before it performs: certificate checks as configured, and only http and https,
  // on redirects too, so that no URL from a page or a service reads a local file or speaks another protocol.
  void ApplyTransferRules(CURL* handle) const;
  void ApplyProxy(CURL* handle, const CHttpClient& client) const;
  int Get(CHttpClient& client, const std::string& url, std::string& body, std::string& err,
          TransferOutcome* outcome = nullptr);
  int Post(CHttpClient& client, const std::string& url, const std::string& form, const curl_slist* headers,
           std::string& body, std::string& err, TransferOutcome* outcome);
  // Runs a text request prepared by the caller with the options every text recipe shares.
  int PerformText(CURL* handle, CHttpClient& client, Timeouts timeouts, FailOnHttpError fail,
                  std::string& body, std::string& err, TransferOutcome* outcome = nullptr);
  CurlSlistPtr ClientHeaders() const;
  int DownloadOnce(const _filecurl_tag& file, transfer_detail::DownloadState& state);
  // The text people read of a failed transfer on `handle`: the host tried and the reason in plain words.
  std::string FailureText(CURL* handle, const CHttpClient& client, int result, long timeoutMs,
                          bool lowSpeedRule) const;
  // Counts the outcome as an outage or an answer, and tells the observer of a recovery.
  void NoteOutcome(const TransferOutcome& outcome);

  std::atomic<bool> m_interrupted{false};

  std::atomic<uint64_t> m_outages{0};
  std::atomic<bool> m_failing{false};
  mutable std::mutex m_observerMutex;
  std::function<void()> m_recovered;

  std::string m_tlsCaFile;
  bool m_tlsInsecure = false;
  int m_connectTimeoutMs;
  int m_requestTimeoutMs;
  int m_lowSpeedTime;
  int m_lowSpeedLimit;
  Environment m_environment;
};

}  // namespace kelda

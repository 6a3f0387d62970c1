/*
 * Carries the text requests of the two service clients over libcurl. A request leases a handle
 * from its client's pool, or uses the client's persistent handle in GetShared, applies the proxy,
 * timeouts and transfer rules, and runs through PerformText; the handle is then reset and kept for
 * reuse. Every outcome goes to NoteOutcome, which counts outages and calls the recovery observer
 * once an answer follows a failure. Sockets are opened and closed through callbacks that record
 * them in atomic slots, so Interrupt can shut them down from another thread while the progress
 * callback ends the transfer. The file also holds the percent-encoder and the redactor that hides
 * URL queries.
 */
#include "service/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <thread>

#include "service/network_failure.h"
#include "service/result_codes.h"
#include "service/retry_policy.h"

namespace kelda {

namespace {

// libcurl's convention: the scheme-specific variable first, lower case before upper case.
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                           "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};

// Returning a count other than size * count is libcurl's signal to stop the transfer with
// CURLE_WRITE_ERROR.
size_t AppendToString(char* data, size_t size, size_t count, void* user) {
  try {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  } catch (const std::bad_alloc&) {
    return 0;  // libcurl ends the transfer with a write error instead of the exception crossing it
  }
}

}  // namespace

namespace transfer_detail {

void ReadOutcome(CURL* handle, int result, TransferOutcome& outcome) {
  // Resets every field first, so a value left from an earlier transfer never survives into this
  // one.
  outcome = {};
  outcome.code = result;
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) outcome.httpStatus = status;
  // libcurl reports 0 both for no header and for "Retry-After: 0"; either way there is nothing to wait for.
  curl_off_t after = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &after) == CURLE_OK && after > 0)
    outcome.retryAfter = std::chrono::seconds(after);
}

}  // namespace transfer_detail

namespace {

// Ends a text request once the transport is interrupted; libcurl calls it at least once a second, also while
// it waits for a connection or an answer.
int OnTextProgress(void* transport, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<const HttpTransport*>(transport)->interrupted() ? 1 : 0;
}

// libcurl opens and closes every socket through these, so that the transport knows which to shut down when
// it is interrupted.
curl_socket_t OpenTransferSocket(void* slots, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC keeps the socket from leaking into processes started with exec.
  const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  for (auto& slot : static_cast<HttpTransport::SocketSlots*>(slots)->fds) {
    int free = -1;
    // Each socket claims the first free slot, marked by -1, with a compare-exchange, so two
    // threads never take the same slot. When every slot is taken, the socket is still returned but
    // is not recorded.
    if (slot.compare_exchange_strong(free, fd)) break;
  }
  return fd;
}

int CloseTransferSocket(void* slots, curl_socket_t fd) {
  for (auto& slot : static_cast<HttpTransport::SocketSlots*>(slots)->fds) {
    int held = fd;
    // The slot is cleared before close, so a later socket that gets the same descriptor number is
    // not shut down through a stale slot.
    if (slot.compare_exchange_strong(held, -1)) break;
  }
  return close(fd);
}

// A failure that says the service is not there or not working, as opposed to an answer (a refusal
// included) or a fault on this side (a full disk, a cancelled transfer).
bool IsOutage(const TransferOutcome& outcome) {
  switch (outcome.code) {
    case CURLE_OK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_ABORTED_BY_CALLBACK:
      return false;
    case CURLE_HTTP_RETURNED_ERROR:
      // An HTTP error with no status, or with a 5xx status, means the server side is failing. A
      // 4xx status is an answer.
      return outcome.httpStatus >= 500 || outcome.httpStatus == 0;
    default:
      // Any other libcurl code counts as an outage only if ClassifyTransfer marks it for retry.
      return outcome.code > 0 && outcome.code < 100 &&
             ClassifyTransfer(outcome).action == RetryAction::kRetry;
  }
}

bool IsAnswer(const TransferOutcome& outcome) {
  if (outcome.code == CURLE_OK) return true;
  // Any status from 1 to 499 proves the service answered, even when libcurl reported it as an
  // error.
  return outcome.code == CURLE_HTTP_RETURNED_ERROR && outcome.httpStatus > 0 && outcome.httpStatus < 500;
}

void FillErrorText(int result, std::string& err) {
  // Keeps a text PerformText already wrote and fills in the generic one only when err is still
  // empty.
  if (result != 0 && err.empty()) err = CurlErrorText(result);
}

constexpr char kHex[] = "0123456789ABCDEF";

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool EndsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

// Only digits, ASCII letters, '/' and '.' pass through; every other byte becomes %XX in upper-case
// hex. For example, "a b-c" becomes "a%20b%2Dc": a space is 0x20 (0x20 >> 4 = 2, 0x20 & 0x0F = 0),
// and '-' is 0x2D. Each non-ASCII UTF-8 byte is escaped on its own, so the output is at most three
// times the input, which is what reserve allows for.
std::string UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool plain =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string RedactUrlQueries(const std::string& text) {
  std::string out;
  size_t copied = 0;
  size_t search = 0;
  for (size_t mark; (mark = text.find("://", search)) != std::string::npos;) {
    size_t start = mark;
    while (start > copied && IsSchemeChar(text[start - 1])) --start;
    size_t end = mark + 3;
    while (end < text.size() && !EndsUrl(text[end])) ++end;
    search = end;
    if (start == mark) continue;  // "://" without a scheme in front is no URL
    const size_t query = text.find_first_of("?#", mark + 3);
    // A '#' fragment is also replaced by "?[hidden]". If neither '?' nor '#' appears,
    // find_first_of returns npos, the test fails, and the URL stays as it is.
    if (query < end) {
      out.append(text, copied, query - copied);
      out += "?[hidden]";
      copied = end;
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

HttpTransport::CurlGlobal::CurlGlobal() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}
HttpTransport::CurlGlobal::~CurlGlobal() {
  curl_global_cleanup();
}

namespace {

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // user is an array of mutexes indexed by the curl_lock_data value, so each shared kind (DNS
  // cache, TLS sessions) has its own lock.
  static_cast<std::mutex*>(user)[data].lock();
}

void UnlockShared(CURL*, curl_lock_data data, void* user) {
  static_cast<std::mutex*>(user)[data].unlock();
}

}  // namespace

HttpTransport::SharedCaches::SharedCaches() : share(curl_share_init()) {
  // If the share cannot be created it stays null, and neither pooled nor persistent handles get
  // CURLOPT_SHARE.
  if (!share) return;
  curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, LockShared);
  curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, UnlockShared);
  curl_share_setopt(share.get(), CURLSHOPT_USERDATA, locks);
  curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

void CurlHandlePool::Configure(CURLSH* share, bool reuse) {
  std::lock_guard lock(m_mutex);
  m_share = share;
  m_reuse = reuse;
  // Dropping the idle handles keeps no handle that was set up for an earlier share or reuse
  // choice.
  m_idle.clear();
}

CurlHandlePool::Lease CurlHandlePool::Acquire() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
      // The most recently returned handle is the likeliest to hold a connection the server has not closed.
      CurlEasyPtr handle = std::move(m_idle.back());
      m_idle.pop_back();
      return Lease(*this, std::move(handle));
    }
  }
  // The handle is created outside the lock, so a slow curl_easy_init does not block other threads'
  // leases.
  CurlEasyPtr handle(curl_easy_init());
  if (handle && m_share && m_reuse) curl_easy_setopt(handle.get(), CURLOPT_SHARE, m_share);
  return Lease(*this, std::move(handle));
}

void CurlHandlePool::GiveBack(CurlEasyPtr handle) {
  // With reuse off, a returned handle is not kept, so every request gets a new handle and new
  // connections.
  if (!handle || !m_reuse) return;
  // Forgets the request's options, which point at its buffers, lists and callbacks; keeps the connections
  // and the share.
  curl_easy_reset(handle.get());
  std::lock_guard lock(m_mutex);
  // Beyond kMaxIdle the handle is not kept.
  if (m_idle.size() < kMaxIdle) m_idle.push_back(std::move(handle));
}

CurlHandlePool::Lease::~Lease() {
  // A lease without a pool hands nothing back.
  if (m_pool) m_pool->GiveBack(std::move(m_handle));
}

namespace {

void NoteFailedInit(CHttpClient& client, std::string& err, TransferOutcome* outcome) {
  client.iLastResult = CURLE_FAILED_INIT;
  // err is cleared so the public wrappers fill in the generic libcurl text; the outcome carries
  // only the code.
  err.clear();
  if (outcome) *outcome = TransferOutcome{CURLE_FAILED_INIT};
}

}  // namespace

CHttpClient::CHttpClient() : hCurl(curl_easy_init()) {
  if (!hCurl) iLastResult = CURLE_FAILED_INIT;
}

HttpTransport::HttpTransport(const Settings& settings, Environment environment, NoticeSink notice)
    : m_tlsCaFile(settings.tlsCaFile),
      m_tlsInsecure(settings.tlsInsecure),
      m_connectTimeoutMs(settings.connectTimeoutSeconds * 1000),
      m_requestTimeoutMs(settings.requestTimeoutSeconds * 1000),
      m_lowSpeedTime(settings.lowSpeedTimeSeconds),
      // libcurl takes the low-speed rule as an average rate over the window.
      m_lowSpeedLimit(std::max(1, settings.lowSpeedBytes / std::max(1, settings.lowSpeedTimeSeconds))),
      m_environment(std::move(environment)) {
  CURLSH* share = m_caches.share.get();
  // The persistent handles exist before the pools are set up, so they get the share here; pooled
  // handles get it in Acquire.
  for (CHttpClient* client : {&openApiClient, &downSvcClient}) {
    client->pool.Configure(share, settings.reuseConnections);
    if (client->hCurl && share && settings.reuseConnections)
      curl_easy_setopt(client->hCurl.get(), CURLOPT_SHARE, share);
  }
  if (m_tlsInsecure) {
    const std::string text =
        "tls.insecure is on: server certificates and host names are not verified for any request";
    if (notice) {
      notice(text);
    } else {
      std::fprintf(stderr, "kelda: %s\n", text.c_str());
    }
  }
}

HttpTransport::~HttpTransport() = default;

void HttpTransport::ApplyStartupValues() {
  // The connect timeout also serves as the spare timeout.
  Pub_SetTimeOut(m_connectTimeoutMs, m_connectTimeoutMs, m_requestTimeoutMs);
  Pub_SetDownFileTimeOut(m_lowSpeedTime, m_lowSpeedLimit);
}

void HttpTransport::Interrupt() noexcept {
  // Relaxed ordering is enough because the flag is only polled. Shutting down the recorded sockets
  // wakes a transfer blocked in the network without waiting for the next progress callback.
  m_interrupted.store(true, std::memory_order_relaxed);
  for (const auto& slot : m_sockets.fds) {
    const int fd = slot.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
}

void HttpTransport::ApplyTransferRules(CURL* handle) const {
  // The callbacks only touch the slots, which are atomics; the transport itself stays const here.
  auto* slots = const_cast<SocketSlots*>(&m_sockets);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenTransferSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, slots);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, CloseTransferSocket);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, slots);
  // Limits the first request and every redirect to http and https.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!m_tlsCaFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, m_tlsCaFile.c_str());
  // Set explicitly rather than left to the defaults because the persistent handle is reused across recipes.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, m_tlsInsecure ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, m_tlsInsecure ? 0L : 2L);
}

void HttpTransport::ApplyProxy(CURL* handle, const CHttpClient& client) const {
  if (!client.strProxy.empty()) curl_easy_setopt(handle, CURLOPT_PROXY, client.strProxy.c_str());
}

int HttpTransport::PerformText(CURL* handle, CHttpClient& client, Timeouts timeouts, FailOnHttpError fail,
                               std::string& body, std::string& err, TransferOutcome* outcome) {
  // NOSIGNAL keeps libcurl from using signals for timeouts, which the concurrent engine threads
  // require.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  // A null read function restores libcurl's default reader, so no callback left by an earlier
  // request on this handle is used.
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, fail == FailOnHttpError::kYes ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnTextProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  ApplyTransferRules(handle);
  // Once interrupted, no connection is attempted; the result is the same code the progress
  // callback would produce.
  const int result = interrupted() ? static_cast<int>(CURLE_ABORTED_BY_CALLBACK) : curl_easy_perform(handle);
  // The persistent handle keeps its options between requests; the callback must not outlive this one.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  client.iLastResult = result;
  TransferOutcome seen;
  transfer_detail::ReadOutcome(handle, result, seen);
  if (outcome) *outcome = seen;
  NoteOutcome(seen);
  // err is written only on failure; after a successful transfer it keeps whatever the caller
  // passed in.
  if (result != CURLE_OK) err = FailureText(handle, client, result, timeouts.totalMs, false);
  return result;
}

std::string HttpTransport::FailureText(CURL* handle, const CHttpClient& client, int result, long timeoutMs,
                                       bool lowSpeedRule) const {
  FailedTransfer failure;
  failure.code = result;
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) failure.httpStatus = status;
  const char* url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
  // When a proxy could not be reached, the proxy's host is reported instead of the target's.
  failure.host = HostPortOf(url ? url : "");
  if (result == CURLE_COULDNT_RESOLVE_PROXY ||
      (result == CURLE_COULDNT_CONNECT && !client.strProxy.empty())) {
    failure.host = HostPortOf(client.strProxy);
    failure.viaProxy = true;
  }
  long osError = 0;
  if (curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError) == CURLE_OK)
    failure.osError = static_cast<int>(osError);
  curl_off_t connectTime = 0;
  if (curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK)
    failure.connected = connectTime > 0;
  if (result == CURLE_OPERATION_TIMEDOUT) {
    if (!failure.connected) {
      // Milliseconds are rounded up to whole seconds, so 2500 ms is reported as 3 s.
      failure.timeoutSeconds = (client.iConnectTimeoutMs + 999) / 1000;
    } else if (lowSpeedRule) {
      failure.timeoutSeconds = client.iLowSpeedTime;
      // The low-speed text shows the total bytes of the window, for example 341 * 30 = 10230 bytes
      // in 30 s.
      failure.lowSpeedBytes = static_cast<long>(client.iLowSpeedLimit) * client.iLowSpeedTime;
    } else {
      failure.timeoutSeconds = (timeoutMs + 999) / 1000;
    }
  }
  return NetworkFailureText(failure);
}

bool HttpTransport::WaitUnlessInterrupted(std::chrono::milliseconds pause) const {
  const auto end = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (interrupted()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Sleeps at most 50 ms at a time, so an interrupt is seen within about 50 ms; a 120 ms pause
    // sleeps 50, 50 and 20 ms. Returns true only when it was interrupted.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
}

void HttpTransport::SetRecoveryObserver(std::function<void()> recovered) {
  std::lock_guard lock(m_observerMutex);
  m_recovered = std::move(recovered);
}

void HttpTransport::NoteOutcome(const TransferOutcome& outcome) {
  if (IsOutage(outcome)) {
    // Every outage is counted and marks the service as failing until an answer arrives.
    ++m_outages;
    m_failing = true;
    return;
  }
  // Outcomes that are neither an outage nor an answer, such as a cancelled transfer, leave the
  // state alone. The exchange lets only one thread see the change from failing, so the observer
  // runs once per recovery.
  if (!IsAnswer(outcome) || !m_failing.exchange(false)) return;
  std::function<void()> recovered;
  {
    std::lock_guard lock(m_observerMutex);
    recovered = m_recovered;
  }
  // The observer is copied under the lock and called outside it, so it may call
  // SetRecoveryObserver without deadlocking.
  if (recovered) recovered();
}

int HttpTransport::Get(CHttpClient& client, const std::string& url, std::string& body, std::string& err,
                       TransferOutcome* outcome) {
  const CurlHandlePool::Lease handle = client.pool.Acquire();
  if (!handle.get()) {
    NoteFailedInit(client, err, outcome);
    return CURLE_FAILED_INIT;
  }
  ApplyProxy(handle.get(), client);
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 1L);
  // The lease returns the handle to the pool when it goes out of scope, after PerformText has read
  // the outcome.
  return PerformText(handle.get(), client, {client.iConnectTimeoutMs, client.iTimeoutMs},
                     FailOnHttpError::kYes, body, err, outcome);
}

int HttpTransport::Post(CHttpClient& client, const std::string& url, const std::string& form,
                        const curl_slist* headers, std::string& body, std::string& err,
                        TransferOutcome* outcome) {
  const CurlHandlePool::Lease handle = client.pool.Acquire();
  if (!handle.get()) {
    NoteFailedInit(client, err, outcome);
    return CURLE_FAILED_INIT;
  }
  if (headers) curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
  ApplyProxy(handle.get(), client);
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so form must stay alive through the transfer; it does,
  // because the caller holds it until Post returns.
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, form.c_str());
  return PerformText(handle.get(), client, {client.iConnectTimeoutMs, client.iTimeoutMs},
                     FailOnHttpError::kYes, body, err, outcome);
}

int HttpTransport::PostForm(CHttpClient& client, const std::string& url, const std::string& form,
                            std::string& body, std::string& err, TransferOutcome* outcome) {
  CurlSlistPtr headers(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  // The second append returns the list head on success and null on failure. Either failure stops
  // the request before any handle is leased.
  curl_slist* full = headers ? curl_slist_append(headers.get(), "charsets: utf-8") : nullptr;
  if (!full) {
    client.iLastResult = CURLE_OUT_OF_MEMORY;
    err.clear();
    if (outcome) *outcome = TransferOutcome{CURLE_OUT_OF_MEMORY};
    return CURLE_OUT_OF_MEMORY;
  }
  // headers owns the list and lives until Post returns, covering the whole transfer that points at
  // it.
  return Post(client, url, form, headers.get(), body, err, outcome);
}

int HttpTransport::PostInsecure(CHttpClient& client, const std::string& url, const std::string& form,
                                std::string& body, std::string& err, TransferOutcome* outcome) {
  // Named for the unverified POST it once was; it verifies like every other recipe (see ApplyTransferRules).
  return Post(client, url, form, nullptr, body, err, outcome);
}

int HttpTransport::GetJoined(const std::string& base, const std::string& path, std::string& body,
                             std::string& err, TransferOutcome* outcome) {
  return Get(openApiClient, base + path, body, err, outcome);
}

int HttpTransport::GetShared(const std::string& base, const std::string& path, std::string& body,
                             std::string& err, TransferOutcome* outcome) {
  // Uses the client's persistent handle rather than a pooled one, so its options, such as the
  // speed limits and the proxy, carry over between calls.
  CURL* handle = openApiClient.hCurl.get();
  if (!handle) {
    NoteFailedInit(openApiClient, err, outcome);
    return CURLE_FAILED_INIT;
  }
  const std::string url = base + path;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  const int result =
      PerformText(handle, openApiClient, {openApiClient.iConnectTimeoutMs, openApiClient.iTimeoutMs},
                  FailOnHttpError::kYes, body, err, outcome);
  // The handle outlives `body`; it must not keep pointing at it.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  return result;
}

int HttpTransport::Pub_Get(const std::string& url, std::string& body, std::string& err) {
  const int result = Get(downSvcClient, url, body, err);
  FillErrorText(result, err);
  return result;
}

int HttpTransport::Pub_Gets(const std::string& url, std::string& body, std::string& err) {
  const CurlHandlePool::Lease handle = downSvcClient.pool.Acquire();
  int result = CURLE_FAILED_INIT;
  if (handle.get()) {
    ApplyProxy(handle.get(), downSvcClient);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    // Fixed 3-second connect and total timeouts. With FailOnHttpError off, an HTTP error status
    // still returns 0 and the body.
    result = PerformText(handle.get(), downSvcClient, {3000, 3000}, FailOnHttpError::kNo, body, err);
  } else {
    err.clear();
  }
  // On a failed lease err was cleared, so it gets the CURLE_FAILED_INIT text here.
  FillErrorText(result, err);
  return result;
}

int HttpTransport::Pub_Post(const std::string& url, const std::string& form, std::string& body,
                            std::string& err) {
  const int result = PostForm(downSvcClient, url, form, body, err);
  FillErrorText(result, err);
  return result;
}

int HttpTransport::Pub_Posts(const std::string& url, const std::string& form, std::string& body,
                             std::string& err) {
  const int result = PostInsecure(downSvcClient, url, form, body, err);
  FillErrorText(result, err);
  return result;
}

void HttpTransport::Pub_SetTimeOut(int spare, int connectMs, int timeoutMs) {
  for (CHttpClient* client : {&openApiClient, &downSvcClient}) {
    // A value of zero or less leaves that setting unchanged. The stored values are used by every
    // pooled request, while the persistent handles are updated directly.
    if (spare > 0) client->iSpareTimeout = spare;
    if (connectMs > 0) client->iConnectTimeoutMs = connectMs;
    if (timeoutMs > 0) client->iTimeoutMs = timeoutMs;
    if (CURL* handle = client->hCurl.get()) {
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client->iConnectTimeoutMs));
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(client->iTimeoutMs));
    }
  }
}

void HttpTransport::Pub_SetDownFileTimeOut(int lowSpeedTime, int lowSpeedLimit) {
  // Both values must be positive; otherwise neither client changes.
  if (lowSpeedTime <= 0 || lowSpeedLimit <= 0) return;
  for (CHttpClient* client : {&openApiClient, &downSvcClient}) {
    client->iLowSpeedTime = lowSpeedTime;
    client->iLowSpeedLimit = lowSpeedLimit;
  }
}

void HttpTransport::Pub_SetSpeed(int recvKB, int sendKB) {
  for (CHttpClient* client : {&openApiClient, &downSvcClient}) {
    CURL* handle = client->hCurl.get();
    if (recvKB > 0) {
      client->iMaxRecvKB = recvKB;
      if (handle)
        curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(recvKB) * 1024);
    }
    if (sendKB > 0) {
      client->iMaxSendKB = sendKB;
      if (handle)
        curl_easy_setopt(handle, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(sendKB) * 1024);
    }
  }
}

int HttpTransport::Pub_SetIEProxy() {
  std::string proxy;
  for (const char* name : kProxyVariables) {
    proxy = m_environment.get(name);
    // The first non-empty variable in kProxyVariables order wins, for example https_proxy before
    // HTTP_PROXY.
    if (!proxy.empty()) break;
  }
  // Returns -1 without touching either client when no variable is set. Pooled handles pick up
  // strProxy through ApplyProxy.
  if (proxy.empty()) return -1;
  for (CHttpClient* client : {&openApiClient, &downSvcClient}) {
    client->strProxy = proxy;
    if (CURL* handle = client->hCurl.get()) curl_easy_setopt(handle, CURLOPT_PROXY, client->strProxy.c_str());
  }
  return 0;
}

int HttpTransport::Pub_PlaySound(const std::string&, std::string&) {
  // Does nothing and always succeeds.
  return 0;
}

}  // namespace kelda

/*
 * Turns what a failed transfer reported into one sentence, in Chinese or English, and reduces a
 * URL to the "host:port" that sentence names. Describe switches on the libcurl code and builds the
 * sentence around `host`. It draws on StatusWords for HTTP error statuses, ConnectWords for the
 * errno of a refused connection and Seconds for time limits. The two public text functions differ
 * only in the language they pass. Codes with no case of their own fall back to libcurl's own text.
 * HostPortOf parses with libcurl's URL API and shows the URL with its queries redacted whenever
 * parsing yields no host.
 */
#include "service/network_failure.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>

#include "service/http_client.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

// Lets a unique_ptr run curl_url_cleanup on every return path of HostPortOf.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Yields an empty string when the part is absent or the lookup fails. Otherwise it copies the
// libcurl-allocated text and then frees it.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

enum class Language { kChinese, kEnglish };

// Each case writes its pair of texts once; `in` picks the one for the language. The pointers refer
// to string literals, so they stay valid after return.
struct Words {
  const char* zh;
  const char* en;
  const char* in(Language language) const { return language == Language::kChinese ? zh : en; }
};

// The plain reason of an HTTP error status.
Words StatusWords(long status) {
  switch (status) {
    case 400:
      return {"请求被拒绝（参数不正确）", "the request was refused as malformed"};
    case 401:
      return {"登录已失效", "the sign-in is no longer valid"};
    case 403:
      return {"没有访问权限", "access is forbidden"};
    case 404:
      return {"没有所请求的内容", "nothing is there"};
    case 408:
      return {"服务等待请求超时", "the service timed out waiting for the request"};
    case 413:
      return {"请求过大", "the request is too large"};
    case 429:
      return {"请求过于频繁", "too many requests"};
    case 500:
      return {"服务内部出错", "the service failed internally"};
    case 502:
      return {"网关收到了无效的回答", "the gateway got no valid answer"};
    case 503:
      return {"服务暂时不可用", "the service is unavailable for now"};
    case 504:
      return {"网关等待服务超时", "the gateway timed out"};
    default:
      break;
  }
  // Statuses without their own case are sorted by class. For example, 507 gives "the service
  // failed", while 418, or 0 when no answer came, gives "the request was refused".
  if (status >= 500) return {"服务出错", "the service failed"};
  return {"请求被拒绝", "the request was refused"};
}

// An osError of 0 (unknown) or any errno not listed gets the general "no connection could be
// made".
Words ConnectWords(int osError) {
  switch (osError) {
    case ECONNREFUSED:
      return {"连接被拒绝", "connection refused"};
    case ENETUNREACH:
      return {"网络不可达", "network unreachable"};
    case EHOSTUNREACH:
      return {"主机不可达", "host unreachable"};
    case ETIMEDOUT:
      return {"连接超时", "connection timed out"};
    case ECONNRESET:
      return {"连接被重置", "connection reset"};
    default:
      return {"无法建立连接", "no connection could be made"};
  }
}

// For example, 30 gives "30 s" in English and "30 秒" in Chinese.
std::string Seconds(long seconds, Language language) {
  return std::to_string(seconds) + (language == Language::kChinese ? " 秒" : " s");
}

std::string Describe(const FailedTransfer& f, Language language) {
  const bool zh = language == Language::kChinese;
  const std::string& host = f.host;
  // "无法连接 H：reason" / "cannot connect to H: reason"
  const auto cannotConnect = [&](const std::string& reason) {
    return zh ? "无法连接 " + host + "：" + reason : "cannot connect to " + host + ": " + reason;
  };
  // The Chinese form joins the reason straight onto "的连接"; the English one puts a space before it.
  const auto broken = [&](const std::string& reason) {
    return zh ? "与 " + host + " 的连接" + reason : "the connection to " + host + " " + reason;
  };
  switch (f.code) {
    case CURLE_HTTP_RETURNED_ERROR: {
      const std::string status = "HTTP " + std::to_string(f.httpStatus);
      const char* reason = StatusWords(f.httpStatus).in(language);
      return zh ? host + " 回答 " + status + "：" + reason : host + " answered " + status + ": " + reason;
    }
    // The host named here is the proxy's, which is what FailedTransfer.host holds when a proxy was
    // in the way.
    case CURLE_COULDNT_RESOLVE_PROXY:
      return zh ? "无法连接代理服务器 " + host + "：找不到这个主机名"
                : "cannot connect to the proxy " + host + ": the host name is unknown";
    case CURLE_COULDNT_RESOLVE_HOST:
      return cannotConnect(zh ? "找不到这个主机名" : "the host name is unknown");
    case CURLE_COULDNT_CONNECT:
      return cannotConnect(ConnectWords(f.osError).in(language));
    case CURLE_OPERATION_TIMEDOUT:
      // A time-out reads three ways. Without a connection it is a failure to connect. With
      // lowSpeedBytes set it is the slow-transfer rule, for example "fewer than 1024 bytes in 60
      // s". Otherwise the host gave no answer in time.
      if (!f.connected) {
        return cannotConnect(zh ? "连接超时（" + Seconds(f.timeoutSeconds, language) + "）"
                                : "no connection within " + Seconds(f.timeoutSeconds, language));
      }
      if (f.lowSpeedBytes > 0) {
        return zh ? "从 " + host + " 传输过慢，已中断：" + Seconds(f.timeoutSeconds, language) +
                        "内收到不足 " + std::to_string(f.lowSpeedBytes) + " 字节"
                  : "the transfer from " + host + " was too slow and was cut: fewer than " +
                        std::to_string(f.lowSpeedBytes) + " bytes in " + Seconds(f.timeoutSeconds, language);
      }
      return zh ? host + " 在 " + Seconds(f.timeoutSeconds, language) + "内没有回答"
                : host + " did not answer within " + Seconds(f.timeoutSeconds, language);
    case CURLE_GOT_NOTHING:
      return zh ? host + " 没有回答就关闭了连接" : host + " closed the connection without answering";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return broken(zh ? "中断了" : "broke off");
    case CURLE_PARTIAL_FILE:
      return broken(zh ? "中断了，数据没有传完" : "broke off before all data arrived");
    case CURLE_WEIRD_SERVER_REPLY:
      return zh ? host + " 的回答无法识别" : host + " sent an answer that cannot be read";
    case CURLE_PEER_FAILED_VERIFICATION:
      return zh ? "无法验证 " + host + " 的证书，连接不安全"
                : "the certificate of " + host + " cannot be verified";
    case CURLE_SSL_CONNECT_ERROR:
      return zh ? "无法与 " + host + " 建立安全连接" : "no secure connection to " + host + " could be made";
    // These TLS setup codes share one sentence that points at the local tls settings rather than
    // at the host.
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return zh ? "连接 " + host + " 的证书设置有误（请检查 tls 设置）"
                : "the certificate settings for " + host + " are wrong (check the tls settings)";
    case CURLE_TOO_MANY_REDIRECTS:
      return zh ? host + " 转向的次数过多" : host + " redirected too many times";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return zh ? "不支持这个地址的协议：" + host
                : "the address uses a protocol that is not supported: " + host;
    case CURLE_URL_MALFORMAT:
      return zh ? "网络地址不正确：" + host : "the address is malformed: " + host;
    case CURLE_ABORTED_BY_CALLBACK:
      return zh ? "对 " + host + " 的请求已中断" : "the request to " + host + " was interrupted";
    case CURLE_WRITE_ERROR:
      return zh ? "从 " + host + " 收到的数据无法写入本地文件"
                : "the data from " + host + " could not be written";
    case CURLE_OUT_OF_MEMORY:
      return zh ? "内存不足" : "out of memory";
    default:
      break;
  }
  // The English fallback appends curl_easy_strerror's text. The Chinese one appends CurlErrorText
  // after a full-width colon only when that text passes the check; otherwise the sentence ends at
  // "通信失败".
  if (!zh) return "the request to " + host + " failed: " + curl_easy_strerror(static_cast<CURLcode>(f.code));
  const std::string reason = CurlErrorText(f.code);
  return "与 " + host + " 通信失败" + (reason.empty() || reason == "unkown" ? std::string() : "：" + reason);
}

}  // namespace

std::string HostPortOf(const std::string& url) {
  // curl_url() can return null; that case takes the same fallback as a URL that does not parse.
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  // Whatever cannot be read as an address is shown as it stands, less any query that may carry a token.
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return RedactUrlQueries(url);
  const std::string host = UrlPart(parsed.get(), CURLUPART_HOST, 0);
  const std::string port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // A URL that parses but has no host, such as a bare path, is shown redacted instead.
  if (host.empty()) return RedactUrlQueries(url);
  return port.empty() ? host : host + ":" + port;
}

std::string NetworkFailureText(const FailedTransfer& failure) {
  return Describe(failure, Language::kChinese);
}

std::string NetworkFailureTextEnglish(const FailedTransfer& failure) {
  return Describe(failure, Language::kEnglish);
}

}  // namespace kelda

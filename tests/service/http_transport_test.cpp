/*
 * Exercises HttpTransport, the libcurl-backed client, against an nginx instance, a scriptable raw
 * HTTP server, a socket that never answers and the sample service. The areas covered are text
 * requests, form posts, downloads with resume, size probes, uploads, the timeout and speed
 * setters, proxies, protocol and TLS limits, interruption and outage counting. The helpers build
 * raw HTTP answers, a file server that honours Range and If-Range, and download descriptors; the
 * HttpTransportTest fixture gives each test a sandbox with an empty "save" folder and a transport
 * on default settings. Resume tests call Pub_DownFile twice: first a dropped or paused transfer
 * that leaves partial bytes and a ".etag" sidecar, then a call carrying the local size in KiB,
 * which must end with the server's current file and no sidecar. Download calls capture stdout
 * because failures print a line there.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <regex>
#include <thread>

#include "service/check_code.h"
#include "service/endpoint_peer.h"
#include "service/http_client.h"
#include "service/network_failure.h"
#include "support/network_texts.h"
#include "support/nginx_fixture.h"
#include "support/sample_service.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using test::NginxServer;
using test::RawHttpServer;
using test::readFile;
using test::Sandbox;
using test::writeFile;

// The seed makes the content repeatable, and tests give each file its own seed so that two
// versions of a file never match by accident; each generator output is narrowed to its low byte.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Byte-for-byte equality without printing megabytes when it fails.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  // On a mismatch, finds the index of the first differing byte: "abc" against "abd" gives 2, and
  // when one string is a prefix of the other it gives the shorter size.
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) ++first;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte " << first;
}

// The text of one request header, "" when the request has none.
std::string HeaderOf(const std::string& request, const std::string& name) {
  std::smatch match;
  // The leading CRLF keeps the request line out of the match and stops "Range" from matching
  // inside "If-Range"; icase accepts any spelling of the name, and the capture stops at the next
  // CR.
  const std::regex line("\r\n" + name + ":[ ]*([^\r]*)\r\n", std::regex::icase);
  return std::regex_search(request, match, line) ? match[1].str() : "";
}

// Content-Length always declares the whole body, but only the first sendBytes of it are sent. With
// original.size() / 2 the client receives 100000 of 200000 promised bytes before "Connection:
// close" ends the stream, which is how tests cut a transfer short. Each entry in headers must end
// in CRLF.
std::string Answer(const std::string& statusLine, const std::string& headers, const std::string& body,
                   size_t sendBytes = std::string::npos) {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + headers + "\r\n" + body.substr(0, sendBytes);
}

// Lets ServeFile act as a server that keeps serving ranges of a file even after the validator has
// changed.
enum class IfRange { kHonoured, kIgnored };

// A file server that answers Range requests, and If-Range unless told to ignore it.
std::string ServeFile(const std::string& request, const std::string& content, const std::string& etag,
                      IfRange ifRangeRule = IfRange::kHonoured) {
  const std::string etagHeader = "ETag: " + etag + "\r\n";
  const std::string range = HeaderOf(request, "Range");
  const std::string ifRange = HeaderOf(request, "If-Range");
  // When If-Range is honoured, an ETag other than the current one counts as another version, and
  // the whole file is sent instead of a range.
  const bool otherVersion = ifRangeRule == IfRange::kHonoured && !ifRange.empty() && ifRange != etag;
  if (range.empty() || otherVersion) return Answer("200 OK", etagHeader, content);
  // Only the "bytes=N-" form is read: the number after '=' is the start, and any end is ignored. A
  // header without digits makes stoul throw.
  const size_t from = std::stoul(range.substr(range.find('=') + 1));
  if (from >= content.size()) {
    return Answer("416 Range Not Satisfiable",
                  "Content-Range: bytes */" + std::to_string(content.size()) + "\r\n", "");
  }
  return Answer("206 Partial Content",
                etagHeader + "Content-Range: bytes " + std::to_string(from) + "-" +
                    std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) + "\r\n",
                content.substr(from));
}

int64_t FileSize(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // -1 for a missing file keeps "no file was written" apart from "an empty file was written".
  return error ? -1 : static_cast<int64_t>(size);
}

// What a resumable caller passes: the local size in KiB, rounded up.
double LocalSizeKB(const fs::path& path) {
  const int64_t size = FileSize(path);
  // A 100000-byte file gives 97.66, rounded up to 98; a missing or empty file gives 0, which the
  // tests pass for a fresh download. The Range headers checked below carry the exact byte count,
  // not this rounded figure.
  return size > 0 ? std::ceil(static_cast<double>(size) / 1024) : 0;
}

_filecurl_tag DownloadOf(const std::string& url, const fs::path& savePath, double localSizeKB = 0) {
  // Only the URL, save path and local size are set; the progress callback and its data keep their
  // defaults.
  _filecurl_tag file;
  file.strUrl = url;
  file.strSavePath = savePath.string();
  file.dLocalSizeKB = localSizeKB;
  return file;
}

// Pauses a download as the engine does, by returning non-zero once bytes have arrived.
int PauseOnFirstBytes(void*, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  // Returns 0 until the first byte arrives. A non-zero return from a libcurl progress callback
  // aborts the transfer with CURLE_ABORTED_BY_CALLBACK (42), the code the pause test expects.
  return received > 0;
}

// The largest counts a transfer reported, to tell a continued transfer from a full one and from none.
struct Progress {
  // Taking the maximum keeps the peak over all callbacks. The counts are for the current request
  // only, so received excludes bytes that were already on disk before a resume.
  curl_off_t expected = 0;
  curl_off_t received = 0;
};
int RecordProgress(void* data, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
  auto& progress = *static_cast<Progress*>(data);
  progress.expected = std::max(progress.expected, expected);
  progress.received = std::max(progress.received, received);
  // Returning 0 lets the transfer continue.
  return 0;
}

class HttpTransportTest : public ::testing::Test {
 protected:
  // Each test gets its own sandbox, so the save and www folders start empty.
  Sandbox box;
  HttpTransport transport{Settings{}, Environment{}};

  fs::path docRoot() {
    // Created on each call, so a test may call docRoot() before anything exists in it.
    fs::create_directories(box.path("www"));
    return box.path("www");
  }
  fs::path savePath(const std::string& name = "file.bin") { return box.path("save") / name; }
  // The save folder must exist before a download, and tests check it stays empty to show that a
  // failed call left no file.
  void SetUp() override { fs::create_directories(box.path("save")); }
};

TEST(UrlEncodeTest, EscapesEverythingButLettersDigitsSlashAndDot) {
  // Slash and dot pass through; space, '+', '=' and '&' are escaped; multibyte UTF-8 is escaped
  // byte by byte in upper-case hex; '-', '_' and '~' are escaped as well; empty input stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"a b/c.d", "a%20b/c.d"},         {"a+b=c&d", "a%2Bb%3Dc%26d"}, {"\xE4\xB8\xAD", "%E4%B8%AD"}, {"", ""},
      {"AZaz09-_~", "AZaz09%2D%5F%7E"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(UrlEncode(text), encoded) << text;
}

// Fixed points of the formula the service shares; the service's one-minute tolerance would hide an
// off-by-one.
TEST(CheckNumberTest, AgreesWithTheServicesFormula) {
  struct Case {
    int year, month, day, hour, minute;
    int check;
  };
  const Case cases[] = {
      {2026, 12, 13, 14, 45, 8856},
      {2027, 1, 1, 0, 0, 9651},
      {2026, 2, 28, 23, 59, 4610},
  };
  for (const auto& c : cases) {
    // Only the listed fields are set, and the tm is not normalised through mktime, so the expected
    // numbers rest on these fields alone.
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    EXPECT_EQ(CheckNumber(local), c.check) << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
  }
  // Year 1900, month index 0, day 1 at 06:00 yields a small check number, which shows that the
  // header zero-pads it to four digits.
  std::tm small{};
  small.tm_mday = 1;
  small.tm_hour = 6;
  EXPECT_EQ(CheckCodeHeader(small), "Check-Code:0011");
}

TEST(RedactUrlQueriesTest, HidesQueriesOfUrlsOnly) {
  // Everything after '?' or '#' in a URL becomes "?[hidden]", and surrounding text and quotes are
  // kept. Text with a question mark or "://" that does not form a URL is left alone, and so are
  // messages without a URL.
  const std::pair<std::string, std::string> cases[] = {
      {"Failed on http://h:1/p?openid=x&access_token=SECRET now", "Failed on http://h:1/p?[hidden] now"},
      {"two https://a/b?t=1 and 'http://c/d#frag'", "two https://a/b?[hidden] and 'http://c/d?[hidden]'"},
      {"no url? here://", "no url? here://"},
      {"Could not resolve host: example.invalid", "Could not resolve host: example.invalid"},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(RedactUrlQueries(text), redacted) << text;
}

TEST_F(HttpTransportTest, TextRecipesAgainstMissingAndPresentPages) {
  writeFile(docRoot() / "page.txt", "hello");
  NginxServer nginx(box.path("nginx"), docRoot());
  const std::string missing = nginx.baseUrl() + "missing.txt";
  const std::string present = nginx.baseUrl() + "page.txt";
  using Call = std::function<int(const std::string&, std::string&, std::string&)>;
  struct Case {
    const char* name;
    Call call;
    std::string errOnMissing;
  };
  // Each recipe gets "stale" in err beforehand, so the equality check proves the message was
  // written rather than left over.
  const Case cases[] = {
      {"Pub_Get", [&](auto& url, auto& body, auto& err) { return transport.Pub_Get(url, body, err); },
       test::NotFoundText(missing)},
      {"Pub_Post",
       [&](auto& url, auto& body, auto& err) { return transport.Pub_Post(url, "a=1", body, err); },
       test::NotFoundText(missing)},
      {"Pub_Posts",
       [&](auto& url, auto& body, auto& err) { return transport.Pub_Posts(url, "a=1", body, err); },
       test::NotFoundText(missing)},
      {"GetJoined", [&](auto& url, auto& body, auto& err) { return transport.GetJoined(url, "", body, err); },
       test::NotFoundText(missing)},
      {"GetShared", [&](auto& url, auto& body, auto& err) { return transport.GetShared(url, "", body, err); },
       test::NotFoundText(missing)},
  };
  for (const auto& c : cases) {
    std::string body, err = "stale";
    // 22 is CURLE_HTTP_RETURNED_ERROR: each listed recipe fails on the nginx 404 and names the
    // missing URL in err.
    EXPECT_EQ(c.call(missing, body, err), 22) << c.name;
    EXPECT_EQ(err, c.errOnMissing) << c.name;
  }
  for (const auto& c : cases) {
    if (std::string(c.name).starts_with("Pub_Post")) continue;  // a static server does not take POSTs
    std::string body, err;
    EXPECT_EQ(c.call(present, body, err), 0) << c.name;
    EXPECT_EQ(body, "hello") << c.name;
  }

  std::string body, err;
  // Pub_Gets does not treat an HTTP error as a failure: it returns 0 with nginx's 404 page in body
  // and leaves err empty.
  EXPECT_EQ(transport.Pub_Gets(missing, body, err), 0);
  EXPECT_THAT(body, ::testing::HasSubstr("404 Not Found"));
  EXPECT_EQ(err, "");
}

TEST_F(HttpTransportTest, GetJoinedAppendsPathToBaseAndSharedHandleIsReusable) {
  writeFile(docRoot() / "a.txt", "A");
  writeFile(docRoot() / "b.txt", "B");
  NginxServer nginx(box.path("nginx"), docRoot());
  std::string body, err;
  EXPECT_EQ(transport.GetJoined(nginx.baseUrl(), "a.txt", body, err), 0);
  EXPECT_EQ(transport.GetShared(nginx.baseUrl(), "a.txt", body, err), 0);
  EXPECT_EQ(transport.GetShared(nginx.baseUrl(), "b.txt", body, err), 0);
  // GetJoined forms base plus path, and the shared handle serves two requests in a row; together
  // they append "A", "A" and "B" to one body.
  EXPECT_EQ(body, "AAB");  // answers are appended to what the caller passes
}

TEST_F(HttpTransportTest, FormPostsArriveWithTheirBodies) {
  // The raw server records each request verbatim, so the headers and bodies the transport actually
  // sent can be inspected.
  RawHttpServer server([](const std::string&) { return Answer("200 OK", "", "{\"status\":0}"); });
  std::string body, err;
  EXPECT_EQ(transport.Pub_Post(server.baseUrl() + "form", "a=1&b=%E4", body, err), 0);
  EXPECT_EQ(transport.Pub_Posts(server.baseUrl() + "plain", "c=2", body, err), 0);
  EXPECT_EQ(body, "{\"status\":0}{\"status\":0}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], ::testing::StartsWith("POST /form HTTP/1.1\r\n"));
  EXPECT_EQ(HeaderOf(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(HeaderOf(requests[0], "charsets"), "utf-8");
  // The body arrives byte for byte: "%E4" is neither decoded nor escaped again.
  EXPECT_THAT(requests[0], ::testing::EndsWith("\r\n\r\na=1&b=%E4"));
  EXPECT_THAT(requests[1], ::testing::EndsWith("\r\n\r\nc=2"));
}

TEST_F(HttpTransportTest, DownloadsAndSizeProbesSendClientHeadersInOrder) {
  RawHttpServer server([](const std::string&) { return Answer("200 OK", "", "x"); });
  std::string err;
  // The before and after times bound the minute in which each Check-Code was computed.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(transport.Pub_DownFile(DownloadOf(server.baseUrl() + "f", savePath()), err), 0) << err;
  EXPECT_EQ(transport.Pub_GetNetFileSize(server.baseUrl() + "f", err), 1);
  const std::time_t after = std::time(nullptr);

  std::vector<int> expectedChecks;
  // Samples every 30 seconds from one minute before the calls to one minute after. A step under 60
  // seconds hits every minute in the window, so the test passes even if the minute changes
  // mid-call or a clock runs slightly off.
  for (std::time_t t = before - 60; t <= after + 60; t += 30) {
    std::tm local{};
    localtime_r(&t, &local);
    expectedChecks.push_back(CheckNumber(local));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& request : requests) {
    size_t at = 0;
    for (const char* line :
         {"\r\nUse-Contrl:QRKDIFACTIVEX\r\n", "\r\nUse-Agent:QRDOWN\r\n",
          "\r\nCheck-Code:", "\r\nConnection:Keep-Alive\r\n", "\r\nCache-Control:no-cache\r\n"}) {
      const size_t found = request.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << request;
      // Starting the next search one byte past this match lets the next line's leading CRLF be
      // this line's trailing CRLF, while still forbidding a match before this one.
      at = found + 1;
    }
    const std::string check = HeaderOf(request, "Check-Code");
    EXPECT_TRUE(std::regex_match(check, std::regex("[0-9]{4}"))) << check;
    EXPECT_THAT(expectedChecks, ::testing::Contains(std::stoi(check)));
  }
}

TEST_F(HttpTransportTest, DownloadArgumentChecksCreateNoFile) {
  struct Case {
    std::string url;
    std::string path;
    int code;
    std::string err;
  };
  // An empty URL and an empty save path are refused with their own codes and messages, before any
  // file is created.
  const Case cases[] = {
      {"", savePath().string(), 2563, "网络地址不正确（网络地址不能为空）"},
      {"http://127.0.0.1:1/f", "", 2565, "没有为下载文件设置存储路径"},
  };
  for (const auto& c : cases) {
    _filecurl_tag file = DownloadOf(c.url, c.path);
    std::string err;
    EXPECT_EQ(transport.Pub_DownFile(file, err), c.code);
    EXPECT_EQ(err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(box.path("save")));
}

TEST_F(HttpTransportTest, MissingSaveFolderIsAFileErrorWithItsLine) {
  NginxServer nginx(box.path("nginx"), docRoot());
  const fs::path path = box.path("no-such-folder") / "f.bin";
  std::string err;
  ::testing::internal::CaptureStdout();
  // The server has no "f", so a request would give 22; the result of 2566 shows that the missing
  // folder is reported first, together with the "write file:" line on stdout.
  const int result = transport.Pub_DownFile(DownloadOf(nginx.baseUrl() + "f", path), err);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 2566);
  EXPECT_EQ(err, "文件不存在");
  EXPECT_EQ(printed, "write file:" + path.string() + "\n");
}

TEST_F(HttpTransportTest, FailedDownloadWithoutBytesLeavesNoFile) {
  NginxServer nginx(box.path("nginx"), docRoot());
  // Both a fresh call (0) and a resume claim (1 KiB) with no local file must leave nothing behind
  // on a 404.
  for (double localSizeKB : {0.0, 1.0}) {
    std::string err;
    ::testing::internal::CaptureStdout();
    const int result =
        transport.Pub_DownFile(DownloadOf(nginx.baseUrl() + "missing", savePath(), localSizeKB), err);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 22);
    EXPECT_EQ(err, test::NotFoundText(nginx.baseUrl()));
    EXPECT_THAT(printed, ::testing::StartsWith("http error:"));
    EXPECT_TRUE(fs::is_empty(box.path("save"))) << localSizeKB;
    // The last result is recorded on openApiClient even for a download.
    EXPECT_EQ(transport.openApiClient.iLastResult, 22);
  }
}

TEST_F(HttpTransportTest, FreshDownloadReplacesAnExistingFile) {
  const std::string content = RandomBytes(3000, 1);
  writeFile(docRoot() / "f.bin", content);
  NginxServer nginx(box.path("nginx"), docRoot());
  // The existing local file is three times larger and has a sidecar, so appending to it,
  // truncating it or keeping it would each fail the checks below.
  writeFile(savePath(), RandomBytes(9000, 2));
  writeFile(savePath().string() + ".etag", "\"stale\"");
  std::string err;
  ASSERT_EQ(transport.Pub_DownFile(DownloadOf(nginx.baseUrl() + "f.bin", savePath(), 0), err), 0) << err;
  EXPECT_TRUE(SameBytes(readFile(savePath()), content));
  EXPECT_FALSE(fs::exists(savePath().string() + ".etag"));
}

// A connection dropped half-way keeps the bytes that arrived; the resume then has to end with the server's
// current file, whether the server continues it, sends it whole or has replaced it meanwhile.
TEST_F(HttpTransportTest, DroppedDownloadResumesToTheServersFile) {
  const std::string original = RandomBytes(200000, 3);
  const std::string replaced = RandomBytes(150000, 4);
  enum class Server { kHonoursRanges, kIgnoresRanges, kReplacedIgnoringIfRange };
  struct Case {
    const char* name;
    Server server;
    const std::string& expected;
    size_t requestsAfterDrop;
  };
  const Case cases[] = {
      {"continued", Server::kHonoursRanges, original, 1},
      {"whole file for a range", Server::kIgnoresRanges, original, 1},
      {"other version continued", Server::kReplacedIgnoringIfRange, replaced, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int requestCount = 0;
    RawHttpServer server([&](const std::string& request) {
      // The first request of every case sends half of the original with ETag "v1" and closes, so
      // the client sees a short body (CURLE_PARTIAL_FILE, 18) and keeps 100000 bytes.
      if (++requestCount == 1) return Answer("200 OK", "ETag: \"v1\"\r\n", original, original.size() / 2);
      switch (c.server) {
        case Server::kHonoursRanges:
          return ServeFile(request, original, "\"v1\"");
        case Server::kIgnoresRanges:
          return Answer("200 OK", "ETag: \"v1\"\r\n", original);
        case Server::kReplacedIgnoringIfRange:
          // A replaced file served with ranges despite If-Range: the Range from the resume yields
          // "bytes 100000-149999/150000" from a file tagged "v2". The transport must notice the
          // new ETag and fetch again without Range, which is why this case makes two requests
          // after the drop.
          return ServeFile(request, replaced, "\"v2\"", IfRange::kIgnored);
      }
      // Unreachable after the exhaustive switch; it gives the lambda a return on every path.
      return std::string();
    });
    const fs::path path = savePath(std::string(c.name) + ".bin");
    // The query carries a token so the test can check that neither the printed line nor err
    // repeats it.
    const std::string url = server.baseUrl() + "f.bin?access_token=SECRET";
    std::string err;
    ::testing::internal::CaptureStdout();
    const int dropped = transport.Pub_DownFile(DownloadOf(url, path), err);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(dropped, 18);
    EXPECT_THAT(printed, ::testing::StartsWith("http error:"));
    EXPECT_THAT(printed + err, ::testing::Not(::testing::HasSubstr("SECRET")));
    EXPECT_EQ(FileSize(path), static_cast<int64_t>(original.size() / 2));
    // The sidecar holds the ETag of the partial bytes; the resume sends it as If-Range.
    EXPECT_EQ(readFile(path.string() + ".etag"), "\"v1\"");

    // The local size in KiB marks this call as a resume.
    const int resumed = transport.Pub_DownFile(DownloadOf(url, path, LocalSizeKB(path)), err);
    EXPECT_EQ(resumed, 0) << err;
    EXPECT_TRUE(SameBytes(readFile(path), c.expected));
    // A finished download removes the sidecar.
    EXPECT_FALSE(fs::exists(path.string() + ".etag"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1 + c.requestsAfterDrop);
    // Whatever the server does, the first resume request continues from the exact byte count on
    // disk, here 100000.
    EXPECT_EQ(HeaderOf(requests[1], "Range"), "bytes=" + std::to_string(original.size() / 2) + "-");
    EXPECT_EQ(HeaderOf(requests[1], "If-Range"), "\"v1\"");
    if (c.requestsAfterDrop == 2) {
      EXPECT_EQ(HeaderOf(requests[2], "Range"), "");
    }
  }
}

// Pausing through the progress callback, then resuming from the bytes on disk, against nginx.
TEST_F(HttpTransportTest, PausedDownloadResumesToIdenticalBytes) {
  // Larger than what libcurl reads between two progress calls (up to 100 reads of 128 KiB), so that the
  // pause comes while the file is still arriving.
  const std::string original = RandomBytes(32 << 20, 5);
  // 4096 bytes longer, so the replacement differs from the original in size as well as content.
  const std::string replaced = RandomBytes((32 << 20) + 4096, 6);
  fs::create_directories(docRoot() / "noranges");
  // max_ranges 0 makes nginx ignore Range under /noranges/ and send the whole file with 200.
  NginxServer nginx(box.path("nginx"), docRoot(), "location /noranges/ { max_ranges 0; }");
  struct Case {
    const char* name;
    std::string file;
    bool replaceWhilePaused;
  };
  const Case cases[] = {
      {"continued", "f.bin", false},
      {"changed while paused", "f.bin", true},
      {"ranges ignored", "noranges/f.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(docRoot() / c.file, original);
    const fs::path path = savePath(std::string(c.name) + ".bin");
    _filecurl_tag file = DownloadOf(nginx.baseUrl() + c.file, path);
    file.pfnProgress = PauseOnFirstBytes;
    std::string err;
    ::testing::internal::CaptureStdout();
    // The pause returns CURLE_ABORTED_BY_CALLBACK (42), and the bytes received so far stay on disk
    // with a sidecar.
    EXPECT_EQ(transport.Pub_DownFile(file, err), 42);
    ::testing::internal::GetCapturedStdout();
    const int64_t paused = FileSize(path);
    ASSERT_GT(paused, 0);
    ASSERT_LT(paused, static_cast<int64_t>(original.size()));
    EXPECT_TRUE(fs::exists(path.string() + ".etag"));
    // Rewriting the file changes the validator nginx sends, so the If-Range of the resume no
    // longer matches.
    if (c.replaceWhilePaused) writeFile(docRoot() / c.file, replaced);
    const std::string& expected = c.replaceWhilePaused ? replaced : original;

    Progress progress;
    file = DownloadOf(nginx.baseUrl() + c.file, path, LocalSizeKB(path));
    file.pfnProgress = RecordProgress;
    file.pProgressData = &progress;
    EXPECT_EQ(transport.Pub_DownFile(file, err), 0) << err;
    EXPECT_TRUE(SameBytes(readFile(path), expected));
    // Only an unchanged file served with ranges continues. Paused at 1 MiB, that case receives 31
    // MiB; the other two cases receive the whole file again.
    const bool continued = !c.replaceWhilePaused && c.file == "f.bin";
    EXPECT_EQ(progress.received,
              static_cast<curl_off_t>(continued ? expected.size() - paused : expected.size()));
  }
}

TEST_F(HttpTransportTest, ResumeBeyondTheEndOfTheServersFile) {
  const std::string content = RandomBytes(5000, 7);
  writeFile(docRoot() / "f.bin", content);
  NginxServer nginx(box.path("nginx"), docRoot());
  struct Case {
    const char* name;
    std::string local;
    curl_off_t fetched;
  };
  // 5000 bytes round up to 5 KiB, and so do the 5023 bytes of the second case; the exact sizes
  // decide the outcome.
  const Case cases[] = {
      {"already complete", content, 0},
      {"longer than the server's file", content + "tail of another version", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(savePath(), c.local);
    Progress progress;
    _filecurl_tag file = DownloadOf(nginx.baseUrl() + "f.bin", savePath(), LocalSizeKB(savePath()));
    file.pfnProgress = RecordProgress;
    file.pProgressData = &progress;
    std::string err = "stale";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(transport.Pub_DownFile(file, err), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, "stale");  // untouched on success
    EXPECT_TRUE(SameBytes(readFile(savePath()), content));
    // A complete local file takes no body bytes, while a longer local file is replaced by the
    // whole 5000-byte file.
    EXPECT_EQ(progress.received, c.fetched);
  }
}

TEST_F(HttpTransportTest, StalledDownloadEndsByTheLowSpeedRule) {
  fs::create_directories(docRoot() / "slow");
  writeFile(docRoot() / "slow" / "f.bin", RandomBytes(64 * 1024, 8));
  // limit_rate 100 sends about 100 bytes a second, far below the limit set next.
  NginxServer nginx(box.path("nginx"), docRoot(), "location /slow/ { limit_rate 100; }");
  // One second and 10000 bytes: the transfer ends with CURLE_OPERATION_TIMEDOUT (28), and the
  // message names host and port and restates both numbers.
  transport.Pub_SetDownFileTimeOut(1, 10000);
  std::string err;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(transport.Pub_DownFile(DownloadOf(nginx.baseUrl() + "slow/f.bin", savePath()), err), 28);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "从 " + HostPortOf(nginx.baseUrl()) + " 传输过慢，已中断：1 秒内收到不足 10000 字节");
}

TEST_F(HttpTransportTest, RemoteFileSize) {
  writeFile(docRoot() / "f.bin", RandomBytes(12345, 9));
  NginxServer nginx(box.path("nginx"), docRoot());
  // A chunked answer has no Content-Length, so its size is unknown.
  RawHttpServer chunked([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  });
  // Known length gives 12345, an unknown length -1, and a connection refused on an unused port 0.
  const std::pair<std::string, double> cases[] = {
      {nginx.baseUrl() + "f.bin", 12345},
      {chunked.baseUrl() + "f.bin", -1},
      {"http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/f.bin", 0},
  };
  for (const auto& [url, size] : cases) {
    std::string err = "stale";
    EXPECT_EQ(transport.Pub_GetNetFileSize(url, err), size) << url;
    // err is cleared in all three cases, the refused connection included.
    EXPECT_EQ(err, "") << url;
  }
}

TEST_F(HttpTransportTest, UploadSendsFileAndOpenIdAsMultipart) {
  RawHttpServer server([](const std::string&) { return Answer("200 OK", "", "{\"status\":0}"); });
  writeFile(box.path("report.txt"), "line one\nline two\n");
  std::string err;
  // The file goes out as a "file" part named after its base name, followed by an "open_id" part.
  EXPECT_EQ(transport.Pub_UploadFile(server.baseUrl() + "up", box.path("report.txt").string(), "OPEN-1", err),
            0);
  // On success err holds libcurl's text for CURLE_OK.
  EXPECT_EQ(err, "No error");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_THAT(HeaderOf(request, "Content-Type"), ::testing::StartsWith("multipart/form-data; boundary="));
  // The request must carry no Expect header.
  EXPECT_EQ(HeaderOf(request, "Expect"), "");
  EXPECT_THAT(request, ::testing::HasSubstr("name=\"file\"; filename=\"report.txt\"\r\n"));
  EXPECT_THAT(request, ::testing::HasSubstr("\r\n\r\nline one\nline two\n\r\n"));
  EXPECT_THAT(request, ::testing::HasSubstr("name=\"open_id\"\r\n\r\nOPEN-1\r\n"));

  // A missing file fails as CURLE_READ_ERROR (26), with libcurl's own text in err.
  EXPECT_EQ(transport.Pub_UploadFile(server.baseUrl() + "up", box.path("absent.txt").string(), "OPEN-1", err),
            26);
  EXPECT_EQ(err, curl_easy_strerror(CURLE_READ_ERROR));
}

TEST(HttpTransportSettingsTest, SettersChangeOnlyWhatTheirRulesAllow) {
  HttpTransport transport(Settings{}, Environment{});
  auto snapshot = [&](const CHttpClient& c) {
    return std::vector<int>{c.iTimeoutMs, c.iConnectTimeoutMs, c.iSpareTimeout, c.iMaxRecvKB,
                            c.iMaxSendKB, c.iLowSpeedTime,     c.iLowSpeedLimit};
  };
  // These are the values before ApplyStartupValues: milliseconds for the three timeouts, then zero
  // for the speed caps and the low-speed rule.
  const std::vector<int> initial = {5000, 3000, 3000, 0, 0, 0, 0};
  EXPECT_EQ(snapshot(transport.openApiClient), initial);

  // Zero or negative arguments change nothing, and neither does a download timeout with only one
  // of its two values positive.
  transport.Pub_SetTimeOut(0, -5, 0);
  transport.Pub_SetDownFileTimeOut(30, 0);
  transport.Pub_SetDownFileTimeOut(0, 30);
  transport.Pub_SetSpeed(0, -1);
  for (const CHttpClient* c : {&transport.openApiClient, &transport.downSvcClient}) {
    EXPECT_EQ(snapshot(*c), initial);
  }

  transport.ApplyStartupValues();
  // A zero send cap is ignored, so only the receive cap becomes 64.
  transport.Pub_SetSpeed(64, 0);
  for (const CHttpClient* c : {&transport.openApiClient, &transport.downSvcClient}) {
    // Fewer than 1 KiB in a minute is the rule's default: 17 bytes a second on average.
    EXPECT_EQ(snapshot(*c), (std::vector<int>{60000, 15000, 15000, 64, 0, 60, 17}));
  }
  // With its first two arguments zero, only the download client's total timeout changes, to 1234
  // ms; its connect timeout keeps 15000.
  transport.Pub_SetTimeOut(0, 0, 1234);
  EXPECT_EQ(transport.downSvcClient.iTimeoutMs, 1234);
  EXPECT_EQ(transport.downSvcClient.iConnectTimeoutMs, 15000);

  // The [service] settings replace the defaults.
  Settings settings;
  settings.connectTimeoutSeconds = 2;
  settings.requestTimeoutSeconds = 3;
  settings.lowSpeedTimeSeconds = 4;
  settings.lowSpeedBytes = 400;
  HttpTransport configured(settings, Environment{});
  configured.ApplyStartupValues();
  // Seconds become milliseconds, and the connect timeout also sets the spare one; 400 bytes over 4
  // seconds gives a limit of 100 bytes a second.
  EXPECT_EQ(snapshot(configured.downSvcClient), (std::vector<int>{3000, 2000, 2000, 0, 0, 4, 100}));
}

// A server that takes the connection and never answers: the kernel completes the handshake for the
// listening socket, nothing reads the request.
class SilentListener {
 public:
  // Binding port 0 lets the kernel pick a free port, which getsockname then reads back. Any failed
  // step leaves the port at 0, which the tests assert against.
  SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // listen() with a backlog makes the kernel accept connections that nothing ever reads.
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_fd, 4) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  // Closing the socket refuses later connections and frees the port.
  ~SilentListener() {
    if (m_fd >= 0) close(m_fd);
  }
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

TEST(HttpTransportSettingsTest, ATextRequestToASilentServerEndsAtItsTimeOutNamingTheAddress) {
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  Settings settings;
  settings.requestTimeoutSeconds = 1;
  HttpTransport transport(settings, Environment{});
  transport.ApplyStartupValues();
  // The token in the query below must not appear in err, which names only host and port.
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/api-beta/getconfig";
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  std::string err;
  // The request timeout of 1 second comes from the settings once ApplyStartupValues has run, and
  // ends the wait with CURLE_OPERATION_TIMEDOUT.
  EXPECT_EQ(transport.Pub_Post(url + "?token=secret", "a=1", body, err), CURLE_OPERATION_TIMEDOUT);
  // Far below the built-in minute: the setting, not a default, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(err, "127.0.0.1:" + std::to_string(silent.port()) + " 在 1 秒内没有回答");
}

TEST(HttpTransportSettingsTest, PlaySoundDoesNothing) {
  HttpTransport transport(Settings{}, Environment{});
  std::string err;
  // A no-op that reports success and leaves err empty.
  EXPECT_EQ(transport.Pub_PlaySound("ding.wav", err), 0);
  EXPECT_EQ(err, "");
}

TEST(HttpTransportProxyTest, ProxyComesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> variables;
    int result;
    std::string proxy;
  };
  // Order shown by the cases: https_proxy, then HTTPS_PROXY, then the http variables, then
  // all_proxy. An empty https_proxy and a lone no_proxy give -1 and leave the existing proxy
  // untouched.
  const Case cases[] = {
      {{}, -1, "kept:1"},
      {{{"https_proxy", ""}, {"no_proxy", "x"}}, -1, "kept:1"},
      {{{"http_proxy", "http://h:2"}, {"https_proxy", "http://s:1"}}, 0, "http://s:1"},
      {{{"HTTPS_PROXY", "http://S:1"}, {"http_proxy", "http://h:2"}}, 0, "http://S:1"},
      {{{"https_proxy", "http://s:1"}, {"HTTPS_PROXY", "http://S:1"}}, 0, "http://s:1"},
      {{{"HTTP_PROXY", "http://H:2"}, {"all_proxy", "socks5://a:3"}}, 0, "http://H:2"},
      {{{"ALL_PROXY", "socks5://A:3"}}, 0, "socks5://A:3"},
  };
  for (const auto& c : cases) {
    HttpTransport transport(Settings{}, Environment(c.variables));
    // Both clients start on a sentinel proxy, so the test can see whether a call replaced it or
    // left it alone.
    transport.openApiClient.strProxy = transport.downSvcClient.strProxy = "kept:1";
    EXPECT_EQ(transport.Pub_SetIEProxy(), c.result) << c.proxy;
    EXPECT_EQ(transport.openApiClient.strProxy, c.proxy);
    EXPECT_EQ(transport.downSvcClient.strProxy, c.proxy);
  }
}

TEST(HttpTransportProxyTest, RequestsGoThroughTheDiscoveredProxy) {
  RawHttpServer proxy([](const std::string&) { return Answer("200 OK", "", "via proxy"); });
  HttpTransport transport(Settings{}, Environment({{"http_proxy", proxy.baseUrl()}}));
  ASSERT_EQ(transport.Pub_SetIEProxy(), 0);
  std::string body, err;
  // The .invalid host is never resolved: the proxy receives absolute-form request lines and
  // answers itself.
  EXPECT_EQ(transport.Pub_Get("http://kelda.invalid/page", body, err), 0) << err;
  EXPECT_EQ(transport.GetShared("http://kelda.invalid/", "shared", body, err), 0) << err;
  EXPECT_EQ(body, "via proxyvia proxy");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET http://kelda.invalid/page HTTP/1.1\r\n"));
  EXPECT_THAT(requests[1], ::testing::StartsWith("GET http://kelda.invalid/shared HTTP/1.1\r\n"));
}

// The check number has to agree with the service's own computation, which refuses a wrong one with HTTP 403.
TEST(HttpTransportSampleServiceTest, PackageDownloadPassesTheServicesChecksAndResumesAfterADrop) {
  // With "--drop-every 2" the service cuts off every second file body, so the second download
  // below drops half-way.
  test::SampleService service({"--drop-every", "2"});
  Sandbox box;
  HttpTransport transport(Settings{}, Environment{});
  std::string catalogue, err;
  ASSERT_EQ(transport.Pub_Get(service.baseUrl() + "files/", catalogue, err), 0) << err;
  Json::Value root;
  ASSERT_TRUE(Json::Reader().parse(catalogue, root));
  // The first zip of the first package in the catalogue gives the URL and the size to compare
  // against.
  const Json::Value& zip = root["packages"][0]["zips"][0];
  const std::string url = zip["url"].asString();
  const int64_t size = zip["fileSize"].asInt64();
  ASSERT_GT(size, 0);

  // File bodies 1 and 3 arrive whole, body 2 is cut off half-way.
  ASSERT_EQ(transport.Pub_DownFile(DownloadOf(url, box.path("whole.zip")), err), 0) << err;
  EXPECT_EQ(FileSize(box.path("whole.zip")), size);
  ::testing::internal::CaptureStdout();
  // CURLE_PARTIAL_FILE (18): the dropped body leaves partial bytes to resume from.
  EXPECT_EQ(transport.Pub_DownFile(DownloadOf(url, box.path("resumed.zip")), err), 18);
  ::testing::internal::GetCapturedStdout();
  const double localSizeKB = LocalSizeKB(box.path("resumed.zip"));
  ASSERT_GT(localSizeKB, 0);
  EXPECT_EQ(transport.Pub_DownFile(DownloadOf(url, box.path("resumed.zip"), localSizeKB), err), 0) << err;
  EXPECT_TRUE(SameBytes(readFile(box.path("resumed.zip")), readFile(box.path("whole.zip"))));
  // The size probe must agree with the catalogue's fileSize.
  EXPECT_EQ(transport.Pub_GetNetFileSize(url, err), static_cast<double>(size));
}

// A URL from a page or a service reaches only http and https servers: no recipe reads a local file or speaks
// another protocol, directly or by a redirect.
TEST_F(HttpTransportTest, EveryRecipeRefusesOtherProtocolsAndRedirectsToThem) {
  const std::string secret = "local secret";
  writeFile(box.path("secret.txt"), secret);
  // A file URL that would read this sandbox's secret if the transport allowed it.
  const std::string fileUrl = "file://" + box.path("secret.txt").string();
  RawHttpServer redirector(
      [&](const std::string&) { return Answer("302 Found", "Location: " + fileUrl + "\r\n", ""); });
  // file in either case, plus dict, ftp and gopher: each recipe must answer
  // CURLE_UNSUPPORTED_PROTOCOL (1), the size probe 0, and body must stay empty.
  for (const std::string& url :
       {fileUrl, "FILE://" + box.path("secret.txt").string(), std::string("dict://127.0.0.1:1/x"),
        std::string("ftp://127.0.0.1:1/x"), std::string("gopher://127.0.0.1:1/x")}) {
    SCOPED_TRACE(url);
    std::string body, err;
    EXPECT_EQ(transport.Pub_Get(url, body, err), 1);
    EXPECT_EQ(transport.Pub_Gets(url, body, err), 1);
    EXPECT_EQ(transport.Pub_Post(url, "a=1", body, err), 1);
    EXPECT_EQ(transport.Pub_Posts(url, "a=1", body, err), 1);
    EXPECT_EQ(transport.GetJoined(url, "", body, err), 1);
    EXPECT_EQ(transport.GetShared(url, "", body, err), 1);
    EXPECT_EQ(body, "");
    EXPECT_EQ(transport.Pub_GetNetFileSize(url, err), 0);
    EXPECT_EQ(transport.Pub_UploadFile(url, box.path("secret.txt").string(), "id", err), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(transport.Pub_DownFile(DownloadOf(url, savePath()), err), 1);
    ::testing::internal::GetCapturedStdout();
    // The download fails and must not leave the secret in the save path.
    EXPECT_NE(readFile(savePath()), secret);
  }
  // Only the download recipe follows redirects; it must not follow one to a local file.
  std::string err;
  ::testing::internal::CaptureStdout();
  // The download follows the 302 but must refuse its file target with the same code.
  EXPECT_EQ(transport.Pub_DownFile(DownloadOf(redirector.baseUrl() + "f", savePath()), err), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(readFile(savePath()), secret);
  std::string body;
  // Pub_Get does not follow the redirect: it returns 0 with the empty body of the 302.
  EXPECT_EQ(transport.Pub_Get(redirector.baseUrl() + "f", body, err), 0);
  EXPECT_EQ(body, "");
}

// Certificates are checked by every recipe, the ones once meant to skip the check included.
TEST(HttpTransportTlsTest, EveryRecipeVerifiesTheServerUnlessToldOtherwise) {
  Sandbox box;
  const fs::path cert = box.path("cert.pem"), key = box.path("key.pem");
  const auto made = test::runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
                                      "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                                      "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  writeFile(box.path("www/f.txt"), "tls");
  NginxServer nginx(box.path("nginx"), box.path("www"), "location = /post { return 200 \"posted\"; }",
                    {cert, key});
  const std::string file = nginx.baseUrl() + "f.txt";
  const std::string post = nginx.baseUrl() + "post";

  struct Case {
    const char* name;
    std::string caFile;
    bool insecure;
    int result;
    int notices;
  };
  // Without the certificate every recipe fails with CURLE_PEER_FAILED_VERIFICATION (60); with the
  // CA file they succeed; insecure mode succeeds and sends one notice.
  const Case cases[] = {
      {"system trust only", "", false, 60, 0},
      {"tls.ca_file", cert.string(), false, 0, 0},
      {"tls.insecure", "", true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.tlsCaFile = c.caFile;
    settings.tlsInsecure = c.insecure;
    int notices = 0;
    HttpTransport transport(settings, Environment{}, [&](const std::string&) { ++notices; });
    // The notice is counted right after construction, so it comes when the transport is built, not
    // on each request.
    EXPECT_EQ(notices, c.notices);
    std::string body, err;
    EXPECT_EQ(transport.Pub_Gets(file, body, err), c.result);
    EXPECT_EQ(transport.Pub_Get(file, body, err), c.result);
    EXPECT_EQ(transport.Pub_Posts(post, "a=1", body, err), c.result);
    EXPECT_EQ(transport.Pub_Post(post, "a=1", body, err), c.result);
    EXPECT_EQ(transport.GetShared(file, "", body, err), c.result);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(transport.Pub_DownFile(DownloadOf(file, box.path("f.txt")), err), c.result);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(transport.Pub_UploadFile(post, cert.string(), "id", err), c.result);
    // The probe reports 3, the length of "tls", when the connection succeeds, and 0 when it fails.
    EXPECT_EQ(transport.Pub_GetNetFileSize(file, err), c.result == 0 ? 3 : 0);
  }
}

// An interrupt ends a request that waits for a silent server within a second, and every request after it.
TEST(TransportStopTest, InterruptEndsRequestsAtOnce) {
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  std::string body, err;
  HttpTransport patient(Settings{}, Environment{});
  patient.ApplyStartupValues();
  // Stored as a tick count in an atomic because the interrupter thread writes it while the main
  // thread reads it after the join.
  std::atomic<std::chrono::steady_clock::rep> interruptedAt{0};
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    interruptedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    // Set just before Interrupt(), so the gap to "ended" bounds the time from the interrupt to the
    // call's return.
    patient.Interrupt();
  });
  err.clear();
  // The silent server never answers, so only the interrupt can end this request, with
  // CURLE_ABORTED_BY_CALLBACK.
  EXPECT_EQ(patient.Pub_Post(url, "a=1", body, err), CURLE_ABORTED_BY_CALLBACK);
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::duration(ended - interruptedAt), std::chrono::seconds(1));
  EXPECT_EQ(err, "对 127.0.0.1:" + std::to_string(silent.port()) + " 的请求已中断");
  // Interrupted stays interrupted: nothing new goes out, file transfers included.
  _filecurl_tag file;
  file.strUrl = url;
  file.strSavePath = (std::filesystem::temp_directory_path() / "kelda-interrupted.bin").string();
  // The same code comes back without any request going out, and no file is created.
  EXPECT_EQ(patient.Pub_DownFile(file, err), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_FALSE(std::filesystem::exists(file.strSavePath));
  patient.ClearInterrupt();
  // After ClearInterrupt the wait returns false within 1 ms.
  EXPECT_FALSE(patient.WaitUnlessInterrupted(std::chrono::milliseconds(1)));
}

// Outages are counted apart from answers, refusals included, and the first answer after an outage is told
// once.
TEST(TransportHealthTest, CountsOutagesAndTellsTheFirstAnswerAfterOne) {
  test::SampleService service;
  HttpTransport transport(Settings{}, Environment{});
  int recoveries = 0;
  transport.SetRecoveryObserver([&] { ++recoveries; });
  std::string body, err;
  // The 404 from the service counts as an answer, so neither the outage count nor the observer
  // moves.
  EXPECT_EQ(transport.Pub_Get(service.baseUrl() + "nothing", body, err), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(transport.outages(), 0u) << "a refusal is an answer";
  EXPECT_EQ(recoveries, 0);
  const std::string closed = test::ClosedLoopbackUrl();
  // A refused connection is an outage, and the count grows with each one: two calls give 2.
  EXPECT_EQ(transport.Pub_Get(closed, body, err), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(transport.Pub_Get(closed, body, err), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(transport.outages(), 2u);
  body.clear();
  // The first answer after the outages calls the observer; the next answer leaves it at 1.
  EXPECT_EQ(transport.Pub_Get(service.baseUrl() + "nothing", body, err), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(transport.Pub_Get(service.baseUrl() + "nothing", body, err), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(recoveries, 1) << "told once per outage";
}

// Each failure reads as a sentence that names the host; libcurl's numbers stay out of it.
TEST(NetworkFailureTextTest, NamesTheHostAndTheReason) {
  struct Case {
    FailedTransfer failure;
    std::string text;
  };
  // Code 28 reads as a connect timeout while not connected and as "no answer" once connected, each
  // with its own number of seconds; HTTP errors quote the status.
  const Case cases[] = {
      {{.code = 7, .host = "127.0.0.1:41847", .osError = ECONNREFUSED},
       "无法连接 127.0.0.1:41847：连接被拒绝"},
      {{.code = 6, .host = "svc.example:443"}, "无法连接 svc.example:443：找不到这个主机名"},
      {{.code = 28, .host = "h:80", .timeoutSeconds = 15}, "无法连接 h:80：连接超时（15 秒）"},
      {{.code = 28, .host = "h:80", .connected = true, .timeoutSeconds = 60}, "h:80 在 60 秒内没有回答"},
      {{.code = 22, .httpStatus = 503, .host = "h:80"}, "h:80 回答 HTTP 503：服务暂时不可用"},
      {{.code = 22, .httpStatus = 404, .host = "h:80"}, "h:80 回答 HTTP 404：没有所请求的内容"},
      {{.code = 52, .host = "h:80"}, "h:80 没有回答就关闭了连接"},
      {{.code = 56, .host = "h:80"}, "与 h:80 的连接中断了"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkFailureText(c.failure), c.text);
    // No text carries libcurl's number in the form "code)", for example "7)".
    EXPECT_EQ(NetworkFailureText(c.failure).find(std::to_string(c.failure.code) + ")"), std::string::npos);
  }
  EXPECT_EQ(NetworkFailureTextEnglish(cases[0].failure),
            "cannot connect to 127.0.0.1:41847: connection refused");
  // HostPortOf drops scheme, path and query and fills in 443 for https when no port is given.
  EXPECT_EQ(HostPortOf("https://example.org/a?token=1"), "example.org:443");
  EXPECT_EQ(HostPortOf("http://127.0.0.1:7630/api-beta/x"), "127.0.0.1:7630");
}

}  // namespace
}  // namespace kelda

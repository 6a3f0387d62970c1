/*
 * Serves the downloadable files: four weekly issues of three package archives each, plus two
 * extension-app ZIP archives. Package bytes are never stored; lookup regenerates them from the
 * seed and the path each time, so repeated requests get identical content and tags. The app
 * archives are real ZIPs built once in the constructor. A caller first calls lookup for content
 * and entity tag, then sendFileBody, which applies Range and If-Range and the ignoreRanges,
 * throttle and drop faults.
 */
#include "files.h"

#include <Poco/DateTime.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "corpus.h"
#include "text.h"

namespace sample {

namespace {

// Sent as Last-Modified on every file, and also accepted as an If-Range validator.
const char* const kLastModified = "Mon, 01 Jan 2024 00:00:00 GMT";

// Builds a ZIP archive in memory. Every entry gets the same fixed timestamp instead of the current
// time.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::ostringstream out;
  Poco::Zip::Compress compress(out, true);
  for (const auto& [name, text] : entries) {
    std::istringstream in(text);
    compress.addFile(in, Poco::DateTime(2024, 1, 1), Poco::Path(name, Poco::Path::PATH_UNIX));
  }
  compress.close();
  return out.str();
}

}  // namespace

// A quoted tag made of the 64-bit text hash in 16 hex digits and the length in hex; content of 255
// bytes ends in "-ff".
std::string entityTag(const std::string& content) {
  return format("\"%016llx-%zx\"", static_cast<unsigned long long>(hashText(content)), content.size());
}

Files::Files(uint64_t seed, int64_t todayDays) : m_seed(seed) {
  // Steps back (todayDays+3)%7 days, to the latest day at or before today with (day+3)%7 == 0. For
  // example, todayDays=10 gives 4. Issues follow newest first, 7 days apart.
  int64_t weekStart = todayDays - ((todayDays + 3) % 7);
  for (int k = 0; k < 4; ++k) {
    int64_t day = weekStart - 7 * k;
    std::string stamp = dateText(day, 0);
    Issue issue;
    issue.issueId = "ISSUE" + stamp;
    issue.issueName = dateText(day, '-') + " 周更新";
    const struct {
      const char* kind;
      int dataType, textType;
    } parts[] = {{"FM-XML", 1, 1}, {"SY-XML", 2, 1}, {"FM-PDF", 1, 2}};
    for (const auto& part : parts) {
      PackageFile file;
      file.dataType = part.dataType;
      file.textType = part.textType;
      file.zipName = "CN-" + std::string(part.kind) + "-" + stamp + ".zip";
      file.zipId = format("Z%s%d%d", stamp.c_str(), part.dataType, part.textType);
      file.path = "packages/" + file.zipName;
      // Sizes range from 192 KiB up to 192 KiB plus 1048575 bytes, chosen per file from the seed
      // and the file name.
      file.size = 192 * 1024 + static_cast<int64_t>(mix(seed, hashText(file.zipName), 31) % (1024 * 1024));
      issue.zips.push_back(file);
    }
    m_issues.push_back(std::move(issue));
  }

  const struct {
    const char* key;
    const char* name;
    const char* version;
  } apps[] = {{"6F1C2A7E-0B3D-4E59-9A1F-2C7D8B4E5F60", "kelda-viewer", "1.2.0"},
              {"9A4B3C2D-1E0F-4A5B-8C7D-6E5F4A3B2C1D", "kelda-stats", "0.9.1"}};
  for (const auto& a : apps) {
    ExtensionApp app;
    app.key = a.key;
    app.name = a.name;
    app.author = "Kelda sample";
    app.version = a.version;
    app.path = std::string("apps/") + a.name + ".zip";
    app.imgPath = std::string("apps/") + a.name + ".png";
    app.content = zipOf(
        {{std::string(a.name) + "/README.txt", std::string(a.name) + " " + a.version + "\n"},
         {std::string(a.name) + "/bin/" + a.name, "#!/bin/sh\necho " + std::string(a.name) + "\n"},
         {std::string(a.name) + "/data/sample.json", "{\"version\":\"" + std::string(a.version) + "\"}\n"}});
    m_apps.push_back(std::move(app));
  }
}

// Apps are looked up first and returned from the stored archive. Package bytes are filled 8 at a
// time from mix(key, block number), lowest byte first, so byte 10 is bits 16..23 of block 1. The
// tag comes from path, size and seed, which are the inputs of those bytes, without hashing the
// body.
bool Files::lookup(const std::string& path, std::string& content, std::string& etag) const {
  for (const auto& app : m_apps) {
    if (app.path != path) continue;
    content = app.content;
    etag = entityTag(content);
    return true;
  }
  for (const auto& issue : m_issues) {
    for (const auto& zip : issue.zips) {
      if (zip.path != path) continue;
      content.resize(static_cast<size_t>(zip.size));
      uint64_t key = hashText(zip.path, m_seed);
      for (size_t k = 0; k < content.size(); k += 8) {
        uint64_t block = mix(key, k / 8);
        for (size_t b = 0; b < 8 && k + b < content.size(); ++b)
          content[k + b] = static_cast<char>(block >> (8 * b));
      }
      etag = entityTag(zip.path + std::to_string(zip.size) + std::to_string(m_seed));
      return true;
    }
  }
  return false;
}

namespace {

enum class RangeResult { Whole, Partial, Unsatisfiable };

// One "bytes=" range; several ranges, or a syntax we do not follow, are answered with the whole body, which
// HTTP allows.
RangeResult parseRange(const std::string& header, size_t size, size_t& first, size_t& last) {
  // Suffix form "-N" asks for the last N bytes: size 1000 and "bytes=-300" give 700..999, and an N
  // beyond the size starts at 0. "500-" runs to the end, and "500-2000" is cut to 500..999. A
  // start at or past the end gives 416, and a reversed range gives the whole body.
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0) return RangeResult::Whole;
  std::string spec = trim(header.substr(prefix.size()));
  if (spec.find(',') != std::string::npos) return RangeResult::Whole;
  auto dash = spec.find('-');
  if (dash == std::string::npos) return RangeResult::Whole;
  std::string a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if ((!a.empty() && !digits(a)) || (!b.empty() && !digits(b)) || (a.empty() && b.empty()))
    return RangeResult::Whole;
  if (a.empty()) {
    uint64_t n = std::stoull(b);
    if (n == 0 || size == 0) return RangeResult::Unsatisfiable;
    first = n >= size ? 0 : size - n;
    last = size - 1;
    return RangeResult::Partial;
  }
  uint64_t from = std::stoull(a);
  if (from >= size) return RangeResult::Unsatisfiable;
  uint64_t to = b.empty() ? size - 1 : std::min<uint64_t>(std::stoull(b), size - 1);
  if (to < from) return RangeResult::Whole;
  first = from;
  last = to;
  return RangeResult::Partial;
}

}  // namespace

// A range is honoured only when Range is present, the fault allows it, and If-Range is absent or
// equals the tag or kLastModified. Otherwise the whole body goes out with the default status.
void sendFileBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                  const std::string& content, const std::string& etag, const std::string& contentType,
                  const Faults& faults, bool drop) {
  size_t first = 0, last = content.empty() ? 0 : content.size() - 1;
  RangeResult range = RangeResult::Whole;
  std::string rangeHeader = request.get("Range", "");
  if (!rangeHeader.empty() && !faults.ignoreRanges) {
    std::string ifRange = request.get("If-Range", "");
    bool validatorMatches = ifRange.empty() || ifRange == etag || ifRange == kLastModified;
    if (validatorMatches) range = parseRange(rangeHeader, content.size(), first, last);
  }
  // These headers are set before the status is chosen, so the 416 answer carries them too.
  response.set("Accept-Ranges", "bytes");
  response.set("ETag", etag);
  response.set("Last-Modified", kLastModified);
  if (range == RangeResult::Unsatisfiable) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
    response.set("Content-Range", format("bytes */%zu", content.size()));
    response.setContentType("text/plain");
    response.setContentLength(0);
    response.send();
    return;
  }
  // An empty body has last left at 0, so the length is forced to 0 here.
  size_t length = content.empty() ? 0 : last - first + 1;
  if (range == RangeResult::Partial) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
    response.set("Content-Range", format("bytes %zu-%zu/%zu", first, last, content.size()));
  }
  response.setContentType(contentType);
  response.setContentLength64(static_cast<Poco::Int64>(length));
  std::ostream& out = response.send();
  // A HEAD request gets status and headers, Content-Length included, but no body.
  if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD) return;

  // Throttled bodies are written in pieces of throttle/20 bytes, about 20 writes a second. Each
  // sleep runs to the time the bytes sent so far were due since start, so delays do not add up. At
  // 1000 bytes/s, 50-byte pieces are due every 50 ms.
  size_t toSend = drop ? length / 2 : length;
  size_t chunk =
      faults.throttle > 0 ? std::max<size_t>(1, static_cast<size_t>(faults.throttle) / 20) : 64 * 1024;
  auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  // out.good() ends the loop once writing fails, for example after the client has gone.
  while (sent < toSend && out.good()) {
    size_t n = std::min(chunk, toSend - sent);
    out.write(content.data() + first + sent, static_cast<std::streamsize>(n));
    out.flush();
    sent += n;
    if (faults.throttle > 0) {
      auto due = start + std::chrono::microseconds(static_cast<int64_t>(sent * 1000000.0 / faults.throttle));
      std::this_thread::sleep_until(due);
    }
  }
  if (drop) {
    // Cut the connection with the promised length unmet, as a broken network would.
    try {
      // Shutdown errors are ignored; the body is already short of the promised length either way.
      static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket().shutdown();
    } catch (...) {
    }
  }
}

}  // namespace sample

#pragma once

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"

namespace sample {

class Inspection;

struct PackageFile {
  int dataType = 0, textType = 0;
  std::string zipId, zipName, path;  // path under /files/
  int64_t size = 0;
};

struct Issue {
  std::string issueId, issueName;
  std::vector<PackageFile> zips;
};

struct ExtensionApp {
  std::string key, name, author, version, imgPath, path;
  std::string content;  // a small ZIP archive
};

// The static files under /files/: weekly-update packages (bytes generated from the seed, never stored) and
// extension-app archives (built once at start).
class Files {
 public:
  Files(uint64_t seed, int64_t todayDays);

  const std::vector<Issue>& issues() const { return m_issues; }
  const std::vector<ExtensionApp>& apps() const { return m_apps; }
  // The whole content and entity tag of a file, or nothing when there is no such file.
  bool lookup(const std::string& path, std::string& content, std::string& etag) const;

 private:
  uint64_t m_seed;
  std::vector<Issue> m_issues;
  std::vector<ExtensionApp> m_apps;
};

std::string entityTag(const std::string& content);

// Sends a file body with ranges (206, 416, If-Range) unless the faults say otherwise.
void sendFileBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                  const std::string& content, const std::string& etag, const std::string& contentType,
                  const Faults& faults, bool drop);

}  // namespace sample

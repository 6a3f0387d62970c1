#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kelda {

// App states as the store keeps them.
constexpr int32_t kExAppNotPresent = 0;
constexpr int32_t kExAppAdded = 1;
constexpr int32_t kExAppDownloaded = 3;
constexpr int32_t kExAppUnpacked = 4;
// The status the list of installed apps gives an app whose whole package is on disk.
constexpr int32_t kExAppListComplete = 2;

// One extension app, shared between the store and a running download. Every field except the two live ones
// is written before the record is shared and only read afterwards; the download worker updates local_size
// and status while the command thread lists them, so those two are atomic.
struct ExAppInfo {
  int32_t id = 0;
  std::string key;
  std::string name;
  std::string author;
  std::string version;
  std::string img_url;
  std::string timestamp;
  int64_t file_size = 0;
  std::atomic<int64_t> local_size{0};
  std::string local_zip_path;
  std::string local_exe_path;
  std::string src_zip_url;
  std::atomic<int32_t> status{kExAppNotPresent};
  // How many workers fetch and unpack the package now; raised under the store's lock, so that a reload of the
  // list never replaces a record a worker has just taken.
  std::atomic<int> downloading{0};
};

using ExAppPtr = std::shared_ptr<ExAppInfo>;

// Reads the page's app description. Missing members leave the field empty or 0; "local_size" may also be a
// numeric text. Null with the parser's message in `errorText` when the text is not a JSON object.
ExAppPtr ParseExAppJson(const std::string& json, std::string& errorText);

}  // namespace kelda

// The browse request a page sends (browseTaskPatent): its JSON, the column names, conditions and orders it
// names, run against a real, empty task database.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dataservices/browse_query.h"
#include "shell/error_report.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"

namespace {

const std::string kKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";

std::string MakeTaskDatabase() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelda-fuzz-browse-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  const std::string path = pattern + "/task.pt";
  kelda::NullErrorReporter reporter;
  kelda::CppSQLite3DB db(kKey);
  if (!kelda::OpenTopicDB(path, db, reporter)) std::abort();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = MakeTaskDatabase();
  static const kelda::TaskPatentBrowser browser(
      [](const std::string&, const std::string&) { return std::optional<std::string>(path); }, kKey);
  browser.BrowseTaskPatent(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

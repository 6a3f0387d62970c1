// The ZIP reader of extension-app packages, which come from the network.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "extapps/zip_unpack.h"

namespace {

std::filesystem::path WorkFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelda-fuzz-zip-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::filesystem::path work = WorkFolder();
  const std::filesystem::path zip = work / "package.zip";
  const std::filesystem::path target = work / "app";
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kelda::UnpackLimits limits;
  // Small enough that no input makes the fuzzer write much.
  limits.maxTotalBytes = 1 << 20;
  std::string errorText;
  kelda::UnpackZip(zip.string(), target.string(), limits, errorText);
  std::error_code error;
  std::filesystem::remove_all(target, error);
  return 0;
}

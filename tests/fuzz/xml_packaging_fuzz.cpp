// XML packaging of the full texts the service sends: claims, description and drawings documents, and the
// record fields that name the image folder.
#include <cstddef>
#include <cstdint>

#include "engine/xml_packaging.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto parts = kelda::fuzz::SplitInput(data, size, 3);
  kelda::RewriteImageReferences(parts[0], "http://images.example/");
  kelda::AssembleFullTextXml(parts[0], parts[1], parts[2]);
  kelda::ImageFolder(parts[0], parts[1], parts[2]);
  kelda::DatabaseFolderName(parts[0]);
  return 0;
}

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faults.h"

namespace sample {

struct Options {
  std::string bind = "127.0.0.1";
  int port = 7630;
  uint64_t docs = 1000000;
  uint64_t seed = 1;
  std::string usersFile;
  Faults faults;
};

constexpr uint64_t kMaxDocs = 10000000;  // application numbers carry a seven-digit serial

// Returns false with a message for the user when the command line is not understood.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);
const char* usageText();

}  // namespace sample

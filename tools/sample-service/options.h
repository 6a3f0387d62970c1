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
  // With both set the service speaks HTTPS only, with this certificate (PEM, chain allowed) and key.
  std::string tlsCert;
  std::string tlsKey;
  // Every answer waits this long before it is sent, as a distant server's would; the first answer on a new
  // connection waits once more for the TCP handshake and, over TLS, once more for the TLS one.
  int64_t latencyMs = 0;
  Faults faults;
};

constexpr uint64_t kMaxDocs = 10000000;  // application numbers carry a seven-digit serial

// Returns false with a message for the user when the command line is not understood.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);
const char* usageText();

}  // namespace sample

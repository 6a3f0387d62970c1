/*
 * Turns the command line into Options and supplies the usage text that main prints. Arguments are
 * read left to right: --ignore-ranges stands alone, --tls takes a certificate file and a key file,
 * and every other option takes one value. Numeric values must parse completely and fit the
 * option's range, a repeated option overwrites the earlier one, and the first bad argument stops
 * parsing with a message in error. --help is handled by main before parsing starts.
 */
#include "options.h"

#include <charconv>

namespace sample {

const char* usageText() {
  return "usage: kelda-sample-service [--bind ADDRESS] [--port N] [--docs N] [--seed N] [--users FILE]\n"
         "         [--token-life N] [--fail-every N] [--drop-every N] [--ignore-ranges]\n"
         "         [--throttle BYTES_PER_SECOND] [--bad-json-every N] [--tls CERT KEY] [--latency MS]\n"
         "         [--fail-status STATUS] [--retry-after SECONDS]\n"
         "  --fail-status  the HTTP status (400..599, default 500) of the failures --fail-every injects\n"
         "  --retry-after  those failures carry Retry-After: SECONDS (0, the default, sends none)\n";
}

// The whole text must be a decimal number within [min, max]. from_chars accepts no leading plus
// sign or space, so "80x", " 80" and "+80" all fail, as does a value too large for int64_t.
static bool toNumber(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  out = value;
  return true;
}

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--ignore-ranges") {
      options.faults.ignoreRanges = true;
      continue;
    }
    // This check runs before the option is identified, so a final argument without a value is
    // judged by its shape: a trailing --verbose gives "--verbose needs a value" although no such
    // option exists, while a trailing plain word is an unknown argument.
    if (i + 1 >= args.size()) {
      error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
      return false;
    }
    if (name == "--tls") {
      // --tls consumes the next two arguments, so both must exist.
      if (i + 2 >= args.size()) {
        error = "--tls needs a certificate file and a key file";
        return false;
      }
      options.tlsCert = args[++i];
      options.tlsKey = args[++i];
      continue;
    }
    const std::string& value = args[++i];
    int64_t n = 0;
    auto number = [&](int64_t min, int64_t max) {
      if (toNumber(value, min, max, n)) return true;
      error = name + ": not a number in " + std::to_string(min) + ".." + std::to_string(max) + ": " + value;
      return false;
    };
    if (name == "--bind") {
      options.bind = value;
    } else if (name == "--port") {
      // Port 0 is accepted; main then prints the port the socket actually bound.
      if (!number(0, 65535)) return false;
      options.port = static_cast<int>(n);
    } else if (name == "--docs") {
      if (!number(1, static_cast<int64_t>(kMaxDocs))) return false;
      options.docs = static_cast<uint64_t>(n);
    } else if (name == "--seed") {
      if (!number(0, INT64_MAX)) return false;
      options.seed = static_cast<uint64_t>(n);
    } else if (name == "--users") {
      options.usersFile = value;
    } else if (name == "--token-life") {
      if (!number(0, INT64_MAX)) return false;
      options.faults.tokenLife = n;
    } else if (name == "--fail-every") {
      if (!number(0, INT64_MAX)) return false;
      options.faults.failEvery = n;
    } else if (name == "--drop-every") {
      if (!number(0, INT64_MAX)) return false;
      options.faults.dropEvery = n;
    } else if (name == "--throttle") {
      if (!number(0, INT64_MAX)) return false;
      options.faults.throttle = n;
    } else if (name == "--latency") {
      if (!number(0, 60000)) return false;
      options.latencyMs = n;
    } else if (name == "--fail-status") {
      if (!number(400, 599)) return false;
      options.faults.failStatus = n;
    } else if (name == "--retry-after") {
      if (!number(0, 86400)) return false;
      options.faults.retryAfter = n;
    } else if (name == "--bad-json-every") {
      if (!number(0, INT64_MAX)) return false;
      options.faults.badJsonEvery = n;
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  return true;
}

}  // namespace sample

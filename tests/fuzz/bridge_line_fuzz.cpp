// kelda-bridge's input: lines of calls as a script or another program writes them to standard input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "bridge/bridge_fakes.h"
#include "bridge/bridge_host.h"

namespace {

class FuzzApplication : public kelda::HostApplication {
 public:
  kelda::LocalMembers& localMembers() override { return m_local; }
  kelda::CommandTarget& commandTarget() override { return m_target; }
  bool StopAll(std::chrono::milliseconds) override { return true; }

 private:
  kelda::test::FakeLocalMembers m_local;
  kelda::test::RecordingTarget m_target;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const int answers = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  FuzzApplication app;
  kelda::BridgeHostOptions options;
  // A small limit, so that the fuzzer reaches the over-long path with inputs of its own size.
  options.maxLineBytes = 4096;
  kelda::BridgeHost host(app, answers, options);
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  host.Run(input);
  return 0;
}

#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelda::test {

// A real kelda-sample-service process on a free loopback port, stopped when this object goes away.
class SampleService {
 public:
  explicit SampleService(const std::vector<std::string>& extraArgs = {});
  ~SampleService();
  SampleService(const SampleService&) = delete;
  SampleService& operator=(const SampleService&) = delete;

  // "http://127.0.0.1:PORT/"
  const std::string& baseUrl() const { return m_baseUrl; }
  // The open-API base ends with "/", the download-service base does not.
  std::string openApiUrl() const { return m_baseUrl; }
  std::string downloadServiceUrl() const { return m_baseUrl + "api-beta"; }
  int port() const { return m_port; }

  // Stops the service, as an outage would; its port stays closed until Restart.
  void Stop();
  // Starts it again on the same port with the same options (a fresh log and fresh tokens).
  void Restart();

 private:
  void Start(int port);

  std::vector<std::string> m_extraArgs;
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_baseUrl;
};

}  // namespace kelda::test

#pragma once

#include <filesystem>

namespace kelda::test {

// A throw-away certificate authority and a server certificate for 127.0.0.1 that it signed, made with the
// openssl command line. `caCert` is what a client is given as its trust anchor.
struct TestCertificates {
  std::filesystem::path caCert;
  std::filesystem::path serverCert;
  std::filesystem::path serverKey;
};

// Writes the files into `folder` (created when missing); throws when openssl fails.
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

// Only a certificate authority, which signed nothing the tests serve: a wrong trust anchor.
std::filesystem::path makeUnrelatedAuthority(const std::filesystem::path& folder);

}  // namespace kelda::test

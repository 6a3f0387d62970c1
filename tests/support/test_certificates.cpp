#include "support/test_certificates.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace kelda::test {

namespace fs = std::filesystem;

namespace {

void run(const std::vector<std::string>& argv) {
  const ProcessResult result = runProcess(argv);
  // The message names only argv[0] and argv[1], so every call passes at least two arguments;
  // stderr carries the reason.
  if (result.exitCode != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + result.err);
}

// A self-signed authority; the default configuration marks a -x509 request as a CA.
void makeAuthority(const fs::path& cert, const fs::path& key, const std::string& name) {
  // -nodes leaves the key unencrypted so it can be read without a pass phrase; two days of
  // validity cover a test run.
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=" + name});
}

}  // namespace

TestCertificates makeTestCertificates(const fs::path& folder) {
  fs::create_directories(folder);
  TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const fs::path caKey = folder / "ca.key", request = folder / "server.csr",
                 extensions = folder / "server.ext";
  makeAuthority(made.caCert, caKey, "Kelda test authority");
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       made.serverKey.string(), "-out", request.string(), "-subj", "/CN=127.0.0.1"});
  writeFile(extensions, "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n");
  // -CAcreateserial creates the authority's serial file beside its certificate on first use.
  run({"openssl", "x509", "-req", "-in", request.string(), "-CA", made.caCert.string(), "-CAkey",
       caKey.string(), "-CAcreateserial", "-out", made.serverCert.string(), "-days", "2", "-extfile",
       extensions.string()});
  return made;
}

fs::path makeUnrelatedAuthority(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path cert = folder / "other-ca.pem";
  makeAuthority(cert, folder / "other-ca.key", "Kelda unrelated authority");
  return cert;
}

}  // namespace kelda::test

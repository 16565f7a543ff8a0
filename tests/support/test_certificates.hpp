#pragma once
// Certificates made at run time for tests that speak TLS to a fake peer: a fresh authority and a server
// certificate it issued, so no key material is kept in the repository and nothing expires.
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vexo::test {

struct TestCertificates {
  std::string authority_pem;    // the issuing authority's certificate: trust it to accept the server
  std::string certificate_pem;  // the server's certificate
  std::string key_pem;          // the server's private key
};

// Makes a new authority and a server certificate for `names` (DNS names or IP addresses, all placed in
// its subjectAltName). Throws std::runtime_error when OpenSSL fails.
TestCertificates make_test_certificates(const std::vector<std::string>& names);

// Adds `authority_pem` to the trusted authorities (through SSL_CERT_FILE) for the guard's lifetime. Set it
// before the code under test starts threads: the environment is read when a TLS connection is set up.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const std::string& authority_pem)
      : trust_("SSL_CERT_FILE", dir_.write("authority.pem", authority_pem).string()) {}

 private:
  TempDir dir_;
  EnvGuard trust_;
};

}  // namespace vexo::test

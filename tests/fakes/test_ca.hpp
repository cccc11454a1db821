#pragma once
// A throw-away certificate authority for tests, made with the `openssl` command in a temporary folder
// (no key is ever committed). Clients trust it through WAVELARK_EXTRA_CA_FILE; verification stays on.
#include <string>
#include <vector>

namespace wavelark::fakes {

struct CertPair {
  std::string cert_file;  // PEM
  std::string key_file;   // PEM
};

class TestCa {
 public:
  // Creates the CA and a server certificate for 127.0.0.1, ::1 and localhost. Throws std::runtime_error.
  TestCa();
  ~TestCa();  // removes the folder
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& ca_file() const { return ca_file_; }
  const CertPair& server() const { return server_; }

  // Another server certificate signed by this CA; `sans` like "DNS:example.test" or "IP:127.0.0.1".
  CertPair issue(const std::string& name, const std::vector<std::string>& sans) const;

  // Sets WAVELARK_EXTRA_CA_FILE to this CA for clients made from now on.
  void trust() const;

  // One CA per test process (made on first use), for fakes that don't bring their own.
  static const TestCa& shared();

 private:
  std::string dir_;
  std::string ca_file_;
  std::string ca_key_;
  CertPair server_;
};

}  // namespace wavelark::fakes

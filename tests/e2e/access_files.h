#pragma once

// Files that switch on the server's access control, written at test time into a scratch
// folder that is removed with the object: a token file, a self-signed TLS certificate
// for "localhost" and 127.0.0.1 with its key (made by the openssl program).

#include <filesystem>
#include <string>

namespace kelp::testing {

class AccessFiles {
 public:
  AccessFiles();
  ~AccessFiles();
  AccessFiles(const AccessFiles&) = delete;
  AccessFiles& operator=(const AccessFiles&) = delete;

  // Writes `text` to `name` with the permission bits `mode`; returns the path.
  std::string Write(const std::string& name, const std::string& text, unsigned mode = 0600) const;
  // Makes cert.pem and key.pem once; returns false when openssl failed.
  bool MakeCertificate();
  std::string CertFile() const { return (dir_ / "cert.pem").string(); }
  std::string KeyFile() const { return (dir_ / "key.pem").string(); }
  std::string ReadCert() const;

 private:
  std::filesystem::path dir_;
};

}  // namespace kelp::testing

/*
 * Creates a private scratch folder per object, writes test files into it with chosen permission
 * bits, and runs the openssl program to make a self-signed certificate. The folder and every file
 * in it are removed when the object is destroyed.
 */
#include "access_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelp::testing {

AccessFiles::AccessFiles() {
  char tmpl[] = "/tmp/kelp-access-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the new folder's path.
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
}

AccessFiles::~AccessFiles() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::string AccessFiles::Write(const std::string& name, const std::string& text,
                               unsigned mode) const {
  const auto path = (dir_ / name).string();
  // chmod runs after the write, so the requested mode holds even when the file already existed
  // with other bits.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

bool AccessFiles::MakeCertificate() {
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
      KeyFile() + "' -out '" + CertFile() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  ::chmod(KeyFile().c_str(), 0600);
  return true;
}

std::string AccessFiles::ReadCert() const {
  std::ifstream in(CertFile(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kelp::testing

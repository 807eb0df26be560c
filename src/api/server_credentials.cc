/*
 * Turns a certificate and key file pair into gRPC server credentials, and chooses plain transport
 * when neither is named. Both files are read with a size cap, the key through the private-file
 * reader. They are then parsed with OpenSSL and checked to match before gRPC sees them, so each
 * failure names the file at fault.
 */
#include "api/server_credentials.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/file_read.h"

namespace kelp::api {
namespace {

// Limit per PEM file: 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kMaxPemBytes = 1 << 20;

// Adapts an OpenSSL free function into a unique_ptr deleter, so every parsed object and memory BIO
// is released on each return path.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;

// A read-only BIO over the string's bytes, so the string must outlive it. That holds because each
// BIO here is a temporary used within one expression.
Bio MemoryBio(const std::string& pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// An encrypted key is refused rather than asked for on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// gRPC only finds out at bind time that a certificate or key is unusable, and says
// nothing about which; a check here names the file.
Result<void> CheckPair(const std::string& certFile, const std::string& cert,
                       const std::string& keyFile, const std::string& key) {
  // Parses only the first PEM certificate for the check; the whole file text is still handed to
  // gRPC as the chain.
  Cert x509(PEM_read_bio_X509(MemoryBio(cert).get(), nullptr, NoPassphrase, nullptr));
  if (!x509) return Unexpected(Error("TLS certificate " + certFile + ": no PEM certificate"));
  Key pkey(PEM_read_bio_PrivateKey(MemoryBio(key).get(), nullptr, NoPassphrase, nullptr));
  if (!pkey) return Unexpected(Error("TLS key " + keyFile + ": no unencrypted PEM private key"));
  // Returns 1 only when the key's public half matches the certificate's.
  if (X509_check_private_key(x509.get(), pkey.get()) != 1)
    return Unexpected(Error("TLS key " + keyFile + " does not match the certificate " + certFile));
  return Ok();
}

}  // namespace

Result<std::shared_ptr<grpc::ServerCredentials>> ServerCredentialsFrom(const std::string& certFile,
                                                                       const std::string& keyFile) {
  if (certFile.empty() && keyFile.empty()) return grpc::InsecureServerCredentials();
  // Exactly one name set is an error; both empty is the only plain case.
  if (certFile.empty() || keyFile.empty())
    return Error("TLS needs both KELP_AMP_TLS_CERT and KELP_AMP_TLS_KEY");
  auto cert = platform::ReadRegularFile(certFile, kMaxPemBytes);
  if (!cert) return Error("TLS certificate " + cert.error().Message());
  auto key = platform::ReadPrivateFile(keyFile, kMaxPemBytes);
  if (!key) return Error("TLS key " + key.error().Message());
  if (auto ok = CheckPair(certFile, *cert, keyFile, *key); !ok) return ok.error();
  grpc::SslServerCredentialsOptions opts;
  // gRPC's pair takes the private key first, then the certificate chain.
  opts.pem_key_cert_pairs.push_back({std::move(*key), std::move(*cert)});
  return grpc::SslServerCredentials(opts);
}

}  // namespace kelp::api

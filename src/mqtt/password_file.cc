/*
 * Loads the broker's users from a password-hash text file and checks logins against it. Read caps
 * the file size and passes the text to Parse, which splits it into lines, skips blank and comment
 * lines, and turns each user:hash line into an Entry holding the decoded salt, the expected
 * 64-byte SHA-512 digest and, for $7$ lines, a PBKDF2 iteration count. Check recomputes that
 * digest from the offered password and compares it with the stored one.
 */
#include "mqtt/password_file.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>

#include "platform/file_read.h"

namespace kelp::mqtt {
namespace {

// 16 << 20 bytes, 16 MiB.
constexpr std::size_t kMaxPasswordFileBytes = 16 << 20;
constexpr std::size_t kSha512Bytes = 64;
// Upper bound on the PBKDF2 rounds one Check can be made to run.
constexpr int kMaxIterations = 10'000'000;

// Standard base64 with padding, as mosquitto_passwd writes it; false on anything else.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  // Padded base64 comes in groups of four characters of three bytes each, so 8 characters reserve
  // 6 bytes.
  if (text.empty() || text.size() % 4 != 0) return false;
  out.resize(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t len = static_cast<std::size_t>(n);
  // Example: an 8-character text ending in "==" reports 6 bytes, and the two '=' cut that to 4.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --len;
  out.resize(len);
  return true;
}

// Always returns at least one part, and separators at the ends or side by side give empty parts:
// "a$$" yields "a", "", "".
std::vector<std::string_view> SplitFields(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto next = s.find(sep, at);
    parts.push_back(s.substr(at, next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

}  // namespace

Result<PasswordFile> PasswordFile::Read(const std::string& path) {
  auto text = platform::ReadRegularFile(path, kMaxPasswordFileBytes);
  if (!text) return Error("password file " + text.error().Message());
  return Parse(*text, path);
}

Result<PasswordFile> PasswordFile::Parse(std::string_view text, const std::string& name) {
  PasswordFile file;
  // Skipped lines are counted too, so error messages give the line number as it is in the file.
  int number = 0;
  for (std::string_view line : SplitFields(text, '\n')) {
    ++number;
    // Tolerates CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto bad = [&](std::string_view why) {
      return Error(fmt::format("password file {} line {}: {}", name, number, why));
    };
    const auto colon = line.find(':');
    // A colon at position 0 would mean an empty user name.
    if (colon == std::string_view::npos || colon == 0) return bad("not user:hash");
    const std::string user(line.substr(0, colon));
    const auto fields = SplitFields(line.substr(colon + 1), '$');
    // "$7$iter$salt$hash" splits into "", "7", iter, salt, hash.
    Entry e;
    std::string_view salt, hash;
    if (fields.size() == 5 && fields[0].empty() && fields[1] == "7") {
      e.pbkdf2 = true;
      const auto iter = fields[2];
      // from_chars must consume the whole field, so "12a" fails, and a parsed "-5" is caught by
      // the range check.
      const auto [p, ec] = std::from_chars(iter.data(), iter.data() + iter.size(), e.iterations);
      if (ec != std::errc() || p != iter.data() + iter.size() || e.iterations < 1 ||
          e.iterations > kMaxIterations)
        return bad("bad iteration count");
      salt = fields[3];
      hash = fields[4];
    } else if (fields.size() == 4 && fields[0].empty() && fields[1] == "6") {
      salt = fields[2];
      hash = fields[3];
    } else {
      return bad("not a $7$ or $6$ hash (a plain password? run mosquitto_passwd -U)");
    }
    // Both fields must be valid base64, and the hash must decode to exactly one SHA-512 digest.
    if (!DecodeBase64(salt, e.salt) || !DecodeBase64(hash, e.hash) || e.hash.size() != kSha512Bytes)
      return bad("bad salt or hash");
    // emplace does not overwrite, so a repeated user fails the whole file instead of replacing the
    // earlier line.
    if (!file.users.emplace(user, std::move(e)).second) return bad("user listed twice");
  }
  // Text without any user lines gives an empty map, in which every Check fails.
  return file;
}

bool PasswordFile::Check(std::string_view user, std::string_view password) const {
  const auto it = users.find(std::string(user));
  // An unknown user fails before any hashing is done.
  if (it == users.end()) return false;
  const Entry& e = it->second;
  unsigned char digest[kSha512Bytes];
  if (e.pbkdf2) {
    // PBKDF2-HMAC-SHA512 over the password with the stored salt and iteration count, producing 64
    // bytes.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), e.salt.data(),
                          static_cast<int>(e.salt.size()), e.iterations, EVP_sha512(),
                          sizeof digest, digest) != 1)
      return false;
  } else {
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // SHA-512 over the password bytes followed by the salt bytes, in that order.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                    EVP_DigestUpdate(ctx, e.salt.data(), e.salt.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len == sizeof digest;
    // Freed on every path, including when creation returned null or a step failed.
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
  }
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(digest, e.hash.data(), sizeof digest) == 0;
}

}  // namespace kelp::mqtt

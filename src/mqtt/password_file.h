#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace kelp::mqtt {

// The broker's users, from a password file as mosquitto_passwd writes it: one
// "user:$7$<iterations>$<salt>$<hash>" line per user (PBKDF2-HMAC-SHA512), or the older
// "user:$6$<salt>$<hash>" (SHA-512 of password and salt); salt and hash in base64.
// Blank lines and lines starting with '#' are skipped. Immutable once read, so any
// thread may check passwords.
class PasswordFile {
 public:
  // Reads and checks every line; the first bad one is an error naming its number.
  static Result<PasswordFile> Read(const std::string& path);
  static Result<PasswordFile> Parse(std::string_view text, const std::string& name);

  // Whether `user` exists and `password` is theirs. Hash comparisons take constant time.
  bool Check(std::string_view user, std::string_view password) const;

 private:
  struct Entry {
    bool pbkdf2 = false;  // $7$, else $6$
    int iterations = 0;
    std::vector<unsigned char> salt, hash;
  };
  std::unordered_map<std::string, Entry> users;
};

}  // namespace kelp::mqtt

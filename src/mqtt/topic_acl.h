#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace kelp::mqtt {

// What one ACL rule grants (or, for kDeny, takes away) on the topics its filter matches.
enum AclAccess : std::uint8_t { kAclRead = 1, kAclWrite = 2, kAclDeny = 4 };

struct AclRule {
  std::string filter;
  std::uint8_t access = 0;
};

// The topic rights of one client: a deny rule that matches wins, then any rule granting
// the access. Immutable; checked on the broker's thread.
class TopicRights {
 public:
  explicit TopicRights(std::vector<AclRule> list) : rules(std::move(list)) {}

  bool MayRead(std::string_view topic) const { return May(topic, kAclRead); }
  bool MayWrite(std::string_view topic) const { return May(topic, kAclWrite); }
  // Whether a subscription to the valid `filter` could ever deliver anything: it meets a
  // readable rule and no deny rule covers all of it. Deliveries are still checked one by
  // one with MayRead.
  bool MaySubscribe(std::string_view filter) const;

 private:
  bool May(std::string_view topic, std::uint8_t access) const;

  std::vector<AclRule> rules;
};

// Whether some topic matches both valid filters.
bool FiltersOverlap(std::string_view a, std::string_view b);
// Whether every topic that valid filter `inner` matches is matched by `outer` too.
bool FilterCovers(std::string_view outer, std::string_view inner);

// mosquitto's ACL file: "topic [read|write|readwrite|deny] <filter>" rules, grouped
// under "user <name>" lines (rules before the first one are the anonymous section), and
// "pattern [access] <filter>" rules for every client, where %u stands for the user name
// and %c for the client identifier. Blank lines and lines starting with '#' are skipped.
class AclFile {
 public:
  // Reads and checks every line; the first bad one is an error naming its number.
  static Result<AclFile> Read(const std::string& path);
  static Result<AclFile> Parse(std::string_view text, const std::string& name);

  // The rights of a client: the section of `user` when it is given (a verified login),
  // else the anonymous section; plus the patterns filled in for it. A pattern that
  // needs a user name the client lacks, or whose names carry wildcards, is left out.
  TopicRights RightsFor(const std::string* user, std::string_view clientId) const;

 private:
  std::vector<AclRule> anonymous;
  std::unordered_map<std::string, std::vector<AclRule>> users;
  std::vector<AclRule> patterns;
};

}  // namespace kelp::mqtt

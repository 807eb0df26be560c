/*
 * Parses an ACL file into anonymous, per-user and pattern rule lists, and builds per-client
 * TopicRights from them. RightsFor copies the client's list and appends patterns with %u and %c
 * filled in. May checks one topic, and MaySubscribe checks a whole filter through FiltersOverlap
 * and FilterCovers, comparing filters level by level.
 */
#include "mqtt/topic_acl.h"

#include <fmt/format.h>

#include <optional>

#include "mqtt/topic_match.h"
#include "platform/file_read.h"

namespace kelp::mqtt {
namespace {

constexpr std::size_t kMaxAclFileBytes = 16 << 20;

std::vector<std::string_view> Levels(std::string_view filter) {
  std::vector<std::string_view> out;
  LevelCursor c(filter);
  for (std::string_view level; c.Next(level);) out.push_back(level);
  return out;
}

bool IsWildcard(std::string_view level) { return level == "+" || level == "#"; }

// A wildcard in the first level of a filter never matches a topic beginning with '$'.
bool DollarClash(std::string_view a, std::string_view b) {
  return (IsWildcard(a) && b.starts_with('$')) || (IsWildcard(b) && a.starts_with('$'));
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The first word of `s` and the trimmed rest.
std::pair<std::string_view, std::string_view> Word(std::string_view s) {
  s = Trim(s);
  const auto end = s.find_first_of(" \t");
  if (end == std::string_view::npos) return {s, {}};
  // For example, "read  a/b" gives "read" and "a/b".
  return {s.substr(0, end), Trim(s.substr(end))};
}

std::optional<std::uint8_t> AccessWord(std::string_view w) {
  if (w == "read") return kAclRead;
  if (w == "write") return kAclWrite;
  if (w == "readwrite") return kAclRead | kAclWrite;
  if (w == "deny") return kAclDeny;
  return std::nullopt;
}

// `pattern` with %u and %c filled in; nullopt when it needs what the client lacks.
std::optional<std::string> FillPattern(std::string_view pattern, const std::string* user,
                                       std::string_view clientId) {
  // A value holding '+', '#' or '/' would act as a wildcard or level separator inside the filled
  // filter.
  const auto unsafe = [](std::string_view v) {
    return v.find_first_of("+#/") != std::string_view::npos;
  };
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Any other '%' is copied as is; for example, "%x/%c" with client "d1" gives "%x/d1".
    if (pattern[i] == '%' && i + 1 < pattern.size() &&
        (pattern[i + 1] == 'u' || pattern[i + 1] == 'c')) {
      const bool isUser = pattern[++i] == 'u';
      if (isUser && !user) return std::nullopt;
      const std::string_view value = isUser ? std::string_view(*user) : clientId;
      if (value.empty() || unsafe(value)) return std::nullopt;
      out += value;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

bool FiltersOverlap(std::string_view a, std::string_view b) {
  const auto la = Levels(a), lb = Levels(b);
  // Some topic matches both filters; for example, "a/+/c" and "a/b/#" overlap, while "a/b" and
  // "a/c" do not.
  for (std::size_t i = 0;; ++i) {
    const bool endA = i == la.size(), endB = i == lb.size();
    if (endA && endB) return true;
    if (endA) return lb[i] == "#";
    if (endB) return la[i] == "#";
    if (i == 0 && DollarClash(la[0], lb[0])) return false;
    if (la[i] == "#" || lb[i] == "#") return true;
    if (la[i] != "+" && lb[i] != "+" && la[i] != lb[i]) return false;
  }
}

bool FilterCovers(std::string_view outer, std::string_view inner) {
  const auto lo = Levels(outer), li = Levels(inner);
  // Every topic matching inner also matches outer; for example, "a/+" covers "a/b", but "a/b" does
  // not cover "a/+".
  for (std::size_t i = 0;; ++i) {
    const bool endO = i == lo.size(), endI = i == li.size();
    if (endO && endI) return true;
    if (endO) return false;
    if (endI) return lo[i] == "#";
    if (i == 0 && IsWildcard(lo[0]) && li[0].starts_with('$')) return false;
    if (lo[i] == "#") return true;
    if (li[i] == "#") return false;
    if (lo[i] == "+") continue;
    if (li[i] == "+" || lo[i] != li[i]) return false;
  }
}

bool TopicRights::May(std::string_view topic, std::uint8_t access) const {
  bool granted = false;
  for (const auto& r : rules) {
    if (!TopicMatches(r.filter, topic)) continue;
    // A matching deny wins regardless of rule order; otherwise any matching rule with a requested
    // bit grants access.
    if (r.access & kAclDeny) return false;
    granted |= (r.access & access) != 0;
  }
  return granted;
}

bool TopicRights::MaySubscribe(std::string_view filter) const {
  bool readable = false;
  for (const auto& r : rules) {
    // For example, deny "a/#" with read "#" refuses the filter "a/b" but allows "#", which the
    // deny does not cover.
    if ((r.access & kAclDeny) && FilterCovers(r.filter, filter)) return false;
    readable |= (r.access & kAclRead) && FiltersOverlap(r.filter, filter);
  }
  return readable;
}

Result<AclFile> AclFile::Read(const std::string& path) {
  auto text = platform::ReadRegularFile(path, kMaxAclFileBytes);
  if (!text) return Error("ACL file " + text.error().Message());
  return Parse(*text, path);
}

Result<AclFile> AclFile::Parse(std::string_view text, const std::string& name) {
  AclFile file;
  std::vector<AclRule>* section = &file.anonymous;
  int number = 0;
  // Running while at <= size also reads text after the last newline.
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    const std::string_view line = Trim(text.substr(at, end - at));
    at = end + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto bad = [&](std::string_view why) {
      return Error(fmt::format("ACL file {} line {}: {}", name, number, why));
    };
    const auto [keyword, rest] = Word(line);
    if (keyword == "user") {
      if (rest.empty()) return bad("user without a name");
      // Following rules go to this user until the next user line, and a repeated name continues
      // the same list.
      section = &file.users[std::string(rest)];
      continue;
    }
    if (keyword != "topic" && keyword != "pattern") return bad("not a topic, pattern or user line");
    auto [first, filter] = Word(rest);
    std::optional<std::uint8_t> access = AccessWord(first);
    // Without an access word the whole rest is the filter, granted read and write.
    if (!access) {
      access = kAclRead | kAclWrite;
      filter = rest;
    }
    if (filter.empty()) return bad("no topic filter");
    if (!ValidTopicFilter(filter)) return bad(fmt::format("\"{}\" is not a topic filter", filter));
    (keyword == "topic" ? *section : file.patterns).push_back({std::string(filter), *access});
  }
  return file;
}

TopicRights AclFile::RightsFor(const std::string* user, std::string_view clientId) const {
  std::vector<AclRule> rules;
  if (user) {
    // A user absent from the file starts with no rules, and only clients without a user get the
    // anonymous list.
    if (auto it = users.find(*user); it != users.end()) rules = it->second;
  } else {
    rules = anonymous;
  }
  for (const auto& p : patterns) {
    // A pattern that cannot be filled is left out for this client.
    if (auto filter = FillPattern(p.filter, user, clientId)) rules.push_back({*filter, p.access});
  }
  return TopicRights(std::move(rules));
}

}  // namespace kelp::mqtt

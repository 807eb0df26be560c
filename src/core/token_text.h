#pragma once

#include <string_view>

namespace kelp {

// The token that a token file holds: its first line without surrounding blanks, so that
// an editor's line end or a trailing blank does not become part of it. Empty when the
// line is. The server and its clients read the same file the same way.
inline std::string_view TokenOf(std::string_view fileText) {
  fileText = fileText.substr(0, fileText.find('\n'));
  constexpr std::string_view kBlanks = " \t\r";
  const auto first = fileText.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return fileText.substr(first, fileText.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace kelp

/*
 * Keeps one process-wide Outcome that the report functions fill; it is created on first use inside
 * State(). Fail always writes to standard error and keeps only the first error text. Note collects
 * notes and prints them only without --json. SetResult replaces the result. Finish, called once at
 * the end, prints the JSON object only in JSON mode, and its "error" is empty whenever the code is
 * kExitOk.
 */
#include "outcome.h"

#include <iostream>

namespace kelp::kelpctl {
namespace {

struct Outcome {
  bool json = false;
  std::string error;
  Json notes = Json::array();
  Json result = Json::object();
};

Outcome& State() {
  static Outcome o;
  return o;
}

}  // namespace

void SetJsonOutput(bool json) { State().json = json; }

bool JsonOutput() { return State().json; }

int Fail(int code, const std::string& text) {
  if (State().error.empty()) State().error = text;
  std::cerr << "kelpctl: " << text << std::endl;
  return code;
}

void Note(const std::string& text) {
  State().notes.push_back(text);
  if (!State().json) std::cerr << "kelpctl: note: " << text << std::endl;
}

bool SetResult(Json result) {
  State().result = std::move(result);
  return State().json;
}

int Finish(int code) {
  const Outcome& o = State();
  if (!o.json) return code;
  const Json out = {{"ok", code == kExitOk},
                    {"exit", code},
                    {"error", code == kExitOk ? std::string() : o.error},
                    {"notes", o.notes},
                    {"result", o.result}};
  // The replace handler puts replacement characters in place of invalid UTF-8 in any string
  // instead of letting dump throw.
  std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  return code;
}

}  // namespace kelp::kelpctl

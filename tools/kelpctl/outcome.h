#pragma once

// What one run of kelpctl reports. A failure is one line on standard error
// ("kelpctl: <text>"); a note about a value the amplifier will keep otherwise than typed
// is one line "kelpctl: note: <text>". With --json, standard output gets one object of
// the same shape for every command:
//
//   {"ok": true, "exit": 0, "error": "", "notes": [], "result": {...}}
//
// "result" holds what the command found; the server's reply, where there is one, sits
// whole under "result"."reply". Process-wide state: kelpctl runs one command per process.

#include <nlohmann/json.hpp>
#include <string>

namespace kelp::kelpctl {

using Json = nlohmann::ordered_json;

// Exit codes: distinct for each kind of failure a script may want to tell apart.
enum ExitCode : int {
  kExitOk = 0,
  kExitRefused = 1,          // the amplifier or the server said no, or a job failed
  kExitBadArgs = 2,          // bad arguments or an unusable input file
  kExitUnreachable = 3,      // no server at the address, or it did not answer in time
  kExitCancelled = 4,        // a firmware update ended in the cancelled state
  kExitUnauthenticated = 5,  // the server wants a token (or another one)
};

// Chooses the JSON object on standard output instead of readable notes.
void SetJsonOutput(bool json);
bool JsonOutput();

// Reports a failure; the first one's text is the object's "error". Returns `code`.
int Fail(int code, const std::string& text);

// Reports a value the amplifier will keep otherwise than the user typed it.
void Note(const std::string& text);

// Sets the object's "result". Returns whether --json is set, so a caller prints its
// readable form only when it is not.
bool SetResult(Json result);

// Prints the object for exit code `code` when --json is set; returns `code`.
int Finish(int code);

}  // namespace kelp::kelpctl

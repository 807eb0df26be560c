#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.h"
#include "core/json_text.h"

namespace kelp::command {

// One request of the command channel's JSON envelope {"method", "type", "body"}.
struct EnvelopeReq {
  std::string method;
  std::string type;
  // The body as JSON text: an object's or array's compact text, a string's content, ""
  // when absent. Operations parse it again and treat "" as invalid JSON.
  std::string body;
};

// Reads the envelope as far as the text allows: a payload that breaks off still yields the
// members completed before the break. Never fails; missing members read as "".
EnvelopeReq ParseEnvelope(std::string_view payload);

// Builds one envelope reply. Keys appear in the order "method", "type", "rc", "body"; "rc"
// starts at 1 (the server did not complete the step) and "body" appears once set. The reply
// nests "body" as a JSON object, so device texts holding quotes or backslashes stay intact.
// Plain value type.
class Reply {
 public:
  // `reqType` is the request's "type"; the reply's is that text with "Rsp" appended.
  Reply(std::string_view method, std::string_view reqType);

  void SetRc(std::int64_t rc);
  void SetBody(Json body);

  // Compact JSON text.
  std::string Text() const;

 private:
  Json obj_;
};

// Serves the envelope methods of one command code: looks up the operation for the request's
// (method, type) pair, both compared whole and case-sensitively, and answers with its reply
// text; any other pair, or an empty method or type, answers with no bytes. Filled once by its
// owner, then only read: Dispatch is thread-safe.
class EnvelopeDispatcher {
 public:
  using Op = std::function<std::string(const std::string& body)>;

  void Serve(std::string method, std::string type, Op op);
  Bytes Dispatch(std::string_view payload) const;

 private:
  std::map<std::pair<std::string, std::string>, Op> ops_;
};

}  // namespace kelp::command

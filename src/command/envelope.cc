/*
 * Parses request envelopes into method, type and body text and builds the matching reply objects.
 * EnvelopeDispatcher maps (method, type) pairs to operations, each of which receives the body text
 * and returns the reply text. Lookup is an exact std::map key match.
 */
#include "command/envelope.h"

#include "core/json_doc.h"

namespace kelp::command {

EnvelopeReq ParseEnvelope(std::string_view payload) {
  const JsonDoc doc = JsonDoc::Parse(payload);
  return EnvelopeReq{doc.Get("method").Text(), doc.Get("type").Text(), doc.Get("body").Text()};
}

Reply::Reply(std::string_view method, std::string_view reqType) : obj_(Json::object()) {
  obj_["method"] = std::string(method);
  // For example, a request type "read" yields the reply type "readRsp".
  obj_["type"] = std::string(reqType) + "Rsp";
  obj_["rc"] = 1;
}

void Reply::SetRc(std::int64_t rc) { obj_["rc"] = rc; }

void Reply::SetBody(Json body) { obj_["body"] = std::move(body); }

std::string Reply::Text() const { return JsonText(obj_); }

void EnvelopeDispatcher::Serve(std::string method, std::string type, Op op) {
  // Serving a pair that is already registered replaces its operation.
  ops_[{std::move(method), std::move(type)}] = std::move(op);
}

Bytes EnvelopeDispatcher::Dispatch(std::string_view payload) const {
  EnvelopeReq req = ParseEnvelope(payload);
  // This check makes envelopes missing either key answer empty before any lookup.
  if (req.method.empty() || req.type.empty()) return {};
  const auto it = ops_.find({req.method, req.type});
  if (it == ops_.end()) return {};
  return ToBytes(it->second(req.body));
}

}  // namespace kelp::command

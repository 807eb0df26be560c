#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "body.h"
#include "core/result.h"
#include "nmp/nmp_hdr.h"

namespace kelp::ampsim {

// A body as JSON: integers as numbers, null as null, byte strings as lower-case hex
// text, text strings as JSON strings when they are valid UTF-8 and as {"hex": "..."}
// otherwise (GB18030 preset names).
nlohmann::ordered_json BodyToJson(const Body& body);

// Appends one JSON object per line for everything the device receives, so tests can
// assert exactly what was sent. Each line is flushed before the device answers.
//   management request  {"ms":..,"op":..,"group":..,"id":..,"seq":..,"flags":..,"len":..,
//                        "body":{..},"raw":"<message hex>"}   ("bodyError" replaces
//                        "body" when the body is not a readable CBOR map)
//   console line        {"ms":..,"console":"<text>"}
//   unusable packet     {"ms":..,"error":"<why>","raw":"<hex>"}
// "ms" counts milliseconds since the log was opened. Thread-safe (one lock per line).
// Without a path nothing is written.
class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Creates (truncates) the file.
  Result<void> Open(const std::string& path);

  // `body` is the decoded body, or why it could not be decoded ("bodyError").
  void Request(const nmp::NmpHdr& hdr, const Result<Body>& body, ByteView raw);
  void Console(std::string_view line);
  void Bad(std::string_view error, ByteView raw);

 private:
  void write(nlohmann::ordered_json line);

  std::mutex mu;
  std::FILE* file = nullptr;  // guarded by mu
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

}  // namespace kelp::ampsim

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace kelp {

// A read-only view of one value inside a JsonDoc (or of no value at all), with the lenient
// reads the command channel and the EQ codec use. Holds a pointer into the document's tree:
// valid only while that document lives. Cheap to copy; thread-safe for concurrent reads.
class JsonValue {
 public:
  JsonValue() = default;
  explicit JsonValue(const Json* node) : node_(node) {}

  bool Exists() const { return node_ != nullptr; }
  bool IsObject() const { return node_ && node_->is_object(); }
  bool IsArray() const { return node_ && node_->is_array(); }
  bool IsString() const { return node_ && node_->is_string(); }

  // The value at a dotted path below this one. A component selects an object member by
  // name, or an array element by its decimal index. Absent when any step is missing.
  JsonValue Get(std::string_view path) const;

  // A string's content; a number, true or false as its JSON text; an object or array as
  // its compact JSON text; null or absent as "".
  std::string Text() const;

  // Compact JSON text of the value; "" when absent.
  std::string Raw() const;

  // Integer read: a number truncated toward zero (saturating at the int64 range), true as
  // 1, a string holding a decimal integer ("-12") as its value, anything else as 0.
  std::int64_t Int() const;

  // Number read: a number as it is, true as 1, a string holding a finite decimal number as
  // its value, anything else as 0.
  double Num() const;

  // Member names of an object in document order; empty for anything else.
  std::vector<std::string> Names() const;

  // Elements of an array in order; empty for anything else.
  std::vector<JsonValue> Elements() const;

  // The underlying node, or nullptr when absent.
  const Json* Node() const { return node_; }

 private:
  const Json* node_ = nullptr;
};

// A parsed JSON document that owns its tree. Parsing is lenient: text that is not valid JSON
// still yields what was complete before the fault (the top-level value's finished members or
// elements), and Valid() tells the two apart. Nesting deeper than kMaxDepth counts as a
// fault, so hostile input cannot exhaust the stack of later recursive walks.
// Not copyable; values taken from it must not outlive it. Thread-safe for concurrent reads.
class JsonDoc {
 public:
  static constexpr std::size_t kMaxDepth = 256;

  static JsonDoc Parse(std::string_view text);

  JsonDoc(JsonDoc&&) = default;
  JsonDoc& operator=(JsonDoc&&) = default;
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;

  bool Valid() const { return valid_; }
  JsonValue Root() const { return JsonValue(root_.get()); }
  JsonValue Get(std::string_view path) const { return Root().Get(path); }

 private:
  JsonDoc(std::unique_ptr<Json> root, bool valid) : root_(std::move(root)), valid_(valid) {}

  std::unique_ptr<Json> root_;  // never null; on the heap so moves keep views valid
  bool valid_;
};

// The integer a text holds when it is an optional "-" and decimal digits within the int64
// range ("-12"); 0 for any other text. The integer read of JSON strings and of member names.
std::int64_t DecimalInt(std::string_view text);

// Whether `text` is one complete, valid JSON value (nesting at most JsonDoc::kMaxDepth).
bool JsonValid(std::string_view text);

}  // namespace kelp

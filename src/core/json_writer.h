#pragma once

#include <string>
#include <string_view>

#include "core/json_text.h"

namespace kelp {

// Builds a JSON document by setting values at dotted paths (see SplitJsonPath):
//   Set("param.gain", -3.5)   creates the object "param" when it is missing;
//   Set("Biquad.-1", item)    appends to the array "Biquad", creating it when missing;
//   Set("list.2", x)          replaces element 2 of an existing array, padding with null.
// A member that is set again keeps its place. A value on the path that cannot hold the next
// component (a number, or an array under a name) is replaced by an object (or an array for
// -1). Any Json value can be set: strings become JSON strings, floats keep their 64-bit
// value, composite values are inserted whole. Owned by one caller; not thread-safe.
class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(Json start) : root_(std::move(start)) {}

  void Set(std::string_view path, Json value);

  const Json& Root() const { return root_; }

  // Compact text (see JsonText); "" while nothing has been set.
  std::string Text() const;

 private:
  Json root_;
};

}  // namespace kelp

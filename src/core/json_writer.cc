/*
 * Implements JsonWriter::Set. It walks the split path from the root, using child to find or create
 * each step's slot, then overwrites the last slot with the value.
 */
#include "core/json_writer.h"

#include "core/json_path.h"

namespace kelp {
namespace {

// The slot for `component` inside `parent`, created when missing.
Json& child(Json& parent, const std::string& component) {
  // In an object "-1" is just a member name; anywhere else it appends a null slot, first turning a
  // non-array into an empty array.
  if (component == "-1" && !parent.is_object()) {
    if (!parent.is_array()) parent = Json::array();
    parent.push_back(nullptr);
    return parent.back();
  }
  if (parent.is_array()) {
    if (auto index = JsonPathIndex(component)) {
      while (parent.size() <= *index) parent.push_back(nullptr);
      return parent[*index];
    }
  }
  if (!parent.is_object()) parent = Json::object();
  return parent[component];
}

}  // namespace

void JsonWriter::Set(std::string_view path, Json value) {
  Json* cur = &root_;
  for (const std::string& part : SplitJsonPath(path)) cur = &child(*cur, part);
  *cur = std::move(value);
}

std::string JsonWriter::Text() const { return root_.is_null() ? "" : JsonText(root_); }

}  // namespace kelp

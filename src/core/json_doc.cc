/*
 * Parses JSON text into a heap-held tree through the library's SAX interface, then reads values
 * from it leniently. TreeBuilder links each container into the tree as it opens and keeps the open
 * ones on a stack. Parse then has Finish drop an unfinished top-level member and records whether
 * the text was valid. JsonValue walks the tree by path components, and DecimalInt, decimalNumber
 * and truncToInt64 turn unusable input into 0 rather than failing.
 */
#include "core/json_doc.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json_path.h"

namespace kelp {
namespace {

// Builds the tree from parser events. Containers are linked into their parent when they
// open, so on a fault the partial tree is already in place; Finish() then drops the one
// top-level member that was still open.
class TreeBuilder {
 public:
  explicit TreeBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  // Returning false makes sax_parse stop and return false, leaving the tree as built so far.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // Leaves only values that were complete; returns whether the whole text was valid.
  bool Finish(bool parsed) {
    // If only the outermost container is open, every top-level member placed so far is complete. A
    // deeper open container belongs to the last top-level member, which is removed: for [1,2,[3
    // the stack holds the root and [3, so element 2 is erased, leaving [1,2].
    if (stack_.size() > 1) {
      if (root_.is_object()) {
        root_.erase(openTopKey_);
      } else {
        root_.erase(root_.size() - 1);
      }
    }
    return parsed;
  }

 private:
  // Places a value in the open container (or as the root); returns its slot.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    // The stack's pointers stay valid because children are only added to the innermost open
    // container, and any earlier children that adding could move are already closed.
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // Remembers which top-level member is being filled, so Finish can erase it by name.
    if (stack_.size() == 1) openTopKey_ = key_;
    Json& slot = top[key_];  // a repeated key replaces the value in its first place
    slot = std::move(v);
    return &slot;
  }

  bool put(Json v) {
    place(std::move(v));
    return true;
  }

  bool open(Json container) {
    // Exactly kMaxDepth nested containers are accepted; one more is a fault.
    if (stack_.size() >= JsonDoc::kMaxDepth) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;  // open containers, outermost first
  std::string key_;
  std::string openTopKey_;
};

double decimalNumber(const std::string& s) {
  std::string_view t = s;
  // One leading '+' is accepted because from_chars takes none, so "+5" reads as 5 while "++5" and
  // "+" read as 0.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Rejects text with leftover characters ("12abc"), out-of-range values, and "nan" or "inf",
  // which from_chars parses but isfinite refuses.
  if (ec != std::errc() || ptr != t.data() + t.size() || t.empty() || !std::isfinite(v)) {
    return 0;
  }
  return v;
}

std::int64_t truncToInt64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  // In range, the cast truncates toward zero: -3.9 gives -3.
  return static_cast<std::int64_t>(d);
}

}  // namespace

JsonDoc JsonDoc::Parse(std::string_view text) {
  auto root = std::make_unique<Json>();
  TreeBuilder builder(*root);
  bool parsed = false;
  // Any std::exception thrown while parsing counts as invalid text, and Finish still trims the
  // partial tree.
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception&) {
    parsed = false;
  }
  bool valid = builder.Finish(parsed);
  return JsonDoc(std::move(root), valid);
}

bool JsonValid(std::string_view text) { return JsonDoc::Parse(text).Valid(); }

std::int64_t DecimalInt(std::string_view text) {
  std::int64_t v = 0;
  // from_chars takes a leading '-' but not '+' and fails on out-of-range text, so "-42" gives -42
  // while "-3.5" (it stops at '.') and "99999999999999999999" give 0.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return v;
}

JsonValue JsonValue::Get(std::string_view path) const {
  const Json* cur = node_;
  for (const std::string& part : SplitJsonPath(path)) {
    // Once a step is missing the result stays absent; the empty path has no components and returns
    // this value itself.
    if (!cur) break;
    if (cur->is_object()) {
      auto it = cur->find(part);
      cur = it == cur->end() ? nullptr : &*it;
    } else if (cur->is_array()) {
      // JsonPathIndex rejects signs, so "-1" never selects an element here.
      auto index = JsonPathIndex(part);
      cur = (index && *index < cur->size()) ? &(*cur)[*index] : nullptr;
    } else {
      cur = nullptr;
    }
  }
  return JsonValue(cur);
}

std::string JsonValue::Text() const {
  if (!node_ || node_->is_null()) return "";
  if (node_->is_string()) return node_->get<std::string>();
  return JsonText(*node_);
}

std::string JsonValue::Raw() const { return node_ ? JsonText(*node_) : ""; }

std::int64_t JsonValue::Int() const {
  if (!node_) return 0;
  switch (node_->type()) {
    case Json::value_t::number_integer:
      return node_->get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = node_->get<std::uint64_t>();
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // An unsigned number above the int64 maximum saturates: 18446744073709551615 reads as
      // 9223372036854775807.
      return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float:
      return truncToInt64(node_->get<double>());
    case Json::value_t::boolean:
      return node_->get<bool>() ? 1 : 0;
    case Json::value_t::string:
      return DecimalInt(node_->get_ref<const std::string&>());
    default:
      return 0;
  }
}

double JsonValue::Num() const {
  if (!node_) return 0;
  switch (node_->type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return node_->get<double>();
    case Json::value_t::boolean:
      return node_->get<bool>() ? 1 : 0;
    case Json::value_t::string:
      return decimalNumber(node_->get_ref<const std::string&>());
    default:
      return 0;
  }
}

std::vector<std::string> JsonValue::Names() const {
  std::vector<std::string> names;
  if (!IsObject()) return names;
  names.reserve(node_->size());
  // ordered_json iterates members in insertion order, which is document order.
  for (auto it = node_->begin(); it != node_->end(); ++it) names.push_back(it.key());
  return names;
}

std::vector<JsonValue> JsonValue::Elements() const {
  std::vector<JsonValue> elems;
  if (!IsArray()) return elems;
  elems.reserve(node_->size());
  for (const Json& e : *node_) elems.emplace_back(&e);
  return elems;
}

}  // namespace kelp

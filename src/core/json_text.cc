/*
 * Writes a Json tree as compact text by a recursive walk. Objects are written in member order,
 * all-ASCII strings are escaped by hand, and numbers go through to_chars, so integers keep every
 * digit and doubles get shortest fixed notation.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>

#include "core/bytes.h"

namespace kelp {
namespace {

void writeString(const std::string& s, std::string& out) {
  for (unsigned char c : s) {
    if (c >= 0x80) {
      // Rare path: let the library validate UTF-8 and substitute bad sequences.
      out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

template <typename T>
void writeNumber(T v, std::string& out) {
  // 32 bytes hold any 64-bit integer, which needs at most 20 digits plus a sign.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void writeFloat(double v, std::string& out) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Fixed notation of DBL_MAX needs 309 digits.
  char buf[400];
  // Fixed format without a precision gives the shortest decimal that reads back as the same double
  // and never uses an exponent, so 1e21 is written with all 22 digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void write(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        // Member names go through the same escaping as string values.
        writeString(k, out);
        out += ':';
        write(member, out);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write(e, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      writeString(v.get_ref<const std::string&>(), out);
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      writeNumber(v.get<std::int64_t>(), out);
      break;
    case Json::value_t::number_unsigned:
      writeNumber(v.get<std::uint64_t>(), out);
      break;
    case Json::value_t::number_float:
      writeFloat(v.get<double>(), out);
      break;
    case Json::value_t::null:
    // Binary and discarded values have no JSON text, so they are written as null.
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      break;
  }
}

}  // namespace

std::string JsonText(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace kelp

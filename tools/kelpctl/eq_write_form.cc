#include "eq_write_form.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kelp::kelpctl {
namespace {

// A value that lies on a step of 1/`scale` (within float error) is moved half a step
// away from zero, so the write's truncation lands on that step; others stay as they are.
Json KeepStep(const Json& v, double scale) {
  if (!v.is_number() && !v.is_string()) return v;
  const double x =
      v.is_string() ? std::strtod(v.get<std::string>().c_str(), nullptr) : v.get<double>();
  const double steps = std::round(x * scale);
  if (steps == 0 || std::fabs(x * scale - steps) > 1e-3) return v;
  return (steps + (steps < 0 ? -0.5 : 0.5)) / scale;
}

void KeepSteps(Json& obj, const char* key, double scale) {
  if (obj.is_object() && obj.contains(key)) obj[key] = KeepStep(obj[key], scale);
}

}  // namespace

Json EqWriteForm(const Json& doc) {
  if (!doc.is_object()) return doc;
  Json out = Json::object();
  for (const auto& [block, items] : doc.items()) {
    Json list = items;
    if (list.is_array()) {
      for (Json& item : list) {
        if (!item.is_object() || !item.contains("param") || !item["param"].is_object()) continue;
        Json& p = item["param"];
        if (block == "Gain") KeepSteps(p, "gain", 10);
        if (block == "Biquad" && p.contains("biquad") && p["biquad"].is_array()) {
          for (Json& b : p["biquad"]) {
            KeepSteps(b, "gain", 10);
            KeepSteps(b, "quality", 100);
          }
        }
        if (block == "Mixer" && p.contains("mixer") && p["mixer"].is_array()) {
          Json rows = Json::object();
          for (std::size_t r = 0; r < p["mixer"].size(); ++r)
            rows[std::to_string(r)] = p["mixer"][r];
          p["mixer"] = std::move(rows);
        }
      }
    }
    out[block == "Limiter" ? "Limit" : block] = std::move(list);
  }
  return out;
}

}  // namespace kelp::kelpctl

// kelpctl backup / restore: one JSON document holding what can be read from the
// amplifier (device information, the whole EQ, the preset slots' names and CRCs) and the
// tuning the server knows, and the way back for the part that can be written (the EQ,
// which carries every tuning value: gains, mixer, delays, limiters and filters).

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <map>

#include "commands.h"
#include "eq_write_form.h"

namespace kelp::kelpctl {
namespace {

constexpr int kBackupFormat = 1;

// What a backup holds but cannot be written back.
const char* const kNotRestored[] = {
    "preset contents: the amplifier lets only a slot's name and CRC be read, so presets "
    "are listed for reference and left as they are",
    "device information: for reference only",
};

std::optional<Json> ReadBody(Client& c, const char* what, ReadCode code, const char* method) {
  auto r = c.Envelope(what, code, method, "read");
  if (!r) return std::nullopt;
  return r->value("body", Json::object());
}

// Every leaf of an EQ document under a readable path, array elements named by their
// channel and slot, so differences read as "Biquad channel 4 slot 0 gain".
void Flatten(const Json& j, const std::string& path, std::map<std::string, Json>& out) {
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      if (k == "channel" || k == "iBiquad" || (k == "type" && !v.is_number())) continue;
      Flatten(v, path.empty() ? k : path + " " + k, out);
    }
  } else if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      const Json& e = j[i];
      std::string name = fmt::format("[{}]", i);
      if (e.is_object() && e.contains("iBiquad"))
        name = fmt::format("slot {}", e["iBiquad"].dump());
      else if (e.is_object() && e.contains("channel"))
        name = fmt::format("channel {}", e["channel"].dump());
      Flatten(e, path + " " + name, out);
    }
  } else {
    out[path] = j;
  }
}

std::vector<std::string> Differences(const Json& want, const Json& have) {
  std::map<std::string, Json> a, b;
  Flatten(want, "", a);
  Flatten(have, "", b);
  std::vector<std::string> out;
  for (const auto& [path, v] : a) {
    auto it = b.find(path);
    if (it == b.end())
      out.push_back(fmt::format("{}: {} (the amplifier has none)", path, v.dump()));
    else if (it->second != v)
      out.push_back(fmt::format("{}: {} -> {}", path, it->second.dump(), v.dump()));
  }
  return out;
}

std::string Now() {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t));
}

}  // namespace

int CmdBackup(Client& c, const std::string& file) {
  const auto info = ReadBody(c, "backup", ReadCode::kInfo, "info");
  if (!info) return c.LastExit();
  const auto eq = ReadEqDocument(c, "backup");
  if (!eq) return c.LastExit();
  const auto presets = ReadBody(c, "backup", ReadCode::kPreset, "presetAll");
  if (!presets) return c.LastExit();
  // The tuning as the server knows it, for reference: the EQ above holds the same values
  // as the amplifier keeps them, and restoring the EQ writes them back.
  const auto state = c.State("backup");
  if (!state) return c.LastExit();
  Json notRestored = Json::array();
  for (const char* n : kNotRestored) notRestored.push_back(n);
  const Json doc = {{"kelpctlBackup", kBackupFormat},
                    {"written", Now()},
                    {"device", *info},
                    {"eq", *eq},
                    {"presets", presets->value("list", Json::array())},
                    {"tuning", ProtoJson(*state).value("channels", Json::array())},
                    {"notRestored", notRestored}};
  if (!WriteTextFile(file, doc.dump(2) + "\n")) return kExitBadArgs;
  if (!SetResult(Json{{"file", file}, {"presets", doc["presets"].size()}}))
    std::cout << fmt::format("backup of {} written to {}", info->value("name", "the amplifier"),
                             file)
              << std::endl;
  return kExitOk;
}

int CmdRestore(Client& c, const std::string& file, bool dryRun) {
  auto text = ReadFile(file);
  if (!text) return kExitBadArgs;
  const Json backup = Json::parse(*text, nullptr, false);
  if (backup.is_discarded() || !backup.is_object() || !backup.contains("kelpctlBackup") ||
      !backup.contains("eq") || !backup["eq"].is_object())
    return Fail(kExitBadArgs, file + ": not a backup (a JSON document as kelpctl backup writes)");
  if (backup["kelpctlBackup"] != kBackupFormat)
    return Fail(kExitBadArgs, fmt::format("{}: backup format {} is not {}", file,
                                          backup["kelpctlBackup"].dump(), kBackupFormat));
  const Json& want = backup["eq"];

  const auto info = ReadBody(c, "restore", ReadCode::kInfo, "info");
  if (!info) return c.LastExit();
  Json warnings = Json::array();
  const Json saved = backup.value("device", Json::object());
  for (const char* key : {"name", "hw_ver"}) {
    if (saved.value(key, Json()) != info->value(key, Json()))
      warnings.push_back(fmt::format("device {} differs: backup {}, amplifier {}", key,
                                     saved.value(key, Json()).dump(),
                                     info->value(key, Json()).dump()));
  }
  for (const auto& w : warnings) std::cerr << "kelpctl: warning: " << w.get<std::string>() << "\n";

  const auto before = ReadEqDocument(c, "restore");
  if (!before) return c.LastExit();
  const auto diff = Differences(want, *before);
  Json result = {{"file", file}, {"warnings", warnings}, {"differences", diff}};
  result["notRestored"] = backup.value("notRestored", Json::array());
  if (!c.JsonOut()) {
    std::cout << fmt::format("{} EQ values differ from the backup{}\n", diff.size(),
                             diff.empty() ? "" : ":");
    for (const auto& d : diff) std::cout << "  " << d << "\n";
    for (const auto& n : result["notRestored"])
      std::cout << "not restored: " << n.get<std::string>() << "\n";
  }
  if (dryRun) {
    result["dryRun"] = true;
    if (!SetResult(result)) std::cout << "dry run, nothing written" << std::endl;
    return kExitOk;
  }
  if (!c.Write("restore", WriteCode::kEq, EqWriteForm(want).dump())) return c.LastExit();
  const auto after = ReadEqDocument(c, "restore");
  if (!after) return c.LastExit();
  const auto left = Differences(want, *after);
  result["remaining"] = left;
  SetResult(result);
  if (!left.empty()) {
    if (!c.JsonOut())
      for (const auto& d : left) std::cout << "  still differs: " << d << "\n";
    return c.Refuse("restore",
                    fmt::format("{} EQ values read back differ from the backup", left.size()));
  }
  if (!c.JsonOut()) std::cout << "EQ restored and read back: no differences" << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl

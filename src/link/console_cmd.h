#pragma once

#include <string>

namespace kelp::link {

// A console command for the amplifier: FunPara is written to its raw console.
struct CommunicationCmdReqTemplate {
  std::string CollInterfaceName;
  std::string DeviceName;
  std::string FullName;
  std::string FunPara;
};

// The outcome of one console command; Status is true when the amplifier answered.
struct CommunicationCmdResTemplate {
  std::string CollInterfaceName;
  bool Status = false;
  std::string FullName;
  std::string FunPara;
};

// Console renderings, values only in braces.
inline std::string CmdReqText(const CommunicationCmdReqTemplate& r) {
  return "{" + r.CollInterfaceName + " " + r.DeviceName + " " + r.FullName + " " + r.FunPara + "}";
}
inline std::string CmdResText(const CommunicationCmdResTemplate& r) {
  return "{" + r.CollInterfaceName + " " + (r.Status ? "true" : "false") + " " + r.FullName + " " +
         r.FunPara + "}";
}

}  // namespace kelp::link

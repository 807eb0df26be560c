#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gb18030.h"

namespace kelp::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One iconv conversion descriptor, closed on every path.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [in, in + inLeft) as possible into `out`; returns errno of the stop
  // (0 when all input was taken).
  int run(const char*& in, std::size_t& inLeft, std::string& out) {
    char buf[256];
    while (inLeft > 0) {
      char* inPtr = const_cast<char*>(in);  // iconv's signature; the input is not written
      char* outPtr = buf;
      std::size_t outLeft = sizeof buf;
      const std::size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      const int err = errno;
      out.append(buf, outPtr);
      in = inPtr;
      if (rc != static_cast<std::size_t>(-1)) return 0;
      if (err != E2BIG) return err;
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

Error unavailable() {
  return Error(std::string("GB18030 converter unavailable: ") + std::strerror(errno));
}

}  // namespace

Result<std::string> Utf8ToGb18030(std::string_view utf8) {
  Converter conv("GB18030", "UTF-8");
  if (!conv.ok()) return unavailable();
  const char* in = utf8.data();
  std::size_t left = utf8.size();
  std::string out;
  const int err = conv.run(in, left, out);
  if (err != 0) {
    return Error("text is not valid UTF-8 at byte " + std::to_string(utf8.size() - left));
  }
  return out;
}

Result<std::string> Gb18030ToUtf8(std::string_view gb) {
  Converter conv("UTF-8", "GB18030");
  if (!conv.ok()) return unavailable();
  const char* in = gb.data();
  std::size_t left = gb.size();
  std::string out;
  while (left > 0) {
    const int err = conv.run(in, left, out);
    if (err == 0) break;
    out += kReplacement;
    if (err == EINVAL) break;  // incomplete sequence at the end
    ++in;                      // EILSEQ: skip the byte that starts no valid sequence
    --left;
  }
  return out;
}

}  // namespace kelp::platform

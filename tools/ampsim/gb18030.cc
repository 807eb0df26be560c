/*
 * Converts UTF-8 text to GB18030 with one iconv call, opening and closing the converter each time.
 */
#include "gb18030.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kelp::ampsim {

Result<std::string> Utf8ToGb18030(std::string_view utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    return Error(std::string("iconv: ") + std::strerror(errno));
  std::string in(utf8);
  // GB18030 needs at most 4 bytes per character and each UTF-8 character takes at least 1 byte, so
  // this buffer is large enough for a single call.
  std::vector<char> out(in.size() * 4 + 4);
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // errno is saved before iconv_close can change it.
  const int err = errno;
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) {
    return Error("not convertible to GB18030: " + std::string(std::strerror(err)));
  }
  // The length of the output is the part of the buffer iconv filled.
  return std::string(out.data(), out.size() - outLeft);
}

}  // namespace kelp::ampsim

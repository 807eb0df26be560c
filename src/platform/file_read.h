#pragma once

// Reading whole files that a client names, where the name may point anywhere: at a FIFO,
// a device, a directory or a file without end. Thread-safe.

#include <cstddef>
#include <string>

#include "core/result.h"

namespace kelp::platform {

// The contents of the regular file at `path`. Refuses anything that is not a regular
// file ("<path>: not a regular file") without waiting on it, and files of more than
// `maxBytes` ("<path>: larger than <maxBytes> bytes"). Other failures: "open <path>: <reason>"
// and "<path>: read error".
Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes);

// As ReadRegularFile, for a file holding a secret: on POSIX also refuses a file that
// users other than its owner may read or write ("<path>: other users may read or write
// it (chmod 600 <path>)"). On Windows the folder's access rules decide; nothing more is
// checked.
Result<std::string> ReadPrivateFile(const std::string& path, std::size_t maxBytes);

}  // namespace kelp::platform

#pragma once

#include <istream>
#include <string_view>

#include "core/result.h"
#include "hex/mem_image.h"

namespace kelp::hex {

// Parses Intel HEX text into a memory image. Understood records: 00 data, 01 end of file,
// 02 extended segment address, 04 extended linear address, 05 start linear address (checked
// and not kept). Each record's byte count, checksum and fixed fields are verified; data
// that overlaps earlier data, any other record type and a missing end-of-file record make
// the file invalid. Blank lines and surrounding whitespace are skipped; text after the
// end-of-file record is ignored. Errors name the line: "line 7: checksum mismatch".
// Memory stays proportional to the input.
Result<MemImage> ParseIntelHex(std::string_view text);

// The same over a stream, read in chunks; a line longer than any record is refused.
Result<MemImage> ParseIntelHex(std::istream& in);

}  // namespace kelp::hex

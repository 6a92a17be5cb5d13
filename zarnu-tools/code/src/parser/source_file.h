// Reading a screenplay file with a bound. A screenplay is text: even a long
// feature script is well under a megabyte, so a file past the bound (a
// build setting, 32 MiB by default) or a source that never ends (a device)
// is refused after reading at most the bound instead of exhausting memory.
// A named pipe or a socket is refused at once, from its type, without
// waiting on it. Safe from several threads.
//
//   base::Result<std::string> bytes = ReadScreenplayFile("script.fountain");
#ifndef TOOLS_PARSER_SOURCE_FILE_H_
#define TOOLS_PARSER_SOURCE_FILE_H_

#include <cstddef>
#include <string>

#include "base/result.h"

#ifndef ZARNU_MAX_SCREENPLAY_BYTES
#define ZARNU_MAX_SCREENPLAY_BYTES (32u << 20)
#endif

namespace tools::parser {

// The most bytes a screenplay file may hold.
inline constexpr size_t kMaxScreenplayBytes = ZARNU_MAX_SCREENPLAY_BYTES;

// The bytes of the file at path (a regular file or a character device).
// Fails with "failed to read file: %w": "<path> is a named pipe, not a
// screenplay file", "<path> is a socket, not a screenplay file", the read's
// error, or past kMaxScreenplayBytes a RESOURCE_ERROR (common::ZarnuError)
// "<path> is larger than 32 MiB, the most a screenplay file may hold",
// which wraps the read's EFBIG.
base::Result<std::string> ReadScreenplayFile(const std::string& path);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_SOURCE_FILE_H_

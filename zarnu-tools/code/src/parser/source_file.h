// Reading a screenplay file with a bound. A screenplay is text: even a long
// feature script is well under a megabyte, so a file past the bound (a
// build setting, 32 MiB by default) or a source that never ends (a device,
// a pipe) is refused after reading at most the bound, before any package
// folder is made, instead of exhausting memory. Safe from several threads.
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

// The bytes of the file at path. Fails with "failed to read file: %w"; past
// kMaxScreenplayBytes the cause is a RESOURCE_ERROR (common::ZarnuError)
// "<path> is larger than 32 MiB, the most a screenplay file may hold",
// which wraps the read's EFBIG.
base::Result<std::string> ReadScreenplayFile(const std::string& path);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_SOURCE_FILE_H_

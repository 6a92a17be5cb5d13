// Source forms of a screenplay and their conversion to Fountain text: the
// form is forced by the options or decided from the file name's extension
// (".fdx", ".sbx", anything else Fountain). Stateless and safe from several
// threads.
//
//   DetectFormat("script.FDX");                             // "fdx"
//   base::Result<std::string> t = ToFountain(bytes, "sbx", log);
#ifndef TOOLS_PARSER_FORMATS_H_
#define TOOLS_PARSER_FORMATS_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "zarnu-tools/code/src/parser/log.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// "fdx", "sbx" or "fountain" from the extension of path (the part from the
// last "." after the last "/" or "\"), compared without regard to case.
std::string DetectFormat(std::string_view path);

// The Fountain text of bytes in the given form (any case): FDX and SBX are
// converted ("FDX conversion failed: %w", "SBX conversion failed: %w"),
// Fountain is returned unchanged, any other form fails with "unsupported
// format: %s" naming the form as given. When stated is given it receives
// the types the converter states for the lines (left empty for Fountain).
base::Result<std::string> ToFountain(std::string_view bytes, std::string_view format, const LogFunc& log,
                                     StatedLineTypes* stated = nullptr);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_FORMATS_H_

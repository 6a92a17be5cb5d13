// SBX (an HTML-like export in which every paragraph is a div whose class
// "divtype<N>" names its kind) converted to Fountain text: headings, action,
// cues, parentheticals, dialogue and transitions; other divs are dropped.
// Stray ampersands are escaped before the text is read as XML; the input is
// untrusted (see xmlinput.h). Stateless and safe from several threads.
//
//   base::Result<std::string> text = ConvertSBXToFountain(bytes);
#ifndef TOOLS_PARSER_SBX_H_
#define TOOLS_PARSER_SBX_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace tools::parser {

// The Fountain text of an SBX document; fails with "failed to parse SBX
// XML: %w" when it is not well-formed once wrapped in one root.
base::Result<std::string> ConvertSBXToFountain(std::string_view bytes);

// text with every "&" that does not begin a reference ("&", an optional
// "#", letters and digits, ";") written as "&amp;".
std::string SBXSanitizeAmpersands(std::string_view text);

// A heading text with its line breaks collapsed: the lines trimmed, empty
// ones dropped, the rest joined with single spaces; unchanged without a
// line break.
std::string SBXCollapseHeading(std::string_view text);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_SBX_H_

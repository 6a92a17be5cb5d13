// Final Draft XML (FDX) converted to Fountain text: the paragraphs under
// <FinalDraft><Content>, each by its Type (Scene Heading, Action, Character,
// Dialogue, Parenthetical, Transition, Section, Note, Centered Text, Page
// Break), with blank lines between them except inside a speech. Each
// paragraph is written so that the Fountain rules read it back as the type
// the file states: where the plain form would be read otherwise, action gets
// "!" on the lines that need it, a cue "@", a transition "> " (its text as
// written, upper-cased, without an added ":"). Speech has no such mark, so
// the converter also states the type of each line of a speech for the
// Fountain reader (StatedLineTypes). The input is untrusted: see
// xmlinput.h for what is refused. Stateless and safe from several threads.
//
//   base::Result<std::string> text = ConvertFDXToFountain(bytes);
#ifndef TOOLS_PARSER_FDX_H_
#define TOOLS_PARSER_FDX_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// The Fountain text of an FDX document. Fails with "failed to parse FDX
// XML: %w" on malformed XML or a root element of another name, and with
// "invalid FDX: missing <FinalDraft> root element" when there is no root.
// When stated is given, it receives the type each Character, Dialogue and
// Parenthetical paragraph states for its lines of the text.
base::Result<std::string> ConvertFDXToFountain(std::string_view bytes, StatedLineTypes* stated = nullptr);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_FDX_H_

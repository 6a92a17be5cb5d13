// The parse entry of an import: read a source file, turn it into Fountain
// text, parse it, then run character consolidation and the explicit
// character mapping through the seams in the options. Every step logs
// through options.log with "component" = "parser" and "source_file". One
// import runs on one thread; the options must not be shared with another
// import at the same time.
//
//   ParseOptions options = DefaultParseOptions();
//   base::Result<std::string> text = ReadSource(ctx, "script.fdx", options);
//   base::Result<ParsedScreenplay> sp = ParseFountain(*text, options);
#ifndef TOOLS_PARSER_PARSE_H_
#define TOOLS_PARSER_PARSE_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/parser/options.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// The Fountain text of the source file at path; sets options.source_file,
// and options.stated_types to the converter's stated line types (null for
// Fountain text).
// One leading UTF-8 byte-order mark is dropped, and a text whose lines end
// in carriage returns alone (no line feed anywhere) gets line feeds in
// their place, so the text returned, parsed and stored has neither. Fails
// with "failed to read file: %w", "invalid UTF-8 encoding in file", or
// the conversion errors of ToFountain. A ".pdf" file (in any case) goes to
// options.convert_pdf with ctx whatever options.format says; its text is
// returned as it came, and its errors are those of ExtractPDFText (pdf.h).
base::Result<std::string> ReadSource(const base::Context& ctx, const std::string& path, ParseOptions& options);

// The parsed screenplay of a Fountain text. When options.consolidate is set
// and options.consolidate_characters is filled, its report becomes
// consolidations ("character consolidation error: %w" on failure); when the
// mapping has entries and options.apply_character_mapping is filled, its
// skip sentences are appended to consolidations.mapping_skips ("failed to
// apply character mapping: %w" on failure).
base::Result<ParsedScreenplay> ParseFountain(std::string_view text, const ParseOptions& options);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_PARSE_H_

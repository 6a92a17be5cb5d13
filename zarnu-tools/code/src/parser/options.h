// ParseOptions are the options of one import, owned by the caller and shared
// by reference with every step: the forced source form, the character
// consolidation switch and threshold, an explicit character mapping,
// declared distinct pairs and location merges, and the source path (set by
// ReadSource). Character consolidation and the mapping are reached through
// two function objects that the import fills; while they are empty the
// parse entry skips those steps. Not safe to share between imports running
// at once: ReadSource writes source_file.
#ifndef TOOLS_PARSER_OPTIONS_H_
#define TOOLS_PARSER_OPTIONS_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/consolidation.h"
#include "zarnu-tools/code/src/parser/log.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// Two names declared to be different characters.
using NamePair = std::pair<std::string, std::string>;

// Consolidates the characters of a parsed screenplay in place and returns
// its report.
using ConsolidateFunc = std::function<base::Result<tolq::ConsolidationReport>(
    ParsedScreenplay& screenplay, const std::vector<NamePair>& distinct_pairs, double threshold)>;

// Applies an explicit mapping from alias to canonical name in place and
// returns the sentences of the entries it skipped.
using MappingFunc = std::function<base::Result<std::vector<std::string>>(
    ParsedScreenplay& screenplay, const std::map<std::string, std::string>& mapping)>;

// Turns the bytes of a PDF into its text, or fails with the converter's
// error (the tool's converter returns the refusals of pdftext/error.h).
using PDFConverter = std::function<base::Result<std::string>(const base::Context& ctx, std::string_view pdf)>;

struct ParseOptions {
  // "fountain", "fdx" or "sbx" in any case; empty: decided from the file name.
  std::string format;
  double threshold = 0.75;                               // similarity threshold of character consolidation
  bool consolidate = true;                               // whether character consolidation runs
  std::map<std::string, std::string> character_mapping;  // alias -> canonical
  std::string source_file;                               // set by ReadSource
  std::vector<NamePair> distinct_pairs;
  std::map<std::string, std::string> location_merges;  // absorbed -> canonical
  // The stated types of a converted source's lines, set by ReadSource;
  // null for Fountain text.
  std::shared_ptr<const StatedLineTypes> stated_types;

  ConsolidateFunc consolidate_characters;  // empty: consolidation is skipped
  MappingFunc apply_character_mapping;     // empty: the mapping is skipped
  LogFunc log;                             // empty: nothing is logged
  PDFConverter convert_pdf;                // empty: PDF import isn't available
};

// Options with the defaults: threshold 0.75, consolidation on, everything
// else empty.
ParseOptions DefaultParseOptions();

}  // namespace tools::parser

#endif  // TOOLS_PARSER_OPTIONS_H_

// Character consolidation: one person's several cue names (JOHN and JOHN
// SMITH, DR. SMITH and DR SMITH, BOB and a forced Bob) compared pair by pair
// with a fixed cascade of strategies. Overwhelming pairs (0.95 and more) are
// merged at once; the others at or above the threshold are reported as
// conflicts for a person to settle. An explicit mapping merges the pairs a
// caller names. Both change the parsed screenplay in place and never fail.
// Stateless apart from the screenplay given; safe from several threads on
// different screenplays.
//
//   tolq::ConsolidationReport r = ConsolidateCharacters(sp, {}, 0.75);
//   std::vector<std::string> skips = ApplyCharacterMapping(sp, {{"JOHNNY", "JOHN"}});
#ifndef TOOLS_PARSER_CONSOLIDATE_H_
#define TOOLS_PARSER_CONSOLIDATE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/story/consolidation.h"
#include "zarnu-tools/code/src/parser/options.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// A strategy name and its score.
struct NameSimilarity {
  std::string strategy;  // "exact_match", "case_insensitive", ..., "no_match"
  double score = 0;
};

// The similarity of two character names by the first deciding strategy.
NameSimilarity CalculateSimilarity(std::string_view a, std::string_view b);

// Compares every pair of the screenplay's characters in byte order, merges
// pairs scoring 0.95 or more and reports pairs at or above threshold;
// declared distinct pairs are passed over.
tolq::ConsolidationReport ConsolidateCharacters(ParsedScreenplay& screenplay,
                                                const std::vector<NamePair>& distinct_pairs, double threshold);

// Merges each alias of mapping (alias -> canonical, aliases in byte order)
// with its canonical name, the survivor chosen as for automatic merges;
// returns the sentences of the entries it skipped.
std::vector<std::string> ApplyCharacterMapping(ParsedScreenplay& screenplay,
                                               const std::map<std::string, std::string>& mapping);

// Merges two characters of the table: the survivor (more dialogue lines,
// then the longer name, the earlier first scene, the first in byte order)
// absorbs the other's lines, words, scenes and aliases. Scene elements keep
// the cue names they were parsed with.
void MergeCharacters(ParsedScreenplay& screenplay, const std::string& a, const std::string& b);

// Options whose consolidation and mapping seams are filled with the two
// operations above (where they are empty).
void FillConsolidationSeams(ParseOptions& options);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_CONSOLIDATE_H_

// Declared location merges: a user's ABSORBED=CANONICAL declarations fold
// one parsed location into another (scenes, page count, times of day, kind
// and names), re-point the scenes and record the merge in the consolidation
// report. A declaration that cannot be applied becomes a skip sentence;
// none fails the import. Stateless; safe from several threads on different
// screenplays.
//
//   std::vector<std::string> skips = ApplyLocationMerge(sp, {{"kitchen", "Hall"}});
#ifndef TOOLS_PARSER_LOCMERGE_H_
#define TOOLS_PARSER_LOCMERGE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// White-space runs made one space, ends trimmed, upper case.
std::string NormalizeLocationName(std::string_view name);

// Applies the declarations (absorbed -> canonical) in byte order of the
// absorbed names; chains are not followed. Returns the skip sentences.
std::vector<std::string> ApplyLocationMerge(ParsedScreenplay& screenplay,
                                            const std::map<std::string, std::string>& merges);

// candidate appended to aliases unless it normalises to nothing, to own_name
// or to an alias already held.
void AppendLocationAlias(std::vector<std::string>& aliases, std::string_view own_name, std::string_view candidate);

// The prior aliases, then the current ones, through AppendLocationAlias.
std::vector<std::string> MergeLocationAliases(const std::vector<std::string>& prior, std::string_view name,
                                              const std::vector<std::string>& current);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_LOCMERGE_H_

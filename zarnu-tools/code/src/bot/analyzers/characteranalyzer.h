// The character analysis over an already loaded record: the three record
// calls built from the record and its tie slots, and the analysis made of
// them. CharacterAnalyzer::Analyze loads the record from the package and
// runs this; tests give it records built from injected reads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERANALYZER_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERANALYZER_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"
#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"
#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"
#include "zarnu-tools/code/src/bot/analyzers/ties.h"

namespace tools::bot::analyzers {

// The record, the tie slots and the three calls of one analysis.
struct characterWork {
  characterRecord rec;
  std::vector<tieSlot> slots;
  std::vector<recordCall> calls;
};

// Builds the story, casting and ties calls of the record and compiles their
// schemas (the compilation's coded errors unchanged).
base::Error buildCharacterCalls(const BaseAnalyzer& base, const base::Context& ctx, characterWork* work);

// The analysis of the built calls, as CharacterAnalyzer::Analyze makes it
// after loading ("Analyze %s: %w", "Analyze: %w", ...).
base::Result<CharacterAnalysis> analyzeCharacter(const CharacterAnalyzer& a, const base::Context& ctx,
                                                 const std::string& character_id, const std::string& name,
                                                 characterWork* work);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERANALYZER_H_

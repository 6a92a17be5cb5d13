// The package tables of the analyzers, built once at start and only read
// afterwards: the record-label patterns, the option definitions of the
// decision questions about ties, place mentions and place connections, the
// word tables of the character and location analyses, and the refusal of a
// place with nothing to analyse. The patterns are RE2, compiled once. Safe
// from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_TABLES_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_TABLES_H_

#include <re2/re2.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tools::bot::analyzers {

// One option of a decision question, with the definition the model reads.
struct OptionDefinition {
  std::string option;
  std::string definition;
};

// "^(S|C|P|L)\d+$": a whole word that is a record label.
const RE2& LabelPattern();
// A label of S, C or P in double quotes: "\"((?:S|C|P)\d+)\"".
const RE2& QuotedLabelPattern();
// "([A-Z]{3,})'S\b": a name of three or more capitals and a possessive 'S.
const RE2& PossessivePattern();
// "\bW\d+\b": a wording label.
const RE2& WordingLabelPattern();
// The case-insensitive building words a spoken line may connect places by.
const RE2& BuildingWordsPattern();
// "^\s*(S\d+)\b": a scene label at the start of a text.
const RE2& SceneReferencePattern();

// "same_person", "different_person", "unsettled", with their definitions.
const std::vector<OptionDefinition>& TieOptions();
// "this_place", "part_of_this_place", "neither", with their definitions.
const std::vector<OptionDefinition>& MentionOptions();
// The seven connection options, "none" last, with their definitions.
const std::vector<OptionDefinition>& ConnectionDefinitions();

// "mom" -> "mother", "dad" -> "father", "kid" -> "child".
const std::map<std::string, std::string>& KinWords();
// "below" -> "above", "contains" -> "inside" (the places are swapped).
const std::map<std::string, std::string>& InverseRelations();
// "above", "below", "in_same_building_as": kept only between interiors.
const std::set<std::string>& SameBuildingRelations();
// "resolved", "left_open", "not_addressed".
const std::vector<std::string>& ClosureStatuses();

// Code 2999 "no scene is set at this place and no line speaks of it; there
// is nothing to analyse", made once.
const base::Error& ErrPlaceWithoutScenes();

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_TABLES_H_

/*
 * Holds constant patterns, option lists and word maps behind accessor functions that return
 * references. Each accessor keeps its table in a function-local static, which the language
 * initialises once even when several threads arrive together. The tables are allocated and never
 * freed, so a reference stays valid until the process ends, also while other statics are being
 * destroyed. The constant at the end of the code calls the six pattern accessors during start-up;
 * the other tables are built when first asked for.
 */
#include "zarnu-tools/code/src/bot/analyzers/tables.h"

#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::analyzers {
namespace {

// Every call allocates a new expression, so callers must keep the result in a static, as the
// accessors below do.
const RE2& compiled(const char* pattern) {
  // Leaked on purpose: the tables live as long as the process.
  auto* re = new RE2(pattern);
  return *re;
}

}  // namespace

const RE2& LabelPattern() {
  // Anchored at both ends: S12 and L3 match, while S12a and W3 do not.
  static const RE2& re = compiled(R"(^(S|C|P|L)\d+$)");
  return re;
}
const RE2& QuotedLabelPattern() {
  // L is left out here, unlike in the pattern above. The group holds the label without its quotes,
  // so "C4" in quotes yields C4.
  static const RE2& re = compiled(R"re("((?:S|C|P)\d+)")re");
  return re;
}
const RE2& PossessivePattern() {
  // MARIA'S captures MARIA, but AL'S does not match because two capitals are too few.
  static const RE2& re = compiled(R"(([A-Z]{3,})'S\b)");
  return re;
}
const RE2& WordingLabelPattern() {
  static const RE2& re = compiled(R"(\bW\d+\b)");
  return re;
}
const RE2& BuildingWordsPattern() {
  // The word boundaries keep roofing from counting as roof, and the optional letters admit
  // neighbor, neighbour and their plurals.
  static const RE2& re = compiled(
      R"((?i)\b(upstairs|downstairs|down stairs|roof|rooftop|building|lobby|elevator|stairwell|basement|ground floor|next door|neighbou?rs?|across the (hall|street)|around the corner|down the (hall|block|street))\b)");
  return re;
}
const RE2& SceneReferencePattern() {
  // Leading white space is skipped and the group holds the label: "S4: she leaves" gives S4, while
  // "see S4" gives nothing.
  static const RE2& re = compiled(R"(^\s*(S\d+)\b)");
  return re;
}

const std::vector<OptionDefinition>& TieOptions() {
  // The option names are keys as well as prompt text: decideTies looks up the probability of
  // same_person by that exact string, so a renamed option has to be changed there too.
  static const auto* t = new std::vector<OptionDefinition>{
      {"same_person",
       "The line, read with the story and the other lines of this record, shows that this cast member is the person "
       "the wording means."},
      {"different_person",
       "The wording means someone else: another cast member, or a person the story never brings on."},
      {"unsettled",
       "Nothing given settles whether this cast member is the person meant. When in doubt, answer this: a wrong link "
       "is worse than a missing one."},
  };
  return *t;
}

const std::vector<OptionDefinition>& MentionOptions() {
  static const auto* t = new std::vector<OptionDefinition>{
      {"this_place", "The wording is another way of saying this place itself, the place the scene is set in."},
      {"part_of_this_place",
       "The wording names a room, corner or area inside or belonging to this place that a person can be in or go "
       "to: a kitchen in an apartment, a ledge on a roof, the stairs up to a house. Not furniture and not a surface: "
       "a floor, a table, a door, a window."},
      {"neither",
       "The wording means somewhere else, is furniture, a surface or not a place at all, or nothing given settles "
       "it. When in doubt, answer this."},
  };
  return *t;
}

const std::vector<OptionDefinition>& ConnectionDefinitions() {
  // The direction always runs from A to B, so swapping the two places turns above into below and
  // contains into inside.
  static const auto* t = new std::vector<OptionDefinition>{
      {"above",
       "The line says A is above B in the same building: B is downstairs from A, or is A's downstairs neighbor."},
      {"below", "The line says A is below B in the same building: B is upstairs from A, or is A's upstairs neighbor."},
      {"contains", "The line says B is inside A or is a part of it: A's roof, A's lobby, a room of A."},
      {"inside", "The line says A is inside B or is a part of it."},
      {"next_to", "The line says A and B adjoin or face each other: next door, across the hall, across the street."},
      {"in_same_building_as", "The line says A and B are in one building, and does not say which is above."},
      {"none",
       "The line says nothing of where A is from B, or nothing given settles it. Naming B, or someone going from A "
       "to B, is not a connection. When in doubt, answer this."},
  };
  return *t;
}

const std::map<std::string, std::string>& KinWords() {
  // tieNoun uses this map to bring "mom" and "mother" under one noun, so that their lines share a
  // record.
  static const auto* t = new std::map<std::string, std::string>{{"mom", "mother"}, {"dad", "father"}, {"kid", "child"}};
  return *t;
}

const std::map<std::string, std::string>& InverseRelations() {
  // Leaves one form for each directed pair: "A below B" becomes "B above A". Relations without an
  // entry either are the kept form or read the same both ways.
  static const auto* t = new std::map<std::string, std::string>{{"below", "above"}, {"contains", "inside"}};
  return *t;
}

const std::set<std::string>& SameBuildingRelations() {
  static const auto* t = new std::set<std::string>{"above", "below", "in_same_building_as"};
  return *t;
}

const std::vector<std::string>& ClosureStatuses() {
  static const auto* t = new std::vector<std::string>{"resolved", "left_open", "not_addressed"};
  return *t;
}

const base::Error& ErrPlaceWithoutScenes() {
  static const auto* err = new base::Error(errors::NewBotError(
      errors::kCodeGeneral, "no scene is set at this place and no line speaks of it; there is nothing to analyse"));
  return *err;
}

}  // namespace tools::bot::analyzers

namespace tools::bot::analyzers {
namespace {
// Compiles every pattern when the program starts, before any analyzer exists.
[[maybe_unused]] const bool kPatternsCompiled =
    (LabelPattern(), QuotedLabelPattern(), PossessivePattern(), WordingLabelPattern(), BuildingWordsPattern(),
     SceneReferencePattern(), true);
}  // namespace
}  // namespace tools::bot::analyzers

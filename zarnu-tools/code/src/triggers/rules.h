// Trigger rules: the fixed table that maps committed story changes to the
// workflows they set off. A rule matches a change that touched any of its
// document kinds, or, when SourceChange is set, any change that altered the
// screenplay source. Plain data, safe from several threads.
#ifndef TOOLS_TRIGGERS_RULES_H_
#define TOOLS_TRIGGERS_RULES_H_

#include <string>
#include <vector>

namespace tools::triggers {

struct Rule {
  std::vector<std::string> kinds;  // story document kinds, as an activity record lists them
  bool source_change = false;
  std::string workflow;
};

// In this order: the story's text, scenes, characters, locations and
// objects (and any source change) give "mark-analysis-stale";
// "assets/character-casting" gives "generate-audition"; "composition" gives
// "reassemble-audio".
std::vector<Rule> DefaultRules();

}  // namespace tools::triggers

#endif  // TOOLS_TRIGGERS_RULES_H_

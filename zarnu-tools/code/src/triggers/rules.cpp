/*
 * Builds the default rule table anew on each call; its order is the order in which Evaluate emits
 * the dispatches of one change.
 */
#include "zarnu-tools/code/src/triggers/rules.h"

namespace tools::triggers {

std::vector<Rule> DefaultRules() {
  return {
      {{"story/screenplay", "story/scene-source", "story/scene", "story/character", "story/character-registry",
        "story/location", "story/location-registry", "story/object", "story/object-registry"},
       true,
       "mark-analysis-stale"},
      {{"assets/character-casting"}, false, "generate-audition"},
      {{"composition"}, false, "reassemble-audio"},
  };
}

}  // namespace tools::triggers

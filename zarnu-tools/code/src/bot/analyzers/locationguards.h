// The guards of the location answers, and the parts of a location analysis
// made without a model: the story of a place with one scene and the facts
// read from the record. Guards give review notes and never fail. Stateless.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_LOCATIONGUARDS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_LOCATIONGUARDS_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/analyzers/placementions.h"
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"

namespace tools::bot::analyzers {

// The notes on a state change's phases, or on phases given for another kind.
std::vector<std::string> phaseProblems(const placeRecord& rec, const locationAnswer& answer);
// The line counts of one mention's readings, and the notes on other places
// the request did not list.
std::pair<std::map<std::string, int>, std::vector<std::string>> wordingAssignments(const placeRecord& rec,
                                                                                  const std::string& label,
                                                                                  const std::string& wording,
                                                                                  const locationAnswer& answer);
// Records the answer reads that the request did not give, and lines not read
// exactly once.
std::vector<std::string> mentionProblems(const placeRecord& rec, const locationAnswer& answer);
// The review notes of one part's answer ("story", "setting", else mentions).
std::vector<std::string> locationGuards(const std::string& part, std::string_view request,
                                        std::string_view answer_json, const placeRecord& rec);

// The story of a place with exactly one scene, made without a model call.
tolq::JsonValue sceneStory(const placeRecord& rec);
// The facts of the record: scenes, interior and time tallies, the lines
// spoken of elsewhere and the parts.
tolq::JsonValue locationFacts(const placeRecord& rec);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_LOCATIONGUARDS_H_

// The location analysis over an already loaded place record: the record
// calls the record asks for (story, setting, mentions, by its scenes and
// mentions) and the analysis made of them. LocationAnalyzer::Analyze loads
// the record from the package and runs this; tests give it records built
// from injected reads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_LOCATIONANALYZER_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_LOCATIONANALYZER_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"
#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"

namespace tools::bot::analyzers {

// The record and the calls of one analysis.
struct locationWork {
  placeRecord rec;
  std::vector<recordCall> calls;
};

// Builds the calls the record asks for and compiles their schemas: story
// unless the place has exactly one scene, setting when it has a scene,
// mentions when it has a mention. A place with no scene and no line that
// speaks of it is refused with ErrPlaceWithoutScenes().
base::Error buildLocationCalls(const BaseAnalyzer& base, const base::Context& ctx, locationWork* work);

// The analysis of the built calls, as LocationAnalyzer::Analyze makes it
// after loading.
base::Result<LocationAnalysis> analyzeLocation(const LocationAnalyzer& a, const base::Context& ctx,
                                               const std::string& location_id, locationWork* work);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_LOCATIONANALYZER_H_

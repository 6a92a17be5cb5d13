// The deterministic half of the coverage report: counts, ratios, a
// three-act split, one card per scene and per character, production flags
// and a complexity tier, computed from the tool's story model without any
// model call. Pure functions: the same model always gives the same metrics;
// safe from any thread.
//
//   coverage::coverageMetrics m = coverage::computeMetrics(model);
//   m.ComplexityTier;  // "low", "medium" or "high"
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_METRICS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_METRICS_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolqprotocol/readmodel/model.h"
#include "zarnu-tools/code/src/bot/coverage/report.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::coverage {

// Substrings of an upper-cased character name that signal a child role.
inline constexpr std::array<std::string_view, 5> kChildRoleWords = {"YOUNG", "BOY", "GIRL", "KID", "CHILD"};

// Substrings of an upper-cased slugline that signal a period setting.
inline constexpr std::array<std::string_view, 17> kPeriodWords = {
    "1800",      "1900",      "1910",      "1920",    "1930",        "1940",     "1950",     "1960",   "MEDIEVAL",
    "VICTORIAN", "CIVIL WAR", "WORLD WAR", "ANCIENT", "RENAISSANCE", "COLONIAL", "FRONTIER", "WESTERN"};

struct coverageMetrics {
  int64_t SceneCount = 0;
  int64_t CharacterCount = 0;
  int64_t UniqueLocations = 0;  // the model's locations, not distinct scene keys
  int64_t CastSize = 0;         // characters with a line or a scene; CharacterCount when none
  int64_t SpeakingRoles = 0;    // characters with three or more lines
  double InteriorRatio = 0;
  double DayRatio = 0;
  int64_t PageCount = 0;  // each scene's pages truncated, then summed
  int64_t RuntimeMs = 0;
  std::vector<ActSummary> Acts;
  std::vector<CharacterCard> CharacterCards;
  std::vector<SceneCard> SceneCards;
  ProductionFlags Flags;
  std::string ComplexityTier;
};

// Every metric of the model.
coverageMetrics computeMetrics(const tolqpkg::Model& model);

// (interior share, day share) of the scenes; both 0 without scenes.
std::pair<double, double> computeSceneRatios(const std::vector<tolq::ModelScene>& scenes);

// Whether a scene is set by day: the time of day, or without one the last
// "-" part of the upper-cased slugline, begins with DAY or is MORNING or
// AFTERNOON.
bool isDay(std::string_view time_of_day, std::string_view upper_slugline);

// One card per character, in model order, with its share of the dialogue.
std::vector<CharacterCard> computeCharacterCards(const std::vector<tolqpkg::ModelCharacter>& characters);

// One card per scene, in story order.
std::vector<SceneCard> computeSceneCards(const std::vector<tolq::ModelScene>& scenes);

ProductionFlags computeProductionFlags(const std::vector<tolq::ModelScene>& scenes,
                                       const std::vector<tolqpkg::ModelCharacter>& characters);
bool hasChildRoles(const std::vector<tolqpkg::ModelCharacter>& characters);
bool hasPeriodSetting(const std::vector<tolq::ModelScene>& scenes);
// A scene listing six or more characters.
bool hasExtrasOrCrowdScenes(const std::vector<tolq::ModelScene>& scenes);
// A scene with at least one action event and more than twice as many action
// events as dialogue events.
bool hasActionHeavyScenes(const std::vector<tolq::ModelScene>& scenes);

// The share of scenes at the three busiest location keys, with its citation
// "%.0f%% of scenes in top-3 locations".
Attributed<double> computeContainedLocationPct(const std::vector<tolq::ModelScene>& scenes);

// Scenes per location key: the location id, else the upper-cased slugline.
std::map<std::string, int64_t> buildLocationFreq(const std::vector<tolq::ModelScene>& scenes);

// The n largest counts, largest first.
std::vector<int64_t> topNValues(const std::map<std::string, int64_t>& counts, size_t n);

// "Act I", "Act II", "Act III" at the quarter and three-quarter scene, each
// with its share of the runtime; none without scenes.
std::vector<ActSummary> computeActs(const std::vector<tolq::ModelScene>& scenes, int64_t runtime_ms);

// "low", "medium" or "high" from the location and speaking-role counts.
std::string complexityTier(int64_t unique_locations, int64_t speaking_roles);

}  // namespace tools::bot::coverage

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_METRICS_H_

// The messages of the project screen: each is made by one of its commands
// (commands.cpp) and handled once by the screen. err is none on success;
// every message carries the identifying arguments of its command (an id, a
// name, an expected count, a section), whether the call succeeded or not.
// The results of a screen that has been replaced never reach the new one
// (the shell drops them), so no message names its package. Plain values.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_PROJECT_MESSAGES_H_
#define ZARNU_TUI_INTERNAL_VIEWS_PROJECT_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::project {

struct SummaryLoadedMsg {
  std::optional<domain::ProjectSummary> summary;
  base::Error err;
};

struct ScenesLoadedMsg {
  std::vector<domain::SceneSummary> items;
  base::Error err;
};

struct CharactersLoadedMsg {
  std::vector<domain::CharacterSummary> items;
  base::Error err;
};

struct LocationsLoadedMsg {
  std::vector<domain::LocationSummary> items;
  base::Error err;
};

// The package's analysis index: the ids that have an analysis document.
struct AnalysisIndexLoadedMsg {
  domain::AnalysisIndex index;
  base::Error err;
};

struct PackageStatusMsg {
  domain::PackageStatus status;
  base::Error err;
};

struct GraphSummaryLoadedMsg {
  std::optional<domain::GraphSummary> summary;
  base::Error err;
};

struct GraphRecordsLoadedMsg {
  domain::GraphRecords records;
  base::Error err;
};

struct SceneDetailLoadedMsg {
  std::string item_id;
  std::optional<domain::SceneSummary> item;
  base::Error err;
};

struct SceneTextLoadedMsg {
  std::string scene_id;
  std::string text;
  base::Error err;
};

// The package's authored screenplay.
struct FountainLoadedMsg {
  std::string text;
  base::Error err;
};

// An analysis read: not_found (with no analysis and no error) when the
// package holds no analysis of the entity.
struct SceneAnalysisLoadedMsg {
  std::string scene_id;
  std::optional<domain::SceneAnalysis> analysis;
  bool not_found = false;
  base::Error err;
};

struct CharacterAnalysisLoadedMsg {
  std::string character_id;
  std::optional<domain::CharacterAnalysis> analysis;
  bool not_found = false;
  base::Error err;
};

struct LocationAnalysisLoadedMsg {
  std::string location_id;
  std::optional<domain::LocationAnalysis> analysis;
  bool not_found = false;
  base::Error err;
};

// The scene ids of a character's scenes; expected is the scene count its
// row reported.
struct CharacterRelatedSceneIDsLoadedMsg {
  std::string item_id;
  std::string character_name;
  int64_t expected = 0;
  std::vector<std::string> scene_ids;
  base::Error err;
};

struct LocationRelatedSceneIDsLoadedMsg {
  std::string item_id;
  std::string location_name;
  int64_t expected = 0;
  std::vector<std::string> scene_ids;
  base::Error err;
};

// The scenes found by a character's or a location's name; section is
// "characters" or "locations".
struct RelatedScenesLoadedMsg {
  std::string section;
  std::string item_id;
  std::vector<domain::SceneSummary> items;
  base::Error err;
};

struct AnalyzeSceneCompletedMsg {
  std::string scene_id;
  base::Error err;
};

struct AnalyzeCharacterCompletedMsg {
  std::string character_id;
  std::optional<domain::CharacterAnalysis> analysis;
  base::Error err;
};

struct AnalyzeLocationCompletedMsg {
  std::string location_id;
  std::optional<domain::LocationAnalysis> analysis;
  base::Error err;
};

struct AnalyzeAllScenesCompletedMsg {
  base::Error err;
};

struct AnalyzeAllCharactersCompletedMsg {
  base::Error err;
};

struct AnalyzeAllLocationsCompletedMsg {
  base::Error err;
};

struct IngestCompletedMsg {
  base::Error err;
};

// The digest of the package's story state.
struct StateDigestMsg {
  std::string digest;
  base::Error err;
};

// A change under the package's folders: the path and the watcher's
// operation bits.
struct ProjectWatchEventMsg {
  std::string path;
  uint32_t op = 0;
  base::Error err;
};

// The 2-second poll timer fired.
struct SceneStatePollTickMsg {};

// The throttle window in which a file event was dropped has ended. generation
// is the watch's generation when the timer was set: a timer set before the
// screen stopped its watch (it was left) or started it anew does nothing.
struct WatchWindowEndMsg {
  uint64_t generation = 0;
};

}  // namespace tui::project

#endif  // ZARNU_TUI_INTERNAL_VIEWS_PROJECT_MESSAGES_H_

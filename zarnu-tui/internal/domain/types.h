// The records that every part of the terminal UI exchanges: the settings it
// keeps in config.json, the project list's rows, a package's counts, scene,
// character and location rows, the analysis index and the package status,
// the story graph's records and summary, the three analysis records, the
// inference preference and the import wizard's working record. Plain values:
// copied freely, owned by whoever holds them, safe to read from several
// threads while no one changes them.
#ifndef ZARNU_TUI_INTERNAL_DOMAIN_TYPES_H_
#define ZARNU_TUI_INTERNAL_DOMAIN_TYPES_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tui::domain {

// What an import does when the target package exists: "prompt" (ask; the
// default), "overwrite" or "rename".
using OverwritePolicy = std::string;

// The terminal UI's settings as config.json stores them. JSON members in
// this order: "provider", "model" (left out when empty), "projects_root",
// "zarnu_tools_path" (left out when empty), "overwrite_policy" (left out
// when empty), "onboarding_complete".
struct Config {
  std::string provider;
  std::string model;
  std::string projects_root;
  std::string zarnu_tools_path;
  OverwritePolicy overwrite_policy;
  bool onboarding_complete = false;

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const Config&) const = default;
};

// "complete" or "incomplete"; empty when reading the state failed.
using ProjectStatus = std::string;
inline constexpr std::string_view kProjectComplete = "complete";
inline constexpr std::string_view kProjectIncomplete = "incomplete";

// One story package as the project list shows it.
struct Project {
  std::string title;
  std::string path;  // the package directory
  std::chrono::system_clock::time_point last_modified;
  ProjectStatus parsed;    // the screenplay has been parsed into the package
  ProjectStatus ingested;  // the story entities are addressable
  int64_t scene_count = 0;
  int64_t character_count = 0;
  int64_t location_count = 0;
  bool git_repo = false;          // the package directory is a Git working tree
  bool git_has_remote = false;    // the repository has at least one remote
  bool git_has_upstream = false;  // the current branch has an upstream
  int64_t git_ahead_count = 0;
  int64_t git_behind_count = 0;
  int64_t git_changed_files = 0;  // changed or untracked files
  int64_t git_added_count = 0;    // added lines
  int64_t git_deleted_count = 0;  // deleted lines
};

// The counts of one package.
struct ProjectSummary {
  int64_t scenes = 0;
  int64_t characters = 0;
  int64_t locations = 0;
  int64_t compositions = 0;
};

// One scene row.
struct SceneSummary {
  std::string id;
  int64_t index = 0;  // the scene's position in the story model
  std::string slugline;
  std::string duration;  // FormatSceneDuration of the scene's duration
  int64_t word_count = 0;
  int64_t line_count = 0;
  std::vector<std::string> characters;  // the characters of the scene
};

// One character row.
struct CharacterSummary {
  std::string id;
  std::string name;
  int64_t dialogue_lines = 0;
  int64_t words = 0;
  int64_t scene_count = 0;
  double percentage = 0;  // share of all dialogue lines, times 100
};

// One location row.
struct LocationSummary {
  std::string id;
  std::string name;
  int64_t scene_count = 0;
  int64_t page_count = 0;
};

// Which entities of a package already have an analysis document.
struct AnalysisIndex {
  std::set<std::string> scene_ids;
  std::set<std::string> character_ids;
  std::set<std::string> location_ids;
};

// How far a package has been processed.
struct PackageStatus {
  std::string stage;            // the package stage name
  bool stage_recorded = false;  // recorded in the package rather than inferred
  bool has_parsed_content = false;
  bool entities_addressable = false;
};

// One extraction run of the story graph.
struct GraphRunSummary {
  std::string id;
  std::string at;  // as stored
  std::string producer;
  std::string producer_version;
  bool current = false;      // part of the graph's current view
  int64_t observations = 0;  // the count its manifest declares
};

// The graph records of a package.
struct GraphRecords {
  std::vector<GraphRunSummary> runs;
  std::map<std::string, int64_t> current_by_type;  // record type -> records in the current view
  int64_t observations = 0;                        // all observations
  int64_t current_observations = 0;                // observations in the current view
  int64_t undefined_currency_assertions = 0;       // assertions whose currency is undefined
};

// The tool's summary of a package's story graph.
struct GraphSummary {
  int64_t total_entities = 0;
  int64_t total_relationships = 0;
  std::map<std::string, int64_t> entity_types;
  std::map<std::string, int64_t> relationship_types;
};

// A scene's analysis as the detail pane shows it; an empty field means the
// document had nothing for it.
struct SceneAnalysis {
  std::string title, scene_number, summary, narrative_role, emotional_tone, stakes;
  std::vector<std::string> themes;
  std::string theme_details;
  std::vector<std::string> plot_beats;
  std::string heading, pacing, estimated_runtime, length_pages, scene_type, time_of_day, genre_tone, style_notes;
  std::vector<std::string> speaking_chars, non_speaking_chars, non_speaking_details, callbacks, continues_from, sets_up,
      strengths, development_areas, visual_symbols;
  std::string location_significance;
};

// A character's analysis as the detail pane shows it.
struct CharacterAnalysis {
  std::string summary, arc, emotional_journey, end_state, arc_quality;
  std::vector<std::string> key_turning_points, traits, goals, conflicts;
  std::string background, stakes, contradictions;
  std::vector<std::string> vulnerabilities, relationships;
  std::string dialogue_voice, dialogue_function;
  std::vector<std::string> dialogue_patterns;
  std::string dialogue_subtext;
  std::vector<std::string> themes;
  std::string thematic_role;
  std::vector<std::string> symbolic_elements;
  std::string narrative_role, narrative_importance, narrative_plot_function, genre_fit;
};

// A location's analysis as the detail pane shows it.
struct LocationAnalysis {
  std::string summary, atmosphere, environment, visual_context, significance;
  std::vector<std::string> traits, changes;
  std::string narrative_role, story_role;
  std::vector<std::string> plot_anchors, symbols, themes;
  std::string thematic_role, location_type, region, classification;
  std::vector<std::string> character_connections;
  std::string production_notes, structural_observations;
};

// How the user wants AI work to run: "cloud", "local" or "hybrid"; empty
// when the user has not chosen.
using InferencePreference = std::string;
inline constexpr std::string_view kInferenceCloud = "cloud";
inline constexpr std::string_view kInferenceLocal = "local";
inline constexpr std::string_view kInferenceHybrid = "hybrid";

// The label of a preference on the onboarding screen ("In the cloud", "On
// this Mac", "Both"); empty for any other value.
std::string_view InferencePreferenceLabel(std::string_view preference);

// The daemon's inference state.
struct Inference {
  InferencePreference preference;  // empty when the user has not chosen
  InferencePreference suggested;   // what the daemon recommends
  std::vector<std::string> because;
};

// The step of the import wizard.
enum class ImportStep : int {
  kFileSelection = 0,
  kTitleInput = 1,
  kDestinationConfirmation = 2,
  kCollisionResolution = 3,
  kExecution = 4,
  kResult = 5,
};

// "File Selection", "Title Input", "Destination Confirmation", "Collision
// Resolution", "Execution", "Result"; "Unknown" for any other value.
std::string_view ImportStepName(ImportStep step);

// How an import went.
enum class ImportStatus : int {
  kInProgress = 0,
  kSuccess = 1,
  kFailed = 2,
};

// "In Progress", "Success", "Failed"; "Unknown" for any other value.
std::string_view ImportStatusName(ImportStatus status);

// The import wizard's working record.
struct ImportState {
  ImportStep step = ImportStep::kFileSelection;
  std::string input_path;  // the screenplay file
  std::string title;
  std::string output_path;  // the package to create
  ImportStatus status = ImportStatus::kInProgress;
  std::vector<std::string> logs;  // streamed output lines
  base::Error error;              // none while there is none
  bool overwrite_confirmed = false;
  std::string suggested_new_path;  // the free path proposed when the target exists
};

}  // namespace tui::domain

#endif  // ZARNU_TUI_INTERNAL_DOMAIN_TYPES_H_
